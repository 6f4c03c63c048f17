// The _zevra_sdk extension module: initialisation and the module functions.

#include "py_ref.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.hpp"
#include "boundary.hpp"
#include "harness_run_result.hpp"
#include "py_harness.hpp"
#include "zevra/harness/factory.hpp"
#include "zevra/sdk/version.hpp"
#include "zevra/server/serve.hpp"
#include "zevra/strategies/builtin.hpp"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace zevra::py {
namespace {

constexpr const char* kPresetNames[] = {
    "solo",      "langgraph",   "crewai",   "autogen",  "langchain", "openai-swarm", "semantic-kernel", "haystack",
    "dspy",      "llamaindex",  "taskweaver", "agno",   "atomic-agents", "bee-agent", "pydantic-ai",   "claude-code",
    "aider",     "cline",       "continue", "vercel-ai", "copilot",  "cursor",       "windsurf",        "devin",
    "amazon-q",  "replit-agent", "pearai",  "bolt-new", "lovable",   "v0",           "custom",
};

// The catalogue lists strategies from the lowest priority up; equal
// priorities keep the order of the built-in list.
std::vector<std::string_view> strategy_catalogue() {
  const auto builtin = harness::factory::known_strategies();
  std::vector<std::pair<std::uint32_t, std::string_view>> ranked;
  for (std::string_view name : builtin) {
    auto plugin = strategies::make_strategy(name);
    ranked.emplace_back(plugin ? plugin->priority() : 0, name);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> names;
  for (const auto& [priority, name] : ranked) names.push_back(name);
  return names;
}

PyObject* new_name_list(std::span<const std::string_view> names) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyObject* item = PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals `item`
  }
  return list.release();
}

template <std::size_t N>
PyObject* new_name_list(const char* const (&names)[N]) {
  std::vector<std::string_view> views(std::begin(names), std::end(names));
  return new_name_list(views);
}

PyObject* list_presets(PyObject*, PyObject*) { return new_name_list(kPresetNames); }
PyObject* list_detectors(PyObject*, PyObject*) { return new_name_list(harness::factory::known_detectors()); }
PyObject* list_strategies(PyObject*, PyObject*) {
  static const std::vector<std::string_view> catalogue = strategy_catalogue();
  return new_name_list(catalogue);
}
PyObject* list_observers(PyObject*, PyObject*) { return new_name_list(harness::factory::known_observers()); }
PyObject* get_version(PyObject*, PyObject*) {
  return PyUnicode_FromStringAndSize(sdk::kVersion.data(), static_cast<Py_ssize_t>(sdk::kVersion.size()));
}

PyObject* serve(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"port", nullptr};
  PyObject* port_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:serve", const_cast<char**>(kw), &port_obj)) return nullptr;
  std::uint16_t port = 3000;
  if (port_obj != nullptr && !convert_u16(port_obj, "port", port)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto status = server::serve(port);
    if (!status) {
      // A fatal error of the service: the server has already written it to
      // standard error; Python sees the fault exception, never RuntimeError.
      raise_fault(status.error(), /*write_to_stderr=*/false);
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// In registration order.
PyMethodDef module_functions[] = {
    {"create_harness", as_cfunction(create_harness), METH_VARARGS | METH_KEYWORDS,
     "create_harness(preset=\"solo\")\n--\n\n"},
    {"quick_run", as_cfunction(quick_run), METH_VARARGS | METH_KEYWORDS,
     "quick_run(task, preset=\"solo\", turns=4)\n--\n\n"},
    {"list_presets", list_presets, METH_NOARGS, "list_presets()\n--\n\n"},
    {"list_detectors", list_detectors, METH_NOARGS, "list_detectors()\n--\n\n"},
    {"list_strategies", list_strategies, METH_NOARGS, "list_strategies()\n--\n\n"},
    {"list_observers", list_observers, METH_NOARGS, "list_observers()\n--\n\n"},
    {"get_version", get_version, METH_NOARGS, "get_version()\n--\n\n"},
    {"serve", as_cfunction(serve), METH_VARARGS | METH_KEYWORDS,
     "serve(port=3000)\n--\n\n"
     "Start the Zevra dashboard server.\n"
     "Tries port 3000, then 3001, 3002... until it finds a free one."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zevra_sdk",
    "",
    0,  // no module state; a non-negative size makes a re-import call the initialiser again
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module object, made once per process.
PyObject* g_module = nullptr;

// Binds `name` to `value` on the module and appends it to `__all__`.
bool register_name(PyObject* module, PyObject* all, const char* name, PyObject* value) {
  if (PyObject_SetAttrString(module, name, value) != 0) return false;
  PyRef name_obj(PyUnicode_FromString(name));
  return name_obj && PyList_Append(all, name_obj.get()) == 0;
}

PyObject* init_module() {
  PyRef module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  PyRef all(PyList_New(0));
  if (!all || PyObject_SetAttrString(module.get(), "__all__", all.get()) != 0) return nullptr;

  PyObject* result_type = harness_run_result_type();
  if (result_type == nullptr || !register_name(module.get(), all.get(), "HarnessRunResult", result_type))
    return nullptr;
  PyObject* harness_type = py_harness_type();
  if (harness_type == nullptr || !register_name(module.get(), all.get(), "PyHarness", harness_type)) return nullptr;

  PyRef module_name(PyUnicode_FromString("_zevra_sdk"));
  if (!module_name) return nullptr;
  for (PyMethodDef* def = module_functions; def->ml_name != nullptr; ++def) {
    PyRef fn(PyCFunction_NewEx(def, module.get(), module_name.get()));
    if (!fn || !register_name(module.get(), all.get(), def->ml_name, fn.get())) return nullptr;
  }
  // The fault exception exists from import, so that callers can name it in
  // an except clause before any fault; it is not part of __all__.
  PyObject* fault = fault_type();
  if (fault == nullptr || PyObject_SetAttrString(module.get(), "InternalFault", fault) != 0) return nullptr;
  return module.release();
}

}  // namespace
}  // namespace zevra::py

PyMODINIT_FUNC PyInit__zevra_sdk(void) {
  using namespace zevra::py;
  PyInterpreterState* interp = PyInterpreterState_Get();
  if (PyInterpreterState_GetID(interp) != 0) {
    PyErr_SetString(PyExc_ImportError, "_zevra_sdk can only be loaded by the main interpreter");
    return nullptr;
  }
  if (g_module == nullptr) {
    // Until the first serve() installs the console formatter, the system's
    // log events (such as the factory's warnings during runs) are discarded.
    const bool silenced = guarded([] {
      spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>()));
      return Py_None;
    }) != nullptr;
    if (!silenced) return nullptr;
    g_module = guarded([] { return init_module(); });
    if (g_module == nullptr) return nullptr;
  }
  Py_INCREF(g_module);
  return g_module;
}
