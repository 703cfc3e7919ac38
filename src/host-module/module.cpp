// The module `brenvik`: its function table, exec slot and init function.
#include <utility>

#include "binding.hpp"
#include "brenvik/core/version.hpp"

namespace brenvik::host {
namespace {

core::OpResult call_engine_version(Args) { return core::engine_version_string(); }

// The functions in the order the exec slot adds them to the module and to `__all__`.
// Each new function is one line here.
constexpr FunctionSpec kFunctions[] = {
    {"engine_version", "engine_version()\n--\n\nThe version of the bound native engine.", {}, 0, 0, &call_engine_version},
};

auto kMethodDefs = method_defs<kFunctions>(std::make_index_sequence<std::size(kFunctions)>{});

int exec_module(PyObject* module) { return add_functions(module, kMethodDefs.data(), kMethodDefs.size()); }

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "brenvik",
    "The native `brenvik` extension module.\n"
    "The init function's name must match the library name the build produces, so that the "
    "artifact imports as `brenvik`.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace brenvik::host

PyMODINIT_FUNC PyInit_brenvik(void) { return PyModuleDef_Init(&brenvik::host::kModuleDef); }
