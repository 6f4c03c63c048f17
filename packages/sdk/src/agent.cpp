#include "zevra/sdk/agent.hpp"

#include <fmt/format.h>

#include "zevra/sdk/channel.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::sdk {

boost::asio::awaitable<AgentRunResult> MockAgent::run(std::string_view task, Sender<AgentEvent> events,
                                                      Receiver<Intervention> interventions) {
  // A failed send (no receiver) drops the event; the script goes on. Each
  // event and send operation is a named object rather than a temporary
  // inside the co_await expression.
  auto send = [&events](AgentEvent event) { return events.async_send(std::move(event)); };
  {
    auto op = send(AgentEvent::Started{agent_id_, std::string(task), Timestamp::now()});
    co_await std::move(op);
  }
  for (std::uint32_t i = 0; i < turns_; ++i) {
    if (stop_.stop_requested()) {
      interventions.release();
      events.release();
      co_return make_err(ZevraError(ZevraError::Internal{"run stopped"}));
    }
    {
      auto op = send(AgentEvent::ThinkingStart{agent_id_, Timestamp::now()});
      co_await std::move(op);
    }
    {
      Json args = Json::object();
      args["query"] = fmt::format("turn_{}", i);
      auto op = send(AgentEvent::ToolCallStart{agent_id_, "mock_search", std::move(args), Timestamp::now()});
      co_await std::move(op);
    }
    {
      ToolResult result{fmt::format("result_turn_{}", i), false, 50, 100};
      auto op = send(AgentEvent::ToolCallEnd{agent_id_, "mock_search", std::move(result), Timestamp::now()});
      co_await std::move(op);
    }
    {
      auto op = send(AgentEvent::ThinkingEnd{agent_id_, Timestamp::now()});
      co_await std::move(op);
    }
  }
  {
    auto op = send(AgentEvent::Completed{agent_id_, fmt::format("Mock agent completed task: {}", task), Timestamp::now()});
    co_await std::move(op);
  }

  // Both ends are released before the outcome is reported.
  interventions.release();
  events.release();

  co_return AgentOutcome{fmt::format("Completed {} mock turns for: {}", turns_, task),
                         fmt::format("mock_output: {} turns", turns_), success_};
}

}  // namespace zevra::sdk
