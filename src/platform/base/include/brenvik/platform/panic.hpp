#pragma once
// A failure the engine treats as impossible (a scheduler that cannot be built, a poisoned
// lock, a broken invariant). Thrown, never returned; only the host module catches it and
// turns it into the module's panic exception.
#include <stdexcept>
#include <string>

namespace brenvik {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

// Throws Panic with `message`. Never returns.
[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

}  // namespace brenvik
