#include "brenvik/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brenvik::json {
namespace {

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

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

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

}  // namespace

void write_string_to(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  while (p != end) {
    // Whole words without anything to escape pass in one step; a word with one is looked
    // at byte by byte.
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (!needs_escape(w)) {
        p += 8;
        continue;
      }
    }
    const char* stop = end - p >= 8 ? p + 8 : end;
    for (; p != stop; ++p) {
      char e = kEscape[static_cast<unsigned char>(*p)];
      if (e == 0) continue;
      out.append(run, p);
      if (e == 'u') {
        unsigned char c = static_cast<unsigned char>(*p);
        char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(buf, 6);
      } else {
        char buf[2] = {'\\', e};
        out.append(buf, 2);
      }
      run = p + 1;
    }
  }
  out.append(run, p);
  out += '"';
}

// The shortest digits that read back to the same double, laid out as: plain decimal with
// ".0" on whole values while the decimal point falls within 16 digits (1.0, 12340000000.0,
// 0.001234), else one exponent form with no "+" and no leading zeros (1e16, 1.5e-7, 1e-6).
void write_float_to(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // buf: D[.DDDD]e(+|-)XX
  char digits[20];
  int length = 0;
  const char* q = buf;
  while (*q != 'e') {
    if (*q != '.') digits[length++] = *q;
    ++q;
  }
  ++q;
  int exp10 = 0;
  std::from_chars(*q == '+' ? q + 1 : q, r.ptr, exp10);
  // value = 0.DIGITS * 10^kk
  int kk = exp10 + 1;
  int k = kk - length;
  if (0 <= k && kk <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, length - kk);
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

void write_to(std::string& out, const Value& root) {
  // Iterative: one frame per open array or object, so any depth is written without
  // growing the call stack.
  struct Frame {
    const Value* container;
    std::size_t index;            // arrays
    Object::const_iterator it;    // objects
  };
  std::vector<Frame> stack;
  const Value* v = &root;
  for (;;) {
    switch (v->kind()) {
      case Kind::Null: out += "null"; break;
      case Kind::Bool: out += v->as_bool() ? "true" : "false"; break;
      case Kind::UInt: append_u64(out, v->as_uint()); break;
      case Kind::Int: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v->as_int());
        out.append(buf, r.ptr);
        break;
      }
      case Kind::Float: write_float_to(out, v->as_float()); break;
      case Kind::String: write_string_to(out, v->as_string()); break;
      case Kind::Array: {
        const Array& a = v->as_array();
        if (a.empty()) {
          out += "[]";
          break;
        }
        out += '[';
        stack.push_back({v, 0, {}});
        v = &a[0];
        continue;
      }
      case Kind::Object: {
        const Object& o = v->as_object();
        if (o.empty()) {
          out += "{}";
          break;
        }
        out += '{';
        auto it = o.begin();
        write_string_to(out, it->first);
        out += ':';
        stack.push_back({v, 0, it});
        v = &it->second;
        continue;
      }
    }
    // A value is done: move to the next sibling, closing finished containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      if (f.container->is_array()) {
        const Array& a = f.container->as_array();
        if (++f.index < a.size()) {
          out += ',';
          v = &a[f.index];
          break;
        }
        out += ']';
      } else {
        const Object& o = f.container->as_object();
        if (++f.it != o.end()) {
          out += ',';
          write_string_to(out, f.it->first);
          out += ':';
          v = &f.it->second;
          break;
        }
        out += '}';
      }
      stack.pop_back();
    }
  }
}

std::string write(const Value& v) {
  // Written into a per-thread buffer that keeps its capacity, then copied out once at the
  // exact size: a large document costs one copy instead of a chain of doublings, each on
  // freshly mapped pages.
  thread_local std::string buffer;
  buffer.clear();
  write_to(buffer, v);
  std::string out(buffer);
  if (buffer.capacity() > (std::size_t{64} << 20)) std::string().swap(buffer);  // keep at most 64 MiB
  return out;
}

}  // namespace brenvik::json
