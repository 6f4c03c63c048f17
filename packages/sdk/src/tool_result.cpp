/*
 * Converts a ToolResult to and from a JSON object with the members content, is_error, duration_ms
 * and token_count, and renders it as debug text. serialize and deserialize catch any
 * std::exception and return it as an error Result, so callers see failures only as values.
 * deserialize checks each field in turn and stops at the first bad one, with a message that names
 * it. fmt appends to a string the caller owns, and debug_text wraps fmt around a fresh string.
 */
#include <charconv>
#include <exception>
#include <string>

#include "record_fields.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/text.hpp"

namespace zevra::sdk {

namespace {

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  // A 24-byte buffer holds the 20 digits of the largest uint64, so to_chars cannot run out of room
  // and its error code is ignored.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

Result<Json> ToolResult::serialize() const {
  try {
    Json obj = Json::object();
    obj["content"] = content;
    obj["is_error"] = is_error;
    obj["duration_ms"] = duration_ms;
    obj["token_count"] = token_count;
    return obj;
  } catch (const std::exception& e) {
    return make_err(std::string("tool result could not be written: ") + e.what());
  }
}

Result<ToolResult> ToolResult::deserialize(const Json& v) {
  try {
    // Fetches the four named members in this order and passes record_fields' error on unchanged.
    // The structured binding below relies on that order.
    auto fields = detail::record_fields<4>(v, "tool result", {"content", "is_error", "duration_ms", "token_count"});
    if (!fields) return make_err(std::move(fields.error()));
    const auto [content, is_error, duration, tokens] = *fields;

    ToolResult r;
    auto text = read_string(*content);
    if (!text) return make_err(std::string("tool result: `content` must be a string"));
    r.content = std::string(*text);
    if (!is_error->is_boolean()) return make_err(std::string("tool result: `is_error` must be a boolean"));
    r.is_error = is_error->get<bool>();
    auto d = read_count(*duration);
    // duration_ms and token_count go through read_count, which is expected to refuse anything
    // other than a non-negative integer.
    if (!d) return make_err(std::string("tool result: `duration_ms` must be a non-negative integer"));
    r.duration_ms = *d;
    auto t = read_count(*tokens);
    if (!t) return make_err(std::string("tool result: `token_count` must be a non-negative integer"));
    r.token_count = *t;
    return r;
  } catch (const std::exception& e) {
    return make_err(std::string("tool result could not be read: ") + e.what());
  }
}

void ToolResult::fmt(std::string& out) const {
  // The layout the debug-text tests expect: ToolResult { content: "ok", is_error: false,
  // duration_ms: 50, token_count: 100 }, with content quoted by write_debug_quoted.
  out += "ToolResult { content: ";
  write_debug_quoted(out, content);
  out += is_error ? ", is_error: true" : ", is_error: false";
  out += ", duration_ms: ";
  append_u64(out, duration_ms);
  out += ", token_count: ";
  append_u64(out, token_count);
  out += " }";
}

std::string ToolResult::debug_text() const {
  std::string out;
  fmt(out);
  return out;
}

}  // namespace zevra::sdk
