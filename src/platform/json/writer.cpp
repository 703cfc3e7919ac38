#include "brenvik/json/writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arena.hpp"

namespace brenvik::json {
namespace detail {

// The writer reads the kind, scalars and payloads directly: it has just switched on the
// kind, so the checked accessors would only repeat the test (and cost a call each).
struct ValueAccess {
  static Kind kind(const Value& v) noexcept { return v.kind_; }
  static bool boolean(const Value& v) noexcept { return v.u_.b; }
  static std::uint64_t uint(const Value& v) noexcept { return v.u_.u; }
  static std::int64_t sint(const Value& v) noexcept { return v.u_.i; }
  static double real(const Value& v) noexcept { return v.u_.f; }
  static std::string_view string(const Value& v) noexcept { return std::string_view(v.u_.s->text, v.u_.s->size); }
  static const Array& array(const Value& v) noexcept { return v.u_.a; }
  static const Object& object(const Value& v) noexcept { return v.u_.o; }
};

}  // namespace detail
namespace {

using detail::ValueAccess;

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; 'u': \u00XX; otherwise the letter after the backslash.
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Room a float, an integer or a literal may take, with margin.
constexpr std::size_t kScalarRoom = 48;
// Bytes a block copy may store past the written end (see put_string).
constexpr std::size_t kBlock = 16;

// The output: a cursor into `out` opened to its full capacity, so that each piece is
// written by plain stores after one room check. `out` is cut back to what was written
// when the sink closes, also when an allocation throws on the way.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {
    std::size_t used = out.size();
    open(used, std::max(out.capacity(), used + 256));
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

  // A cursor with at least `n` writable bytes behind it.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) {
      std::size_t used = static_cast<std::size_t>(p_ - out_.data());
      open(used, std::max(out_.size() * 2, used + n));
    }
    return p_;
  }
  void advance_to(char* p) noexcept { p_ = p; }

 private:
  void open(std::size_t used, std::size_t size) {
    // Bytes from `used` on are scratch until written; the destructor cuts them off.
    out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// True when one of the 8 bytes of `w` is a quote, a backslash or a control byte. May also
// be true just above such a byte, never when there is none.
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t q = w ^ (kOnes * '"');
  std::uint64_t b = w ^ (kOnes * '\\');
  std::uint64_t t = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
  return (t & kHigh) != 0;
}

inline char* put_escape(char* p, unsigned char c) {
  char e = kEscape[c];
  p[0] = '\\';
  if (e == 'u') {
    p[1] = 'u';
    p[2] = '0';
    p[3] = '0';
    p[4] = kHex[c >> 4];
    p[5] = kHex[c & 15];
    return p + 6;
  }
  p[1] = e;
  return p + 2;
}

// Room put_string needs for `n` bytes of text: every byte escaped as \u00XX, the quotes,
// and the tail of a block store.
constexpr std::size_t string_room(std::size_t n) { return 6 * n + 2 + kBlock; }

// Writes `s` escaped (without quotes) at `p`, which has string_room(s.size()) bytes.
// Blocks of text are stored whole, then the cursor stops at the first byte that needs
// escaping, if any, and the text goes on after its escape. Escapes are by single bytes, so
// a text may be written in pieces cut anywhere.
char* put_text(char* p, std::string_view s) {
  const char* q = s.data();
  const char* end = q + s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask == 0) {
      q += 16;
      p += 16;
      continue;
    }
    int i = std::countr_zero(mask);
    q += i;
    p = put_escape(p + i, static_cast<unsigned char>(*q++));
  }
#endif
  // The last 4 to 15 bytes: two overlapping loads cover them; stored as they are unless
  // one needs escaping.
  std::size_t n = static_cast<std::size_t>(end - q);
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, q, 8);
    std::memcpy(&b, end - 8, 8);
    if (!needs_escape(a) && !needs_escape(b)) {
      std::memcpy(p, &a, 8);
      std::memcpy(p + n - 8, &b, 8);
      return p + n;
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, q, 4);
    std::memcpy(&b, end - 4, 4);
    if (!needs_escape(a | std::uint64_t{b} << 32)) {
      std::memcpy(p, &a, 4);
      std::memcpy(p + n - 4, &b, 4);
      return p + n;
    }
  }
  for (; q != end; ++q) {
    auto c = static_cast<unsigned char>(*q);
    if (kEscape[c] == 0) {
      *p++ = static_cast<char>(c);
    } else {
      p = put_escape(p, c);
    }
  }
  return p;
}

// Writes `s` quoted and escaped at `p`, which has string_room(s.size()) bytes.
char* put_string(char* p, std::string_view s) {
  *p++ = '"';
  p = put_text(p, s);
  *p++ = '"';
  return p;
}

