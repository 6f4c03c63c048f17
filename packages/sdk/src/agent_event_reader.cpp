/*
 * Reads an AgentEvent from JSON in one of two shapes: an object whose `type` member names the
 * kind, or an array holding the kind's name and then the fields in layout order. deserialize finds
 * that tag, and kind_of turns it into a position in kAgentEventTags. The same position selects
 * read_kind<I> from kReaders and the variant alternative it builds, so the tag table must follow
 * the variant's order. read_kind walks the kind's Layout and hands each field to the read_value
 * overload for its member type; each failure comes back as an error result naming the kind and the
 * field.
 */
#include <array>
#include <exception>
#include <string>
#include <utility>

#include "agent_event_layout.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/text.hpp"

namespace zevra::sdk {

namespace {

using detail::Layout;

// Outside text quoted and escaped, so a refusal message stays on one line.
std::string quote_outside(std::string_view s) {
  std::string out;
  write_debug_quoted(out, s);
  return out;
}

// Each reader sets `out` from `v`, or returns false and says what it expected.
bool read_value(const Json& v, std::string& out, std::string& why) {
  auto s = read_string(v);
  if (!s) {
    why = "expected a string";
    return false;
  }
  out.assign(s->data(), s->size());
  return true;
}

bool read_value(const Json& v, std::vector<std::string>& out, std::string& why) {
  if (!v.is_array()) {
    why = "expected an array of strings";
    return false;
  }
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_string(item);
    if (!s) {
      why = std::string("expected an array of strings, found an element of type ") + item.type_name();
      return false;
    }
    out.emplace_back(*s);
  }
  return true;
}

// Any JSON value is accepted as it is, so this reader never fails.
bool read_value(const Json& v, Json& out, std::string&) {
  out = v;
  return true;
}

// A non-string and a string that does not parse get different messages, and only the latter quotes
// the text.
bool read_value(const Json& v, Timestamp& out, std::string& why) {
  auto s = read_string(v);
  if (!s) {
    why = "expected an RFC 3339 timestamp string";
    return false;
  }
  auto t = parse_rfc3339(*s);
  if (!t) {
    why = "not an RFC 3339 timestamp: " + quote_outside(*s);
    return false;
  }
  out = *t;
  return true;
}

bool read_value(const Json& v, std::uint64_t& out, std::string& why) {
  auto n = read_count(v);
  if (!n) {
    why = "expected a non-negative integer";
    return false;
  }
  out = *n;
  return true;
}

bool read_value(const Json& v, double& out, std::string& why) {
  auto n = read_number(v);
  if (!n) {
    why = "expected a number";
    return false;
  }
  out = *n;
  return true;
}

bool read_value(const Json& v, ToolResult& out, std::string& why) {
  auto r = ToolResult::deserialize(v);
  if (!r) {
    why = std::move(r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

bool read_value(const Json& v, MessageContent& out, std::string& why) {
  auto r = MessageContent::deserialize(v);
  if (!r) {
    why = std::move(r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

std::string json_type_of(const Json& v) { return v.type_name(); }

template <std::size_t I>
Result<AgentEvent> read_kind(const Json& v) {
  using S = std::variant_alternative_t<I, AgentEvent::Kind>;
  using L = Layout<S>;
  const std::string_view tag = kAgentEventTags[I];
  S e{};
  std::string error;

  if (v.is_array()) {
    const auto& a = v.get_ref<const Json::array_t&>();
    // The tag plus one element per field: ToolCallStart has four fields, so its array must have
    // exactly five elements.
    if (a.size() != L::size + 1) {
      return make_err("`" + std::string(tag) + "` expects an array of " + std::to_string(L::size + 1) +
                      " elements, got " + std::to_string(a.size()));
    }
    // Starts past the tag, so pos is the array index of the field being read and is what an error
    // reports.
    std::size_t pos = 1;
    bool ok = std::apply(
        [&](const auto&... f) {
          // The && fold stops at the first field that fails, so error is written once and later
          // fields are left unread.
          return ([&] {
            std::string why;
            if (read_value(a[pos], e.*(f.member), why)) {
              ++pos;
              return true;
            }
            error = "`" + std::string(tag) + "` element " + std::to_string(pos) + " (`" + std::string(f.name) +
                    "`): " + why;
            return false;
          }() && ...);
        },
        L::fields);
    if (!ok) return make_err(std::move(error));
    return AgentEvent{std::move(e)};
  }

  // Object form: each field is looked up by key, so member order does not matter and members
  // outside the layout, `type` among them, are ignored.
  bool ok = std::apply(
      [&](const auto&... f) {
        return ([&] {
          const Json* member = find_member(v, f.name);
          if (!member) {
            error = "`" + std::string(tag) + "`: missing field `" + std::string(f.name) + "`";
            return false;
          }
          std::string why;
          if (read_value(*member, e.*(f.member), why)) return true;
          error = "`" + std::string(tag) + "` field `" + std::string(f.name) + "`: " + why;
          return false;
        }() && ...);
      },
      L::fields);
  if (!ok) return make_err(std::move(error));
  return AgentEvent{std::move(e)};
}

using KindReader = Result<AgentEvent> (*)(const Json&);

template <std::size_t... I>
constexpr std::array<KindReader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_kind<I>...};
}

constexpr auto kReaders = make_readers(std::make_index_sequence<std::variant_size_v<AgentEvent::Kind>>{});
// Ties the tag table to the variant: one tag per alternative, or this fails to compile.
static_assert(std::size(kAgentEventTags) == kReaders.size());

// Linear scan whose match position is both the tag index and the variant index; a tag differing
// only in case is unknown.
Result<std::size_t> kind_of(const Json& tag) {
  auto name = read_string(tag);
  if (!name) return make_err("event tag must be a string, got " + json_type_of(tag));
  for (std::size_t i = 0; i < std::size(kAgentEventTags); ++i) {
    if (*name == kAgentEventTags[i]) return i;
  }
  return make_err("unknown event type " + quote_outside(*name));
}

}  // namespace

Result<AgentEvent> AgentEvent::deserialize(const Json& v) {
  try {
    const Json* tag = nullptr;
    if (v.is_object()) {
      tag = find_member(v, "type");
      if (!tag) return make_err(std::string("event object has no `type` tag"));
    } else if (v.is_array()) {
      if (v.empty()) return make_err(std::string("empty array is not an event"));
      tag = &v.get_ref<const Json::array_t&>().front();
    } else {
      return make_err("expected an event object or array, got " + json_type_of(v));
    }
    auto kind = kind_of(*tag);
    if (!kind) return make_err(std::move(kind.error()));
    // kind is always below kReaders.size(), since it indexes kAgentEventTags and the assert above
    // makes the sizes equal.
    return kReaders[*kind](v);
  } catch (const std::exception& e) {
    // A std::exception thrown while reading becomes an error result instead of leaving
    // deserialize.
    return make_err(std::string("event could not be read: ") + e.what());
  }
}

}  // namespace zevra::sdk
