// The live harness configuration: which plug-ins ingestion runs for live
// sessions, and whether interventions are collected.

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"
#include "zevra/sdk/version.hpp"

namespace zevra::server {

namespace harness {

namespace {

/// More names than any real configuration holds: an enable that would pass
/// it is refused rather than letting a list grow without bound.
constexpr std::size_t kMaxEnabledNames = 1000;

// Copies the names in list order; an empty list yields an empty JSON array rather than null.
sdk::Json names(const std::vector<std::string>& list) {
  sdk::Json out = sdk::Json::array();
  for (const auto& n : list) out.push_back(n);
  return out;
}

// Built once, on the first call, from the defaults, with thread-safe function-local static
// initialisation. The all_* lists therefore show every known plug-in, never the live selection,
// and do not change afterwards.
const HarnessConfigState& catalogue() {
  static const HarnessConfigState all = HarnessConfigState::defaults();
  return all;
}

}  // namespace

// The counts and lists are read from the same snapshot, so each count always equals the length of
// its list.
HttpResponse get(const AppState& state, RouteCall&) {
  sdk::Json reply;
  {
    auto cfg = state.harness_config.read();
    reply = sdk::Json{{"detector_count", cfg->detectors.size()},
                      {"detectors", names(cfg->detectors)},
                      {"dry_run", cfg->dry_run},
                      {"observer_count", cfg->observers.size()},
                      {"observers", names(cfg->observers)},
                      {"preset", cfg->preset},
                      {"strategies", names(cfg->strategies)},
                      {"strategy_count", cfg->strategies.size()},
                      {"version", sdk::kVersion}};
  }
  // This runs after the block has ended cfg's scope, so the catalogue lists are added without the
  // configuration held.
  reply["all_observers"] = names(catalogue().observers);
  reply["all_detectors"] = names(catalogue().detectors);
  reply["all_strategies"] = names(catalogue().strategies);
  return json_reply(reply);
}

// An absent "type" or "id" becomes "". An "enabled" that is absent or not a boolean counts as
// true, so {"enabled": "false"} enables.
HttpResponse update(const AppState& state, RouteCall& call) {
  const std::string type = text_member(call.body, "type").value_or("");
  const std::string id = text_member(call.body, "id").value_or("");
  bool enabled = true;
  if (const sdk::Json* e = sdk::find_member(call.body, "enabled"); e && e->is_boolean()) enabled = e->get<bool>();

  // cfg stays held until the reply is built, so the echoed lists include this change.
  auto cfg = state.harness_config.write();
  // Any other type, including "", selects no list.
  std::vector<std::string>* list = type == "observer"   ? &cfg->observers
                                   : type == "detector" ? &cfg->detectors
                                   : type == "strategy" ? &cfg->strategies
                                                        : nullptr;
  if (list) {
    if (!enabled) {
      disable_plugin(*list, id);
    } else if (std::find(list->begin(), list->end(), id) == list->end()) {
      if (list->size() >= kMaxEnabledNames)
        return json_reply(sdk::Json{{"error", "too many enabled " + type + " names"}, {"updated", false}});
      enable_plugin(*list, id);
    }
  } else if (type == "intervention") {
    // For "intervention", enabled true means dry_run false. Any unknown type changes nothing, yet
    // the reply still says "updated": true.
    cfg->dry_run = !enabled;
  }
  return json_reply(sdk::Json{{"detectors", names(cfg->detectors)},
                              {"dry_run", cfg->dry_run},
                              {"enabled", enabled},
                              {"id", id},
                              {"observers", names(cfg->observers)},
                              {"strategies", names(cfg->strategies)},
                              {"type", type},
                              {"updated", true}});
}

// Only the compiled-in version is known, so the list always holds just that one entry.
HttpResponse versions(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{{"current", sdk::kVersion}, {"versions", sdk::Json::array({sdk::kVersion})}});
}

// A fixed empty answer; no session data is read.
HttpResponse detector_efficacy(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{{"detectors", sdk::Json::array()}, {"message", "Efficacy data requires completed sessions"}});
}

// Same fixed empty answer as detector_efficacy.
HttpResponse strategy_efficacy(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{{"message", "Efficacy data requires completed sessions"}, {"strategies", sdk::Json::array()}});
}

}  // namespace harness

std::vector<GroupRoute> harness_routes() {
  return {
      {"GET", "/api/v1/harness", harness::get},
      {"PUT", "/api/v1/harness", harness::update},
      {"GET", "/api/v1/harness/versions", harness::versions},
      {"GET", "/api/v1/harness/detectors/efficacy", harness::detector_efficacy},
      {"GET", "/api/v1/harness/strategies/efficacy", harness::strategy_efficacy},
  };
}

}  // namespace zevra::server
