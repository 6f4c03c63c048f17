/*
 * Drives the live feeds of one session step by step, without sockets: a WebSocket connection built
 * from the app state's feed subscription, and the event stream body that the session stream route
 * returns. Each test publishes events on session "s1"'s event sender inside the store's write
 * lock. It then pulls each feed by hand, with try_recv then on_feed or with next, and compares the
 * frames or messages with the event's own JSON text. The tests cover replies before subscription,
 * lag reports when more events arrive than a receiver holds, the end after the session is removed,
 * and the wake callbacks that tell a writer to pull.
 */
#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "session/store.hpp"
#include "routes/stream.hpp"
#include "ws/ws_feed.hpp"

namespace zevra::server {
namespace {

// The fixed timestamp makes every delta(i) built for the same i equal, so an expected frame can be
// made from a fresh call.
sdk::AgentEvent delta(int i) {
  return sdk::AgentEvent::OutputDelta{"agent", "chunk " + std::to_string(i), sdk::Timestamp{1700000000, 0}};
}

/// An event with no JSON form: structured content holding a bare number.
sdk::AgentEvent unwritable() {
  return sdk::AgentEvent::MessageSent{"a", {"b"}, sdk::MessageContent{sdk::MessageContent::Structured{sdk::Json(5)}},
                                      sdk::Timestamp{1700000000, 0}};
}

class FeedTest : public ::testing::Test {
 protected:
  // The state is rebuilt over `store`, replacing the one from the field initializer, so that feeds
  // and routes see session s1 and whatever publish sends.
  void SetUp() override {
    store.with_write([](SessionMap& m) { m.emplace("s1", SessionState("s1", "task", "claude_code", "solo")); });
    state = AppState::make(store);
  }
  WsConnection connection() { return WsConnection(feed_subscribe(state), intervention_offer(state)); }
  void publish(const sdk::AgentEvent& e) {
    store.with_write([&](SessionMap& m) { m.at("s1").event_tx.send(e); });
  }
  void remove_session() {
    store.with_write([](SessionMap& m) { m.erase("s1"); });
  }

