/*
 * Turns Python calls into calls of core operations described by a FunctionSpec table. invoke fills
 * one slot per parameter from positional and keyword arguments, raising TypeErrors worded like the
 * interpreter's own, then reads each present str as a UTF-8 view kept alive by a held reference
 * and calls the core. A success becomes a new str and a failure a ValueError; an exception already
 * pending, such as one left by signal_raised, is raised unchanged, and a C++ exception becomes the
 * EnginePanic type that panic_type creates once. add_functions builds the function objects from a
 * method table and lists each name in the module's `__all__`.
 */
#include "binding.hpp"

#include <exception>
#include <string_view>
#include <vector>

#include "brenvik/platform/panic.hpp"

namespace brenvik::host {
namespace {

// Owns one new reference for the scope.
struct Ref {
  // Copies are deleted, so each owned reference is released exactly once; Py_XDECREF also accepts
  // null, so a failed call's result can be wrapped before it is checked.
  PyObject* p;
  explicit Ref(PyObject* obj) : p(obj) {}
  ~Ref() { Py_XDECREF(p); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

void raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

std::string fn_name(const FunctionSpec& spec) { return std::string(spec.name) + "()"; }

// Joins names in English: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_names(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

// The type's name as the host spells it, for "'int' object is not ...".
std::string type_name(PyObject* obj) {
  // Every failure gives "?" and clears its own exception, so the caller's TypeError is what gets
  // raised.
  Ref type(PyObject_Type(obj));
  if (type.p == nullptr) return "?";
  Ref name(PyObject_GetAttrString(type.p, "__name__"));
  if (name.p == nullptr) {
    PyErr_Clear();
    return "?";
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.p, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// Adds "while processing '{name}'" to the pending exception where the host has notes.
void add_processing_note(const char* param) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // The fetched exception is normalized so that value is an instance that may carry add_note; a
  // failed add_note is cleared, and the original exception is then restored unchanged.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && PyObject_HasAttrString(value, "add_note")) {
    std::string note = std::string("while processing '") + param + "'";
    Ref result(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
    if (result.p == nullptr) PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

// Reads one argument's UTF-8 text in place: the host keeps that form with the str, and the
// call's argument tuple and keywords hold the str until the call returns. Returns false with
// an exception set.
bool convert(PyObject* obj, const char* param, std::optional<std::string_view>& out) {
  // invoke drops None for optional parameters before calling this, so a None that reaches this
  // point belongs to a required one.
  if (obj == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'None' is not an instance of 'str'");
    add_processing_note(param);
    return false;
  }
  if (!PyUnicode_Check(obj)) {
    std::string message = "'";
    message.append(type_name(obj)).append("' object is not an instance of 'str'");
    raise_type_error(message);
    add_processing_note(param);
    return false;
  }
  Py_ssize_t size = 0;
  // Fails with its own exception set for a str that has no UTF-8 form, and the note is added to
  // that exception.
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (text == nullptr) {
    add_processing_note(param);
    return false;
  }
  // The length is passed explicitly, so embedded NUL characters stay in the view.
  out.emplace(text, static_cast<std::size_t>(size));
  return true;
}

// One decoding copy into the new str: the limited API has no way to write a str's storage
// in place, so this is the cheapest way from the engine's text.
PyObject* to_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

void raise_panic(const std::string& message) {
  PyObject* type = panic_type();
  // If the type or the message str cannot be created, the exception from that failure stays set
  // instead, so the caller still returns null with an exception pending.
  if (type == nullptr) return;
  Ref text(to_str(message));
  if (text.p == nullptr) return;
  PyErr_SetObject(type, text.p);
}

}  // namespace

PyObject* panic_type() {
  // Created once per process; kept for the life of the interpreter.
  static PyObject* type = nullptr;
  // A failed creation leaves type null, so the next call tries again.
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "brenvik.EnginePanic",
        "A failure the native engine treats as impossible. Derived from BaseException so "
        "that handlers for Exception do not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

bool signal_raised() { return PyErr_CheckSignals() != 0; }

PyObject* invoke(const FunctionSpec& spec, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, kMaxParams> slots{};
  // args is null for no-argument functions; a negative size means the tuple read failed with an
  // exception set.
  const Py_ssize_t given = args == nullptr ? 0 : PyTuple_Size(args);
  if (given < 0) return nullptr;
  const auto count = static_cast<std::size_t>(given);
  // Example: run_prebuilt, which has 3 parameters and 2 required, called with 4 gives
  // "run_prebuilt() takes from 2 to 3 positional arguments but 4 were given".
  if (count > spec.param_count) {
    const char* verb = count == 1 ? "was" : "were";
    if (spec.required == spec.param_count) {
      raise_type_error(fn_name(spec) + " takes " + std::to_string(spec.param_count) +
                       " positional arguments but " + std::to_string(count) + " " + verb + " given");
    } else {
      raise_type_error(fn_name(spec) + " takes from " + std::to_string(spec.required) + " to " +
                       std::to_string(spec.param_count) + " positional arguments but " +
                       std::to_string(count) + " " + verb + " given");
    }
    return nullptr;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Borrowed references: the argument tuple keeps them alive while the keywords are matched.
    slots[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  }
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
      if (text == nullptr) {
        PyErr_Clear();
        raise_type_error(fn_name(spec) + " keywords must be strings");
        return nullptr;
      }
      std::string_view name(text, static_cast<std::size_t>(size));
      std::size_t index = spec.param_count;
      for (std::size_t i = 0; i < spec.param_count; ++i) {
        if (name == spec.params[i]) index = i;
      }
      if (index == spec.param_count) {
        raise_type_error(fn_name(spec) + " got an unexpected keyword argument '" + std::string(name) + "'");
        return nullptr;
      }
      // A keyword that names a parameter already filled, whether by position or by an earlier
      // keyword, is rejected.
      if (slots[index] != nullptr) {
        raise_type_error(fn_name(spec) + " got multiple values for argument '" + std::string(name) + "'");
        return nullptr;
      }
      slots[index] = value;
    }
  }
  std::vector<const char*> missing;
  // Only the leading required slots are checked: resolve_model() with no arguments gives "missing
  // 1 required positional argument: 'tier'".
  for (std::size_t i = 0; i < spec.required; ++i) {
    if (slots[i] == nullptr) missing.push_back(spec.params[i]);
  }
  if (!missing.empty()) {
    raise_type_error(fn_name(spec) + " missing " + std::to_string(missing.size()) + " required positional " +
                     (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_names(missing));
    return nullptr;
  }

  // The views below are the strs' own text: each str is held until the call returns, whatever
  // a signal handler run during the call does to the keywords it came in.
  std::array<std::optional<Ref>, kMaxParams> held;
  std::array<std::optional<std::string_view>, kMaxParams> values;
  for (std::size_t i = 0; i < spec.param_count; ++i) {
    PyObject* obj = slots[i];
    // An omitted slot, or None for an optional parameter, leaves values[i] empty, so the core sees
    // the argument as absent.
    if (obj == nullptr || (i >= spec.required && obj == Py_None)) continue;
    if (!convert(obj, spec.params[i], values[i])) return nullptr;
    // The extra reference is owned by held[i] and released only when invoke returns, after the
    // core call has finished with the view.
    Py_INCREF(obj);
    held[i].emplace(obj);
  }

  try {
    core::OpResult result = spec.call(Args(values.data(), spec.param_count));
    if (!result) {
      // A pending exception here, such as KeyboardInterrupt left by signal_raised, takes
      // precedence over the error text.
      if (PyErr_Occurred() != nullptr) return nullptr;  // the run was stopped for it
      Ref text(to_str(result.error()));
      // If the message str cannot be built, the exception from that failure is the one raised.
      if (text.p != nullptr) PyErr_SetObject(PyExc_ValueError, text.p);
      return nullptr;
    }
    return to_str(*result);
  } catch (const std::exception& e) {
    // No C++ exception may pass into the interpreter; each one becomes EnginePanic carrying its
    // what() text.
    raise_panic(e.what());
    return nullptr;
  } catch (...) {
    raise_panic("the native engine failed with an unknown exception");
    return nullptr;
  }
}

int add_functions(PyObject* module, PyMethodDef* defs, std::size_t count) {
  // A null module returns -1 without setting an exception of its own.
  if (module == nullptr) return -1;
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "the exec slot expects a module object");
    return -1;
  }
  Ref module_name(PyModule_GetNameObject(module));
  if (module_name.p == nullptr) return -1;
  for (std::size_t i = 0; i < count; ++i) {
    // Each function records the module's name as its module.
    Ref fn(PyCFunction_NewEx(&defs[i], module, module_name.p));
    if (fn.p == nullptr) return -1;
    Ref name(PyObject_GetAttrString(fn.p, "__name__"));
    if (name.p == nullptr) return -1;
    // `__all__` is read again on every pass and created as an empty list if it is missing; either
    // way all_ref holds the one reference that this function owns.
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
      PyErr_Clear();
      all = PyList_New(0);
      if (all == nullptr) return -1;
      if (PyObject_SetAttrString(module, "__all__", all) < 0) {
        Py_DECREF(all);
        return -1;
      }
    }
    Ref all_ref(all);
    // A name goes into `__all__` before it is set as an attribute, and a failure partway through
    // leaves the earlier functions already added.
    if (PyList_Append(all, name.p) < 0) return -1;
    if (PyObject_SetAttr(module, name.p, fn.p) < 0) return -1;
  }
  return 0;
}

}  // namespace brenvik::host
