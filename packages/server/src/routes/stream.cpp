/*
 * Turns one session's live broadcast into a Server-Sent Events body. open_stream subscribes
 * through the feed subscriber and returns a 200 response whose event_stream is an SseStream. The
 * HTTP server then polls next(), which drains the receiver without blocking and turns each result
 * into a message text, a pending mark or the end of the body. notify hands the server's waker to
 * the receiver, so polling resumes once an event arrives or the channel closes.
 */
#include "routes/stream.hpp"

#include <memory>

#include "zevra/sdk/json.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

std::string SseStream::message_for(const sdk::AgentEvent& event) {
  std::string out = "data: ";
  // On failure, the "data: " prefix already in out is dropped and only a bare newline is sent.
  if (!event.serialize_text(out)) return "\n";
  out += "\n\n";
  return out;
}

std::string SseStream::lag_message(std::uint64_t skipped) {
  return "event: lagged\ndata: " + sdk::to_json_text(sdk::Json{{"event", "lagged"}, {"skipped", skipped}}) + "\n\n";
}

EventStream::Item SseStream::next() {
  for (;;) {
    BroadcastRecv r = rx_.try_recv();
    switch (r.kind) {
      case BroadcastRecv::Kind::Event:
        // An Event result with no event inside is skipped, and the loop reads again.
        if (!r.event) continue;
        return {Item::Kind::Text, message_for(*r.event)};
      case BroadcastRecv::Kind::Lagged:
        // The oldest event still held comes next.
        return {Item::Kind::Text, lag_message(r.skipped)};
      case BroadcastRecv::Kind::Empty:
        // Pending tells the server to wait for the waker registered through notify.
        return {Item::Kind::Pending, {}};
      case BroadcastRecv::Kind::Closed:
        return {Item::Kind::End, {}};
    }
  }
}

namespace stream {

HttpResponse open_stream(const FeedSubscribe& subscribe, std::string_view id, std::chrono::milliseconds keep_alive) {
  // A receiver of no channel is closed at once: the stream of an unknown id
  // ends without a message.
  EventBroadcastReceiver rx = subscribe(id).value_or(EventBroadcastReceiver{});
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("content-type", "text/event-stream");
  r.headers.emplace_back("cache-control", "no-cache");
  r.event_stream = std::make_shared<SseStream>(std::move(rx), keep_alive);
  return r;
}

HttpResponse session_stream(const AppState& state, const std::string& id) {
  return open_stream(feed_subscribe(state), id);
}

}  // namespace stream

std::vector<GroupRoute> stream_routes() {
  return {{"GET", "/api/v1/sessions/{id}/stream",
           [](const AppState& s, RouteCall& c) { return stream::session_stream(s, c.path_text); }}};
}

}  // namespace zevra::server
