// The module `brenvik`: its function table, exec slot and init function.
#include "binding.hpp"
#include "brenvik/core/component_kinds.hpp"
#include "brenvik/core/component_run.hpp"
#include "brenvik/core/graph_compile.hpp"
#include "brenvik/core/graph_validate.hpp"
#include "brenvik/core/models.hpp"
#include "brenvik/core/prebuilt.hpp"
#include "brenvik/core/prebuilt_run.hpp"
#include "brenvik/core/version.hpp"

namespace brenvik::host {
namespace {

core::OpResult call_engine_version(Args) { return core::engine_version_string(); }
core::OpResult call_validate_graph_json(Args a) { return core::validate_graph_definition_json(*a[0]); }
core::OpResult call_compile_graph_yaml(Args a) { return core::compile_graph_yaml_json(*a[0]); }
core::OpResult call_resolve_model(Args a) {
  return core::resolve_model(*a[0], a[1], a[2]);
}
core::OpResult call_available_providers(Args) { return core::available_providers_json(); }
core::OpResult call_list_components(Args) { return core::list_components_json(); }
core::OpResult call_list_prebuilt(Args) { return core::list_prebuilt_json(); }
core::OpResult call_run_component(Args a) { return core::run_component(*a[0], *a[1], *a[2]); }
// The one call that waits on the network: Ctrl-C must be able to end it.
core::OpResult call_run_prebuilt(Args a) {
  return core::run_prebuilt(*a[0], *a[1], a[2], &signal_raised);
}

// The functions in the order the exec slot adds them to the module and to `__all__`.
// Each new function is one line here.
constexpr FunctionSpec kFunctions[] = {
    {"engine_version", "engine_version()\n--\n\nThe version of the bound native engine.", {}, 0, 0, &call_engine_version},
    {"validate_graph_json", "validate_graph_json(definition_json)\n--\n\nValidate a graph definition (JSON string). Returns a JSON array of validation\nerrors — empty (`[]`) when the graph is structurally sound. Raises `ValueError`\non malformed JSON.", {"definition_json"}, 1, 1, &call_validate_graph_json},
    {"compile_graph_yaml", "compile_graph_yaml(yaml)\n--\n\nCompile graph DSL YAML into a validated `GraphDefinition` (JSON string).\nRaises `ValueError` on parse, DSL, or structural validation failure.", {"yaml"}, 1, 1, &call_compile_graph_yaml},
    {"resolve_model", "resolve_model(tier, available_json=None, override_json=None)\n--\n\nResolve a capability tier to a concrete `{ provider, model, recommended }`\n(the `ModelChoice` JSON). See [`core::resolve_model`].", {"tier", "available_json", "override_json"}, 3, 1, &call_resolve_model},
    {"available_providers", "available_providers()\n--\n\nThe providers usable in the current process env (a JSON array of provider\nstrings).", {}, 0, 0, &call_available_providers},
    {"list_components", "list_components()\n--\n\nThe component kinds the registry knows how to build (JSON array of strings).", {}, 0, 0, &call_list_components},
    {"list_prebuilt", "list_prebuilt()\n--\n\nEvery prebuilt micro-agent definition (JSON array, camelCase).", {}, 0, 0, &call_list_prebuilt},
    {"run_component", "run_component(kind, params_json, channels_json)\n--\n\nRun a single component handler entirely inside the native engine. See [`core::run_component`].", {"kind", "params_json", "channels_json"}, 3, 3, &call_run_component},
    {"run_prebuilt", "run_prebuilt(name, input_json, options_json=None)\n--\n\nRun a prebuilt micro-agent entirely inside the native engine. See [`core::run_prebuilt`].", {"name", "input_json", "options_json"}, 3, 2, &call_run_prebuilt},
};

auto kMethodDefs = method_defs<kFunctions>();

// The panic type is a module attribute from the start, so that `except brenvik.EnginePanic`
// works before any panic happened. It stays out of `__all__`, which lists the functions.
int exec_module(PyObject* module) {
  if (add_functions(module, kMethodDefs.data(), kMethodDefs.size()) < 0) return -1;
  PyObject* panic = panic_type();
  if (panic == nullptr) return -1;
  return PyModule_AddObjectRef(module, "EnginePanic", panic);
}

PyModuleDef kModuleDef = module_def<&exec_module>(
    "brenvik",
    "The native `brenvik` extension module.\n"
    "The init function's name must match the library name the build produces, so that the "
    "artifact imports as `brenvik`.");

}  // namespace
}  // namespace brenvik::host

PyMODINIT_FUNC PyInit_brenvik(void) { return PyModuleDef_Init(&brenvik::host::kModuleDef); }
