// Temporary module body; replaced by the full SDK surface.
#define Py_LIMITED_API 0x030B0000
#include <Python.h>

static PyModuleDef zevra_module = {PyModuleDef_HEAD_INIT, "_zevra_sdk", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit__zevra_sdk(void) { return PyModule_Create(&zevra_module); }
