// API keys and quotas. Keys live in a process-wide table in memory and are
// never saved or checked by any route. A listing shows each key masked; the
// whole key text is shown once, in the reply that creates it, and never
// logged.

#include <mutex>
#include <unordered_map>

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"
#include "zevra/sdk/time.hpp"
#include "zevra/sdk/uuid.hpp"

namespace zevra::server {

namespace admin {

namespace {

struct KeyTable {
  std::mutex mutex;
  std::unordered_map<std::string, sdk::Json> records;  // key text -> record
};

KeyTable& api_keys() {
  static KeyTable table;
  return table;
}

}  // namespace

/// "zk_" + the first 4 hex digits + "…" + the last 4; texts too short to hide
/// anything are masked whole.
std::string mask_key(std::string_view key) {
  constexpr std::string_view kPrefix = "zk_";
  if (key.size() < kPrefix.size() + 8 || key.substr(0, kPrefix.size()) != kPrefix) return "…";
  std::string_view digits = key.substr(kPrefix.size());
  return std::string(kPrefix) + std::string(digits.substr(0, 4)) + "…" + std::string(digits.substr(digits.size() - 4));
}

HttpResponse list_keys(const AppState&, RouteCall&) {
  sdk::Json keys = sdk::Json::array();
  {
    KeyTable& t = api_keys();
    std::lock_guard lock(t.mutex);
    for (const auto& [text, record] : t.records) {
      sdk::Json shown = record;
      shown["key"] = mask_key(text);
      keys.push_back(std::move(shown));
    }
  }
  const std::size_t total = keys.size();
  return json_reply(sdk::Json{{"keys", std::move(keys)}, {"total", total}});
}

HttpResponse create_key(const AppState&, RouteCall& call) {
  std::string name = text_member(call.body, "name").value_or("default");
  sdk::Json scopes = sdk::Json::array();
  for (auto& s : text_list_member(call.body, "scopes")) scopes.push_back(std::move(s));

  std::string key = "zk_";
  for (char c : sdk::new_uuid_string())
    if (c != '-') key += c;
  sdk::Json record{{"created_at", sdk::to_rfc3339(sdk::Timestamp::now(), sdk::UtcSuffix::PlusZero)},
                   {"key", key},
                   {"name", std::move(name)},
                   {"scopes", std::move(scopes)}};
  {
    KeyTable& t = api_keys();
    std::lock_guard lock(t.mutex);
    t.records.insert_or_assign(key, record);
  }
  return json_reply(sdk::Json{{"created", true}, {"key", std::move(record)}});
}

HttpResponse revoke_key(const AppState&, RouteCall& call) {
  {
    KeyTable& t = api_keys();
    std::lock_guard lock(t.mutex);
    t.records.erase(call.path_text);
  }
  return json_reply(sdk::Json{{"revoked", call.path_text}});
}

HttpResponse get_quotas(const AppState&, RouteCall&) {
  auto quota = [](const char* type, sdk::Json limit, sdk::Json current, bool hard) {
    return sdk::Json{{"type", type}, {"limit", std::move(limit)}, {"current", std::move(current)}, {"is_hard_limit", hard}};
  };
  sdk::Json quotas = sdk::Json::array({
      quota("sessions_per_day", 100, 0, false),
      quota("tokens_per_month", 10000000, 0, true),
      quota("cost_per_month", 500.0, 0.0, true),
  });
  return json_reply(sdk::Json{{"quotas", std::move(quotas)}});
}

HttpResponse update_quotas(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{{"quotas", std::move(call.body)}, {"updated", true}});
}

}  // namespace admin

std::vector<GroupRoute> admin_routes() {
  return {
      {"GET", "/api/v1/admin/keys", admin::list_keys},
      {"POST", "/api/v1/admin/keys", admin::create_key},
      {"DELETE", "/api/v1/admin/keys/{id}", admin::revoke_key},
      {"GET", "/api/v1/admin/quotas", admin::get_quotas},
      {"PUT", "/api/v1/admin/quotas", admin::update_quotas},
  };
}

}  // namespace zevra::server
