#include "brenvik/agents/records.hpp"

#include <span>
#include <string_view>
#include <utility>

#include "brenvik/json/messages.hpp"

namespace brenvik::agents {

namespace {

// Keeps the input order and converts each element with `write_one`.
template <class T, class F>
json::Value array_of(const std::vector<T>& items, F write_one) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(write_one(item));
  return json::Value(std::move(out));
}

// These errors carry a message but no position.
json::JsonError read_error(std::string message) { return json::JsonError{std::move(message), std::nullopt}; }

constexpr std::string_view kStatusNames[] = {"pending", "in_progress", "completed"};

std::expected<TodoStatus, json::JsonError> status_from_value(const json::Value& v) {
  std::string_view word;
  if (v.is_string()) {
    word = v.as_string();
  } else if (v.is_object() && v.size() == 1 && v.as_object().begin()->second.is_null()) {
    word = v.as_object().begin()->first;
  } else {
    return std::unexpected(read_error(json::invalid_type_message(json::unexpected_text(v), "enum TodoStatus")));
  }
  for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
    if (word == kStatusNames[i]) return static_cast<TodoStatus>(i);
  }
  return std::unexpected(read_error(json::unknown_variant_message(word, kStatusNames)));
}

std::expected<std::string, json::JsonError> string_field(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(read_error(json::invalid_type_message(json::unexpected_text(v), "a string")));
  return std::string(v.as_string());
}

std::expected<TodoItem, json::JsonError> todo_item_from_value(const json::Value& v) {
  TodoItem item;
  if (v.is_array()) {
    const json::Array& a = v.as_array();
    // Example: ["1","write tests","pending"] is accepted, while a two-element array is a length
    // error.
    if (a.size() != 3) return std::unexpected(read_error(json::invalid_length_message(a.size(), "struct TodoItem with 3 elements")));
    auto id = string_field(a[0]);
    if (!id) return std::unexpected(id.error());
    auto text = string_field(a[1]);
    if (!text) return std::unexpected(text.error());
    auto status = status_from_value(a[2]);
    if (!status) return std::unexpected(status.error());
    return TodoItem{std::move(*id), std::move(*text), *status};
  }
  if (!v.is_object()) return std::unexpected(read_error(json::invalid_type_message(json::unexpected_text(v), "struct TodoItem")));
  // Fields are checked in this order, so the first missing or wrong one is reported. Unknown extra
  // fields are ignored.
  static constexpr std::string_view kFields[] = {"id", "text", "status"};
  for (std::string_view field : kFields) {
    const json::Value* member = v.find(field);
    if (!member) return std::unexpected(read_error(json::missing_field_message(field)));
    if (field == "status") {
      auto status = status_from_value(*member);
      if (!status) return std::unexpected(status.error());
      item.status = *status;
    } else {
      auto s = string_field(*member);
      if (!s) return std::unexpected(s.error());
      (field == "id" ? item.id : item.text) = std::move(*s);
    }
  }
  return item;
}

}  // namespace

json::Value serialize_approval_request(const ApprovalRequest& request) {
  json::Object o;
  o.emplace("subject", request.subject);
  o.emplace("reason", request.reason);
  // Optional fields are left out rather than written as null.
  if (request.approval_key) o.emplace("approvalKey", *request.approval_key);
  if (request.input) o.emplace("input", *request.input);
  return json::Value(std::move(o));
}

json::Value approval_requests_to_value(const std::vector<ApprovalRequest>& requests) {
  return array_of(requests, serialize_approval_request);
}

json::Value serialize_usage(const gateway::Usage& usage) {
  json::Object o;
  o.emplace("promptTokens", usage.prompt_tokens);
  o.emplace("completionTokens", usage.completion_tokens);
  if (usage.cache_read_tokens) o.emplace("cacheReadTokens", *usage.cache_read_tokens);
  if (usage.cache_write_tokens) o.emplace("cacheWriteTokens", *usage.cache_write_tokens);
  return json::Value(std::move(o));
}

json::Value serialize_todo_status(TodoStatus status) {
  // Indexes the name table by the enum's value.
  return json::Value(kStatusNames[static_cast<std::size_t>(status)]);
}

json::Value serialize_todo_item(const TodoItem& item) {
  json::Object o;
  o.emplace("id", item.id);
  o.emplace("text", item.text);
  o.emplace("status", serialize_todo_status(item.status));
  return json::Value(std::move(o));
}

json::Value todo_items_to_value(const std::vector<TodoItem>& items) { return array_of(items, serialize_todo_item); }

json::Value memory_write_to_value(const MemoryWrite& write) {
  json::Object o;
  o.emplace("op", write.op);
  o.emplace("key", write.key);
  o.emplace("text", write.text);
  return json::Value(std::move(o));
}

json::Value memory_writes_to_value(const std::vector<MemoryWrite>& writes) {
  return array_of(writes, memory_write_to_value);
}

json::Value serialize_agent_result(const AgentResult& result) {
  json::Object o;
  o.emplace("reasoning", result.reasoning);
  o.emplace("approvalRequests", approval_requests_to_value(result.approval_requests));
  o.emplace("requiresHumanReview", result.requires_human_review);
  if (result.todos) o.emplace("todos", todo_items_to_value(*result.todos));
  // Each optional part of the result is omitted when it is absent.
  if (result.usage) o.emplace("usage", serialize_usage(*result.usage));
  if (result.structured_output) o.emplace("structuredOutput", *result.structured_output);
  if (result.memory_writes) o.emplace("memoryWrites", memory_writes_to_value(*result.memory_writes));
  return json::Value(std::move(o));
}

// An empty array gives an empty list. One bad element fails the whole read, and the partial list
// is dropped.
std::expected<std::vector<TodoItem>, json::JsonError> todos_from_value(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(read_error(json::invalid_type_message(json::unexpected_text(value), "a sequence")));
  std::vector<TodoItem> items;
  items.reserve(value.size());
  for (const json::Value& element : value.as_array()) {
    auto item = todo_item_from_value(element);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace brenvik::agents
