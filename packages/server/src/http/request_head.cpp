/*
 * Reads a request head through a state machine of phases: the parts of the request line, then one
 * field line after another. What is kept goes into text_ through keep, bounded by hard_limit_. A
 * field line waits in undecided_ only while it could still start with "cookie:", so a matching
 * line is dropped without being stored. take stops right after the head's empty line, and reset
 * must run before the next request's bytes are given.
 */
#include "http/request_head.hpp"

#include "http/header_text.hpp"

namespace zevra::server {

namespace {

constexpr std::string_view kCookieField = "cookie:";

}  // namespace

void RequestHeadReader::reset() {
  state_ = State::Partial;
  phase_ = Phase::Method;
  text_.clear();
  undecided_.clear();
  target_start_ = 0;
  target_too_long_ = false;
  line_has_content_ = false;
  last_dropped_ = false;
}

void RequestHeadReader::keep(char c) {
  // At the larger bound the byte is not stored, and FieldsTooLarge ends take's loop at once.
  if (text_.size() >= hard_limit_) {
    state_ = State::FieldsTooLarge;
    return;
  }
  text_.push_back(c);
}

std::size_t RequestHeadReader::take(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && state_ == State::Partial) {
    if (phase_ == Phase::Dropped) {
      // Cookies run to many KiB: skipped at once, up to their line end.
      const auto end = bytes.find('\n', used);
      // No line end yet: every remaining byte belongs to the dropped line, so all of them count as
      // used.
      if (end == std::string_view::npos) return bytes.size();
      used = end + 1;
      phase_ = Phase::LineStart;
      continue;
    }
    const char c = bytes[used++];
    switch (phase_) {
      case Phase::Method:
        keep(c);
        if (c == ' ') {
          phase_ = Phase::Target;
          target_start_ = text_.size();
        } else if (c == '\n') {
          phase_ = Phase::LineStart;
        }
        break;
      case Phase::Target:
        if (c == ' ' || c == '\n') {
          keep(c);
          phase_ = c == ' ' ? Phase::Version : Phase::LineStart;
        } else if (target_too_long_) {
          // read past
        } else if (text_.size() < limit_) {
          text_.push_back(c);
        } else {
          // First target byte past limit_: the target read so far is cut back to just after the
          // method's space and replaced by "/"; later target bytes are skipped.
          text_.resize(target_start_);
          text_.push_back('/');
          target_too_long_ = true;
        }
        break;
      case Phase::Version:
        keep(c);
        if (c == '\n') phase_ = Phase::LineStart;
        break;
      case Phase::LineStart:
        // A continuation line (obsolete folding) belongs to the field
        // before it.
        if (undecided_.empty() && (c == ' ' || c == '\t') && last_dropped_) {
          phase_ = Phase::Dropped;
          break;
        }
        if (undecided_.size() < kCookieField.size() && detail::iequals({&c, 1}, kCookieField.substr(undecided_.size(), 1))) {
          undecided_.push_back(c);
          if (undecided_.size() == kCookieField.size()) {
            undecided_.clear();
            last_dropped_ = true;
            phase_ = Phase::Dropped;
          }
          break;
        }
        // Not a cookie: the line is kept as received.
        last_dropped_ = false;
        // A line whose flushed prefix is nonempty already has content; a bare "\r\n" reaches the
        // Field case with nothing before it, so its '\n' ends the head.
        line_has_content_ = !undecided_.empty();
        for (char u : undecided_) keep(u);
        undecided_.clear();
        phase_ = Phase::Field;
        [[fallthrough]];
      case Phase::Field:
        keep(c);
        if (c == '\n') {
          if (!line_has_content_) {
            // keep may have just set FieldsTooLarge, which must not be turned into Whole.
            if (state_ == State::Partial) state_ = State::Whole;
          } else {
            phase_ = Phase::LineStart;
          }
        } else if (c != '\r') {
          line_has_content_ = true;
        }
        break;
      case Phase::Dropped:  // skipped above
        break;
    }
  }
  return used;
}

}  // namespace zevra::server
