// Where the time of one run_component call goes, phase by phase, for bench_components.py:
// reading the params and channels JSON, building the component, calling it, writing its
// writes as JSON. The same steps, in the same order, as the facade takes. Prints one JSON
// object per line: {"kind", "parse_params", "parse_channels", "build", "call", "write"} in
// milliseconds (the best of the repetitions), and the output size in bytes.
//
//   bench_components <kind> <params file> <channels file> <reps>
#include <algorithm>
#include <chrono>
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
  std::size_t out_bytes = 0;
  for (int r = 0; r < reps; ++r) {
    double t[5];
    auto start = std::chrono::steady_clock::now();
    auto params = json::parse(params_text);
    t[0] = ms_since(start);
    start = std::chrono::steady_clock::now();
    auto channels = json::parse(channels_text);
    t[1] = ms_since(start);
    if (!params || !channels || !channels->is_object()) {
      std::fprintf(stderr, "bad input JSON\n");
      return 1;
    }
    start = std::chrono::steady_clock::now();
    auto handler = components::build_component(kind, *params);
    t[2] = ms_since(start);
    if (!handler) {
      std::fprintf(stderr, "%s\n", components::fmt_component_error(handler.error()).c_str());
      return 1;
    }
    runtime::GraphState state;
    state.channels = channels->as_object();
    start = std::chrono::steady_clock::now();
    runtime::NodeOutput output = async::block_on((*handler)->call(std::move(state)));
    t[3] = ms_since(start);
    start = std::chrono::steady_clock::now();
    const std::string out = json::write(json::Value(std::move(output.writes)));
    t[4] = ms_since(start);
    out_bytes = out.size();
    for (int k = 0; k < 5; ++k) best[k] = std::min(best[k], t[k]);
  }
  std::printf("{\"kind\":\"%s\",\"parse_params\":%.3f,\"parse_channels\":%.3f,\"build\":%.3f,\"call\":%.3f,\"write\":%.3f,"
              "\"out_bytes\":%zu}\n",
              kind.c_str(), best[0], best[1], best[2], best[3], best[4], out_bytes);
  return 0;
}
