#include "brenvik/json/text_source.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arena.hpp"
#include "brenvik/json/messages.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::json {
namespace {

// Bytes a string scan may pass over without a second look.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// True when one of the 8 bytes of `w` is a quote, a backslash, a control byte or
// non-ASCII. May also be true just above such a byte, never when there is none.
inline bool needs_look(std::uint64_t w) {
  std::uint64_t q = w ^ (kOnes * '"');
  std::uint64_t b = w ^ (kOnes * '\\');
  std::uint64_t t = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w;
  return (t & kHigh) != 0;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The common string, at its opening quote: plain ASCII without escapes, ending within the
// text. Takes it (the view, and `p` past the closing quote) and returns true; anything else
// is left to scan_string, which also builds the messages.
inline bool quick_string(const char*& p, const char* end, std::string_view* out) {
#if defined(__SSE2__)
  const char* q = p + 1;
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                               _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
    if (mask != 0) {
      q += std::countr_zero(mask);
      if (*q != '"') return false;
      *out = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
      p = q + 1;
      return true;
    }
    q += 16;
  }
  // The last bytes of the text, one at a time: a string that ends there (a document's last
  // string, however long) must not be scanned a second time.
  for (; q != end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"') {
      *out = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
      p = q + 1;
      return true;
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) return false;
  }
#else
  (void)p;
  (void)end;
  (void)out;
#endif
  return false;
}

}  // namespace

std::string JsonError::display() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

JsonError TextSource::at(std::string message, std::size_t offset) const {
  const text::LinePosition pos = text::line_position(std::string_view(begin_, offset), offset);
  return JsonError{std::move(message), Position{pos.line, pos.bytes_into_line}};
}

Result<void> TextSource::parse_escape() {
  // p_ is just past the backslash.
  if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
  char c = *p_++;
  char simple = 0;
  switch (c) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  if (simple != 0) {
    scratch_ += simple;
    return {};
  }
  auto hex4 = [&]() -> Result<std::uint32_t> {
    if (end_ - p_ < 4) {
      p_ = end_;
      return std::unexpected(error("EOF while parsing a string"));
    }
    int a = hex_value(p_[0]), b = hex_value(p_[1]), cc = hex_value(p_[2]), d = hex_value(p_[3]);
    p_ += 4;
    if ((a | b | cc | d) < 0) return std::unexpected(error("invalid escape"));
    return static_cast<std::uint32_t>((a << 12) | (b << 8) | (cc << 4) | d);
  };
  auto n = hex4();
  if (!n) return std::unexpected(std::move(n.error()));
  std::uint32_t cp = *n;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
      if (*p_++ != want) return std::unexpected(error("unexpected end of hex escape"));
    }
    auto n2 = hex4();
    if (!n2) return std::unexpected(std::move(n2.error()));
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
  }
  text::append_utf8(scratch_, cp);
  return {};
}

Result<void> TextSource::scan_string(bool keep, std::string_view* out) {
  ++p_;  // the opening quote
  const char* run = p_;
  bool escaped = false;
  for (;;) {
    bool found = false;
#if defined(__SSE2__)
    // 16 bytes at a time while there are 16: stop at a quote, a backslash, a control byte
    // or non-ASCII (short strings end within the first load).
    while (end_ - p_ >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                 _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
      if (mask != 0) {
        p_ += std::countr_zero(mask);
        found = true;
        break;
      }
      p_ += 16;
    }
#endif
    if (!found) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (needs_look(w)) break;
        p_ += 8;
      }
      while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
    }
    if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (keep) {
        if (escaped) {
          scratch_.append(run, p_);
          *out = scratch_;
        } else {
          *out = std::string_view(run, static_cast<std::size_t>(p_ - run));
        }
      }
      ++p_;
      return {};
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(run, p_);
      ++p_;
      if (auto r = parse_escape(); !r) return r;
      run = p_;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    int n = static_cast<int>(text::utf8_char_length(reinterpret_cast<const unsigned char*>(p_), static_cast<std::size_t>(end_ - p_)));
    if (n == 0) {
      ++p_;
      return std::unexpected(error("invalid unicode code point"));
    }
    p_ += n;
  }
}