// A text longer than this is written in pieces of this size: the room asked for each is
// six times the piece, not six times the whole text, so a long string costs about its own
// size in output memory.
constexpr std::size_t kTextPiece = std::size_t{64} << 10;

// Writes `s` quoted and escaped into `sink`, at any length.
void put_long_string(Sink& sink, std::string_view s) {
  // Room for the text unescaped first, so that the output grows at most once here.
  char* p = sink.room(s.size() + string_room(kTextPiece));
  *p++ = '"';
  while (!s.empty()) {
    const std::string_view piece = s.substr(0, kTextPiece);
    s.remove_prefix(piece.size());
    p = put_text(p, piece);
    sink.advance_to(p);
    p = sink.room(string_room(kTextPiece));
  }
  *p++ = '"';
  sink.advance_to(p);
}

#if defined(__SSE2__)
// put_string for the text of the engine's own values and keys: a short key lies in its
// 16-byte inline buffer and a string block keeps at least 16 bytes of room for its text
// (value.cpp), so a short one is loaded and stored whole in one step.
char* put_owned_string(char* p, std::string_view s) {
  std::size_t n = s.size();
  if (n >= 16) return put_string(p, s);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                             _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));
  auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1u << n) - 1);
  if (mask != 0) return put_string(p, s);
  *p = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 1), v);
  p[n + 1] = '"';
  return p + n + 2;
}
#else
char* put_owned_string(char* p, std::string_view s) { return put_string(p, s); }
#endif

// The text of a positive double that is a decimal with at most 3 fractional digits (1.0,
// 1234.5, 0.25), or nullptr for any other. Below kShortLimit two decimals of one scale lie
// further apart than the double's spacing, so the first scale at which n / 10^j reads
// back as d gives the shortest, closest digits: the same text as the general path, without
// its cost.
char* put_short_decimal(char* p, double d) {
  constexpr double kShortLimit = 1e12;
  constexpr double kScale[] = {1, 10, 100, 1000};
  if (d >= kShortLimit) return nullptr;
  // Most other doubles show it at once: a thousand times them is no whole number. (Passing
  // one by to the general path only costs time: both give the same text.)
  double thousand = d * 1000;
  if (thousand != std::nearbyint(thousand)) return nullptr;
  for (int j = 0; j < 4; ++j) {
    double m = d * kScale[j];
    auto n = static_cast<std::uint64_t>(std::llround(m));
    if (static_cast<double>(n) / kScale[j] != d) continue;
    std::uint64_t whole = n;
    std::uint64_t fraction = 0;
    for (int i = 0; i < j; ++i) {
      fraction += (whole % 10) * static_cast<std::uint64_t>(kScale[i]);
      whole /= 10;
    }
    p = std::to_chars(p, p + 24, whole).ptr;
    *p++ = '.';
    if (j == 0) {
      *p++ = '0';
      return p;
    }
    // j digits, leading zeros kept (0.05), no trailing zero (j is the first scale that fits).
    for (int i = j - 1; i >= 0; --i) *p++ = static_cast<char>('0' + fraction / static_cast<std::uint64_t>(kScale[i]) % 10);
    return p;
  }
  return nullptr;
}

// ---- shortest round-trip digits ----
//
// The shortest decimal that reads back as the double and, among those, the closest (ties
// to the even digit): the digits std::to_chars gives, at a fraction of its cost. The
// method brackets the double's rounding interval by one 128-bit multiplication per end
// with a power of ten rounded to odd, then needs at most one digit fewer than the 17-18
// the scale gives (Giulietti's Schubfach).

__extension__ using U128 = unsigned __int128;

constexpr std::uint64_t kPow10Table[][2] = {
#include "pow10_table.inc"
};
constexpr int kTableMinK = -324;
constexpr std::uint64_t kMask63 = (std::uint64_t{1} << 63) - 1;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;

// floor(q log10 2), floor(q log10 2 + log10 3/4), floor(e log2 10) over the exponent range.
constexpr int floor_log10_pow2(int q) { return static_cast<int>((std::int64_t{q} * 661971961083) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int q) {
  return static_cast<int>((std::int64_t{q} * 661971961083 - 274743187321) >> 41);
}
constexpr int floor_log2_pow10(int e) { return static_cast<int>((std::int64_t{e} * 913124641741) >> 38); }

// g * cp / 2^127, rounded to odd (the low bit says "inexact").
inline std::uint64_t round_to_odd(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) {
  auto x1 = static_cast<std::uint64_t>((U128{g0} * cp) >> 64);
  U128 y = U128{g1} * cp;
  auto y0 = static_cast<std::uint64_t>(y);
  auto y1 = static_cast<std::uint64_t>(y >> 64);
  std::uint64_t z = (y0 >> 1) + x1;
  std::uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kMask63) + kMask63) >> 63);
}

