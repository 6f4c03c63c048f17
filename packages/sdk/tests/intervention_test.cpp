/*
 * Checks the one-line debug text of each Intervention kind listed here, the names of its
 * enumerations, how that text is escaped again when stored in JSON, and that clone() yields an
 * independent copy. Each case pairs a value with its exact expected text, and both debug_text()
 * and fmt() are checked against it, so the two must agree. Strings print quoted with escapes,
 * optional fields print as Some(...) or None, uuids print as hyphenated lower-case hex, and
 * enumerations print by their bare names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::sdk {
namespace {

using I = Intervention;

// Builds a uuid whose byte i is 0x10 * (i % 16) + i. For example, byte 1 is 0x11 and byte 15 is
// 0xff, so the printed form shows both the hyphen grouping and lower-case hex digits.
Uuid fixed_uuid() {
  Uuid u;
  for (std::size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<std::uint8_t>(0x10 * (i % 16) + i);
  return u;
}

TEST(InterventionDebugText, EveryKind) {
  struct Case {
    Intervention value;
    std::string text;
  };
  // Expected text of a default-constructed Uuid in the Pause and Rollback cases.
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  const std::vector<Case> cases = {
      {I::Resume{}, "Resume"},
      {I::Nudge{"hi", "r"}, R"x(Nudge { message: "hi", reason: "r" })x"},
      {I::Interject{"stop", "why"}, R"x(Interject { message: "stop", reason: "why" })x"},
      {I::Compact{0.6, CompressionLayer::Microcompact}, "Compact { target_ratio: 0.6, layer: Microcompact }"},
      {I::Compact{1.0, CompressionLayer::Budget}, "Compact { target_ratio: 1.0, layer: Budget }"},
      {I::Compact{1e-5, CompressionLayer::Autocompact}, "Compact { target_ratio: 1e-5, layer: Autocompact }"},
      {I::Pause{"user requested pause", Uuid{}},
       R"x(Pause { reason: "user requested pause", checkpoint_id: )x" + zero + " }"},
      {I::Rollback{Uuid{}, "bad"}, "Rollback { checkpoint_id: " + zero + R"x(, reason: "bad" })x"},
      {I::Rollback{fixed_uuid(), ""}, R"x(Rollback { checkpoint_id: 00112233-4455-6677-8899-aabbccddeeff, reason: "" })x"},
      {I::Escalate{"claude-sonnet-4-6", 50000, "x"},
       R"x(Escalate { new_model: Some("claude-sonnet-4-6"), budget_increase: Some(50000), reason: "x" })x"},
      {I::Escalate{std::nullopt, std::nullopt, "x"}, R"x(Escalate { new_model: None, budget_increase: None, reason: "x" })x"},
      {I::Escalate{"", 0, ""}, R"x(Escalate { new_model: Some(""), budget_increase: Some(0), reason: "" })x"},
      {I::Fork{2, {"implement", "verify"}}, R"x(Fork { count: 2, subtasks: ["implement", "verify"] })x"},
      {I::Fork{0, {}}, "Fork { count: 0, subtasks: [] }"},
      {I::Fork{4294967295u, {"a"}}, R"x(Fork { count: 4294967295, subtasks: ["a"] })x"},
      {I::Reroute{"node-b", "r"}, R"x(Reroute { to_node: "node-b", reason: "r" })x"},
      {I::Diversify{"try another way"}, R"x(Diversify { alternative_approach: "try another way" })x"},
      {I::Isolate{IsolationLevel::FullSandbox, "x"}, R"x(Isolate { level: FullSandbox, reason: "x" })x"},
      {I::Isolate{IsolationLevel::ToolRestrict, "x"}, R"x(Isolate { level: ToolRestrict, reason: "x" })x"},
      {I::CircuitBreak{"halt"}, R"x(CircuitBreak { reason: "halt" })x"},
      {I::Replace{"s", std::nullopt}, R"x(Replace { context_summary: "s", new_model: None })x"},
      {I::Replace{"s", "m"}, R"x(Replace { context_summary: "s", new_model: Some("m") })x"},
      {I::Degrade{DegradeLevel::Mild}, "Degrade { level: Mild }"},
      {I::Degrade{DegradeLevel::Severe}, "Degrade { level: Severe }"},
      {I::Quarantine{""}, R"x(Quarantine { reason: "" })x"},
      {I::Quarantine{"a\"b"}, R"x(Quarantine { reason: "a\"b" })x"},
      {I::Quarantine{"line\nbreak\x01"}, R"x(Quarantine { reason: "line\nbreak\u{1}" })x"},
  };
  // Each case is checked twice. debug_text() must return the text, and fmt() must append it after
  // the "> " already in the sink rather than overwrite the sink.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.debug_text(), c.text);
    std::string sink = "> ";
    c.value.fmt(sink);
    EXPECT_EQ(sink, "> " + c.text);
  }
}

// name_of gives each enumerator its bare name with no type prefix, the same names that appear
// inside the debug texts above.
TEST(InterventionDebugText, EnumerationNames) {
  EXPECT_EQ(name_of(IsolationLevel::ToolRestrict), "ToolRestrict");
  EXPECT_EQ(name_of(IsolationLevel::ContextRestrict), "ContextRestrict");
  EXPECT_EQ(name_of(IsolationLevel::FullSandbox), "FullSandbox");
  EXPECT_EQ(name_of(CompressionLayer::Budget), "Budget");
  EXPECT_EQ(name_of(CompressionLayer::Snip), "Snip");
  EXPECT_EQ(name_of(CompressionLayer::Microcompact), "Microcompact");
  EXPECT_EQ(name_of(CompressionLayer::Autocompact), "Autocompact");
  EXPECT_EQ(name_of(DegradeLevel::Mild), "Mild");
  EXPECT_EQ(name_of(DegradeLevel::Moderate), "Moderate");
  EXPECT_EQ(name_of(DegradeLevel::Severe), "Severe");
}

// The debug text already contains an escaped quote, a\"b. Storing it as a JSON string escapes its
// backslash and its quotes again, so \" becomes \\\" in the record.
TEST(InterventionDebugText, CarriedInJsonIsEscapedOnceMore) {
  Json record = Json::object();
  record["intervention"] = Intervention(I::Quarantine{"a\"b"}).debug_text();
  EXPECT_EQ(to_json_text(record), R"x({"intervention":"Quarantine { reason: \"a\\\"b\" }"})x");
}

// The source is destroyed before the clone is read, and a string in the original is then changed
// in place. The copy must still print the fork and still read "m", so it may share no storage with
// the value it came from.
TEST(InterventionCopy, CloneOutlivesItsSource) {
  auto source = std::make_unique<Intervention>(I::Fork{2, {"implement", "verify"}});
  Intervention copy = source->clone();
  source.reset();
  EXPECT_EQ(copy.debug_text(), R"x(Fork { count: 2, subtasks: ["implement", "verify"] })x");

  Intervention escalate = I::Escalate{"m", 5, "r"};
  Intervention escalate_copy = escalate.clone();
  // kind holds the variant, so std::get reaches the Escalate payload and appends to its optional
  // model name in place.
  std::get<I::Escalate>(escalate.kind).new_model->append("-changed");
  EXPECT_EQ(*escalate_copy.get_if<I::Escalate>()->new_model, "m");
}

}  // namespace
}  // namespace zevra::sdk
