#pragma once
// The binding layer between CPython (limited API) and the core operations: a table of
// functions, argument extraction with the module's fixed TypeError texts, UTF-8
// conversion, and translation of results, errors and panics into Python objects.
//
// Everything here runs on the calling Python thread with the interpreter lock held.
#ifndef Py_LIMITED_API
#error "the host module is built against the limited C API"
#endif
#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>

#include "brenvik/core/result.hpp"

namespace brenvik::host {

// Arguments as the core sees them: absent (omitted or None for an optional parameter) or
// UTF-8 text. The text is the str's own UTF-8 form, read in place: valid for the call only.
using Args = std::span<const std::optional<std::string_view>>;
using CoreCall = core::OpResult (*)(Args args);

inline constexpr std::size_t kMaxParams = 3;

// One function of a module: its name, docstring (signature line, "--", empty line,
// description), parameter names in order, how many leading parameters are required, and
// the core operation it calls.
struct FunctionSpec {
  const char* name;
  const char* doc;
  std::array<const char*, kMaxParams> params;
  std::size_t param_count;
  std::size_t required;
  CoreCall call;
};

// The poll a core run asks while it waits: runs the interpreter's pending signal handlers and
// says stop when one raised (KeyboardInterrupt for Ctrl-C), leaving that exception set.
bool signal_raised();

// Runs one call of `spec`: extracts `args`/`kwargs` (either may be null), calls the core
// operation and returns a new str, or null with a Python exception set. An operation that
// fails while an exception is set (a signal handler's, through `signal_raised`) raises that
// exception rather than ValueError.
PyObject* invoke(const FunctionSpec& spec, PyObject* args, PyObject* kwargs);

// The exec-slot body: adds each method to `module` and to its `__all__`, in order.
int add_functions(PyObject* module, PyMethodDef* defs, std::size_t count);

// The module's panic exception type (derived from BaseException), created once per process
// on first use. Returns a borrowed reference, or null with an exception set.
PyObject* panic_type();

// Builds the PyMethodDef array for a constexpr table of specs: one trampoline per entry.
template <const auto& Table, std::size_t I>
PyObject* trampoline(PyObject*, PyObject* args, PyObject* kwargs) {
  return invoke(Table[I], args, kwargs);
}
template <const auto& Table, std::size_t I>
PyObject* trampoline_noargs(PyObject*, PyObject*) {
  return invoke(Table[I], nullptr, nullptr);
}

template <const auto& Table, std::size_t... I>
std::array<PyMethodDef, sizeof...(I)> method_defs(std::index_sequence<I...>) {
  return {PyMethodDef{
      Table[I].name,
      Table[I].param_count == 0
          ? reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&trampoline_noargs<Table, I>))
          : reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&trampoline<Table, I>)),
      Table[I].param_count == 0 ? METH_NOARGS : (METH_VARARGS | METH_KEYWORDS), Table[I].doc}...};
}
template <const auto& Table>
std::array<PyMethodDef, std::size(Table)> method_defs() {
  return method_defs<Table>(std::make_index_sequence<std::size(Table)>{});
}

// A module whose one slot is `Exec`, with no state of its own. Both live as long as the
// process, as the host requires of a module definition.
template <int (*Exec)(PyObject*)>
inline PyModuleDef_Slot kExecSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
    {0, nullptr},
};
template <int (*Exec)(PyObject*)>
PyModuleDef module_def(const char* name, const char* doc) {
  return {PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, kExecSlots<Exec>, nullptr, nullptr, nullptr};
}

}  // namespace brenvik::host
