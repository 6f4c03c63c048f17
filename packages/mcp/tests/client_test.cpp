/*
 * Checks McpClient's list rules and the catalogue's JSON form. Entries are appended in order with
 * duplicate names kept, and removal matches names exactly. Each text and the entry count have hard
 * limits. The tools and resources serialise in catalogue order.
 */
#include <gtest/gtest.h>

#include <string>

#include "zevra/mcp/catalogue.hpp"
#include "zevra/mcp/client.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::mcp {
namespace {

// Joins the names with a ; after each, so both order and duplicates show in one string.
std::string names(const McpClient& c) {
  std::string out;
  for (const auto& s : c.servers()) out += s.name + ";";
  return out;
}

TEST(McpClientTest, AppendsInOrderAndKeepsDuplicateNames) {
  McpClient c;
  EXPECT_EQ(*c.add_server({"fs", "stdio", "npx fs"}), 1u);
  EXPECT_EQ(*c.add_server({"web", "sse", "http://127.0.0.1:9"}), 2u);
  EXPECT_EQ(*c.add_server({"fs", "stdio", "other"}), 3u);
  EXPECT_EQ(names(c), "fs;web;fs;");
  // The serialised text lists keys alphabetically, not in the order to_json inserts them.
  EXPECT_EQ(sdk::to_json_text(to_json(c.servers()[1])),
            R"({"endpoint":"http://127.0.0.1:9","name":"web","transport":"sse"})");
}

TEST(McpClientTest, RemoveTakesEveryEntryOfExactlyThatName) {
  McpClient c;
  // FS, and fs with a trailing space, differ from fs, so only the two exact matches are removed.
  for (const char* n : {"fs", "web", "fs", "FS", "fs "}) ASSERT_TRUE(c.add_server({n, "stdio", ""}).ok());
  EXPECT_EQ(c.remove_servers("fs"), 2u);
  EXPECT_EQ(names(c), "web;FS;fs ;");
  EXPECT_EQ(c.remove_servers("absent"), 0u);
  EXPECT_EQ(c.remove_servers("web"), 1u);
  EXPECT_EQ(names(c), "FS;fs ;");
}

TEST(McpClientTest, RefusesTooLongTextsAndAFullList) {
  McpClient c;
  const std::string at_limit(McpClient::kMaxTextBytes, 'x');
  const std::string over(McpClient::kMaxTextBytes + 1, 'x');
  // Texts of exactly kMaxTextBytes are accepted; one byte more is refused in whichever field it
  // appears.
  EXPECT_TRUE(c.add_server({at_limit, at_limit, at_limit}).ok());
  for (McpServerConfig bad : {McpServerConfig{over, "stdio", ""}, McpServerConfig{"n", over, ""},
                              McpServerConfig{"n", "stdio", over}}) {
    auto r = c.add_server(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, McpAddError::Kind::TextTooLong);
  }
  // The message names the field that was too long.
  EXPECT_EQ(c.add_server({"n", "stdio", over}).error().message, "\"endpoint\" is longer than 4096 bytes");
  EXPECT_EQ(c.size(), 1u);

  while (c.size() < McpClient::kMaxServers) ASSERT_TRUE(c.add_server({"n", "stdio", ""}).ok());
  auto full = c.add_server({"one-more", "stdio", ""});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind, McpAddError::Kind::ListFull);
  EXPECT_EQ(full.error().message, "the MCP server list is full (1000 entries)");
  EXPECT_EQ(c.size(), McpClient::kMaxServers);
  // Removing makes room again.
  c.remove_servers("n");
  EXPECT_EQ(*c.add_server({"one-more", "stdio", ""}), 2u);
}

TEST(McpCatalogueTest, ToolsAndResourcesInCatalogueOrder) {
  // Each list is serialised through to_json, so the expected text checks both order and content.
  sdk::Json tools = sdk::Json::array(), resources = sdk::Json::array();
  for (const auto& t : zevra_server_tools()) tools.push_back(to_json(t));
  for (const auto& r : zevra_server_resources()) resources.push_back(to_json(r));
  EXPECT_EQ(sdk::to_json_text(tools),
            R"([{"description":"Start agent with Zevra harness","name":"zevra.run_agent"},)"
            R"({"description":"Pause a running session","name":"zevra.pause_session"},)"
            R"({"description":"Resume a paused session","name":"zevra.resume_session"},)"
            R"({"description":"Get audit report","name":"zevra.explain_session"}])");
  EXPECT_EQ(sdk::to_json_text(resources),
            R"([{"description":"List active sessions","uri":"zevra://sessions"},)"
            R"({"description":"Health score","uri":"zevra://sessions/{id}/health"},)"
            R"({"description":"Audit trail","uri":"zevra://sessions/{id}/audit"},)"
            R"({"description":"Intervention history","uri":"zevra://sessions/{id}/interventions"},)"
            R"({"description":"Available detectors","uri":"zevra://detectors"},)"
            R"({"description":"Available strategies","uri":"zevra://strategies"}])");
}

}  // namespace
}  // namespace zevra::mcp
