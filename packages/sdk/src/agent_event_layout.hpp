/*
 * Describes each agent event kind as a compile-time list of fields, so code that reads or writes
 * events loops over one list instead of naming members per kind. Each ZEVRA_EVENT_LAYOUT line
 * specializes Layout for one nested AgentEvent type, giving its kind name, a tuple of Field
 * entries and the tuple's length. The event reader walks that tuple with std::apply, using each
 * entry's name as the JSON key and its member pointer to reach the value, so reordering a line
 * here reorders the array form.
 */
#pragma once
// The field layout of every agent event kind: its code name and its fields
// (JSON key and member) in declared order. The JSON writers, the reader and
// the debug text all walk these lists, so the order lives in one place.

#include <string_view>
#include <tuple>

#include "zevra/sdk/events.hpp"

namespace zevra::sdk::detail {

// One layout entry: the JSON key paired with a pointer to the member of event type S that holds a
// value of type T.
template <class S, class T>
struct Field {
  std::string_view name;
  T S::*member;
};

// Deduces S and T from the member pointer, so a layout line only writes the key and &S::member.
template <class S, class T>
constexpr Field<S, T> field(std::string_view name, T S::*member) {
  return {name, member};
}

// Declared but never defined: only the kinds listed below have a layout, and asking for any other
// type is a compile error.
template <class S>
struct Layout;

// Inside the specialization S names the event type, which is what lets the arguments write
// &S::member; size counts the fields, e.g. 3 for Started.
#define ZEVRA_EVENT_LAYOUT(KIND, ...)                                         \
  template <>                                                                 \
  struct Layout<AgentEvent::KIND> {                                           \
    using S = AgentEvent::KIND;                                               \
    static constexpr std::string_view kind_name = #KIND;                      \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);              \
    static constexpr std::size_t size = std::tuple_size_v<decltype(fields)>;  \
  }

ZEVRA_EVENT_LAYOUT(Started, field("agent_id", &S::agent_id), field("task", &S::task),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(Completed, field("agent_id", &S::agent_id), field("summary", &S::summary),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(Failed, field("agent_id", &S::agent_id), field("error", &S::error),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(Forked, field("parent_id", &S::parent_id), field("child_id", &S::child_id),
                   field("task", &S::task), field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(ThinkingStart, field("agent_id", &S::agent_id), field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(ThinkingDelta, field("agent_id", &S::agent_id), field("text", &S::text),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(ThinkingEnd, field("agent_id", &S::agent_id), field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(ToolCallStart, field("agent_id", &S::agent_id), field("tool", &S::tool), field("args", &S::args),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(ToolCallEnd, field("agent_id", &S::agent_id), field("tool", &S::tool),
                   field("result", &S::result), field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(ToolCallCached, field("agent_id", &S::agent_id), field("tool", &S::tool),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(MessageSent, field("from", &S::from), field("to", &S::to), field("content", &S::content),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(MessageReceived, field("from", &S::from), field("to", &S::to), field("content", &S::content),
                   field("timestamp", &S::timestamp));
// TokenUsage has seven fields, so its array form holds eight elements with the tag first.
ZEVRA_EVENT_LAYOUT(TokenUsage, field("agent_id", &S::agent_id), field("input", &S::input),
                   field("output", &S::output), field("cache_read", &S::cache_read),
                   field("cache_write", &S::cache_write), field("model", &S::model),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(ContextPressure, field("agent_id", &S::agent_id), field("current_ratio", &S::current_ratio),
                   field("trend", &S::trend), field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(StateTransition, field("agent_id", &S::agent_id), field("from", &S::from), field("to", &S::to),
                   field("condition", &S::condition), field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(OutputDelta, field("agent_id", &S::agent_id), field("text", &S::text),
                   field("timestamp", &S::timestamp));
ZEVRA_EVENT_LAYOUT(OutputComplete, field("agent_id", &S::agent_id), field("content", &S::content),
                   field("timestamp", &S::timestamp));

#undef ZEVRA_EVENT_LAYOUT

}  // namespace zevra::sdk::detail
