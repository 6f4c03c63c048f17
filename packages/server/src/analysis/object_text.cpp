/*
 * Writes one JSON member per call into the caller's text. Each method first calls member(), which
 * adds the separating comma when it is needed, then the quoted key and colon, and then the method
 * appends its value's text straight after. Each method returns the builder, so calls chain, and
 * close() must come last to end the object.
 */
#include "analysis/object_text.hpp"

#include <charconv>

namespace zevra::server::sessions {

ObjectText& ObjectText::text(std::string_view key, std::string_view value) {
  sdk::write_json_string(member(key), value);
  return *this;
}

ObjectText& ObjectText::count(std::string_view key, std::uint64_t value) {
  // 24 bytes hold the longest 64-bit decimal: 20 digits unsigned, or 19 digits plus the minus
  // sign. So to_chars cannot run out of room, and its error code is not checked.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  member(key).append(buf, end);
  return *this;
}

ObjectText& ObjectText::integer(std::string_view key, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  member(key).append(buf, end);
  return *this;
}

ObjectText& ObjectText::number(std::string_view key, double value) {
  sdk::write_json_number(member(key), value);
  return *this;
}

ObjectText& ObjectText::boolean(std::string_view key, bool value) {
  member(key).append(value ? "true" : "false");
  return *this;
}

ObjectText& ObjectText::null(std::string_view key) {
  member(key).append("null");
  return *this;
}

ObjectText& ObjectText::time(std::string_view key, const sdk::Timestamp& t) {
  std::string& out = member(key);
  out.push_back('"');
  sdk::write_rfc3339(out, t, sdk::UtcSuffix::PlusZero);
  out.push_back('"');
  return *this;
}

ObjectText& ObjectText::value(std::string_view key, const sdk::Json& v) {
  sdk::write_json(member(key), v);
  return *this;
}

// A text that does not parse becomes a null value rather than an error.
sdk::Json json_of_text(const std::string& text) { return sdk::parse_json(text).value_or(sdk::Json()); }

}  // namespace zevra::server::sessions
