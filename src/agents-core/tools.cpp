#include "brenvik/agents/tools.hpp"

#include <chrono>
#include <cstring>
#include <random>

#include "brenvik/digest/sha256.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/platform/panic.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::agents {

namespace {

// Packs two draws into one 64-bit seed, the first shifted into the high half. std::random_device
// may throw when the platform has no source, which the catch handles.
std::uint64_t random_seed() {
  try {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No entropy source: fall back to something that still differs between processes.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<std::uintptr_t>(&random_seed);
  }
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

// Consumes eight bytes per round and zero-pads the last partial chunk. Mixing the length in at the
// start keeps apart texts that differ only by trailing zero bytes.
std::size_t KeyedHash::operator()(std::string_view s) const noexcept {
  // Keyed so that outside text (approved keys, tool names) cannot be chosen to collide.
  static const std::uint64_t seed = random_seed();
  std::uint64_t h = seed ^ (s.size() * 0x9e3779b97f4a7c15ULL);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    h = mix(h ^ chunk) + seed;
  }
  std::uint64_t tail = 0;
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);  // an empty view may have no data
  return static_cast<std::size_t>(mix(h ^ tail ^ (seed >> 1)));
}

// A second tool with the same name replaces the first. The name is copied out before the same call
// moves the tool into the map.
void ToolRegistry::register_tool(RegisteredTool tool) {
  std::string name = tool.spec.name;
  entries_.insert_or_assign(std::move(name), std::move(tool));
}

const RegisteredTool* ToolRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// Returns nullopt rather than an empty list when there is no registry or it has no tools.
// Otherwise it returns one copied spec per registered tool.
std::optional<std::vector<gateway::ToolSpec>> tool_specs(const std::shared_ptr<const ToolRegistry>& registry) {
  if (!registry || registry->empty()) return std::nullopt;
  std::vector<gateway::ToolSpec> specs;
  specs.reserve(registry->size());
  for (const auto& [name, tool] : registry->entries()) specs.push_back(tool.spec);
  return specs;
}

// Without per-input approval the key is the bare name, so one approval covers every call. With it,
// the key is the name, then '#', then the hex SHA-256 of the compact arguments, so only identical
// arguments match. Example: "fetch" with {"url":"x"} gives "fetch#" plus 64 hex digits.
std::string approval_key(std::string_view tool_name, bool approval_per_input, const json::Value& arguments) {
  std::string key(tool_name);
  if (!approval_per_input) return key;
  // Objects keep their members in byte order of their keys at every depth, so the compact
  // text is already canonical.
  const digest::Sha256Digest d = digest::sha256(json::write(arguments));
  key.push_back('#');
  digest::append_hex(d, key);
  return key;
}

void collect_string_items(const json::Array& elements, ApprovedTools& out) {
  for (const json::Value& element : elements) {
    if (element.is_string()) out.insert(std::string(element.as_string()));
  }
}

// ---- writeTodos ------------------------------------------------------------------------

namespace {

constexpr std::string_view kWriteTodosDescription =
    "Record or update your plan as a todo list. Always re-emit the COMPLETE authoritative list (every call "
    "replaces the previous one). Each item: a short `text` and a `status` of pending, in_progress, or completed.";

constexpr std::string_view kWriteTodosSchema =
    R"({"additionalProperties":false,"properties":{"todos":{"items":{"properties":{"id":{"type":"string"},)"
    R"("status":{"enum":["pending","in_progress","completed"],"type":"string"},"text":{"type":"string"}},)"
    R"("required":["text","status"],"type":"object"},"type":"array"}},"required":["todos"],"type":"object"})";

}  // namespace

std::vector<TodoItem> parse_todos(const json::Value& arguments) {
  std::vector<TodoItem> items;
  const json::Value* todos = arguments.find("todos");
  if (!todos || !todos->is_array()) return items;
  std::size_t n = 0;
  for (const json::Value& element : todos->as_array()) {
    ++n;  // counts skipped elements too: ids follow the position in the array
    const json::Value* given = element.find("text");
    std::string_view trimmed = given && given->is_string() ? text::trim(given->as_string()) : std::string_view{};
    if (trimmed.empty()) continue;
    TodoItem item;
    const json::Value* id = element.find("id");
    if (id && id->is_string() && !text::trim(id->as_string()).empty()) {
      item.id = id->as_string();
    } else {
      item.id = "todo-" + std::to_string(n);
    }
    item.text = std::string(trimmed);
    const json::Value* status = element.find("status");
    if (status && status->is_string() && status->as_string() == "completed") {
      item.status = TodoStatus::Completed;
    } else if (status && status->is_string() && status->as_string() == "in_progress") {
      item.status = TodoStatus::InProgress;
    }
    items.push_back(std::move(item));
  }
  return items;
}

async::Task<ToolResult> write_todos_handler(json::Value arguments) {
  co_return ToolResult(todo_items_to_value(parse_todos(arguments)));
}

// Reparses the embedded schema on each call and panics if it does not parse. Both flags passed to
// RegisteredTool are false.
RegisteredTool write_todos_tool() {
  auto schema = json::parse(kWriteTodosSchema);
  if (!schema) panic("the writeTodos schema does not read");
  gateway::ToolSpec spec{std::string(kWriteTodosName), std::string(kWriteTodosDescription), std::move(*schema)};
  return RegisteredTool{std::move(spec), false, false,
                        make_tool_handler([](json::Value arguments) { return write_todos_handler(std::move(arguments)); })};
}

}  // namespace brenvik::agents
