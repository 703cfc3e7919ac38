// Reads a JSON file and parses it (or writes the parsed tree) a number of times, for
// profiling the reader and writer under perf or callgrind without Python around them.
// Usage: bench_json_profile read|write FILE COUNT
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bench_json_profile read|write FILE COUNT\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  int count = std::stoi(argv[3]);
  bool write = std::string(argv[1]) == "write";
  auto tree = brenvik::json::parse(text);
  if (!tree) {
    std::cerr << tree.error().display() << "\n";
    return 1;
  }
  double best = 1e30;
  std::size_t sink = 0;
  for (int i = 0; i < count; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (write) {
      sink += brenvik::json::write(*tree).size();
    } else {
      // The tree is dropped inside the timing: freeing it is part of a read's cost.
      brenvik::json::Result<brenvik::json::Value> v = brenvik::json::parse(text);
      sink += v->size();
      v = brenvik::json::Value();
    }
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    if (d.count() < best) best = d.count();
  }
  std::printf("%s best %.3f ms (%.1f MB/s) [%zu]\n", argv[1], best * 1e3, text.size() / best / 1048576.0, sink);
}
