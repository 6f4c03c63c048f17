#pragma once
// Writes a JSON object straight into the reply text, member by member.
//
//   ObjectText o(out);
//   o.count("seq", 3).time("time", ts).text("type", "tool_end");
//   o.close();
//
// The large reports (event log, hook trace, records) are written this way
// rather than built as JSON values first: a session's analysis holds
// thousands of small objects. Give the keys in byte-wise sorted order, the
// order in which the system writes every JSON object; keys are plain ASCII
// names written as they are. Values go through the system's JSON writer.

#include <cstdint>
#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::server::sessions {

class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  ObjectText& text(std::string_view key, std::string_view value);
  ObjectText& count(std::string_view key, std::uint64_t value);
  ObjectText& integer(std::string_view key, std::int64_t value);
  /// A figure; null when it is not finite.
  ObjectText& number(std::string_view key, double value);
  ObjectText& boolean(std::string_view key, bool value);
  ObjectText& null(std::string_view key);
  /// A record time: RFC 3339 with "+00:00".
  ObjectText& time(std::string_view key, const sdk::Timestamp& t);
  ObjectText& value(std::string_view key, const sdk::Json& v);
  /// Writes the key and hands back the text for the caller to write the
  /// member's value into.
  std::string& member(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_.append("\":", 2);
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

/// Appends [v0,v1,...] of a list of JSON values.
template <class Range>
void write_json_array(std::string& out, const Range& items) {
  out.push_back('[');
  bool first = true;
  for (const sdk::Json& v : items) {
    if (!first) out.push_back(',');
    first = false;
    sdk::write_json(out, v);
  }
  out.push_back(']');
}

/// Reads a text this module wrote back as a value, for callers that want a
/// value rather than text. Null only when the text nests deeper than the
/// JSON reader allows (stored values already nested close to that limit).
sdk::Json json_of_text(const std::string& text);

}  // namespace zevra::server::sessions
