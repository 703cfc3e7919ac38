#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f\xc3\xa9", "\"\x7f\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write(Value(c.in)), c.want);
}

// Text is copied in blocks of 16 and 8 bytes with a byte-wise tail: an escape at every
// offset of strings around those sizes must land in place, and the text on both sides of it;
// a byte above 0x7f passes as it is.
TEST(JsonWriter, EscapesAtEveryOffset) {
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (char c : {'"', '\x01', '\n', '\xe9'}) {
        std::string in(n, ' ');
        for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<char>('a' + i % 26);
        std::string want = "\"" + in.substr(0, at) + (c == '"' ? "\\\"" : c == '\n' ? "\\n" : c == '\x01' ? "\\u0001" : "\xe9") + in.substr(at + 1) + "\"";
        in[at] = c;
        std::string out = "prefix";
        write_string_to(out, in);
        ASSERT_EQ(out, "prefix" + want) << "length " << n << " at " << at;
      }
    }
  }
}

// Long texts are written in pieces: escapes and multi-byte characters at and around the
// piece edges, a text of nothing but escapes (six bytes out per byte in), and long strings
// inside a document, all as the byte-wise rule gives them.
TEST(JsonWriter, LongTextsInPieces) {
  auto reference = [](std::string_view in) {
    std::string out = "\"";
    for (unsigned char c : in) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\x01': out += "\\u0001"; break;
        default: out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::vector<std::string> texts;
  std::string edges(3 * kPiece + 5, 'x');
  for (std::size_t k = 1; k <= 3; ++k) {
    edges[k * kPiece - 1] = '"';
    edges[k * kPiece] = '\n';
  }
  texts.push_back(edges);
  std::string straddle(2 * kPiece, 'y');
  straddle.replace(kPiece - 1, 2, "\xc3\xa9");  // one character cut by the piece edge
  texts.push_back(straddle);
  texts.push_back(std::string(kPiece + 1, '\x01'));
  texts.push_back(std::string(5 * kPiece, '\\'));
  for (const std::string& t : texts) {
    std::string out = "[";
    write_string_to(out, t);
    ASSERT_EQ(out, "[" + reference(t));
    Object o;
    o.emplace("a", t);
    o.emplace("b", Array{Value(t), Value(1)});
    ASSERT_EQ(write(Value(std::move(o))), "{\"a\":" + reference(t) + ",\"b\":[" + reference(t) + ",1]}");
  }
}

TEST(JsonWriter, Floats) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e20, "1.5e20"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_float_to(out, c.d);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, FloatsReadBackExactly) {
  for (double d : {0.1, 1.0 / 3, 2.0 / 3 * 1e300, 4.35, 9007199254740993.0, 1e-310, 123e-20}) {
    auto v = parse(write(Value(d)));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->as_float(), d);
  }
}

// The significant digits of a float text (no sign, point, exponent, leading or trailing
// zeros).
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// The writer's digits are std::to_chars's shortest round-trip digits, and the text reads
// back as the same double: over every binary exponent's ends, powers of ten and their
// neighbours, whole numbers, and random bit patterns.
TEST(JsonWriter, FloatDigitsMatchShortestRoundTrip) {
  std::vector<double> doubles;
  for (std::uint64_t exponent = 0; exponent < 2047; ++exponent)
    for (std::uint64_t fraction : {0ull, 1ull, 2ull, 3ull, 1ull << 51, (1ull << 52) - 2, (1ull << 52) - 1})
      doubles.push_back(std::bit_cast<double>(exponent << 52 | fraction));
  for (int i = -325; i <= 308; ++i) {
    double d = std::pow(10.0, i);
    doubles.insert(doubles.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 1e308)});
  }
  for (double d = 1e12; d < 1e17; d *= 1.37) doubles.insert(doubles.end(), {std::floor(d), std::floor(d) + 0.5});
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 300000; ++i) {
    doubles.push_back(std::bit_cast<double>(rng()));
    doubles.push_back(unit(rng) * 1000);
  }
  int failures = 0;
  for (double d : doubles) {
    if (!std::isfinite(d)) continue;
    std::string out;
    write_float_to(out, d);
    char want[40];
    auto end = std::to_chars(want, want + sizeof want, d, std::chars_format::scientific).ptr;
    double back = 0;
    std::from_chars(out.data(), out.data() + out.size(), back);
    bool same = significant_digits(out) == significant_digits({want, end}) && std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(d);
    if (!same && ++failures <= 10) ADD_FAILURE() << std::string(want, end) << " written as " << out;
  }
  EXPECT_EQ(failures, 0);
}

TEST(JsonWriter, IntegersAndKeyOrder) {
  Value o = Value::object();
  o.set("b", Value(18446744073709551615ull));
  o.set("B", Value(static_cast<long long>(-9223372036854775807LL - 1)));
  o.set("a", Value(Array{Value(nullptr), Value(true), Value(false), Value::object(), Value::array()}));
  o.set("ab", Value("x"));
  EXPECT_EQ(write(o), "{\"B\":-9223372036854775808,\"a\":[null,true,false,{},[]],\"ab\":\"x\",\"b\":18446744073709551615}");
}

TEST(JsonWriter, DeepValuesWithoutRecursion) {
  Value v = Value(1);
  for (int i = 0; i < 20000; ++i) v = Value(Array{v});
  std::string text = write(v);
  EXPECT_EQ(text.size(), 40001u);
  // Tear down iteratively too: unwrap one level at a time.
  while (v.is_array()) {
    Value inner = v.as_array()[0];
    v = inner;
  }
}

}  // namespace
}  // namespace brenvik::json
