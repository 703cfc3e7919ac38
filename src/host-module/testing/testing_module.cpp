// `_brenvik_testing`: a test-only module built from the same binding code as `brenvik`, so
// the panic path and the binding's argument handling can be exercised without adding any
// public function to `brenvik`.
#include <utility>

#include "../binding.hpp"
#include "brenvik/platform/panic.hpp"

namespace brenvik::host {
namespace {

core::OpResult call_panic(Args args) { brenvik::panic(args[0].value_or("")); }
core::OpResult call_throw(Args) { throw std::runtime_error("plain exception"); }
core::OpResult call_fail(Args args) { return std::unexpected(*args[0]); }
// Echoes what the core saw: "<absent>" or the text, one line per parameter.
core::OpResult call_echo(Args args) {
  std::string out;
  for (const auto& a : args) out += (a ? "str:" + *a : std::string("<absent>")) + "\n";
  return out;
}

constexpr FunctionSpec kFunctions[] = {
    {"panic", "panic(message)\n--\n\nPanic with the given text.", {"message"}, 1, 1, &call_panic},
    {"throw_plain", "throw_plain()\n--\n\nThrow a non-panic C++ exception.", {}, 0, 0, &call_throw},
    {"fail", "fail(message)\n--\n\nReturn the message as an error.", {"message"}, 1, 1, &call_fail},
    {"echo3", "echo3(a, b, c)\n--\n\nEcho three required arguments.", {"a", "b", "c"}, 3, 3, &call_echo},
    {"echo_opt", "echo_opt(a, b=None, c=None)\n--\n\nEcho one required and two optional arguments.", {"a", "b", "c"}, 3, 1, &call_echo},
};

auto kMethodDefs = method_defs<kFunctions>(std::make_index_sequence<std::size(kFunctions)>{});

int exec_module(PyObject* module) { return add_functions(module, kMethodDefs.data(), kMethodDefs.size()); }

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "_brenvik_testing", "Test-only companion of `brenvik`.", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace brenvik::host

PyMODINIT_FUNC PyInit__brenvik_testing(void) { return PyModuleDef_Init(&brenvik::host::kModuleDef); }
