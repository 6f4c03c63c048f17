/*
 * Converts message content between its four in-memory kinds and JSON, and writes its debug text.
 * Reading takes an object tagged by a `type` member or an array whose first element is the tag.
 * deserialize picks the reader by JSON type and turns library exceptions into error results, and
 * content_kind maps a tag, by name or number, to the index both readers switch on. serialize
 * builds a Json object per kind, serialize_text appends the same shape straight to a string, and
 * fmt and debug_text give the debug form.
 */
#include <exception>
#include <string>
#include <string_view>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/text.hpp"
#include "overloaded.hpp"

namespace zevra::sdk {

namespace {

// The position of each name is its kind index: the case numbers in read_object and read_array, the
// length table in read_array and the range text `0..3` in content_kind all depend on this order
// and count.
constexpr std::string_view kContentTags[] = {"text", "tool_call", "task", "structured"};

using detail::Overloaded;

// Outside text quoted and escaped, so a refusal message stays on one line.
std::string quote_outside(std::string_view s) {
  std::string out;
  write_debug_quoted(out, s);
  return out;
}

// The kind index named by a content tag: its name or its number.
Result<std::size_t> content_kind(const Json& tag) {
  // A string tag must match a name exactly, so "Text" is refused as an unknown variant; a numeric
  // tag is tried only when the tag is not a string.
  if (auto name = read_string(tag)) {
    for (std::size_t i = 0; i < std::size(kContentTags); ++i) {
      if (*name == kContentTags[i]) return i;
    }
    return make_err("message content: unknown variant " + quote_outside(*name));
  }
  if (auto index = read_count(tag)) {
    if (*index < std::size(kContentTags)) return static_cast<std::size_t>(*index);
    // With four tags, index 3 is accepted and index 4 gives "variant index 4 is out of range
    // 0..3".
    return make_err("message content: variant index " + std::to_string(*index) + " is out of range 0..3");
  }
  return make_err(std::string("message content: tag must be a variant name or index, got ") + tag.type_name());
}

// `field` only names the member in the refusal; on success the text is returned as a new string.
Result<std::string> content_text(const Json& v, std::string_view field) {
  auto s = read_string(v);
  if (!s) return make_err("message content: `" + std::string(field) + "` must be a string");
  return std::string(*s);
}

Result<MessageContent> read_object(const Json& v) {
  const Json* tag = find_member(v, "type");
  if (!tag) return make_err(std::string("message content: missing tag `type`"));
  auto kind = content_kind(*tag);
  if (!kind) return make_err(std::move(kind.error()));
  switch (*kind) {
    case 0: {
      const Json* text = find_member(v, "text");
      if (!text) return make_err(std::string("message content: missing field `text`"));
      auto s = content_text(*text, "text");
      if (!s) return make_err(std::move(s.error()));
      return MessageContent{MessageContent::Text{std::move(*s)}};
    }
    case 1: {
      const Json* name = find_member(v, "name");
      const Json* args = find_member(v, "args");
      // When both members are missing, `name` is the one reported, because it is checked first.
      if (!name) return make_err(std::string("message content: missing field `name`"));
      if (!args) return make_err(std::string("message content: missing field `args`"));
      auto s = content_text(*name, "name");
      if (!s) return make_err(std::move(s.error()));
      return MessageContent{MessageContent::ToolCall{std::move(*s), *args}};
    }
    case 2: {
      const Json* desc = find_member(v, "description");
      if (!desc) return make_err(std::string("message content: missing field `description`"));
      auto s = content_text(*desc, "description");
      if (!s) return make_err(std::move(s.error()));
      return MessageContent{MessageContent::Task{std::move(*s)}};
    }
    // Case 3, structured: every member but the tag is kept, so {"type":"structured","a":1} becomes
    // structured content holding {"a":1}, and a lone tag gives an empty object.
    default: {
      Json rest = Json::object();
      for (const auto& [key, value] : v.items()) {
        if (key != "type") rest[key] = value;
      }
      return MessageContent{MessageContent::Structured{std::move(rest)}};
    }
  }
}

Result<MessageContent> read_array(const Json& v) {
  // deserialize calls this only for arrays, which get_ref requires.
  const auto& a = v.get_ref<const Json::array_t&>();
  if (a.empty()) return make_err(std::string("message content: empty array has no tag"));
  auto kind = content_kind(a[0]);
  if (!kind) return make_err(std::move(kind.error()));
  // Element counts for the first three kinds, tag included: [tag, text], [tag, name, args] and
  // [tag, description]. Structured content takes any length, so it has no entry here.
  constexpr std::size_t kLengths[] = {2, 3, 2};
  if (*kind < 3 && a.size() != kLengths[*kind]) {
    return make_err("message content: `" + std::string(kContentTags[*kind]) + "` expects an array of " +
                    std::to_string(kLengths[*kind]) + " elements, got " + std::to_string(a.size()));
  }
  switch (*kind) {
    case 0: {
      auto s = content_text(a[1], "text");
      if (!s) return make_err(std::move(s.error()));
      return MessageContent{MessageContent::Text{std::move(*s)}};
    }
    case 1: {
      auto s = content_text(a[1], "name");
      if (!s) return make_err(std::move(s.error()));
      return MessageContent{MessageContent::ToolCall{std::move(*s), a[2]}};
    }
    case 2: {
      auto s = content_text(a[1], "description");
      if (!s) return make_err(std::move(s.error()));
      return MessageContent{MessageContent::Task{std::move(*s)}};
    }
    default:
      // Everything after the tag becomes an array, so ["structured", 1, 2] holds [1, 2], and the
      // tag alone holds an empty array.
      return MessageContent{MessageContent::Structured{Json(Json::array_t(a.begin() + 1, a.end()))}};
  }
}

}  // namespace

Result<Json> MessageContent::serialize() const {
  // Any exception thrown while the Json is built becomes an error result.
  try {
    return std::visit(
        Overloaded{
            [](const Text& t) -> Result<Json> {
              Json obj = Json::object();
              obj["type"] = "text";
              obj["text"] = t.text;
              return obj;
            },
            [](const ToolCall& c) -> Result<Json> {
              Json obj = Json::object();
              obj["type"] = "tool_call";
              obj["name"] = c.name;
              obj["args"] = c.args;
              return obj;
            },
            [](const Task& t) -> Result<Json> {
              Json obj = Json::object();
              obj["type"] = "task";
              obj["description"] = t.description;
              return obj;
            },
            [](const Structured& s) -> Result<Json> {
              // A null value writes the tag alone, which reads back as structured content holding
              // an empty object, not null.
              if (s.value.is_null()) return Json::object({{"type", "structured"}});
              // Any other non-object, such as the array the array form produces, has no JSON form
              // and is refused with its type name.
              if (!s.value.is_object()) {
                return make_err(std::string("structured content holding ") + s.value.type_name() +
                                " has no JSON form");
              }
              // The tag wins over an own "type" entry, so the value reads back
              // as structured content.
              Json obj = s.value;
              obj["type"] = "structured";
              return obj;
            },
        },
        kind);
  } catch (const std::exception& e) {
    return make_err(std::string("message content could not be written: ") + e.what());
  }
}

// Appends the compact JSON text to `out` and returns true. It returns false without writing for
// structured content holding neither null nor an object, and also returns false when an exception
// is thrown.
bool MessageContent::serialize_text(std::string& out) const {
  try {
    return std::visit(Overloaded{
                          [&](const Text& t) {
                            out += R"({"type":"text","text":)";
                            write_json_string(out, t.text);
                            out += '}';
                            return true;
                          },
                          [&](const ToolCall& c) {
                            out += R"({"type":"tool_call","name":)";
                            write_json_string(out, c.name);
                            out += R"(,"args":)";
                            write_json(out, c.args);
                            out += '}';
                            return true;
                          },
                          [&](const Task& t) {
                            out += R"({"type":"task","description":)";
                            write_json_string(out, t.description);
                            out += '}';
                            return true;
                          },
                          [&](const Structured& s) {
                            if (!s.value.is_null() && !s.value.is_object()) return false;
                            out += R"({"type":"structured")";
                            if (s.value.is_object()) {
                              // Sorted entries, an own "type" entry included.
                              for (const auto& [key, value] : s.value.items()) {
                                out += ',';
                                write_json_string(out, key);
                                out += ':';
                                write_json(out, value);
                              }
                            }
                            out += '}';
                            return true;
                          },
                      },
                      kind);
  } catch (const std::exception&) {
    return false;
  }
}

Result<MessageContent> MessageContent::deserialize(const Json& v) {
  try {
    // The JSON type picks the reader, so each reader can rely on its form; null, strings and
    // numbers are refused with their type name.
    if (v.is_object()) return read_object(v);
    if (v.is_array()) return read_array(v);
    return make_err(std::string("message content: expected an object or an array, got ") + v.type_name());
  } catch (const std::exception& e) {
    return make_err(std::string("message content could not be read: ") + e.what());
  }
}

// Writes the debug form; for example, a tool call named f with empty object args gives ToolCall {
// name: "f", args: Object {} }, with strings quoted and escaped by the debug rule.
void MessageContent::fmt(std::string& out) const {
  std::visit(Overloaded{
                 [&](const Text& t) {
                   out += "Text(";
                   write_debug_quoted(out, t.text);
                   out += ')';
                 },
                 [&](const ToolCall& c) {
                   out += "ToolCall { name: ";
                   write_debug_quoted(out, c.name);
                   out += ", args: ";
                   write_debug_value(out, c.args);
                   out += " }";
                 },
                 [&](const Task& t) {
                   out += "Task { description: ";
                   write_debug_quoted(out, t.description);
                   out += " }";
                 },
                 [&](const Structured& s) {
                   out += "Structured(";
                   write_debug_value(out, s.value);
                   out += ')';
                 },
             },
             kind);
}

std::string MessageContent::debug_text() const {
  std::string out;
  fmt(out);
  return out;
}

}  // namespace zevra::sdk
