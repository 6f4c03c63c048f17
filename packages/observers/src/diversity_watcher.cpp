/*
 * Counts distinct final outputs by the first 100 code points of their content. Every event gets an
 * answer with the number of distinct prefixes seen.
 */
#include "zevra/observers/diversity_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

namespace {
constexpr std::size_t kPrefixChars = 100;

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string_view DiversityWatcher::prefix_chars(std::string_view text, std::size_t max_chars) {
  // Count code points by their lead bytes; the cut lands before the lead
  // byte of code point number max_chars + 1.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Example: with max_chars 2, "héllo" has lead bytes at 0 ('h'), 1 ('é', two bytes) and 3
    // ('l'); at byte 3 chars is 2, so the result is "hé", three bytes. With max_chars 0, any
    // non-empty text gives an empty prefix.
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

std::optional<Json> DiversityWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    std::uint64_t unique = 0;
    {
      std::lock_guard lock(mu_);
      if (const auto* out = event.get_if<AgentEvent::OutputComplete>()) {
        // Outputs that share their first 100 code points count once; emplace of an existing prefix
        // changes nothing.
        prefixes_.emplace(prefix_chars(out->content, kPrefixChars));
      }
      unique = prefixes_.size();
    }
    Json o = detail::observation("diversity");
    o["unique_approaches"] = unique;
    return o;
  });
}

}  // namespace zevra::observers
