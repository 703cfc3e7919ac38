#pragma once
// Internal to the gateway: the system text the Anthropic and Gemini bodies send.
#include <string>

#include "brenvik/gateway/chat.hpp"

namespace brenvik::gateway {

// The request's system text (when non-empty) and the content of each "system" message, in order,
// joined by "\n\n"; empty when there are none.
inline std::string joined_system_text(const ChatRequest& request) {
  std::string text;
  bool first = true;
  auto add_piece = [&](const std::string& piece) {
    if (!first) text += "\n\n";
    text += piece;
    first = false;
  };
  if (request.system && !request.system->empty()) add_piece(*request.system);
  for (const ChatMessage& m : request.messages) {
    if (m.role == "system") add_piece(m.content);
  }
  return text;
}

}  // namespace brenvik::gateway
