#include "routes/stream.hpp"

#include "routes/route_table.hpp"

namespace zevra::server {

std::string SseStream::message_for(const sdk::AgentEvent& event) {
  std::string out = "data: ";
  if (!event.serialize_text(out)) return "\n";
  out += "\n\n";
  return out;
}

SseStream::Step SseStream::step_for(const BroadcastRecv& item) {
  switch (item.kind) {
    case BroadcastRecv::Kind::Event:
      if (item.event) return {Step::Kind::Send, message_for(*item.event)};
      return {Step::Kind::Skip, {}};
    case BroadcastRecv::Kind::Lagged:
    case BroadcastRecv::Kind::Empty:
      return {Step::Kind::Skip, {}};
    case BroadcastRecv::Kind::Closed:
      break;
  }
  return {Step::Kind::End, {}};
}

namespace stream {

HttpResponse session_stream(const AppState& state, const std::string& id) {
  EventBroadcastReceiver rx;  // a receiver of no channel: closed at once
  {
    auto sessions = state.session_store.read();
    if (auto it = sessions->find(id); it != sessions->end()) rx = it->second.event_tx.subscribe();
  }
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("content-type", "text/event-stream");
  r.headers.emplace_back("cache-control", "no-cache");
  r.event_stream = std::make_shared<SseStream>(std::move(rx));
  return r;
}

}  // namespace stream

std::vector<GroupRoute> stream_routes() {
  return {{"GET", "/api/v1/sessions/{id}/stream",
           [](const AppState& s, RouteCall& c) { return stream::session_stream(s, c.path_text); }}};
}

}  // namespace zevra::server
