#pragma once
// The server-sent-events splitter through which every streamed provider answer is read.
//
// One `SseBuffer` per streamed request holds the text after the last complete event (at most one
// incomplete event between chunks). Carriage-return line-feed pairs count as one line feed, also
// when a chunk boundary splits the pair; a lone carriage return stays. Each push looks only at
// the new text, so one huge event arriving in small chunks costs no more than many small ones.
// Not thread-safe; plain values.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::gateway {

class SseBuffer {
 public:
  // The pending text: the incomplete tail, with a held-back final carriage return.
  std::string text() const { return cr_pending_ ? text_ + '\r' : text_; }
  bool empty() const noexcept { return text_.empty() && !cr_pending_; }
  // Bytes held, the held-back carriage return included.
  std::size_t size() const noexcept { return text_.size() + (cr_pending_ ? 1 : 0); }

 private:
  friend void sse_push_each(SseBuffer&, std::string_view, const std::function<void(std::string&&)>&);
  friend std::optional<std::string> sse_take_leftover(SseBuffer&);
  std::string text_;
  std::size_t scanned_ = 0;  // text_[0, scanned_) holds no unconsumed pair of line feeds
  bool cr_pending_ = false;
};

// Appends `chunk` to `buffer` and returns the data payloads of the events it completes, in order.
std::vector<std::string> sse_push(SseBuffer& buffer, std::string_view chunk);
// As sse_push, handing each payload to `on_payload` instead of collecting them.
void sse_push_each(SseBuffer& buffer, std::string_view chunk, const std::function<void(std::string&&)>& on_payload);

// The data payload of one event text: its "data:" lines' values (one leading space dropped)
// joined with line feeds; nothing when it has no data line.
std::optional<std::string> sse_parse_event(std::string_view event);

// At the end of the body: empties `buffer` and, when it held anything other than white space,
// returns the payload of that leftover read as one last event.
std::optional<std::string> sse_take_leftover(SseBuffer& buffer);

}  // namespace brenvik::gateway
