"""The module's Python-visible surface: names, classes, signatures, argument errors."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap
import types
import weakref

import pytest

import _zevra_sdk as z

REGISTERED = [
    "HarnessRunResult",
    "PyHarness",
    "create_harness",
    "quick_run",
    "list_presets",
    "list_detectors",
    "list_strategies",
    "list_observers",
    "get_version",
    "serve",
]

FUNCTIONS = REGISTERED[2:]

SERVE_DOC = "Start the Zevra dashboard server.\nTries port 3000, then 3001, 3002... until it finds a free one."


def run_python(code, timeout=60, env=None):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=timeout, env=env
    )


# ---------------------------------------------------------------- module


def test_module_registers_its_names_in_order():
    assert z.__all__ == REGISTERED
    assert z.__doc__ == ""
    public = [n for n in vars(z) if not n.startswith("__")]
    assert public == REGISTERED + ["InternalFault"]  # the fault exception is not in __all__


def test_fault_exception_exists_from_import():
    # Callers name it in an except clause before any fault has happened.
    r = run_python(
        """
        import _zevra_sdk as z
        f = z.InternalFault
        print(f.__bases__ == (BaseException,), issubclass(f, Exception), f.__module__, f.__name__)
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["True", "False", "_zevra_sdk", "InternalFault"]


def test_module_holds_no_exception_classes_or_constants():
    for name in REGISTERED:
        obj = getattr(z, name)
        assert not (isinstance(obj, type) and issubclass(obj, BaseException))
        assert callable(obj)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_builtins_bound_to_the_module(name):
    fn = getattr(z, name)
    assert isinstance(fn, types.BuiltinFunctionType)
    assert fn.__module__ == "_zevra_sdk"
    assert fn.__self__ is z
    assert fn.__name__ == name


def test_initialiser_returns_the_same_module_object_again():
    init = ctypes.PyDLL(z.__file__).PyInit__zevra_sdk
    init.restype = ctypes.py_object
    assert init() is z


