#pragma once
// What every facade operation returns: its result text, or the error message that the
// host module raises as ValueError unchanged.
#include <expected>
#include <string>

namespace brenvik::core {

using OpResult = std::expected<std::string, std::string>;

}  // namespace brenvik::core
