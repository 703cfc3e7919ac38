/*
 * Reads component parameters out of a JSON params object into typed results, and returns a
 * ComponentError for a missing or mistyped member instead of throwing. Every reader goes through
 * param_lookup, which records each name asked for under the log's mutex when a ParamReadLog is
 * installed. The scalar readers and the optional string array treat a null member as absent.
 * param_array and param_string_array instead take null as present and reject it as not an array.
 * read_docs checks the "docs" array and hands each id and content pair to a callback, which builds
 * either owned strings or JSON values.
 */
#include "brenvik/components/params.hpp"

#include <atomic>

namespace brenvik::components {
namespace {

// The member, with null treated as absent (the scalar readers' rule).
const json::Value* scalar_lookup(const json::Value& params, std::string_view name) {
  // Going through param_lookup means this read is logged like any other.
  const json::Value* v = param_lookup(params, name);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// Fails at the first non-string entry and names its index: ["a", 3] gives "entry 1 is not a
// string". A non-array gets the caller's message.
ParamResult<std::vector<std::string>> read_strings(std::string_view kind, const json::Value& list,
                                                   std::string_view name, std::string_view not_array) {
  if (!list.is_array()) return std::unexpected(ComponentError::invalid_param(kind, name, std::string(not_array)));
  std::vector<std::string> out;
  out.reserve(list.size());
  const json::Array& items = list.as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_string()) {
      return std::unexpected(
          ComponentError::invalid_param(kind, name, "entry " + std::to_string(i) + " is not a string"));
    }
    out.push_back(std::string(items[i].as_string()));
  }
  return out;
}

}  // namespace

namespace {
// Null means no logging. The log is not owned here and must outlive every read made while it is
// installed.
std::atomic<ParamReadLog*> g_read_log{nullptr};
}  // namespace

// The default seq_cst store pairs with the acquire load in param_lookup, so readers see the log's
// setup.
void set_param_read_log(ParamReadLog* log) { g_read_log.store(log); }

const json::Value* param_lookup(const json::Value& params, std::string_view name) {
  // Names are appended in reading order, repeats included; the mutex serialises readers sharing
  // one log.
  if (ParamReadLog* log = g_read_log.load(std::memory_order_acquire); log != nullptr) [[unlikely]] {
    std::lock_guard lock(log->mutex);
    log->names.emplace_back(name);
  }
  return params.find(name);
}

// Absent or null gives missing_param, and any other non-string gives invalid_param.
ParamResult<std::string> param_required_str(std::string_view kind, const json::Value& params, std::string_view name) {
  const json::Value* v = scalar_lookup(params, name);
  if (v == nullptr) return std::unexpected(ComponentError::missing_param(kind, name));
  if (!v->is_string()) return std::unexpected(ComponentError::invalid_param(kind, name, "expected a string"));
  return std::string(v->as_string());
}

ParamResult<std::optional<std::string>> param_optional_str(std::string_view kind, const json::Value& params,
                                                           std::string_view name) {
  const json::Value* v = scalar_lookup(params, name);
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(ComponentError::invalid_param(kind, name, "expected a string"));
  return std::optional<std::string>(v->as_string());
}

// Absent or null gives `fallback`; only a JSON boolean is accepted.
ParamResult<bool> param_bool(std::string_view kind, const json::Value& params, std::string_view name, bool fallback) {
  const json::Value* v = scalar_lookup(params, name);
  if (v == nullptr) return fallback;
  if (!v->is_bool()) return std::unexpected(ComponentError::invalid_param(kind, name, "expected a boolean"));
  return v->as_bool();
}

ParamResult<std::optional<std::uint64_t>> param_optional_uint(std::string_view kind, const json::Value& params,
                                                              std::string_view name) {
  const json::Value* v = scalar_lookup(params, name);
  if (v == nullptr) return std::optional<std::uint64_t>();
  if (!v->is_uint()) {
    return std::unexpected(ComponentError::invalid_param(kind, name, "expected a non-negative integer"));
  }
  return std::optional<std::uint64_t>(v->as_uint());
}

// Builds on the optional reader: its errors pass through, and absence or null becomes
// missing_param.
ParamResult<std::uint64_t> param_required_uint(std::string_view kind, const json::Value& params, std::string_view name) {
  auto v = param_optional_uint(kind, params, name);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(ComponentError::missing_param(kind, name));
  return **v;
}

