#pragma once
// Parameter readers shared by every component builder. Each looks one key up in the parameters
// value (a value that is not an object has no members), checks its JSON type, copies the value
// out, and on failure returns the ComponentError naming the given kind and key. For the scalar
// readers a member holding null counts as absent; for the list readers it is a wrong type.
// Pure functions, safe from any thread.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/components/factory.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::components {

template <class T>
using ParamResult = std::expected<T, ComponentError>;

// One document given inline in a kind's "docs" parameter. Other members are not kept.
struct InlineDoc {
  std::string id;
  std::string content;
  friend bool operator==(const InlineDoc&, const InlineDoc&) = default;
};

// One document of "docs" as the two JSON strings it was given as: copies share the text.
struct DocValues {
  json::Value id;
  json::Value content;
  std::string_view content_text() const { return content.as_string(); }
};

// The member `name` of `params`, or nullptr when absent or when `params` is not an object.
const json::Value* param_lookup(const json::Value& params, std::string_view name);

// For the test-only module: while a log is set, every name param_lookup is asked for (on any
// thread) is added to it, so a reference can be checked against what the builders really read.
struct ParamReadLog {
  std::mutex mutex;
  std::vector<std::string> names;
};
void set_param_read_log(ParamReadLog* log);

// A string; MissingParam when absent or null, "expected a string" otherwise.
ParamResult<std::string> param_required_str(std::string_view kind, const json::Value& params, std::string_view name);
// A string or nothing (absent or null); "expected a string" otherwise.
ParamResult<std::optional<std::string>> param_optional_str(std::string_view kind, const json::Value& params,
                                                           std::string_view name);
// true or false; `fallback` when absent or null; "expected a boolean" otherwise.
ParamResult<bool> param_bool(std::string_view kind, const json::Value& params, std::string_view name, bool fallback);
// A non-negative JSON integer (no floats, however whole); "expected a non-negative integer".
ParamResult<std::uint64_t> param_required_uint(std::string_view kind, const json::Value& params, std::string_view name);
ParamResult<std::optional<std::uint64_t>> param_optional_uint(std::string_view kind, const json::Value& params,
                                                              std::string_view name);
// Any JSON number widened to a double; "expected a number".
ParamResult<std::optional<double>> param_optional_number(std::string_view kind, const json::Value& params,
                                                         std::string_view name);
// A required array: MissingParam when absent; invalid with the text `not_array` for null or a
// non-array. The array is the one in `params`.
ParamResult<const json::Array*> param_array(std::string_view kind, const json::Value& params, std::string_view name,
                                            std::string_view not_array);
// A required array of strings: MissingParam when absent; `not_array` for null or a non-array;
// "entry {i} is not a string" for the first bad element.
ParamResult<std::vector<std::string>> param_string_array(std::string_view kind, const json::Value& params,
                                                         std::string_view name,
                                                         std::string_view not_array = "expected an array of strings");
// Like param_string_array, but absent and null give nothing.
ParamResult<std::optional<std::vector<std::string>>> param_optional_string_array(std::string_view kind,
                                                                                 const json::Value& params,
                                                                                 std::string_view name);
// The key "docs": an array of objects each with a string "id" and a string "content".
// MissingParam when absent; "expected an array of { id, content }" for null or a non-array;
// "doc {i} is missing a string `id`", then "doc {i} is missing a string `content`".
ParamResult<std::vector<InlineDoc>> param_docs(std::string_view kind, const json::Value& params);
// param_docs with the same checks and messages, keeping the values themselves (no copy of the
// texts) for kinds that write the documents back out.
ParamResult<std::vector<DocValues>> param_doc_values(std::string_view kind, const json::Value& params);

}  // namespace brenvik::components
