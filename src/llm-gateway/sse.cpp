/*
 * Turns a byte stream of server-sent events into data payloads. Each pushed chunk is appended to
 * the SseBuffer with CRLF folded to LF; a CR at a chunk's end waits in cr_pending_ for the next
 * chunk. A blank line (two LFs) ends an event, whose data lines are joined into one payload.
 * scanned_ lets the next push resume scanning near where the last one stopped. After the last
 * push, sse_take_leftover parses any unterminated remainder and resets the buffer.
 */
#include "brenvik/gateway/sse.hpp"

#include <cstring>

namespace brenvik::gateway {

namespace {

// Appends `chunk` with every CRLF turned into LF; a CR ending the chunk is held back in `cr`.
void append_normalized(std::string& out, std::string_view chunk, bool& cr) {
  // A CR held from the last chunk is paired with a leading LF of this chunk into one LF; otherwise
  // it is written as a lone CR. An empty chunk keeps it pending.
  if (cr && !chunk.empty()) {
    cr = false;
    if (chunk.front() == '\n') {
      out += '\n';
      chunk.remove_prefix(1);
    } else {
      out += '\r';
    }
  }
  while (!chunk.empty()) {
    const void* hit = std::memchr(chunk.data(), '\r', chunk.size());
    if (hit == nullptr) {
      out.append(chunk);
      return;
    }
    // A lone CR not followed by LF stays in the text: "a\rb" is kept as it is.
    std::size_t j = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    out.append(chunk.data(), j);
    // Whether this CR starts a CRLF is only known once the next chunk arrives.
    if (j + 1 == chunk.size()) {
      cr = true;
      return;
    }
    if (chunk[j + 1] == '\n') {
      out += '\n';
      chunk.remove_prefix(j + 2);
    } else {
      out += '\r';
      chunk.remove_prefix(j + 1);
    }
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void sse_push_each(SseBuffer& buffer, std::string_view chunk, const std::function<void(std::string&&)>& on_payload) {
  std::string& text = buffer.text_;
  append_normalized(text, chunk, buffer.cr_pending_);
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;  // front of the text not yet taken as an event
  // Step back one byte: a line feed that ended the last push may pair with the new text.
  std::size_t i = buffer.scanned_ > 0 ? buffer.scanned_ - 1 : 0;
  while (i < size) {
    const void* hit = std::memchr(data + i, '\n', size - i);
    if (hit == nullptr) break;
    std::size_t k = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    // An LF at the very end of the text cannot yet be judged as the end of an event.
    if (k + 1 >= size) break;
    if (data[k + 1] != '\n') {
      i = k + 1;
      continue;
    }
    // The event slice includes both LFs. An event with no data line yields nullopt and is dropped.
    if (auto payload = sse_parse_event(std::string_view(data + start, k + 2 - start))) on_payload(std::move(*payload));
    start = k + 2;
    i = start;
  }
  // One erase per push, not one per event.
  if (start > 0) text.erase(0, start);
  buffer.scanned_ = text.size();
}

std::vector<std::string> sse_push(SseBuffer& buffer, std::string_view chunk) {
  std::vector<std::string> out;
  sse_push_each(buffer, chunk, [&](std::string&& p) { out.push_back(std::move(p)); });
  return out;
}

// Lines are taken up to each LF, and a trailing CR is cut. Only lines starting with "data:" count,
// each losing one space after the colon. "data: a\ndata:b\n\n" yields "a\nb", while an event with
// no data line yields nullopt.
std::optional<std::string> sse_parse_event(std::string_view event) {
  std::optional<std::string> payload;
  while (!event.empty()) {
    std::size_t nl = event.find('\n');
    std::string_view line = event.substr(0, nl);
    event = nl == std::string_view::npos ? std::string_view() : event.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (payload) {
      *payload += '\n';
      payload->append(line);
    } else {
      payload.emplace(line);
    }
  }
  return payload;
}

// The buffer is left empty and a held CR is restored to the text. Text made only of whitespace
// yields nullopt; anything else is parsed as an event that lacks its closing blank line.
std::optional<std::string> sse_take_leftover(SseBuffer& buffer) {
  std::string rest = std::move(buffer.text_);
  if (buffer.cr_pending_) rest += '\r';
  buffer.text_.clear();
  buffer.scanned_ = 0;
  buffer.cr_pending_ = false;
  bool blank = true;
  for (char c : rest)
    if (!is_space(c)) {
      blank = false;
      break;
    }
  if (blank) return std::nullopt;
  return sse_parse_event(rest);
}

}  // namespace brenvik::gateway
