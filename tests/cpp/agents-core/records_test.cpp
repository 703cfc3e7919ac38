#include <gtest/gtest.h>

#include "brenvik/agents/records.hpp"
#include "brenvik/agents/tools.hpp"
#include "support.hpp"

namespace brenvik::agents {
namespace {

using testing::J;
using testing::register_tool;

TEST(AgentRecords, ResultJsonKeepsAbsentAndEmptyApart) {
  AgentResult r;
  r.reasoning = "final:ok";
  r.usage = gateway::Usage{12, 3, std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(serialize_agent_result(r)),
            R"({"approvalRequests":[],"reasoning":"final:ok","requiresHumanReview":false,"usage":{"completionTokens":3,"promptTokens":12}})");

  r.todos = std::vector<TodoItem>{};
  r.memory_writes = std::vector<MemoryWrite>{};
  r.structured_output = json::Value(nullptr);
  r.usage = gateway::Usage{1, 2, 0, 0};
  // Unset optional fields of an approval request are left out of its JSON.
  r.approval_requests = {ApprovalRequest{"tool:x", "why", std::nullopt, std::nullopt}};
  r.requires_human_review = true;
  EXPECT_EQ(json::write(serialize_agent_result(r)),
            R"({"approvalRequests":[{"reason":"why","subject":"tool:x"}],"memoryWrites":[],"reasoning":"final:ok",)"
            R"("requiresHumanReview":true,"structuredOutput":null,"todos":[],)"
            R"("usage":{"cacheReadTokens":0,"cacheWriteTokens":0,"completionTokens":2,"promptTokens":1}})");
}

TEST(AgentRecords, TodosFromValue) {
  struct Case {
    const char* value;
    const char* read;  // nullptr: the read fails
  } cases[] = {
      {R"([{"id":"a","text":"t","status":"completed","extra":1}])", R"([{"id":"a","status":"completed","text":"t"}])"},
      {R"([{"id":"a","text":"t","status":{"completed":null}}])", R"([{"id":"a","status":"completed","text":"t"}])"},
      {R"([["a","t","pending"]])", R"([{"id":"a","status":"pending","text":"t"}])"},
      {"[]", "[]"},
      {R"([{"id":"a","text":"t","status":"done"}])", nullptr},
      {R"([["a","t"]])", nullptr},
      {R"([["a","t","pending",1]])", nullptr},
      {R"([{"text":"t","status":"pending"}])", nullptr},
      {R"([{"id":1,"text":"t","status":"pending"}])", nullptr},
      {R"([{"id":"a","text":"t","status":{"completed":1}}])", nullptr},
      {R"([{"id":"a","text":"t","status":{"completed":null,"pending":null}}])", nullptr},
      {R"({"id":"a","text":"t","status":"pending"})", nullptr},
      {R"([{"id":"a","text":"t","status":"pending"},5])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = todos_from_value(J(c.value));
    if (!c.read) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(json::write(todo_items_to_value(*r)), c.read);
  }
}

TEST(WriteTodos, ParseTodosForgives) {
  struct Case {
    const char* arguments;
    const char* items;
  } cases[] = {
      {"{}", "[]"},
      {R"({"todos":null})", "[]"},
      {R"({"todos":"x"})", "[]"},
      {"[1]", "[]"},
      {R"({"todos":[{"text":"  Buy milk  "}]})", R"([{"id":"todo-1","status":"pending","text":"Buy milk"}])"},
      {R"({"todos":[{"text":" "},{"text":"b","status":"completed"}]})", R"([{"id":"todo-2","status":"completed","text":"b"}])"},
      {R"({"todos":[{"id":"  a1 ","text":"x","status":"in_progress"}]})", R"([{"id":"  a1 ","status":"in_progress","text":"x"}])"},
      {R"({"todos":[{"id":"   ","text":"x"},{"id":7,"text":"y"}]})",
       R"([{"id":"todo-1","status":"pending","text":"x"},{"id":"todo-2","status":"pending","text":"y"}])"},
      {R"({"todos":["x",5,{"text":"z","status":"Completed"},{"text":"w","status":"done"}]})",
       R"([{"id":"todo-3","status":"pending","text":"z"},{"id":"todo-4","status":"pending","text":"w"}])"},
      {"{\"todos\":[{\"text\":\"\\u3000\\u00a0\"},{\"text\":\"\\u2003q\\u2029\",\"status\":\" completed\"}]}",
       R"([{"id":"todo-2","status":"pending","text":"q"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(json::write(todo_items_to_value(parse_todos(J(c.arguments)))), c.items);
    // The handler returns the same cleaned array that parse_todos builds.
    auto handled = async::block_on(write_todos_handler(J(c.arguments)));
    ASSERT_TRUE(handled.has_value());
    EXPECT_EQ(json::write(*handled), c.items);
  }
}

TEST(WriteTodos, ToolSpecToTheByte) {
  RegisteredTool tool = write_todos_tool();
  EXPECT_EQ(tool.spec.name, "writeTodos");
  ASSERT_TRUE(tool.spec.description.has_value());
  // The length is checked on its own so that a change anywhere in the text shows up even before
  // the string diff.
  EXPECT_EQ(tool.spec.description->size(), 209u);
  EXPECT_EQ(*tool.spec.description,
            "Record or update your plan as a todo list. Always re-emit the COMPLETE authoritative list (every call "
            "replaces the previous one). Each item: a short `text` and a `status` of pending, in_progress, or completed.");
  EXPECT_EQ(json::write(tool.spec.parameters),
            R"({"additionalProperties":false,"properties":{"todos":{"items":{"properties":{"id":{"type":"string"},"status":{"enum":["pending","in_progress","completed"],"type":"string"},"text":{"type":"string"}},"required":["text","status"],"type":"object"},"type":"array"}},"required":["todos"],"type":"object"})");
  EXPECT_FALSE(tool.requires_approval);
  EXPECT_FALSE(tool.approval_per_input);
  auto out = async::block_on(tool.handler->call(J(R"({"todos":[{"text":"a"}]})")));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(json::write(*out), R"([{"id":"todo-1","status":"pending","text":"a"}])");
}

// tool_specs gives no list, not an empty one, for an empty registry or a null pointer. A second
// registration under the same name replaces the first, so size stays 1 and the description is
// "mine". Lookup is case-sensitive, and an empty name finds nothing.
TEST(ToolRegistry, RegisterFindAndSpecs) {
  auto empty = std::make_shared<const ToolRegistry>(ToolRegistry{});
  EXPECT_FALSE(tool_specs(empty).has_value());
  EXPECT_FALSE(tool_specs(nullptr).has_value());

  ToolRegistry registry = ToolRegistry{};
  registry.register_tool(write_todos_tool());
  testing::RecordingTool second;
  register_tool(registry, gateway::ToolSpec{"writeTodos", "mine", J("{}")}, true, false, second.handler(J("0")));
  ASSERT_EQ(registry.size(), 1u);
  const RegisteredTool* found = registry.find("writeTodos");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->spec.description, "mine");
  EXPECT_TRUE(found->requires_approval);
  EXPECT_EQ(registry.find("writetodos"), nullptr);
  EXPECT_EQ(registry.find(std::string_view{}), nullptr);

  register_tool(registry, testing::spec("a"), false, false, second.handler(J("0")));
  register_tool(registry, testing::spec("b"), false, false, second.handler(J("0")));
  auto shared = std::make_shared<const ToolRegistry>(std::move(registry));
  auto specs = tool_specs(shared);
  ASSERT_TRUE(specs.has_value());
  std::vector<std::string> names;
  for (const auto& s : *specs) names.push_back(s.name);
  // The names are sorted because the order of tool_specs is not part of the contract here.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "writeTodos"}));
}

// Only top-level strings are taken: duplicates collapse, and numbers, nulls and nested arrays are
// skipped.
TEST(ToolRegistry, CollectStringItems) {
  ApprovedTools set;
  collect_string_items(J(R"(["a", 1, "a", null, "b", ["c"]])").as_array(), set);
  EXPECT_EQ(set, (ApprovedTools{"a", "b"}));
}

}  // namespace
}  // namespace brenvik::agents
