#pragma once
// The fixed configuration the shell is created from, and the application
// context that bundles it with the page table, the capability tables and the
// scripts given to every page.
#include <string>
#include <string_view>
#include <vector>

#include "config/capabilities.h"
#include "config/page_table.h"
#include "core/result.h"

namespace varnisk::config {

struct PackageInfo {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  bool global_page_api = false;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;  // Base64 of the minisign public key file
  std::vector<std::string> bundle_icons;
};

struct AppContext {
  AppConfig config;
  PageTable pages;
  CapabilityTables capabilities;
  std::vector<std::string> page_api_scripts;  // given to every page, local or remote
};

Result<AppConfig> parse_app_config(std::string_view json);
// Builds the context from the embedded configuration; fails only on a broken build.
Result<AppContext> build_app_context(PageTable pages);

// The page API script every page gets; the shell fills in its transport hook.
std::string_view page_api_script();

}  // namespace varnisk::config