// The digits of c * 2^q (c, q of a normal double) as f * 10^e.
inline void shortest_decimal(std::uint64_t c, int q, std::uint64_t& f, int& e) {
  std::uint64_t out = c & 1;  // an odd c does not own its interval's ends
  std::uint64_t cb = c << 2;
  std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  if (c != kHiddenBit) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    // A power of two: the gap below is half the gap above.
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  int h = q + floor_log2_pow10(-k) + 2;
  const std::uint64_t* g = kPow10Table[k - kTableMinK];
  std::uint64_t vb = round_to_odd(g[0], g[1], cb << h);
  std::uint64_t vbl = round_to_odd(g[0], g[1], cbl << h);
  std::uint64_t vbr = round_to_odd(g[0], g[1], cbr << h);
  std::uint64_t s = vb >> 2;
  // One digit fewer, when exactly one of the two neighbouring multiples of ten lies inside.
  std::uint64_t sp10 = 10 * (s / 10);
  std::uint64_t tp10 = sp10 + 10;
  bool upin = vbl + out <= sp10 << 2;
  bool wpin = (tp10 << 2) + out <= vbr;
  if (upin != wpin) {
    f = upin ? sp10 : tp10;
    e = k;
    return;
  }
  std::uint64_t t = s + 1;
  bool uin = vbl + out <= s << 2;
  bool win = (t << 2) + out <= vbr;
  e = k;
  if (uin != win) {
    f = uin ? s : t;
    return;
  }
  // Both inside: the closer, the even one on a tie.
  auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  f = cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t;
}

// The shortest digits of a positive finite double (no leading or trailing zero) and the
// decimal exponent of the first: d = 0.DIGITS * 10^(exp10 + 1).
void shortest_digits(double d, char* digits, int& length, int& exp10) {
  auto bits = std::bit_cast<std::uint64_t>(d);
  std::uint64_t fraction = bits & (kHiddenBit - 1);
  auto biased = static_cast<int>(bits >> 52);
  if (biased == 0) {
    // Subnormals (rare in data) carry too few bits for the scaled method's bounds.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* q = buf;
    for (; *q != 'e'; ++q)
      if (*q != '.') digits[length++] = *q;
    ++q;
    std::from_chars(*q == '+' ? q + 1 : q, r.ptr, exp10);
    return;
  }
  std::uint64_t c = kHiddenBit | fraction;
  int q = biased - 1075;
  std::uint64_t f;
  int e;
  if (q < 0 && q > -53 && ((c >> -q) << -q) == c) {
    f = c >> -q;  // a whole number: its own digits
    e = 0;
  } else {
    shortest_decimal(c, q, f, e);
  }
  while (f % 10 == 0) {
    f /= 10;
    ++e;
  }
  length = static_cast<int>(std::to_chars(digits, digits + 20, f).ptr - digits);
  exp10 = e + length - 1;
}

// The float text at `p` (kScalarRoom bytes); see write_float_to.
char* put_float(char* p, double d) {
  if (!std::isfinite(d)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (std::signbit(d)) {
    *p++ = '-';
    d = -d;
  }
  if (d == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  if (char* q = put_short_decimal(p, d)) return q;
  char digits[24];
  int length = 0;
  int exp10 = 0;
  shortest_digits(d, digits, length, exp10);
  // value = 0.DIGITS * 10^kk
  int kk = exp10 + 1;
  int k = kk - length;
  if (0 <= k && kk <= 16) {
    std::memcpy(p, digits, static_cast<std::size_t>(length));
    p += length;
    std::memset(p, '0', static_cast<std::size_t>(k));
    p += k;
    std::memcpy(p, ".0", 2);
    return p + 2;
  }
  if (0 < kk && kk <= 16) {
    std::memcpy(p, digits, static_cast<std::size_t>(kk));
    p += kk;
    *p++ = '.';
    std::memcpy(p, digits + kk, static_cast<std::size_t>(length - kk));
    return p + (length - kk);
  }
  if (-5 < kk && kk <= 0) {
    std::memcpy(p, "0.", 2);
    p += 2;
    std::memset(p, '0', static_cast<std::size_t>(-kk));
    p += -kk;
    std::memcpy(p, digits, static_cast<std::size_t>(length));
    return p + length;
  }
  *p++ = digits[0];
  if (length > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<std::size_t>(length - 1));
    p += length - 1;
  }
  *p++ = 'e';
  return std::to_chars(p, p + 8, kk - 1).ptr;
}

}  // namespace

