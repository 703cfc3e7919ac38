// `_brenvik_testing`: a test-only module built from the same binding code as `brenvik`, so
// the panic path and the binding's argument handling can be exercised without adding any
// public function to `brenvik`.
#include <chrono>
#include <string>

#include "../binding.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/core/component_run.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/record.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/platform/panic.hpp"

namespace brenvik::host {
namespace {

core::OpResult call_panic(Args args) { brenvik::panic(std::string(args[0].value_or(""))); }
core::OpResult call_throw(Args) { throw std::runtime_error("plain exception"); }
core::OpResult call_fail(Args args) { return std::unexpected(std::string(*args[0])); }
// Echoes what the core saw: "<absent>" or the text, one line per parameter.
core::OpResult call_echo(Args args) {
  std::string out;
  for (const auto& a : args) {
    if (a) {
      out.append("str:").append(*a);
    } else {
      out.append("<absent>");
    }
    out += '\n';
  }
  return out;
}

// The generic JSON reader and writer, reachable from Python for the benchmarks only.
core::OpResult call_json_parse(Args args) {
  auto v = json::parse(*args[0]);
  if (!v) return std::unexpected(v.error().display());
  return std::to_string(v->size());
}
core::OpResult call_json_roundtrip(Args args) {
  auto v = json::parse(*args[0]);
  if (!v) return std::unexpected(v.error().display());
  return json::write(*v);
}
// Seconds per write of the parsed text, the best of `repeat` writes, measured here so that
// the figure holds the writer alone.
core::OpResult call_json_write_seconds(Args args) {
  auto v = json::parse(*args[0]);
  if (!v) return std::unexpected(v.error().display());
  int repeat = std::stoi(std::string(*args[1]));
  double best = 1e30;
  std::size_t size = 0;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string out = json::write(*v);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
    size = out.size();
  }
  return std::to_string(best) + " " + std::to_string(size);
}
// A record that keeps one string and one list and skips everything else.
struct KeptProbe {
  std::string id;
  std::vector<std::string> tags;
};
constexpr auto json_record(std::type_identity<KeptProbe>) {
  return json::record<KeptProbe>("KeptProbe", json::field<&KeptProbe::id>("id"),
                                 json::field<&KeptProbe::tags>("tags").or_default());
}
core::OpResult call_json_read_kept(Args args) {
  auto r = json::read_text<KeptProbe>(*args[0]);
  if (!r) return std::unexpected(r.error().display());
  return std::to_string(r->id.size() + r->tags.size());
}

// The parameter names a component kind looked up during one run_component call, in order,
// one per line; the run's own result or error is dropped.
core::OpResult call_params_read(Args args) {
  components::ParamReadLog log;
  {
    // The log lives on this frame: however the run ends, a panic or std::bad_alloc included,
    // no later lookup may write into it.
    struct Unset {
      ~Unset() { components::set_param_read_log(nullptr); }
    };
    components::set_param_read_log(&log);
    const Unset unset;
    (void)core::run_component(*args[0], *args[1], *args[2]);
  }
  std::string out;
  for (const std::string& name : log.names) out += name + "\n";
  return out;
}

constexpr FunctionSpec kFunctions[] = {
    {"panic", "panic(message)\n--\n\nPanic with the given text.", {"message"}, 1, 1, &call_panic},
    {"throw_plain", "throw_plain()\n--\n\nThrow a non-panic C++ exception.", {}, 0, 0, &call_throw},
    {"fail", "fail(message)\n--\n\nReturn the message as an error.", {"message"}, 1, 1, &call_fail},
    {"echo3", "echo3(a, b, c)\n--\n\nEcho three required arguments.", {"a", "b", "c"}, 3, 3, &call_echo},
    {"json_parse", "json_parse(text)\n--\n\nParse JSON text; the top-level size.", {"text"}, 1, 1, &call_json_parse},
    {"json_roundtrip", "json_roundtrip(text)\n--\n\nParse and write back compactly.", {"text"}, 1, 1, &call_json_roundtrip},
    {"json_write_seconds", "json_write_seconds(text, repeat)\n--\n\nBest seconds per write of the parsed text, and its size.", {"text", "repeat"}, 2, 2, &call_json_write_seconds},
    {"json_read_kept", "json_read_kept(text)\n--\n\nRead a record keeping \"id\" and \"tags\", skipping the rest.", {"text"}, 1, 1, &call_json_read_kept},
    {"params_read", "params_read(kind, params_json, channels_json)\n--\n\nThe parameter names one component run looked up, a line each.", {"kind", "params_json", "channels_json"}, 3, 3, &call_params_read},
    {"echo_opt", "echo_opt(a, b=None, c=None)\n--\n\nEcho one required and two optional arguments.", {"a", "b", "c"}, 3, 1, &call_echo},
};

auto kMethodDefs = method_defs<kFunctions>();

int exec_module(PyObject* module) { return add_functions(module, kMethodDefs.data(), kMethodDefs.size()); }

PyModuleDef kModuleDef = module_def<&exec_module>("_brenvik_testing", "Test-only companion of `brenvik`.");

}  // namespace
}  // namespace brenvik::host

PyMODINIT_FUNC PyInit__brenvik_testing(void) { return PyModuleDef_Init(&brenvik::host::kModuleDef); }
