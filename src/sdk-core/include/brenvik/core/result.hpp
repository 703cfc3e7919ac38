#pragma once
// What every facade operation returns: its result text, or the error message that the
// host module raises as ValueError unchanged.
#include <expected>
#include <string>
#include <string_view>

namespace brenvik::core {

using OpResult = std::expected<std::string, std::string>;

// The error of a call whose host poll asked it to stop: its run was dropped whole. A host that
// stops a call has its own exception pending and raises that instead.
inline constexpr std::string_view kCallInterrupted = "the call was interrupted";

}  // namespace brenvik::core
