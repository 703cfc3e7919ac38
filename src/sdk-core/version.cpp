/*
 * Reports the engine version as a fixed string literal.
 */
#include "brenvik/core/version.hpp"

namespace brenvik::core {

std::string engine_version_string() { return "1.4.0"; }

}  // namespace brenvik::core
