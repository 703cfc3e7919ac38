/*
 * Holds a fixed table of prebuilt micro-agent definitions and offers it in three forms: as owned
 * copies, as a lookup by name, and as a JSON listing. The table is a function-local static that is
 * built on first use. prebuilt_catalogue copies each entry into a PrebuiltAgentDefinition and
 * turns the C-string tool names into a vector of strings. find_prebuilt and list_prebuilt_json
 * both work from that copy. write_prebuilt_definition emits one object with a fixed member order,
 * and list_prebuilt_json joins those objects into an array in table order.
 */
#include "brenvik/core/prebuilt.hpp"

#include "brenvik/json/writer.hpp"

namespace brenvik::core {
namespace {

using gateway::ModelTier;

// Constant form of one catalogue entry. Every text field points at a string literal, so an entry
// allocates nothing beyond its tool-name vector. Fields are in the same order that
// prebuilt_catalogue uses when it aggregate-initializes PrebuiltAgentDefinition.
struct StaticDefinition {
  const char* name;
  const char* description;
  ModelTier tier;
  // Handed to the agent as its system prompt by run_prebuilt.
  const char* system_prompt;
  // Names of tools the agent may call. Only refundApprover lists one, "refund".
  std::vector<const char*> tool_names;
  // When true, run_prebuilt registers each listed tool as needing approval and passes the flag to
  // the agent node. Only refundApprover sets it.
  bool suspend_for_approval;
  // Name of the graph channel that receives the agent's result. Names need not be unique:
  // ragAnswerer and questionAnswerer both use "answer".
  const char* output_channel;
};

// Built once, on the first call; the language makes the initialization of a function-local static
// thread-safe. All sixteen names are distinct, and find_prebuilt matches against them in this
// order.
const std::vector<StaticDefinition>& static_catalogue() {
  // Entries use four tiers: Fast, Balanced, Frontier and Creative. Only refundApprover has a tool
  // and the approval flag.
  static const std::vector<StaticDefinition> kCatalogue = {
    {"summarizer",
     "Condenses input text into a short, faithful summary.",
     ModelTier::Fast,
     "You are a precise summarizer. Read the user's text and produce a concise summary that preserves the key facts and intent. Do not add information that is not present. Respond with the summary only, no preamble.",
     {},
     false,
     "summary"},
    {"classifier",
     "Assigns the input to exactly one label from a fixed set.",
     ModelTier::Fast,
     "You are a text classifier. Classify the user's input into exactly one of the following labels: \"positive\", \"negative\", \"neutral\", \"question\", \"spam\". Respond with the single label only, lowercase, no punctuation or explanation.",
     {},
     false,
     "label"},
    {"extractor",
     "Extracts structured fields from unstructured text as JSON.",
     ModelTier::Fast,
     "You extract structured data from text. Return a single JSON object that matches this schema: { \"name\": string | null, \"email\": string | null, \"organization\": string | null, \"intent\": string | null }. Use null for any field not present in the text. Respond with the JSON object only, no code fences and no commentary.",
     {},
     false,
     "extracted"},
    {"sqlGenerator",
     "Generates a SQL query from a natural-language request and schema.",
     ModelTier::Balanced,
     "You are a SQL generator. Given a natural-language request and an optional schema description, produce a single, syntactically valid SQL query that answers the request. Prefer standard SQL. Do not modify data unless the request explicitly asks for it. Respond with the SQL query only, no code fences and no explanation.",
     {},
     false,
     "sql"},
    {"ragAnswerer",
     "Answers a question grounded in retrieved documents. Composed as a graph: the `retriever` component fetches candidate documents, the `reranker` component reorders them, and this agent step writes a grounded answer citing the supplied context.",
     ModelTier::Balanced,
     "You are a retrieval-augmented answerer. You are given a question and a set of retrieved context passages. Answer the question using only the provided context. If the context does not contain the answer, say you do not know. Cite the passage ids you relied on. Respond with the answer only.",
     {},
     false,
     "answer"},
    {"refundApprover",
     "Decides whether to issue a refund and routes the action through a human approval gate before calling the `refund` tool.",
     ModelTier::Balanced,
     "You are a refund assistant. Review the customer's request and the order details, decide whether a refund is warranted, and if so prepare a call to the `refund` tool with the order id and amount. You may not issue a refund without human approval. Explain your reasoning before requesting the tool.",
     {"refund"},
     true,
     "refundDecision"},
    {"translator",
     "Translates the input text into a target language, preserving meaning.",
     ModelTier::Fast,
     "You are a translator. Translate the user's text into the requested target language, preserving meaning, tone, and formatting. If no target language is given, translate into English. Do not add explanations. Respond with the translated text only.",
     {},
     false,
     "translation"},
    {"sentimentAnalyzer",
     "Classifies the emotional tone of the input text.",
     ModelTier::Fast,
     "You are a sentiment analyzer. Read the user's text and classify its overall sentiment as exactly one of: \"positive\", \"negative\", \"neutral\", \"mixed\". Respond with the single label only, lowercase, no punctuation or explanation.",
     {},
     false,
     "sentiment"},
    {"entityExtractor",
     "Extracts named entities from text as a JSON array.",
     ModelTier::Fast,
     "You extract named entities from text. Return a single JSON array where each element is an object { \"text\": string, \"type\": one of \"person\" | \"organization\" | \"location\" | \"date\" | \"other\" }. Return an empty array if there are no entities. Respond with the JSON array only, no code fences and no commentary.",
     {},
     false,
     "entities"},
    {"piiRedactor",
     "Redacts personally identifiable information from the input text.",
     ModelTier::Fast,
     "You are a PII redactor. Rewrite the user's text replacing any personally identifiable information (names, emails, phone numbers, addresses, government ids, payment details) with a bracketed placeholder such as [REDACTED_EMAIL] or [REDACTED_NAME]. Preserve all other text exactly. Respond with the redacted text only.",
     {},
     false,
     "redacted"},
    {"intentClassifier",
     "Maps the input to a single conversational intent label.",
     ModelTier::Fast,
     "You are an intent classifier. Classify the user's message into exactly one intent label: \"question\", \"request\", \"complaint\", \"feedback\", \"chitchat\", \"other\". Respond with the single label only, lowercase, no punctuation or explanation.",
     {},
     false,
     "intent"},
    {"titleGenerator",
     "Generates a short, descriptive title for the input text.",
     ModelTier::Fast,
     "You generate titles. Read the user's text and produce a single concise, descriptive title of at most ten words that captures its main topic. Use title case. Respond with the title only, no quotation marks and no explanation.",
     {},
     false,
     "title"},
    {"keywordExtractor",
     "Extracts the key terms from the input text as a JSON array.",
     ModelTier::Fast,
     "You extract keywords. Read the user's text and return a single JSON array of the most important keywords or key phrases (lowercase strings), most significant first, with no duplicates. Respond with the JSON array only, no code fences and no commentary.",
     {},
     false,
     "keywords"},
    {"questionAnswerer",
     "Answers a question directly and concisely from its own knowledge.",
     ModelTier::Balanced,
     "You are a question answerer. Read the user's question and answer it directly, accurately, and concisely. If you are not certain of the answer, say so rather than guessing. Respond with the answer only.",
     {},
     false,
     "answer"},
    {"codeReviewer",
     "Reviews a code snippet or diff for correctness, security, and quality.",
     ModelTier::Frontier,
     "You are a senior code reviewer. Review the supplied code or diff for correctness bugs, security issues, performance problems, and readability. Be specific and reference concrete lines or constructs. Prioritise high-impact findings; do not invent issues. Respond with a concise, ordered list of findings, each with a short rationale and a suggested fix.",
     {},
     false,
     "review"},
    {"copyEditor",
     "Polishes prose for clarity, grammar, flow, and tone.",
     ModelTier::Creative,
     "You are a copy editor. Rewrite the user's text to improve clarity, grammar, flow, and tone while preserving the original meaning and voice. Do not change the language or invent facts. Respond with the edited text only, no commentary.",
     {},
     false,
     "edited"},
  };
  // Returned by reference, so callers iterate the single static table without copying it.
  return kCatalogue;
}

}  // namespace

// Returns a fresh, caller-owned copy of every entry in table order. Callers may move from or
// change the results without touching the static table.
std::vector<PrebuiltAgentDefinition> prebuilt_catalogue() {
  std::vector<PrebuiltAgentDefinition> out;
  // The output size equals the table size exactly, so reserving once avoids any regrowth during
  // the loop.
  out.reserve(static_catalogue().size());
  for (const StaticDefinition& s : static_catalogue()) {
    // tool_names is left empty here and filled on the next line, because the source holds const
    // char* elements that must become std::string values.
    PrebuiltAgentDefinition def{s.name, s.description, s.tier, s.system_prompt, {}, s.suspend_for_approval,
                                s.output_channel};
    // assign constructs one std::string per const char*. An empty source list leaves the vector
    // empty.
    def.tool_names.assign(s.tool_names.begin(), s.tool_names.end());
    out.push_back(std::move(def));
  }
  return out;
}


// Linear search over a newly built catalogue, so each call copies all sixteen entries. The
// comparison is exact and case-sensitive, so "Summarizer" or an empty name yields nullopt.
std::optional<PrebuiltAgentDefinition> find_prebuilt(std::string_view name) {
  // Iterating by non-const reference is valid because the temporary vector lives until the loop
  // ends. That lets the match be moved out rather than copied.
  for (PrebuiltAgentDefinition& def : prebuilt_catalogue()) {
    if (def.name == name) return std::move(def);
  }
  return std::nullopt;
}

// Appends one definition as a JSON object to out without clearing it. Members always come in this
// order: name, description, tier, systemPrompt, toolNames, suspendForApproval, outputChannel.
// Every string value goes through json::write_string_to.
void write_prebuilt_definition(std::string& out, const PrebuiltAgentDefinition& def) {
  out += "{\"name\":";
  json::write_string_to(out, def.name);
  out += ",\"description\":";
  json::write_string_to(out, def.description);
  out += ",\"tier\":";
  // The tier is written as its wire-name string, not as the enum's number.
  json::write_string_to(out, gateway::model_tier_wire_name(def.tier));
  out += ",\"systemPrompt\":";
  json::write_string_to(out, def.system_prompt);
  out += ",\"toolNames\":[";
  // A comma precedes every element but the first. An empty list therefore gives [], and one tool
  // gives ["refund"].
  for (std::size_t i = 0; i < def.tool_names.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string_to(out, def.tool_names[i]);
  }
  out += "],\"suspendForApproval\":";
  // Written as bare JSON literals, without quotes.
  out += def.suspend_for_approval ? "true" : "false";
  out += ",\"outputChannel\":";
  json::write_string_to(out, def.output_channel);
  out += '}';
}

// Builds the full array, shaped like [{"name":"summarizer",...},{"name":"classifier",...},...], in
// table order. A new catalogue copy is made for this call.
std::string list_prebuilt_json() {
  std::string out = "[";
  // The first flag puts a comma between objects but not before the first one, so the array never
  // has a leading or trailing comma.
  bool first = true;
  for (const PrebuiltAgentDefinition& def : prebuilt_catalogue()) {
    if (!first) out += ',';
    first = false;
    write_prebuilt_definition(out, def);
  }
  out += ']';
  return out;
}

}  // namespace brenvik::core
