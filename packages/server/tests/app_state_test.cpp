/*
 * Checks the default harness configuration, the helpers that add and remove plugin names, and the
 * way AppState shares state between copies. HarnessConfigState::defaults() lists each built-in
 * observer, detector and strategy in catalogue order. enable_plugin and disable_plugin edit a name
 * list in place. Copies of an AppState share one session store and one live configuration, while a
 * fresh AppState::make starts again from the defaults.
 */
#include "state/app_state.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/harness_config_state.hpp"

namespace zevra::server {
namespace {

using Names = std::vector<std::string>;

// The lists must match exactly, including order, since later code walks them in list order.
TEST(HarnessConfigState, DefaultsEnableEveryBuiltInPluginInCatalogueOrder) {
  const HarnessConfigState c = HarnessConfigState::defaults();
  EXPECT_EQ(c.preset, "claude-code");
  EXPECT_EQ(c.observers, (Names{"token", "latency", "cost", "accuracy", "security", "reliability", "context_quality",
                                "orch", "comm", "compliance", "memory", "diversity"}));
  EXPECT_EQ(c.detectors,
            (Names{"loop", "stale_context", "cost_anomaly", "deadlock", "hallucination", "prompt_injection",
                   "secret_leak", "variety_collapse", "conversation_stall", "goal_drift", "model_mismatch",
                   "accuracy_risk", "runaway_cost", "resource_exhaustion", "output_degradation", "compliance_gap"}));
  EXPECT_EQ(c.strategies, (Names{"nudge", "compact", "pause", "escalate", "fork", "reroute", "rollback", "diversify",
                                 "isolate", "circuit_break", "replace", "interject", "degrade", "quarantine"}));
  EXPECT_FALSE(c.dry_run);
}

TEST(HarnessConfigState, EnableAppendsOnceDisableRemovesEveryOccurrence) {
  struct Case {
    const char* what;
    Names start;
    bool enable;
    const char* name;
    Names expect;
  };
  // Enabling appends a name only if it is absent, with no check against the catalogue. Disabling
  // removes every copy of the name. Names match exactly, so a different case is left alone.
  const Case cases[] = {
      {"enable new goes last", {"a", "b"}, true, "c", {"a", "b", "c"}},
      {"enable present is unchanged", {"a", "b"}, true, "a", {"a", "b"}},
      {"enable into empty", {}, true, "x", {"x"}},
      {"enable unknown name is allowed", {"loop"}, true, "no_such_plugin", {"loop", "no_such_plugin"}},
      {"disable removes", {"a", "b", "c"}, false, "b", {"a", "c"}},
      {"disable removes duplicates", {"a", "b", "a", "a"}, false, "a", {"b"}},
      {"disable absent is unchanged", {"a"}, false, "z", {"a"}},
      {"names compare exactly", {"Loop"}, false, "loop", {"Loop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Names list = c.start;
    if (c.enable) {
      enable_plugin(list, c.name);
    } else {
      disable_plugin(list, c.name);
    }
    EXPECT_EQ(list, c.expect);
  }
}

TEST(AppState, CopiesShareTheStoreAndTheLiveConfiguration) {
  SessionStore store = new_store();
  AppState app = AppState::make(store);
  AppState handler_copy = app;
  // same_as checks that both refer to one store, not that they hold equal contents.
  EXPECT_TRUE(handler_copy.session_store.same_as(store));
  EXPECT_EQ(*app.harness_config.read(), HarnessConfigState::defaults());

  // A write made through the copy changes the configuration that the original reads.
  handler_copy.harness_config.with_write([](HarnessConfigState& c) {
    disable_plugin(c.detectors, "loop");
    c.dry_run = true;
  });
  const auto seen = app.harness_config.read();
  EXPECT_TRUE(seen->dry_run);
  // Removing "loop" keeps the order of the remaining names, so the next detector, "stale_context",
  // moves to the front.
  EXPECT_EQ(seen->detectors.front(), "stale_context");

  // A new run starts from the defaults again.
  AppState next_run = AppState::make(new_store());
  EXPECT_EQ(*next_run.harness_config.read(), HarnessConfigState::defaults());
}

}  // namespace
}  // namespace zevra::server
