#pragma once
// A request's head (request line and header fields) as it arrives, kept
// within a bound for the parser, and read past where nothing of it is used:
//
// - Cookie fields are dropped whatever their size. A browser sends every
//   cookie of the host name, whichever port or application set it, and the
//   server reads none; so none counts against the bound, and no other local
//   page can lock the dashboard out by setting many.
// - A target longer than the bound leaves only "/" in the head and sets
//   `target_too_long`: the request is still read whole, so that one that
//   needs no target (a browser's check of a service worker's script) can be
//   answered, and the others get "URI Too Long".
// - What is kept may go past the bound up to a second, larger one, and is
//   then marked `over_limit`: a browser's check of a service worker's script
//   sends its URL again as Referer, beside many other fields, and is still
//   answered; any other such head gets "Request Header Fields Too Large".
//   Past the larger bound the head is not read further.
//
//   RequestHeadReader head(8192, 3 * 8192);
//   std::size_t used = head.take(bytes);   // as they come; stops at the end
//   if (head.state() == RequestHeadReader::State::Whole) parse(head.text());
//
// Nothing is held for what is dropped: memory stays within the larger bound
// and a few bytes whatever the peer sends.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace zevra::server {

class RequestHeadReader {
 public:
  enum class State {
    /// The head has not ended yet.
    Partial,
    /// The head ended with its empty line; `text()` holds it.
    Whole,
    /// What the head keeps (request line and fields other than cookies)
    /// is over the larger bound; the rest of it is not read.
    FieldsTooLarge,
  };

  /// `limit` bounds the head of any request and the target; `hard_limit`
  /// (at least `limit`) what is kept at all.
  RequestHeadReader(std::size_t limit, std::size_t hard_limit)
      : limit_(limit), hard_limit_(std::max(limit, hard_limit)) {}

  /// Takes the next bytes of the connection and returns how many it used:
  /// all of them while the head goes on; once it ends (or is over the
  /// bound), the bytes after it are left for the body or the next request.
  std::size_t take(std::string_view bytes);

  State state() const { return state_; }
  /// The head as the parser should see it: the request line (its target
  /// cut to "/" when too long) and every field but the cookies, each line as
  /// received. Whole only in state Whole.
  const std::string& text() const { return text_; }
  bool target_too_long() const { return target_too_long_; }
  /// What is kept is over `limit` (and within `hard_limit`).
  bool over_limit() const { return text_.size() > limit_; }
  /// Ready for the next request's head.
  void reset();

 private:
  enum class Phase { Method, Target, Version, LineStart, Field, Dropped };

  void keep(char c);

  std::size_t limit_;
  std::size_t hard_limit_;
  State state_ = State::Partial;
  Phase phase_ = Phase::Method;
  std::string text_;
  /// The start of a field line that may still turn out to name a cookie.
  std::string undecided_;
  std::size_t target_start_ = 0;
  bool target_too_long_ = false;
  /// The line in progress has more than its line end.
  bool line_has_content_ = false;
  /// The last field line was dropped: a continuation of it goes too.
  bool last_dropped_ = false;
};

}  // namespace zevra::server