def test_reimport_gives_the_same_module_object():
    r = run_python(
        """
        import sys, _zevra_sdk as a
        del sys.modules["_zevra_sdk"]
        import _zevra_sdk as b
        assert a is b and a.PyHarness is b.PyHarness
        print("same")
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "same"


def test_sub_interpreter_cannot_load_the_module():
    r = run_python(
        """
        try:
            import _interpreters as si  # 3.13 and later
            interp = si.create("legacy")
        except ImportError:
            try:
                import _xxsubinterpreters as si
            except ImportError:
                print("skip")
                raise SystemExit(0)
            interp = si.create()
        si.run_string(interp, '''
        try:
            import _zevra_sdk
            print("loaded")
        except ImportError:
            print("import-error")
        ''')
        """
    )
    assert r.returncode == 0, r.stderr
    if r.stdout.strip() == "skip":
        pytest.skip("no sub-interpreter support in this build")
    assert r.stdout.strip() == "import-error"


def test_import_starts_no_thread():
    r = run_python(
        """
        import os, threading
        before = sorted(os.listdir("/proc/self/task"))
        import _zevra_sdk as z
        z.list_presets(); z.get_version(); z.create_harness("crewai")
        after = sorted(os.listdir("/proc/self/task"))
        print(len(before), len(after), threading.active_count())
        """
    )
    assert r.returncode == 0, r.stderr
    before, after, active = r.stdout.split()
    assert before == after == "1"
    assert active == "1"


# ---------------------------------------------------------------- signatures and documentation

SIGNATURES = [
    (lambda: z.create_harness, '(preset="solo")'),
    (lambda: z.quick_run, '(task, preset="solo", turns=4)'),
    (lambda: z.list_presets, "()"),
    (lambda: z.list_detectors, "()"),
    (lambda: z.list_strategies, "()"),
    (lambda: z.list_observers, "()"),
    (lambda: z.get_version, "()"),
    (lambda: z.serve, "(port=3000)"),
    (lambda: z.PyHarness, '(preset="solo")'),
    (lambda: z.PyHarness.run, "($self, task)"),
    (lambda: z.PyHarness.run_with, '($self, task, preset="solo", turns=4)'),
    (lambda: z.PyHarness.dry_run, "($self, task)"),
    (lambda: z.HarnessRunResult.to_dict, "($self)"),
]


@pytest.mark.parametrize("get, signature", SIGNATURES, ids=[s for _, s in SIGNATURES])
def test_text_signatures_and_docs(get, signature):
    obj = get()
    assert obj.__text_signature__ == signature
    if obj is z.serve:
        assert obj.__doc__ == SERVE_DOC
    else:
        assert obj.__doc__ is None


def test_result_class_has_no_documentation_or_signature():
    assert z.HarnessRunResult.__doc__ is None
    assert z.HarnessRunResult.__text_signature__ is None


# ---------------------------------------------------------------- classes

CLASSES = [("PyHarness", lambda: z.PyHarness()), ("HarnessRunResult", lambda: z.quick_run("t", turns=0))]


@pytest.mark.parametrize("name, make", CLASSES, ids=[c[0] for c in CLASSES])
def test_classes_are_final_builtins_without_dict_or_weakrefs(name, make):
    cls = getattr(z, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = make()
    assert type(obj) is cls
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)
    assert str(obj) == repr(obj)
    assert obj == obj and obj != make()  # identity equality
    hash(obj)


def test_class_type_objects_are_created_once():
    r = run_python(
        """
        import sys, _zevra_sdk as z
        t1, t2 = z.PyHarness, z.HarnessRunResult
        del sys.modules["_zevra_sdk"]
        import _zevra_sdk as z2
        assert type(z2.quick_run("t", turns=0)) is t2 and type(z2.create_harness()) is t1
        print("ok")
        """
    )
    assert r.returncode == 0, r.stderr


def test_method_order_of_py_harness():
    methods = [n for n in vars(z.PyHarness) if n in ("run", "run_with", "dry_run")]
    assert methods == ["run", "run_with", "dry_run"]


# ---------------------------------------------------------------- PyHarness

REPRS = [
    ((), {}, "solo"),
    (("solo",), {}, "solo"),
    (("LangGraph ",), {}, "LangGraph "),
    ((), {"preset": "no-such-preset"}, "no-such-preset"),
    (("it's",), {}, "it's"),
    (("",), {}, ""),
    (("ünï\u212a",), {}, "ünï\u212a"),
]


@pytest.mark.parametrize("args, kwargs, stored", REPRS)
def test_py_harness_stores_the_text_unchanged(args, kwargs, stored):
    for make in (z.PyHarness, z.create_harness):
        h = make(*args, **kwargs)
        assert type(h) is z.PyHarness
        assert repr(h) == f"PyHarness(preset='{stored}')"


def test_py_harness_keeps_its_own_copy_of_a_str_subclass():
    class S(str):
        pass

    s = S("crewai")
    h = z.PyHarness(s)
    del s
    assert repr(h) == "PyHarness(preset='crewai')"


def test_py_harness_exposes_no_preset_attribute():
    h = z.PyHarness("solo")
    with pytest.raises(AttributeError):
        h.preset
    with pytest.raises(AttributeError):
        h.preset = "crewai"
    assert repr(h) == "PyHarness(preset='solo')"


# ---------------------------------------------------------------- HarnessRunResult

RESULT_FIELDS = ["agent_id", "success", "observation_count", "detection_count", "intervention_count"]


def test_result_cannot_be_constructed_from_python():
    for args in [(), ("py-agent", True, 1, 2, 3)]:
        with pytest.raises(TypeError) as e:
            z.HarnessRunResult(*args)
        assert str(e.value) == "No constructor defined for HarnessRunResult"


@pytest.mark.parametrize("field", RESULT_FIELDS)
def test_result_attributes_are_read_only(field):
    r = z.quick_run("t", turns=1)
    before = getattr(r, field)
    with pytest.raises(AttributeError, match="not writable"):
        setattr(r, field, before)
    with pytest.raises(AttributeError, match="not writable"):
        delattr(r, field)
    assert getattr(r, field) == before
    assert getattr(z.HarnessRunResult, field).__doc__ is None


def test_result_to_dict_order_types_and_independence():
    r = z.quick_run("t", turns=4)
    d = r.to_dict()
    assert list(d) == RESULT_FIELDS
    assert type(d["agent_id"]) is str and type(d["success"]) is bool
    for key in RESULT_FIELDS[2:]:
        assert type(d[key]) is int
    assert d == {f: getattr(r, f) for f in RESULT_FIELDS}
    d["agent_id"] = "changed"
    d.clear()
    assert r.agent_id == "py-agent"
    assert r.to_dict() is not r.to_dict()


def test_result_repr_writes_lower_case_flag_and_decimal_counts():
    r = z.quick_run("t", turns=4)
    assert repr(r) == (
        f"HarnessRunResult(agent_id='py-agent', success=true, obs={r.observation_count}, "
        f"det={r.detection_count}, int={r.intervention_count})"
    )
    assert "True" not in repr(r)


# ---------------------------------------------------------------- catalogue functions

PRESETS = (
    "solo langgraph crewai autogen langchain openai-swarm semantic-kernel haystack dspy llamaindex taskweaver "
    "agno atomic-agents bee-agent pydantic-ai claude-code aider cline continue vercel-ai copilot cursor windsurf "
    "devin amazon-q replit-agent pearai bolt-new lovable v0 custom"
).split()
OBSERVERS = "token latency cost accuracy security reliability context_quality orch comm compliance memory diversity".split()
DETECTORS = (
    "loop stale_context cost_anomaly deadlock hallucination prompt_injection secret_leak variety_collapse "
    "conversation_stall goal_drift model_mismatch accuracy_risk runaway_cost resource_exhaustion "
    "output_degradation compliance_gap"
).split()
STRATEGIES = (
    "nudge degrade fork compact diversify reroute escalate rollback pause interject quarantine replace isolate "
    "circuit_break"
).split()

CATALOGUES = [
    ("list_presets", PRESETS, 31),
    ("list_observers", OBSERVERS, 12),
    ("list_detectors", DETECTORS, 16),
    ("list_strategies", STRATEGIES, 14),
]


@pytest.mark.parametrize("name, expected, count", CATALOGUES, ids=[c[0] for c in CATALOGUES])
def test_catalogue_lists(name, expected, count):
    fn = getattr(z, name)
    first = fn()
    assert type(first) is list and len(first) == count
    assert first == expected
    assert all(type(x) is str for x in first)
    first.append("extra")
    first[0] = "changed"
    assert fn() == expected


def test_catalogue_details():
    assert z.list_presets()[29] == "v0" and z.list_presets()[-1] == "custom"
    assert z.list_strategies()[1] == "degrade" and z.list_strategies()[-1] == "circuit_break"
    assert "orch" in z.list_observers() and "comm" in z.list_observers()
    assert "orchestration" not in z.list_observers()


def test_get_version():
    v = z.get_version()
    assert v == "0.3.0" and type(v) is str


# ---------------------------------------------------------------- argument conversion

OUT_OF_RANGE = "out of range integral type conversion attempted"


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def unknown_keyword(func, name):
    """CPython's text for an unknown keyword argument; 3.13 reworded it."""
    if sys.version_info >= (3, 13):
        return f"{func} got an unexpected keyword argument '{name}'"
    return f"'{name}' is an invalid keyword argument for {func}"


# (call, expected exception, exact text or None, text prefix or None)
ARG_ERRORS = [
    ("PyHarness(preset=None)", lambda: z.PyHarness(preset=None), TypeError, None, "argument 'preset': "),
    ("create_harness(42)", lambda: z.create_harness(42), TypeError, None, "argument 'preset': "),
    ("create_harness(b'solo')", lambda: z.create_harness(b"solo"), TypeError, None, "argument 'preset': "),
    ("quick_run(42)", lambda: z.quick_run(42), TypeError, None, "argument 'task': "),
    ("quick_run(None)", lambda: z.quick_run(None), TypeError, None, "argument 'task': "),
    ("quick_run(t, 3)", lambda: z.quick_run("t", 3), TypeError, None, "argument 'preset': "),
    ("quick_run turns=-1", lambda: z.quick_run("t", turns=-1), OverflowError, OUT_OF_RANGE, None),
    ("quick_run turns=2**32", lambda: z.quick_run("t", turns=2**32), OverflowError, OUT_OF_RANGE, None),
    ("quick_run turns=Index(-5)", lambda: z.quick_run("t", turns=Index(-5)), OverflowError, OUT_OF_RANGE, None),
    ("quick_run turns=2**70", lambda: z.quick_run("t", turns=2**70), OverflowError, None, None),
    ("quick_run turns=4.0", lambda: z.quick_run("t", turns=4.0), TypeError, None, "argument 'turns': "),
    ("quick_run turns='4'", lambda: z.quick_run("t", turns="4"), TypeError, None, "argument 'turns': "),
    ("quick_run turns=None", lambda: z.quick_run("t", turns=None), TypeError, None, "argument 'turns': "),
    ("run_with turns=-1", lambda: z.PyHarness().run_with("t", "solo", -1), OverflowError, OUT_OF_RANGE, None),
    ("run_with preset=1", lambda: z.PyHarness().run_with("t", 1), TypeError, None, "argument 'preset': "),
    ("run(1)", lambda: z.PyHarness().run(1), TypeError, None, "argument 'task': "),
    ("dry_run(None)", lambda: z.PyHarness().dry_run(None), TypeError, None, "argument 'task': "),
    ("serve(70000)", lambda: z.serve(port=70000), OverflowError, OUT_OF_RANGE, None),
    ("serve(65536)", lambda: z.serve(65536), OverflowError, OUT_OF_RANGE, None),
    ("serve(-1)", lambda: z.serve(-1), OverflowError, OUT_OF_RANGE, None),
    ("serve('80')", lambda: z.serve("80"), TypeError, None, "argument 'port': "),
    ("serve(80.0)", lambda: z.serve(80.0), TypeError, None, "argument 'port': "),
    ("serve(2**63-1)", lambda: z.serve(2**63 - 1), OverflowError, OUT_OF_RANGE, None),
    ("serve(2**80)", lambda: z.serve(2**80), OverflowError, "Python int too large to convert to C long", None),
    ("serve(None)", lambda: z.serve(None), TypeError, None, "argument 'port': "),
    ("quick_run turns=-2**70", lambda: z.quick_run("t", turns=-(2**70)), OverflowError, None, None),
    ("quick_run(True)", lambda: z.quick_run(True), TypeError, None, "argument 'task': "),
    ("PyHarness(True)", lambda: z.PyHarness(True), TypeError, None, "argument 'preset': "),
    ("quick_run preset=1.5", lambda: z.quick_run("t", 1.5), TypeError, None, "argument 'preset': "),
    # Lone surrogates cannot be encoded as UTF-8; the encoder's error passes unchanged.
    ("quick_run surrogate task", lambda: z.quick_run("\ud800"), UnicodeEncodeError, None, None),
    ("PyHarness surrogate preset", lambda: z.PyHarness("\udfff"), UnicodeEncodeError, None, None),
    # Binding errors in CPython's own wording, naming the function.
    ("quick_run()", lambda: z.quick_run(), TypeError, None, "quick_run() missing required argument 'task'"),
    ("quick_run 4 args", lambda: z.quick_run("t", "solo", 4, 5), TypeError, None, "quick_run() takes at most 3"),
    ("quick_run unknown kw", lambda: z.quick_run("t", colour=1), TypeError, unknown_keyword("quick_run()", "colour"), None),
    ("quick_run twice", lambda: z.quick_run("t", task="u"), TypeError, None, "argument for quick_run() given by name"),
    ("PyHarness.run()", lambda: z.PyHarness().run(), TypeError, None, "PyHarness.run() missing required argument"),
    ("PyHarness.dry_run 2", lambda: z.PyHarness().dry_run("a", "b"), TypeError, None, "PyHarness.dry_run() takes"),
    ("PyHarness(1, 2)", lambda: z.PyHarness("a", "b"), TypeError, None, "PyHarness.__new__() takes at most 1"),
    ("PyHarness(x=1)", lambda: z.PyHarness(x=1), TypeError, unknown_keyword("PyHarness.__new__()", "x"), None),
    ("create_harness 2", lambda: z.create_harness("a", "b"), TypeError, None, "create_harness() takes at most 1"),
    ("serve 2 args", lambda: z.serve(1, 2), TypeError, None, "serve() takes at most 1"),
    ("serve unknown kw", lambda: z.serve(host="x"), TypeError, unknown_keyword("serve()", "host"), None),
    ("list_presets(1)", lambda: z.list_presets(1), TypeError, None, None),
    ("get_version(x=1)", lambda: z.get_version(x=1), TypeError, None, None),
    ("to_dict(1)", lambda: z.quick_run("t", turns=0).to_dict(1), TypeError, None, None),
    # A method called on the wrong receiver.
    ("run on int", lambda: z.PyHarness.run(5, "t"), TypeError, None, None),
    ("to_dict on PyHarness", lambda: z.HarnessRunResult.to_dict(z.PyHarness()), TypeError, None, None),
]


@pytest.mark.parametrize("call, exc, text, prefix", [c[1:] for c in ARG_ERRORS], ids=[c[0] for c in ARG_ERRORS])
def test_argument_errors(call, exc, text, prefix):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    if prefix is not None:
        assert str(info.value).startswith(prefix)


def test_argument_errors_stop_at_the_first_parameter():
    # task is converted before turns: the task error wins.
    with pytest.raises(TypeError, match="^argument 'task': "):
        z.quick_run(1, "solo", -1)
    # preset before turns.
    with pytest.raises(TypeError, match="^argument 'preset': "):
        z.quick_run("t", None, 2**40)


def test_serve_argument_errors_print_nothing():
    r = run_python(
        """
        import _zevra_sdk as z
        for port in (-1, 65536, 70000, 2**80):
            try:
                z.serve(port)
            except OverflowError:
                pass
            else:
                raise SystemExit("no error for %r" % port)
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout == "" and r.stderr == ""


ACCEPTED_INTS = [
    ("bool True", True, 1),
    ("bool False", False, 0),
    ("Index(2)", Index(2), 2),
    ("zero", 0, 0),
]


@pytest.mark.parametrize("value, turns", [c[1:] for c in ACCEPTED_INTS], ids=[c[0] for c in ACCEPTED_INTS])
def test_integer_protocol_is_accepted(value, turns):
    assert z.quick_run("t", turns=value).to_dict() == z.quick_run("t", turns=turns).to_dict()


def test_str_subclass_is_accepted_everywhere():
    class S(str):
        pass

    expected = z.quick_run("task", "crewai", 3).to_dict()
    assert z.quick_run(S("task"), S("crewai"), 3).to_dict() == expected
    assert z.PyHarness(S("crewai")).run_with(S("task"), S("crewai"), 3).to_dict() == expected


def test_fatal_serve_error_is_the_fault_exception(tmp_path):
    # serve's fatal errors raise the module's fault exception: a direct
    # subclass of BaseException that `except Exception` does not catch.
    # (A HOME of its own: a server of the real one would refuse the start.)
    env = dict(os.environ, HOME=str(tmp_path))
    env.pop("USERPROFILE", None)
    r = run_python(
        """
        import socket, _zevra_sdk as z
        blocker = socket.socket()
        try:
            blocker.bind(("127.0.0.1", 65535)); blocker.listen()
        except OSError:
            pass  # taken by someone else: serve fails the same way
        before = z.InternalFault
        try:
            try:
                z.serve(65535)
            except Exception as e:
                print("caught as Exception", type(e).__name__)
        except z.InternalFault as e:
            t = type(e)
            print(t.__bases__ == (BaseException,), t.__module__, t.__name__, repr(e.args))
            print(t is before is z.InternalFault, isinstance(e, RuntimeError))
        print(z.get_version())
        """,
        timeout=120,
        env=env,
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-3:] == [
        "True _zevra_sdk InternalFault ('No free port found between 65535 and 65536',)",
        "True False",
        "0.3.0",
    ]


def test_fatal_serve_error_reaches_standard_error_once_and_escaped(tmp_path):
    # The server writes a fatal error to standard error as one escaped line;
    # the fault exception raised from it adds no line of its own. A home
    # whose name holds terminal controls puts them into a refusal's text.
    home = tmp_path / "home\x1b]0;owned\x07\x1b[2J\r"
    folder = home / ".zevra"
    folder.mkdir(parents=True)
    (folder / "server.lock").symlink_to(tmp_path / "elsewhere")
    message = f"Could not open the server lock {folder / 'server.lock'}: it is a symbolic link"
    env = dict(os.environ, HOME=str(home), NO_COLOR="1")
    env.pop("USERPROFILE", None)
    code = textwrap.dedent(
        """
        import socket, _zevra_sdk as z
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        try:
            z.serve(port)
        except z.InternalFault as e:
            print(ascii(e.args))
        """
    )
    # Bytes as written: no newline translation hides a carriage return.
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60, env=env)
    assert r.returncode == 0, r.stderr
    # The exception carries the text as it is.
    assert r.stdout.splitlines()[-1] == ascii((message,)).encode()
    escaped = json.dumps(message, ensure_ascii=False)[1:-1]
    assert "\\u001b" in escaped and "\\r" in escaped
    assert r.stderr == (escaped + "\n").encode(), r.stderr