void write_string_to(std::string& out, std::string_view s) {
  Sink sink(out);
  if (s.size() > kTextPiece) {
    put_long_string(sink, s);
    return;
  }
  sink.advance_to(put_string(sink.room(string_room(s.size())), s));
}

// The shortest digits that read back to the same double, laid out as: plain decimal with
// ".0" on whole values while the decimal point falls within 16 digits (1.0, 12340000000.0,
// 0.001234), else one exponent form with no "+" and no leading zeros (1e16, 1.5e-7, 1e-6).
void write_float_to(std::string& out, double d) {
  Sink sink(out);
  sink.advance_to(put_float(sink.room(kScalarRoom), d));
}

void write_to(std::string& out, const Value& root) {
  // Iterative: one frame per open array or object, so any depth is written without
  // growing the call stack.
  struct Frame {
    bool object;
    const Value* next;  // arrays: the element after the current one
    const Value* last;
    Object::const_iterator it;  // objects: the current member
    Object::const_iterator end;
  };
  std::vector<Frame> stack;
  Sink sink(out);
  const Value* v = &root;
  for (;;) {
    char* p = sink.room(kScalarRoom);
    switch (ValueAccess::kind(*v)) {
      case Kind::Null:
        std::memcpy(p, "null", 4);
        p += 4;
        break;
      case Kind::Bool:
        if (ValueAccess::boolean(*v)) {
          std::memcpy(p, "true", 4);
          p += 4;
        } else {
          std::memcpy(p, "false", 5);
          p += 5;
        }
        break;
      case Kind::UInt: p = std::to_chars(p, p + 24, ValueAccess::uint(*v)).ptr; break;
      case Kind::Int: p = std::to_chars(p, p + 24, ValueAccess::sint(*v)).ptr; break;
      case Kind::Float: p = put_float(p, ValueAccess::real(*v)); break;
      case Kind::String: {
        std::string_view s = ValueAccess::string(*v);
        if (s.size() > kTextPiece) {
          put_long_string(sink, s);
          p = sink.room(kScalarRoom);
          break;
        }
        p = put_owned_string(sink.room(string_room(s.size())), s);
        break;
      }
      case Kind::Array: {
        const Array& a = ValueAccess::array(*v);
        if (a.empty()) {
          std::memcpy(p, "[]", 2);
          p += 2;
          break;
        }
        *p++ = '[';
        sink.advance_to(p);
        stack.push_back({false, a.data() + 1, a.data() + a.size(), {}, {}});
        v = a.data();
        continue;
      }
      case Kind::Object: {
        const Object& o = ValueAccess::object(*v);
        if (o.empty()) {
          std::memcpy(p, "{}", 2);
          p += 2;
          break;
        }
        auto it = o.begin();
        p = sink.room(string_room(it->first.size()) + 1);
        *p++ = '{';
        p = put_owned_string(p, it->first);
        *p++ = ':';
        sink.advance_to(p);
        stack.push_back({true, nullptr, nullptr, it, o.end()});
        v = &it->second;
        continue;
      }
    }
    sink.advance_to(p);
    // A value is done: move to the next sibling, closing finished containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      if (!f.object) {
        if (f.next != f.last) {
          p = sink.room(1);
          *p++ = ',';
          sink.advance_to(p);
          v = f.next++;
          break;
        }
        p = sink.room(1);
        *p++ = ']';
        sink.advance_to(p);
      } else {
        if (++f.it != f.end) {
          p = sink.room(string_room(f.it->first.size()) + 2);
          *p++ = ',';
          p = put_owned_string(p, f.it->first);
          *p++ = ':';
          sink.advance_to(p);
          v = &f.it->second;
          break;
        }
        p = sink.room(1);
        *p++ = '}';
        sink.advance_to(p);
      }
      stack.pop_back();
    }
  }
}

std::string write(const Value& v) {
  // Small texts are written into a per-thread buffer that keeps its capacity (at most
  // kKeptBuffer) and copied out at the exact size. A large one is written into its own
  // string, opened at the size of this thread's last large text so that it seldom grows,
  // and leaves as it is: no call keeps more than kKeptBuffer for the thread's life.
  constexpr std::size_t kKeptBuffer = std::size_t{1} << 20;
  thread_local std::string buffer;
  thread_local std::size_t last_large = 0;
  if (last_large > 0) {
    std::string out;
    out.reserve(last_large + last_large / 8);
    write_to(out, v);
    last_large = out.size() > kKeptBuffer / 2 ? out.size() : 0;
    return out;
  }
  buffer.clear();
  write_to(buffer, v);
  if (buffer.size() > kKeptBuffer / 2) {
    last_large = buffer.size();
    return std::exchange(buffer, std::string());
  }
  std::string out(buffer);
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  return out;
}

}  // namespace brenvik::json
