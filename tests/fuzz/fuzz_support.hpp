#pragma once
// What the fuzz targets share: the failure check, and a streamed body cut into events the way
// the HTTP transports read it.
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "brenvik/gateway/sse.hpp"
#include "brenvik/http/utf8_stream.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace fuzz {

// A broken property ends the run as a crash, which libFuzzer records as a finding.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// Hands each event payload of `body` (one chunk, decoded as UTF-8 lossily) to `on_payload`,
// the leftover at the end included.
template <class F>
void for_each_payload(std::string_view body, F&& on_payload) {
  brenvik::http::Utf8StreamDecoder decoder;
  std::string text;
  decoder.decode(body, text);
  decoder.finish(text);
  brenvik::gateway::SseBuffer buffer;
  brenvik::gateway::sse_push_each(buffer, text, [&](std::string&& payload) { on_payload(std::string_view(payload)); });
  if (auto last = brenvik::gateway::sse_take_leftover(buffer)) on_payload(std::string_view(*last));
}

// The one way a body that a record reads may still fail the generic reader: a record skips the
// members it does not name by their syntax alone, so a number there may lie beyond a double.
inline bool only_out_of_range(const brenvik::json::JsonError& e) { return e.message == "number out of range"; }

// A record read from a whole answer body: a failure carries a message; a success needs a body
// that the generic reader accepts too, with an object or array at the top.
template <class Record>
bool read_from_body(const std::expected<Record, brenvik::json::JsonError>& record, std::string_view body) {
  if (!record) {
    check(!record.error().message.empty());
    return false;
  }
  auto value = brenvik::json::parse(body);
  check(value ? value->is_object() || value->is_array() : only_out_of_range(value.error()));
  return true;
}

// A value the engine built must read back from its own compact text as the same value.
inline void check_reads_back(const brenvik::json::Value& v) {
  auto again = brenvik::json::parse(brenvik::json::write(v));
  check(again.has_value() && *again == v);
}

}  // namespace fuzz
