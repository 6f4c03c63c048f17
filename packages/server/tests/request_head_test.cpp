/*
 * Feeds request heads to a RequestHeadReader and checks the state it reaches, the text it keeps,
 * its over_limit and target_too_long marks, and how many bytes its take calls accepted. The text
 * drops every Cookie field and cuts an over-long target to "/". The table test feeds each input in
 * many piece sizes, so every field name and line end lands across read boundaries somewhere. The
 * last test shows that take stops at the end of a head, accepts nothing more until reset, and then
 * reads the next head afresh.
 */
#include "http/request_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevra::server {
namespace {

using State = RequestHeadReader::State;

// What one reader ended with, plus the count of input bytes its take calls accepted.
struct Outcome {
  State state;
  std::string text;
  bool target_too_long;
  bool over_limit;
  std::size_t used;
};

/// Feeds `input` in pieces of at most `piece` bytes, as reads would bring it.
Outcome read_in_pieces(std::size_t limit, std::size_t hard_limit, const std::string& input, std::size_t piece) {
  RequestHeadReader head(limit, hard_limit);
  std::size_t used = 0;
  // Stops once the reader leaves Partial, whether the head ended or grew too large.
  while (used < input.size() && head.state() == State::Partial) {
    const std::size_t n = std::min(piece, input.size() - used);
    const std::size_t took = head.take(std::string_view(input).substr(used, n));
    used += took;
    // A take that accepts fewer bytes than offered means the head ended inside this piece; the
    // rest is never counted in used.
    if (took < n) break;
  }
  return {head.state(), head.text(), head.target_too_long(), head.over_limit(), used};
}

// At 3000 bytes, far past every limit in these tests, so any case that kept it would end in
// FieldsTooLarge.
const std::string kCookie = "Cookie: " + std::string(3000, 'c') + "\r\n";

TEST(RequestHeadReaderTest, KeepsWhatTheParserNeedsWhateverTheReadsLookLike) {
  struct Case {
    const char* what;
    std::size_t limit;
    std::string input;
    State state;
    std::string text;  // of a whole head
    bool target_too_long = false;
    bool over_limit = false;
    // A zero here is replaced by the limit when the case runs.
    std::size_t hard_limit = 0;  // 0: the limit
  };
  const std::string plain = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string long_target(10000, 'A');
  // A request line and fields past a limit of 64, as a worker's script check
  // sends them: the target, and the URL again as Referer.
  const std::string referer = "GET /sw.js?" + std::string(40, 'a') + " HTTP/1.1\r\nHost: x\r\nReferer: http://x/sw.js?" +
                              std::string(40, 'a') + "\r\n\r\n";
  // A 200-byte field: the whole head is used once as exactly the larger bound and once as one byte
  // over it.
  const std::string big = "GET / HTTP/1.1\r\nX: " + std::string(200, 'b') + "\r\n\r\n";
  const std::vector<Case> cases = {
      {"plain head, kept as received", 64, plain, State::Whole, plain},
      {"cookies of every spelling are dropped, whatever their size", 64,
       "GET /a HTTP/1.1\r\n" + kCookie + "Host: x\r\ncOOKIE:" + std::string(5000, 'd') + "\r\ncookie:\r\n\r\n",
       State::Whole, plain},
      {"a folded continuation of a cookie goes with it", 64,
       "GET /a HTTP/1.1\r\n" + kCookie + " more=" + std::string(3000, 'e') + "\r\n\tand\r\nHost: x\r\n\r\n",
       State::Whole, plain},
      {"names that only begin like Cookie are kept", 128,
       "GET /a HTTP/1.1\r\nCookie2: a\r\nCook: b\r\nCookies: c\r\nX-Cookie: d\r\nHost: x\r\n\r\n", State::Whole,
       "GET /a HTTP/1.1\r\nCookie2: a\r\nCook: b\r\nCookies: c\r\nX-Cookie: d\r\nHost: x\r\n\r\n"},
      {"a continuation of a kept field is kept", 64, "GET /a HTTP/1.1\r\nX: a\r\n b\r\nHost: x\r\n\r\n", State::Whole,
       "GET /a HTTP/1.1\r\nX: a\r\n b\r\nHost: x\r\n\r\n"},
      {"a target over the limit is cut to /", 64,
       "GET /sw.js?pad=" + long_target + " HTTP/1.1\r\nHost: x\r\n\r\n", State::Whole,
       "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"fields other than cookies over the limit", 64,
       "GET / HTTP/1.1\r\nX-Big: " + std::string(100, 'b') + "\r\n\r\n", State::FieldsTooLarge, ""},
      {"exactly at the limit", plain.size(), plain, State::Whole, plain},
      {"one past the limit", plain.size() - 1, plain, State::FieldsTooLarge, ""},
      {"a head that has not ended", 64, "GET / HTTP/1.1\r\nHost: x\r\nCooki", State::Partial, ""},
      {"over the limit, within the larger bound: kept and marked", 64, referer, State::Whole, referer, false, true,
       192},
      {"at the limit, not marked", plain.size(), plain, State::Whole, plain, false, false, 192},
      {"cookies count against neither bound", 64,
       "GET / HTTP/1.1\r\n" + kCookie + "X: " + std::string(100, 'b') + "\r\n" + kCookie + "\r\n", State::Whole,
       "GET / HTTP/1.1\r\nX: " + std::string(100, 'b') + "\r\n\r\n", false, true, 192},
      {"a target over the limit is cut, the fields may still go past it", 64,
       "GET /sw.js?pad=" + long_target + " HTTP/1.1\r\nReferer: " + std::string(100, 'r') + "\r\n\r\n",
       State::Whole, "GET / HTTP/1.1\r\nReferer: " + std::string(100, 'r') + "\r\n\r\n", true, true, 192},
      {"exactly at the larger bound", 64, big, State::Whole, big, false, true, big.size()},
      {"one past the larger bound", 64, big, State::FieldsTooLarge, "", false, false, big.size() - 1},
      {"lines ended by a bare LF end the head too (the parser refuses them)", 64, "GET / HTTP/1.1\nHost: x\n\n",
       State::Whole, "GET / HTTP/1.1\nHost: x\n\n"},
  };
  for (const auto& tc : cases) {
    // The whole input at once, tiny pieces that split "Cookie" and "\r\n" across takes, and a
    // piece larger than most inputs.
    const std::size_t sizes[] = {tc.input.size(), 1, 2, 3, 5, 7, 8, 4096};
    for (std::size_t piece : sizes) {
      const std::size_t hard_limit = tc.hard_limit ? tc.hard_limit : tc.limit;
      const Outcome out = read_in_pieces(tc.limit, hard_limit, tc.input, piece);
      EXPECT_EQ(out.state, tc.state) << tc.what << " in pieces of " << piece;
      if (tc.state == State::Whole) {
        EXPECT_EQ(out.text, tc.text) << tc.what << " in pieces of " << piece;
        EXPECT_EQ(out.target_too_long, tc.target_too_long) << tc.what;
        EXPECT_EQ(out.over_limit, tc.over_limit) << tc.what;
        // Each Whole case's input is exactly one head, so all of it must be accepted.
        EXPECT_EQ(out.used, tc.input.size()) << tc.what;
      }
      if (tc.state == State::FieldsTooLarge) {
        // Even when the input is much larger, what the reader holds never grows past the larger
        // bound.
        EXPECT_LE(out.text.size(), hard_limit) << tc.what;
      }
    }
  }
}

// A target that fits is kept; one byte more and it is cut.
TEST(RequestHeadReaderTest, TargetIsCutOnlyPastTheLimit) {
  // "GET " plus "/" plus 26 bytes is 31, so the target ends exactly at the limit.
  const std::string fits = "GET /" + std::string(26, 'a');  // 31 bytes: the limit
  const Outcome kept = read_in_pieces(31, 31, fits + " HTTP/1.1\r\n\r\n", 1);
  EXPECT_FALSE(kept.target_too_long);
  // Adding " HTTP/1.1\r\n\r\n" makes 44 bytes, past a larger bound of 31.
  EXPECT_EQ(kept.state, State::FieldsTooLarge);  // the version does not fit after it
  // With room past the limit, the head is whole and marked over it.
  const Outcome marked = read_in_pieces(31, 64, fits + " HTTP/1.1\r\n\r\n", 1);
  EXPECT_FALSE(marked.target_too_long);
  EXPECT_EQ(marked.state, State::Whole);
  EXPECT_TRUE(marked.over_limit);
  // One more byte gives a 32-byte line prefix, so the target is cut and the text becomes "GET /
  // HTTP/1.1\r\n\r\n".
  const Outcome cut = read_in_pieces(31, 64, fits + "a HTTP/1.1\r\n\r\n", 1);
  EXPECT_TRUE(cut.target_too_long);
  EXPECT_EQ(cut.state, State::Whole);
  EXPECT_EQ(cut.text, "GET / HTTP/1.1\r\n\r\n");
  // The cut text is 18 bytes, within the limit of 31, so it is not marked.
  EXPECT_FALSE(cut.over_limit);
}

// What follows the head (a body, a pipelined request) is left unread, and
// the reader reads the next head afresh once reset.
TEST(RequestHeadReaderTest, StopsAtTheEndOfTheHeadAndStartsAfreshWhenReset) {
  RequestHeadReader head(64, 192);
  const std::string referer = "Referer: http://x/" + std::string(40, 'r') + "\r\n";
  // Without its cookie this head keeps 108 bytes (18+9+19+60+2), past 64 but within 192.
  const std::string first = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n" + kCookie + referer + "\r\n";
  const std::string second = "GET /b HTTP/1.1\r\n" + kCookie + "Host: y\r\n\r\n";
  const std::string wire = first + "{}" + second;
  // The two-byte body and the second head stay unread.
  EXPECT_EQ(head.take(wire), first.size());
  EXPECT_EQ(head.state(), State::Whole);
  EXPECT_EQ(head.text(), "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n" + referer + "\r\n");
  EXPECT_TRUE(head.over_limit());
  // A whole head accepts nothing more until reset.
  EXPECT_EQ(head.take("more"), 0u);
  head.reset();
  // Skips the "{}" body; the second head keeps 28 bytes, so reset also cleared the over_limit
  // mark.
  EXPECT_EQ(head.take(std::string_view(wire).substr(first.size() + 2)), second.size());
  EXPECT_EQ(head.text(), "GET /b HTTP/1.1\r\nHost: y\r\n\r\n");
  EXPECT_FALSE(head.over_limit());
}

}  // namespace
}  // namespace zevra::server