Result<std::string_view> TextSource::parse_str() {
  std::string_view s;
  if (auto r = scan_string(true, &s); !r) return std::unexpected(std::move(r.error()));
  return s;
}

Result<void> TextSource::scan_number(bool keep, Value* out) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return std::unexpected(error("EOF while parsing a value"));
  std::uint64_t significand = 0;
  bool is_float = false;
  char c = *p_;
  if (c == '0') {
    ++p_;
    if (p_ != end_ && is_digit(*p_)) return std::unexpected(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (p_ != end_ && is_digit(*p_)) {
      std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
      if (!is_float) {
        if (significand > (kMax - d) / 10) {
          is_float = true;  // beyond the 64-bit range: read as a float
        } else {
          significand = significand * 10 + d;
        }
      }
      ++p_;
    }
  } else {
    ++p_;
    return std::unexpected(error("invalid number"));
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    const char* digits = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    if (p_ == digits) {
      return std::unexpected(peek_error(p_ == end_ ? "EOF while parsing a value" : "invalid number"));
    }
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(*p_)) {
      ++p_;
      return std::unexpected(error("invalid number"));
    }
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!keep) return {};
  if (!is_float) {
    if (!negative) {
      *out = Value(significand);
      return {};
    }
    if (significand == 0) {
      // Written without fraction or exponent, -0 is an integer like any other: 0.
      *out = Value(std::uint64_t{0});
      return {};
    }
    if (significand <= (std::uint64_t{1} << 63)) {
      *out = Value(static_cast<long long>(0 - significand));
      return {};
    }
  }
  double d = 0;
  auto r = std::from_chars(start, p_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow fails. The decimal magnitude tells them apart:
    // the position of the first non-zero digit relative to the point, plus the exponent.
    const char* q = start + (negative ? 1 : 0);
    long long magnitude = 0;
    bool seen_nonzero = false;
    bool after_point = false;
    for (; q != p_ && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        after_point = true;
        continue;
      }
      if (!seen_nonzero) {
        if (*q != '0') {
          seen_nonzero = true;
          if (after_point) --magnitude;
        } else if (after_point) {
          --magnitude;
        }
      } else if (!after_point) {
        ++magnitude;
      }
    }
    long long exponent = 0;
    if (q != p_) {
      ++q;
      bool exp_negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q != p_; ++q) {
        if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    if (!seen_nonzero || magnitude + exponent < 0) {
      d = negative ? -0.0 : 0.0;
    } else {
      return std::unexpected(error("number out of range"));
    }
  }
  *out = Value(d);
  return {};
}

Result<Value> TextSource::parse_number() {
  Value v;
  if (auto r = scan_number(true, &v); !r) return std::unexpected(std::move(r.error()));
  return v;
}

Result<Value> TextSource::parse_ident() {
  const char* lit;
  Value v;
  switch (*p_) {
    case 'n': lit = "null"; break;
    case 't': lit = "true"; v = Value(true); break;
    default: lit = "false"; v = Value(false); break;
  }
  ++p_;
  for (const char* q = lit + 1; *q; ++q) {
    if (p_ == end_) return std::unexpected(error("EOF while parsing a value"));
    if (*p_++ != *q) return std::unexpected(error("expected ident"));
  }
  return v;
}

JsonError TextSource::invalid_type(std::string_view expected) {
  int c = peek();
  Value found;
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      auto v = parse_ident();
      if (!v) return std::move(v.error());
      found = std::move(*v);
      break;
    }
    case '"': {
      auto s = parse_str();
      if (!s) return std::move(s.error());
      found = Value(std::string(*s));
      break;
    }
    case '[': return error(invalid_type_message("sequence", expected));
    case '{': return error(invalid_type_message("map", expected));
    default: {
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto v = parse_number();
        if (!v) return std::move(v.error());
        found = std::move(*v);
        break;
      }
      return peek_error("expected value");
    }
  }
  return error(invalid_type_message(unexpected_text(found), expected));
}

