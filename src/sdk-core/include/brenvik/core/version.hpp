#pragma once
#include <string>

namespace brenvik::core {

// The version of this engine, "1.4.0". Cannot fail; safe from any thread.
std::string engine_version_string();

}  // namespace brenvik::core
