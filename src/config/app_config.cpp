/*
 * Reads the embedded JSON configuration into typed settings and bundles them with the page table,
 * the capability tables and the page scripts. Parsing is lenient about optional fields and strict
 * about the three that identify the program. Building the context stops at the first part that
 * fails and passes its error up.
 */
#include "config/app_config.h"

#include "config/embedded_files.h"
#include "core/json.h"

namespace varnisk::config {
namespace {

using core::Json;

// A missing key gives an empty list, and items that are not texts are skipped without an error.
std::vector<std::string> texts(const Json& object, const char* key) {
  std::vector<std::string> out;
  for (const Json& item : object.value(key, Json::array())) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// A missing key and a value of another type both give an empty text, so the caller can't tell them
// apart.
std::string text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view json) {
  auto parsed = core::parse_strict_json(json);
  if (!parsed) return fail("app configuration: " + parsed.error());
  const Json& root = *parsed;
  if (!root.is_object()) return fail("app configuration: expected an object");
  AppConfig config;
  config.product_name = text(root, "product_name");
  config.version = text(root, "version");
  config.identifier = text(root, "identifier");
  // The empty object as default lets the field readers below run unchanged when the section is
  // missing; its fields then come out empty.
  const Json package = root.value("package", Json::object());
  config.package = {text(package, "name"), text(package, "version"), texts(package, "authors"),
                    text(package, "description"), text(package, "package_name")};
  config.global_page_api = root.value("global_page_api", false);
  config.deep_link_schemes = texts(root, "deep_link_schemes");
  const Json updater = root.value("updater", Json::object());
  config.updater_endpoints = texts(updater, "endpoints");
  config.updater_pubkey = text(updater, "pubkey");
  config.bundle_icons = texts(root, "bundle_icons");
  // Because a value of the wrong type was read as empty, this also rejects, say, a numeric
  // version.
  if (config.product_name.empty() || config.version.empty() || config.identifier.empty())
    return fail("app configuration: product_name, version and identifier are required");
  return config;
}

std::string_view page_api_script() { return embedded_text(embedded_scripts(), "/page-api.js"); }

Result<AppContext> build_app_context(PageTable pages) {
  auto config = parse_app_config(embedded_text(embedded_config(), "/app.json"));
  if (!config) return fail(config.error());
  auto capabilities = builtin_capability_tables();
  if (!capabilities) return fail(capabilities.error());
  std::vector<std::string> scripts;
  // Without the flag the script list stays empty and pages get no API script from this context.
  if (config->global_page_api) scripts.emplace_back(page_api_script());
  return AppContext{std::move(*config), pages, std::move(*capabilities), std::move(scripts)};
}

}  // namespace varnisk::config