Result<void> TextSource::skip_value() {
  // Iterative and unlimited in depth: one byte per open container.
  std::vector<char> open;
  for (;;) {
    int c = peek();
    bool opened = false;
    switch (c) {
      case -1: return std::unexpected(peek_error("EOF while parsing a value"));
      case 'n':
      case 't':
      case 'f':
        if (auto r = parse_ident(); !r) return std::unexpected(std::move(r.error()));
        break;
      case '"':
        if (auto r = scan_string(false, nullptr); !r) return r;
        break;
      case '[':
      case '{':
        ++p_;
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto r = scan_number(false, nullptr); !r) return r;
          break;
        }
        return std::unexpected(peek_error("expected value"));
    }
    // After a value (or just after an opening bracket): close what ends here, then find
    // where the next value starts.
    bool accept_comma = !opened;
    for (;;) {
      if (open.empty()) return {};
      char frame = open.back();
      int d = peek();
      if (d == ',' && accept_comma) {
        ++p_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++p_;
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == -1) return std::unexpected(peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      if (accept_comma) return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    if (open.back() == '{') {
      int d = peek();
      if (d == -1) return std::unexpected(peek_error("EOF while parsing an object"));
      if (d != '"') return std::unexpected(peek_error("key must be a string"));
      if (auto r = scan_string(false, nullptr); !r) return r;
      d = peek();
      if (d == -1) return std::unexpected(peek_error("EOF while parsing an object"));
      if (d != ':') return std::unexpected(peek_error("expected `:`"));
      ++p_;
    }
  }
}

