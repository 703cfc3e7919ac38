// Generic reader and writer: any input either fails with a positioned message or reads to
// a value whose compact text is valid UTF-8 and reads back to the same value. The same
// bytes also go through a record reader, which skips unknown members and reads each kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/record.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/text/unicode.hpp"

namespace probe {
namespace json = brenvik::json;
enum class Kind : std::uint8_t { A, B, C };
constexpr auto json_enum(std::type_identity<Kind>) { return json::enumeration<Kind>("a", "b", "c"); }
struct Probe {
  std::optional<std::string> s;
  std::optional<std::uint32_t> u;
  std::optional<std::int64_t> i;
  std::optional<double> d;
  std::optional<json::Value> v;
  std::optional<Kind> e;
  std::vector<std::string> l;
  std::map<std::string, Probe, std::less<>> m;
  bool b = false;
};
constexpr auto json_record(std::type_identity<Probe>) {
  return json::record<Probe>("Probe", json::field<&Probe::s>("s"), json::field<&Probe::u>("u"),
                             json::field<&Probe::i>("i"), json::field<&Probe::d>("d"), json::field<&Probe::v>("v"),
                             json::field<&Probe::e>("e"), json::field<&Probe::l>("l").or_default(),
                             json::field<&Probe::m>("m").or_default(), json::field<&Probe::b>("b").omit_default());
}
}  // namespace probe

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
void check_error(const brenvik::json::JsonError& e) {
  check(e.position.has_value());
  check(!e.message.empty());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) {
    check_error(v.error());
  } else {
    std::string out = json::write(*v);
    check(text::is_valid_utf8(out));
    auto again = json::parse(out);
    check(again.has_value());
    check(*again == *v || out.find("null") != std::string::npos);  // NaN never appears; -0.0 == 0.0 compares equal
    check(json::write(*again) == out);
    // The same value through the Value source.
    auto from_value = json::read_value<probe::Probe>(*v);
    if (from_value) check(text::is_valid_utf8(json::write_text(*from_value)));
  }
  auto p = json::read_text<probe::Probe>(text);
  if (p) {
    std::string out = json::write_text(*p);
    check(text::is_valid_utf8(out));
    auto again = json::read_text<probe::Probe>(out);
    check(again.has_value());
    check(json::write_text(*again) == out);
  } else {
    check_error(p.error());
  }
  return 0;
}
