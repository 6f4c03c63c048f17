/*
 * Implements case-insensitive keyword matching by lower-casing each keyword once at construction
 * and each scanned text once per call, then running substring searches. It also turns matched
 * keywords into a JSON array.
 */
#include "watcher_support.hpp"

#include "zevra/sdk/text.hpp"

namespace zevra::observers::detail {

// keywords_ holds string_views, so the keyword strings must outlive the list; the watchers pass
// string literals.
KeywordList::KeywordList(std::vector<std::string_view> keywords) : keywords_(std::move(keywords)) {
  lowered_.reserve(keywords_.size());
  for (auto k : keywords_) lowered_.push_back(sdk::to_lower(k));
}

std::vector<std::string_view> KeywordList::matches(std::string_view text) const {
  std::vector<std::string_view> found;
  const std::string lowered = sdk::to_lower(text);
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    // lowered_ and keywords_ share indices, so a match reports the keyword as originally spelled.
    if (lowered.find(lowered_[i]) != std::string::npos) found.push_back(keywords_[i]);
  }
  return found;
}

std::uint64_t KeywordList::count_matches(std::string_view text) const {
  std::uint64_t n = 0;
  const std::string lowered = sdk::to_lower(text);
  for (const auto& k : lowered_) {
    // Each keyword counts once, however often it occurs in the text.
    if (lowered.find(k) != std::string::npos) ++n;
  }
  return n;
}

sdk::Json to_json_list(const std::vector<std::string_view>& items) {
  sdk::Json arr = sdk::Json::array();
  for (auto s : items) arr.push_back(std::string(s));
  return arr;
}

}  // namespace zevra::observers::detail