ParamResult<std::optional<double>> param_optional_number(std::string_view kind, const json::Value& params,
                                                         std::string_view name) {
  const json::Value* v = scalar_lookup(params, name);
  if (v == nullptr) return std::optional<double>();
  // Any number kind is accepted and read as a double.
  if (!v->is_number()) return std::unexpected(ComponentError::invalid_param(kind, name, "expected a number"));
  return std::optional<double>(v->as_double());
}

// Uses param_lookup directly, so a null member counts as present and fails with `not_array`. The
// pointer points into `params` and is valid only while `params` is.
ParamResult<const json::Array*> param_array(std::string_view kind, const json::Value& params, std::string_view name,
                                            std::string_view not_array) {
  const json::Value* v = param_lookup(params, name);
  if (v == nullptr) return std::unexpected(ComponentError::missing_param(kind, name));
  if (!v->is_array()) return std::unexpected(ComponentError::invalid_param(kind, name, std::string(not_array)));
  return &v->as_array();
}

ParamResult<std::vector<std::string>> param_string_array(std::string_view kind, const json::Value& params,
                                                         std::string_view name, std::string_view not_array) {
  const json::Value* v = param_lookup(params, name);
  if (v == nullptr) return std::unexpected(ComponentError::missing_param(kind, name));
  return read_strings(kind, *v, name, not_array);
}

ParamResult<std::optional<std::vector<std::string>>> param_optional_string_array(std::string_view kind,
                                                                                 const json::Value& params,
                                                                                 std::string_view name) {
  const json::Value* v = scalar_lookup(params, name);
  if (v == nullptr) return std::optional<std::vector<std::string>>();
  // Unlike param_string_array, the not-array message here is fixed.
  auto list = read_strings(kind, *v, name, "expected an array of strings");
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional<std::vector<std::string>>(std::move(*list));
}

namespace {

// Checks "docs" and hands each document's id and content value to `keep`, in order.
template <class Keep>
std::optional<ComponentError> read_docs(std::string_view kind, const json::Value& params, Keep keep) {
  constexpr std::string_view kName = "docs";
  auto list = param_array(kind, params, kName, "expected an array of { id, content }");
  // A missing or non-array "docs" fails before any callback runs.
  if (!list) return std::move(list.error());
  const json::Array& items = **list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value* id = items[i].find("id");
    // The first bad doc stops the read and is named by index, e.g. "doc 2 is missing a string
    // `id`". Earlier docs have already reached `keep`, but callers drop their vector on error.
    if (id == nullptr || !id->is_string()) {
      return ComponentError::invalid_param(kind, kName, "doc " + std::to_string(i) + " is missing a string `id`");
    }
    const json::Value* content = items[i].find("content");
    if (content == nullptr || !content->is_string()) {
      return ComponentError::invalid_param(kind, kName, "doc " + std::to_string(i) + " is missing a string `content`");
    }
    keep(*id, *content);
  }
  return std::nullopt;
}

}  // namespace

ParamResult<std::vector<InlineDoc>> param_docs(std::string_view kind, const json::Value& params) {
  std::vector<InlineDoc> docs;
  // Reserves from the raw member before validation, so with a log installed "docs" is recorded
  // twice.
  if (const json::Value* v = param_lookup(params, "docs")) docs.reserve(v->size());
  auto failed = read_docs(kind, params, [&](const json::Value& id, const json::Value& content) {
    docs.push_back(InlineDoc{std::string(id.as_string()), std::string(content.as_string())});
  });
  if (failed) return std::unexpected(std::move(*failed));
  return docs;
}

ParamResult<std::vector<DocValues>> param_doc_values(std::string_view kind, const json::Value& params) {
  std::vector<DocValues> docs;
  if (const json::Value* v = param_lookup(params, "docs")) docs.reserve(v->size());
  auto failed = read_docs(kind, params, [&](const json::Value& id, const json::Value& content) {
    // Keeps the id and content JSON values themselves, where param_docs copies out their strings.
    docs.push_back(DocValues{id, content});
  });
  if (failed) return std::unexpected(std::move(*failed));
  return docs;
}

}  // namespace brenvik::components