Result<Value> TextSource::parse_value() {
  // Iterative: the elements and keys of every open container wait on values_ and keys_;
  // a closing bracket turns its range into one Value.
  struct Frame {
    bool object;
    std::size_t first_value;
    std::size_t first_key;
  };
  std::vector<Frame> frames;
  // This value's blocks come from one arena, made at the first block and held here until
  // the value is built.
  struct Hold {
    detail::Arena* arena = nullptr;
    detail::Arena* get() {
      if (arena == nullptr) arena = detail::Arena::create();
      return arena;
    }
    ~Hold() {
      if (arena) arena->let_go();
    }
  } hold;
  const std::size_t base_values = values_.size();
  const std::size_t base_keys = keys_.size();
  struct ClearEscapedKeys {
    std::deque<std::string>& keys;
    ~ClearEscapedKeys() { keys.clear(); }
  } clear_escaped_keys{escaped_keys_};
  auto fail = [&](JsonError e) -> Result<Value> {
    values_.truncate(base_values);
    keys_.resize(base_keys);
    // A failed read of a large text gives its memory back at once.
    if (base_values == 0) values_.clear();
    return std::unexpected(std::move(e));
  };
  // Reads the key at '"' and the colon after it.
  auto read_key = [&]() -> Result<void> {
    std::string_view key;
    if (!quick_string(p_, end_, &key)) {
      auto k = parse_str();
      if (!k) return std::unexpected(std::move(k.error()));
      key = *k;
    }
    // An escaped key lies in the scratch buffer, which the next string reuses: it gets a
    // copy that stays put until the read ends.
    if (!key.empty() && key.data() == scratch_.data()) key = escaped_keys_.emplace_back(key);
    keys_.emplace_back(key.data(), key.size());  // two 8-byte copies: no 16-byte reload of a fresh store
    int c = peek();
    if (c == ':') {
      ++p_;
      return {};
    }
    return std::unexpected(peek_error(c == -1 ? "EOF while parsing an object" : "expected `:`"));
  };

  Value v;
  for (;;) {
    int c = peek();
    switch (c) {
      case -1: return fail(peek_error("EOF while parsing a value"));
      case 'n':
      case 't':
      case 'f': {
        auto r = parse_ident();
        if (!r) return fail(std::move(r.error()));
        v = std::move(*r);
        break;
      }
      case '"': {
        std::string_view text;
        if (!quick_string(p_, end_, &text)) {
          auto s = parse_str();
          if (!s) return fail(std::move(s.error()));
          text = *s;
        }
        v = Value::string_in(hold.get(), text);
        break;
      }
      case '[': {
        if (auto r = enter(); !r) return fail(std::move(r.error()));
        ++p_;
        int d = peek();
        if (d == ']') {
          ++p_;
          leave();
          v = Value(Array{});
          break;
        }
        if (d == -1) return fail(peek_error("EOF while parsing a list"));
        frames.push_back({false, values_.size(), keys_.size()});
        continue;
      }
      case '{': {
        if (auto r = enter(); !r) return fail(std::move(r.error()));
        ++p_;
        int d = peek();
        if (d == '}') {
          ++p_;
          leave();
          v = Value(Object{});
          break;
        }
        if (d == -1) return fail(peek_error("EOF while parsing an object"));
        if (d != '"') return fail(peek_error("key must be a string"));
        frames.push_back({true, values_.size(), keys_.size()});
        if (auto r = read_key(); !r) return fail(std::move(r.error()));
        continue;
      }
      default: {
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto r = scan_number(true, &v); !r) return fail(std::move(r.error()));
          break;
        }
        return fail(peek_error("expected value"));
      }
    }
    // v is complete: hand it to the open container, closing every container that ends.
    for (;;) {
      if (frames.empty()) {
        // The root names itself to its arena, for a teardown of the whole at once.
        const void* root = nullptr;
        if (v.kind_ == Kind::Array && v.u_.a.h_ && v.u_.a.h_->in_arena) root = v.u_.a.h_;
        if (v.kind_ == Kind::Object && v.u_.o.h_ && v.u_.o.h_->in_arena) root = v.u_.o.h_;
        if (hold.arena && root) hold.arena->set_root(root);
        return v;
      }
      Frame& f = frames.back();
      values_.push_back(std::move(v));
      int d = peek();
      if (d == ',') {
        ++p_;
        int e = peek();
        if (f.object) {
          if (e == '"') {
            if (auto r = read_key(); !r) return fail(std::move(r.error()));
            break;
          }
          if (e == '}') return fail(peek_error("trailing comma"));
          if (e == -1) return fail(peek_error("EOF while parsing a value"));
          return fail(peek_error("key must be a string"));
        }
        if (e == ']') return fail(peek_error("trailing comma"));
        if (e == -1) return fail(peek_error("EOF while parsing a value"));
        break;
      }
      if (!f.object) {
        if (d == ']') {
          ++p_;
          leave();
          // The elements move out bit for bit into a block of the document's arena (see
          // Arena::set_root); a large array takes the stack's own block, so that it is never
          // held twice.
          Array a = values_.take_tail(f.first_value, hold.get());
          frames.pop_back();
          v = Value(std::move(a));
          continue;
        }
        return fail(peek_error(d == -1 ? "EOF while parsing a list" : "expected `,` or `]`"));
      }
      if (d == '}') {
        ++p_;
        leave();
        std::size_t n = values_.size() - f.first_value;
        Object o = Object::from_members(keys_.data() + f.first_key, values_.data() + f.first_value, n, hold.get());
        values_.truncate(f.first_value);
        keys_.resize(f.first_key);
        frames.pop_back();
        v = Value(std::move(o));
        continue;
      }
      return fail(peek_error(d == -1 ? "EOF while parsing an object" : "expected `,` or `}`"));
    }
  }
}

Result<Value> parse(std::string_view text) {
  TextSource src(text);
  auto v = src.parse_value();
  if (!v) return v;
  if (auto r = src.finish(); !r) return std::unexpected(std::move(r.error()));
  return v;
}

}  // namespace brenvik::json