  SessionStore store = new_store();
  AppState state = AppState::make(new_store());
};

// The answer before subscription to any JSON text that is not a valid subscribe; text that is not
// JSON gets no frame at all.
const char* const kHint = R"({"event":"error","message":"send action:subscribe with session_id"})";

TEST_F(FeedTest, WsRepliesBeforeSubscription) {
  struct Case {
    const char* text;
    std::vector<std::string> frames;
  };
  // The action is matched case-sensitively and session_id must be a string; unknown extra fields
  // are accepted, as the subscribe after the loop shows.
  const Case cases[] = {
      {"not json", {}},
      {"[1,2]", {kHint}},
      {"{}", {kHint}},
      {R"({"action":"subscribe"})", {kHint}},
      {R"({"action":"subscribe","session_id":5})", {kHint}},
      {R"({"action":"Subscribe","session_id":"s1"})", {kHint}},
      {R"({"action":"pause"})", {kHint}},
  };
  WsConnection conn = connection();
  for (const auto& c : cases) {
    auto step = conn.on_text(c.text);
    EXPECT_EQ(step.frames, c.frames) << c.text;
    EXPECT_FALSE(step.end) << c.text;
    EXPECT_FALSE(conn.live());
  }
  // Before subscription a non-text frame does not end the connection; once the connection is live
  // it does.
  EXPECT_FALSE(conn.on_other_frame().end);
  auto step = conn.on_text(R"({"action":"subscribe","session_id":"s1","extra":1})");
  EXPECT_EQ(step.frames, std::vector<std::string>{R"({"event":"subscribed","session_id":"s1"})"});
  EXPECT_FALSE(step.end);
  EXPECT_TRUE(conn.live());
}

TEST_F(FeedTest, WsSubscribeToUnknownSessionEndsAfterAnswer) {
  WsConnection conn = connection();
  auto step = conn.on_text(R"({"action":"subscribe","session_id":"nope"})");
  // The subscription is confirmed even for an unknown session, and in the same step the connection
  // asks to end.
  EXPECT_EQ(step.frames, std::vector<std::string>{R"({"event":"subscribed","session_id":"nope"})"});
  EXPECT_TRUE(step.end);
  EXPECT_FALSE(conn.live());
}

TEST_F(FeedTest, WsLiveForwardsEventsAndIgnoresOtherActions) {
  WsConnection conn = connection();
  publish(delta(0));  // before the subscription: never seen
  conn.on_text(R"({"action":"subscribe","session_id":"s1"})");
  publish(delta(1));
  // Once live, other actions, a second subscribe and non-JSON text are all dropped: no frames, no
  // end, and the session id and status stay as they were.
  for (const char* text : {R"({"action":"pause","session_id":"other"})", R"({"action":"resume"})",
                           R"({"action":"subscribe","session_id":"s2"})", R"({"action":"dance"})", "junk"}) {
    auto step = conn.on_text(text);
    EXPECT_TRUE(step.frames.empty()) << text;
    EXPECT_FALSE(step.end) << text;
  }
  EXPECT_EQ(conn.session_id(), "s1");
  store.with_read([](const SessionMap& m) { EXPECT_EQ(m.at("s1").status, SessionStatus::Pending); });

  auto item = conn.receiver().try_recv();
  auto step = conn.on_feed(item);
  ASSERT_EQ(step.frames.size(), 1u);
  EXPECT_EQ(step.frames[0], delta(1).to_json_text().value());
  // end_if_unsent is true for an event frame; for a lag report it is false.
  EXPECT_TRUE(step.end_if_unsent);
  EXPECT_EQ(conn.receiver().try_recv().kind, BroadcastRecv::Kind::Empty);

  EXPECT_TRUE(conn.on_other_frame().end);
  EXPECT_TRUE(conn.on_text(R"({"action":"unsubscribe"})").end);
}

TEST_F(FeedTest, WsLagThenOldestHeldEvents) {
  WsConnection conn = connection();
  conn.on_text(R"({"action":"subscribe","session_id":"s1"})");
  // 300 events against a receiver that then reports 44 skipped: it holds the newest 256, so the
  // frame after the lag report is delta(44).
  for (int i = 0; i < 300; ++i) publish(delta(i));
  auto lag = conn.on_feed(conn.receiver().try_recv());
  EXPECT_EQ(lag.frames, std::vector<std::string>{R"({"event":"lagged","skipped":44})"});
  EXPECT_FALSE(lag.end_if_unsent);
  auto next = conn.on_feed(conn.receiver().try_recv());
  EXPECT_EQ(next.frames, std::vector<std::string>{delta(44).to_json_text().value()});
}

TEST_F(FeedTest, WsEndsAfterQueuedEventsWhenSessionRemoved) {
  WsConnection conn = connection();
  conn.on_text(R"({"action":"subscribe","session_id":"s1"})");
  publish(delta(1));
  // The unwritable event comes out as an empty frame without ending; only the receive after it
  // ends the connection.
  publish(unwritable());
  remove_session();
  EXPECT_EQ(conn.on_feed(conn.receiver().try_recv()).frames[0], delta(1).to_json_text().value());
  auto empty = conn.on_feed(conn.receiver().try_recv());
  EXPECT_EQ(empty.frames, std::vector<std::string>{""});
  EXPECT_FALSE(empty.end);
  EXPECT_TRUE(conn.on_feed(conn.receiver().try_recv()).end);
  // Pause after the session is gone does nothing.
  EXPECT_FALSE(conn.on_text(R"({"action":"pause"})").end);
}

TEST_F(FeedTest, SseStepsAndMessages) {
  EXPECT_EQ(SseStream::message_for(delta(3)), "data: " + delta(3).to_json_text().value() + "\n\n");
  EXPECT_EQ(SseStream::message_for(unwritable()), "\n");

  HttpResponse r = stream::session_stream(state, "s1");
  ASSERT_TRUE(r.event_stream);
  EventStream& body = *r.event_stream;
  EXPECT_EQ(body.keep_alive_text(), ":\n\n");
  EXPECT_EQ(body.keep_alive_interval(), std::chrono::seconds(15));
  EXPECT_EQ(body.next().kind, EventStream::Item::Kind::Pending);
  // A lag is told in a message of its own, in the WebSocket feed's words;
  // the body goes on with the oldest event still held.
  EXPECT_EQ(SseStream::lag_message(44), "event: lagged\ndata: {\"event\":\"lagged\",\"skipped\":44}\n\n");
  // 261 events with 256 held lose the 5 oldest, so the body gives one lag message, delta(5) to
  // delta(259) (255 messages) and "\n" for the unwritable event: 257 items, then End.
  for (int i = 0; i < 260; ++i) publish(delta(i));
  publish(unwritable());
  remove_session();
  std::vector<std::string> got;
  for (;;) {
    auto item = body.next();
    if (item.kind == EventStream::Item::Kind::End) break;
    ASSERT_EQ(item.kind, EventStream::Item::Kind::Text);
    got.push_back(item.text);
  }
  ASSERT_EQ(got.size(), 257u);
  EXPECT_EQ(got[0], SseStream::lag_message(5));
  EXPECT_EQ(got[1], SseStream::message_for(delta(5)));
  EXPECT_EQ(got[255], SseStream::message_for(delta(259)));
  EXPECT_EQ(got.back(), "\n");
  EXPECT_EQ(body.next().kind, EventStream::Item::Kind::End);
}

TEST_F(FeedTest, SseStreamOfUnknownSessionEndsAtOnce) {
  HttpResponse r = stream::session_stream(state, "nope");
  // An unknown session still gets 200 with an event stream, which ends at the first pull.
  EXPECT_EQ(r.status, 200u);
  ASSERT_TRUE(r.event_stream);
  EXPECT_EQ(r.event_stream->next().kind, EventStream::Item::Kind::End);
}

TEST_F(FeedTest, FeedsWakeTheirWriterWhenSomethingArrives) {
  HttpResponse r = stream::session_stream(state, "s1");
  WsConnection ws = connection();
  ws.on_text(R"({"action":"subscribe","session_id":"s1"})");
  int sse_woken = 0, ws_woken = 0;
  r.event_stream->notify([&] { ++sse_woken; });
  ws.notify_feed([&] { ++ws_woken; });
  // Neither callback has run yet and nothing is pending; each then runs once for the single
  // published event.
  EXPECT_EQ(sse_woken + ws_woken, 0);
  EXPECT_FALSE(ws.next_feed_item().has_value());
  publish(delta(1));
  EXPECT_EQ(sse_woken, 1);
  EXPECT_EQ(ws_woken, 1);
  EXPECT_EQ(r.event_stream->next().text, SseStream::message_for(delta(1)));
  auto step = ws.next_feed_item();
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->frames, std::vector<std::string>{delta(1).to_json_text().value()});
}

TEST_F(FeedTest, TwoListenersEachGetEveryEvent) {
  HttpResponse a = stream::session_stream(state, "s1");
  WsConnection b = connection();
  b.on_text(R"({"action":"subscribe","session_id":"s1"})");
  for (int i = 0; i < 3; ++i) publish(delta(i));
  // Each listener has its own receiver, so reading from one leaves the other's copy of every event
  // in place.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.event_stream->next().text, SseStream::message_for(delta(i)));
    EXPECT_EQ(b.on_feed(b.receiver().try_recv()).frames[0], delta(i).to_json_text().value());
  }
}

}  // namespace
}  // namespace zevra::server
