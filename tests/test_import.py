import _zevra_sdk


def test_module_imports_with_empty_doc():
    assert _zevra_sdk.__doc__ == ""
