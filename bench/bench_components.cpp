// Where the time and the memory of one run_component call go, phase by phase, for
// bench_components.py: reading the params and channels JSON, building the component, calling
// it, writing its writes as JSON. The same steps, in the same order, as the facade takes.
// Prints one JSON object: {"kind", "parse_params", "parse_channels", "build", "call", "write"}
// in milliseconds (the best of the repetitions), "out_bytes", and "heap_*": the peak resident
// size above the start reached in each phase of the first repetition, in MB (VmHWM).
//
//   bench_components <kind> <params file> <channels file> <reps>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/components/factory.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

using namespace brenvik;

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A field of /proc/self/status in MB (VmRSS, VmHWM).
double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  }
  return 0;
}

// Lets VmHWM start again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_components <kind> <params file> <channels file> <reps>\n");
    return 2;
  }
  const std::string kind = argv[1], params_text = slurp(argv[2]), channels_text = slurp(argv[3]);
  const int reps = std::max(1, std::atoi(argv[4]));
  double best[5] = {1e300, 1e300, 1e300, 1e300, 1e300};
  double heap[5] = {0, 0, 0, 0, 0};
  std::size_t out_bytes = 0;
  for (int r = 0; r < reps; ++r) {
    double t[5];
    const double base = status_mb("VmRSS");
    auto phase_start = [&] {
      if (r == 0) reset_peak();
      return std::chrono::steady_clock::now();
    };
    auto phase_end = [&](int k, std::chrono::steady_clock::time_point start) {
      t[k] = ms_since(start);
      if (r == 0) heap[k] = status_mb("VmHWM") - base;
    };
    {
      auto start = phase_start();
      auto params = json::parse(params_text);
      phase_end(0, start);
      start = phase_start();
      auto channels = json::parse(channels_text);
      phase_end(1, start);
      if (!params || !channels || !channels->is_object()) {
        std::fprintf(stderr, "bad input JSON\n");
        return 1;
      }
      start = phase_start();
      auto handler = components::build_component(kind, *params);
      phase_end(2, start);
      if (!handler) {
        std::fprintf(stderr, "%s\n", components::fmt_component_error(handler.error()).c_str());
        return 1;
      }
      runtime::GraphState state;
      state.channels = channels->as_object();
      start = phase_start();
      runtime::NodeOutput output = async::block_on((*handler)->call(std::move(state)));
      phase_end(3, start);
      start = phase_start();
      const std::string out = json::write(json::Value(std::move(output.writes)));
      phase_end(4, start);
      out_bytes = out.size();
    }
    for (int k = 0; k < 5; ++k) best[k] = std::min(best[k], t[k]);
  }
  std::printf("{\"kind\":\"%s\",\"parse_params\":%.3f,\"parse_channels\":%.3f,\"build\":%.3f,\"call\":%.3f,\"write\":%.3f,"
              "\"out_bytes\":%zu,\"heap_parse_params\":%.1f,\"heap_parse_channels\":%.1f,\"heap_build\":%.1f,"
              "\"heap_call\":%.1f,\"heap_write\":%.1f}\n",
              kind.c_str(), best[0], best[1], best[2], best[3], best[4], out_bytes, heap[0], heap[1], heap[2], heap[3],
              heap[4]);
  return 0;
}
