#include <charconv>
#include <exception>
#include <string>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/text.hpp"

namespace zevra::sdk {

namespace {

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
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
    const Json* content = nullptr;
    const Json* is_error = nullptr;
    const Json* duration = nullptr;
    const Json* tokens = nullptr;
    if (v.is_object()) {
      content = find_member(v, "content");
      is_error = find_member(v, "is_error");
      duration = find_member(v, "duration_ms");
      tokens = find_member(v, "token_count");
      if (!content) return make_err(std::string("tool result: missing field `content`"));
      if (!is_error) return make_err(std::string("tool result: missing field `is_error`"));
      if (!duration) return make_err(std::string("tool result: missing field `duration_ms`"));
      if (!tokens) return make_err(std::string("tool result: missing field `token_count`"));
    } else if (v.is_array()) {
      if (v.size() != 4) {
        return make_err("tool result: expected an array of 4 elements, got " + std::to_string(v.size()));
      }
      const auto& a = v.get_ref<const Json::array_t&>();
      content = &a[0];
      is_error = &a[1];
      duration = &a[2];
      tokens = &a[3];
    } else {
      return make_err(std::string("tool result: expected an object or an array, got ") + v.type_name());
    }

    ToolResult r;
    auto text = read_string(*content);
    if (!text) return make_err(std::string("tool result: `content` must be a string"));
    r.content = std::string(*text);
    if (!is_error->is_boolean()) return make_err(std::string("tool result: `is_error` must be a boolean"));
    r.is_error = is_error->get<bool>();
    auto d = read_count(*duration);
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
