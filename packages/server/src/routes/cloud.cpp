// Cloud providers: a fixed catalogue; configure, status and deploy echo what
// they are given and reach no network.

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

namespace cloud {

HttpResponse list_providers(const AppState&, RouteCall&) {
  // Builds one catalogue entry from a name and its regions, each marked not_configured.
  auto provider = [](const char* name, std::initializer_list<const char*> regions) {
    sdk::Json r = sdk::Json::array();
    for (const char* x : regions) r.push_back(x);
    return sdk::Json{{"name", name}, {"regions", std::move(r)}, {"status", "not_configured"}};
  };
  // Three providers in fixed order; configuring one does not change what this list reports.
  return json_reply(sdk::Json{{"providers", sdk::Json::array({
                                                provider("aws", {"us-east-1", "us-west-2", "eu-west-1", "ap-southeast-1"}),
                                                provider("azure", {"eastus", "westeurope", "southeastasia"}),
                                                provider("gcp", {"us-central1", "europe-west1", "asia-east1"}),
                                            })}});
}

HttpResponse configure(const AppState&, RouteCall& call) {
  auto region = text_member(call.body, "region");
  // Any provider name is accepted, whether listed or not; region is null when absent or not a
  // text.
  return json_reply(sdk::Json{{"configured", call.path_text},
                              {"region", region ? sdk::Json(*region) : sdk::Json(nullptr)},
                              {"status", "ok"}});
}

// Answers configured and not connected for every name, whether configure was ever called or not.
HttpResponse provider_status(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{{"connected", false}, {"provider", call.path_text}, {"status", "configured"}});
}

HttpResponse deploy(const AppState&, RouteCall& call) {
  // Without a text provider member the reply names aws, and deployed is always true.
  return json_reply(sdk::Json{{"deployed", true},
                              {"message", "Deployment initiated"},
                              {"provider", text_member(call.body, "provider").value_or("aws")}});
}

}  // namespace cloud

// Configure and status take the provider name from the {provider} segment as call.path_text; the
// other two routes take none.
std::vector<GroupRoute> cloud_routes() {
  return {
      {"GET", "/api/v1/cloud/providers", cloud::list_providers},
      {"POST", "/api/v1/cloud/providers/{provider}/configure", cloud::configure},
      {"GET", "/api/v1/cloud/providers/{provider}/status", cloud::provider_status},
      {"POST", "/api/v1/cloud/deploy", cloud::deploy},
  };
}

}  // namespace zevra::server
