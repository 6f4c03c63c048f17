#include "hooks/settings_json.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zevra::server::hooks {

namespace {

using sdk::Json;

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the value from the parser's events. The parser hands over a number's
// value but not its text, so the text is taken from the input itself: the
// events come in the input's order, so the n-th number event belongs to the
// n-th number outside a string.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t) { return put_number(); }
  bool number_unsigned(Json::number_unsigned_t) { return put_number(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return put_number(); }
  bool string(Json::string_t& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t&) { return false; }  // not from JSON text
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    if (open_.back()->contains(k)) {
      problem_ = "an object in it holds the key ";
      sdk::write_json_string(problem_, k);
      problem_ += " twice";
      return false;
    }
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  Json& root() { return root_; }
  const std::string& problem() const { return problem_; }

 private:
  bool put(Json v) {
    place(std::move(v));
    return true;
  }

  Json* place(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &parent.get_ref<Json::object_t&>().emplace(std::move(key_), std::move(v)).first->second;
  }

  bool open(Json container) {
    if (open_.size() >= sdk::kMaxJsonDepth) {
      problem_ = fmt::format("it nests deeper than {} levels", sdk::kMaxJsonDepth);
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool put_number() {
    const std::string_view number = next_number_text();
    if (number.empty()) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(number.data());
    return put(Json::binary(Json::binary_t::container_type(bytes, bytes + number.size())));
  }

  // The next number of the input after the last one taken.
  std::string_view next_number_text() {
    const std::size_t end = text_.size();
    while (pos_ < end) {
      const char c = text_[pos_];
      if (c == '"') {
        for (++pos_; pos_ < end && text_[pos_] != '"'; ++pos_)
          if (text_[pos_] == '\\') ++pos_;
        ++pos_;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const std::size_t start = pos_;
        while (pos_ < end && number_char(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
      } else {
        ++pos_;
      }
    }
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Json root_;
  std::vector<Json*> open_;  // the containers not yet closed, innermost last
  std::string key_;
  std::string problem_;
};

}  // namespace

SettingsJson read_settings_json(std::string_view text) {
  SettingsJson result;
  try {
    Reader reader(text);
    if (Json::sax_parse(text.data(), text.data() + text.size(), &reader)) {
      result.value = std::move(reader.root());
    } else {
      result.problem = reader.problem().empty() ? "it is not valid JSON" : reader.problem();
    }
  } catch (const std::exception&) {
    result.problem = "it is not valid JSON";
  }
  return result;
}

}  // namespace zevra::server::hooks
