/*
 * Turns two JSON texts into permission tables and decides from them whether a page in a given
 * window may call a command. Parsing expands the program's commands and the plugin manifests into
 * named permissions. The store resolves the names in each capability into entries under a command
 * key, each pairing a context, local or a URL pattern, with window globs. The static half is
 * filled before the store is handed out and is read without a lock; the server half is replaced as
 * a whole under the mutex.
 */
#include "config/capabilities.h"

#include <algorithm>

#include "config/embedded_files.h"
#include "core/json.h"
#include "core/short_hash.h"
#include "core/url.h"

namespace varnisk::config {
namespace {

using core::Json;

// Fails on the first item of the wrong type instead of skipping it, so a malformed table can't
// quietly lose a denial. Null fails too, so a caller that passes Json() as the default makes the
// key required.
Result<std::vector<std::string>> string_list(const Json& value, std::string_view what) {
  if (!value.is_array()) return fail(std::string(what) + ": expected a list");
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return fail(std::string(what) + ": expected texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Missing lists come out empty and a missing local flag as false. A capability without windows
// matches no window, and one that is neither local nor remote grants nothing, though its denials
// still count.
Result<Capability> parse_capability(const Json& value) {
  if (!value.is_object() || !value.contains("identifier") || !value["identifier"].is_string())
    return fail("capability without identifier");
  Capability capability;
  capability.identifier = value["identifier"].get<std::string>();
  auto windows = string_list(value.value("windows", Json::array()), capability.identifier + " windows");
  auto remote = string_list(value.value("remote", Json::array()), capability.identifier + " remote");
  auto permissions = string_list(value.value("permissions", Json::array()), capability.identifier + " permissions");
  if (!windows) return fail(windows.error());
  if (!remote) return fail(remote.error());
  if (!permissions) return fail(permissions.error());
  capability.windows = std::move(*windows);
  capability.remote = std::move(*remote);
  capability.permissions = std::move(*permissions);
  capability.local = value.value("local", false);
  return capability;
}

// Only the command key drops the prefix: for the manifest key "core:window" and the command
// "close", the permission is "core:window:allow-close" but the key it allows is
// "plugin:window|close".
std::string_view plugin_name_of(std::string_view manifest_key) {
  constexpr std::string_view kCore = "core:";
  return manifest_key.starts_with(kCore) ? manifest_key.substr(kCore.size()) : manifest_key;
}

// Own manifest: "allow-x" and "deny-x" per command.
void add_own_permissions(CapabilityTables& tables) {
  // The command list must be filled before this runs. A command "check_update" gives the
  // permission "allow-check-update", while the key stored in it keeps its underscore, since calls
  // are looked up by that spelling.
  for (const std::string& command : tables.commands) {
    tables.permissions[permission_name("allow", command)].allow.push_back(command);
    tables.permissions[permission_name("deny", command)].deny.push_back(command);
  }
}

// Plugin manifests: "<key>:allow-x", "<key>:deny-x" and "<key>:default" (which may include other defaults).
Status add_plugin_permissions(CapabilityTables& tables, const Json& plugins) {
  if (!plugins.is_object()) return fail("plugins: expected an object");
  std::vector<std::pair<std::string, std::vector<std::string>>> includes;
  for (const auto& [key, manifest] : plugins.items()) {
    auto defaults = string_list(manifest.value("default", Json::array()), key + " default");
    auto extra = string_list(manifest.value("commands", Json::array()), key + " commands");
    auto included = string_list(manifest.value("includes", Json::array()), key + " includes");
    if (!defaults || !extra || !included) return fail("plugin manifest " + key + " is malformed");
    // Creates the default set even when the manifest lists no default commands, so a capability or
    // an include that names it still resolves.
    Permission& default_set = tables.permissions[key + ":default"];
    for (const std::string& command : *defaults) default_set.allow.push_back(plugin_command_key(plugin_name_of(key), command));
    // Default commands also get their own allow and deny permissions. A command in both lists has
    // its key stored twice, which changes nothing because lookups only ask whether a match exists.
    for (const auto* list : {&*defaults, &*extra}) {
      for (const std::string& command : *list) {
        const std::string command_key = plugin_command_key(plugin_name_of(key), command);
        tables.permissions[key + ":" + permission_name("allow", command)].allow.push_back(command_key);
        tables.permissions[key + ":" + permission_name("deny", command)].deny.push_back(command_key);
      }
    }
    includes.emplace_back(key, std::move(*included));
  }
  // Includes wait for this second pass because the included plugin may come later in the manifest
  // loop than the one that names it.
  for (const auto& [key, sets] : includes) {
    for (const std::string& set : sets) {
      auto it = tables.permissions.find(set + ":default");
      if (it == tables.permissions.end()) return fail("plugin manifest " + key + " includes unknown " + set);
      auto& target = tables.permissions[key + ":default"].allow;
      // The copy matters when a manifest includes itself: source and target would then be the same
      // vector, and inserting a vector's own range into it is undefined.
      const auto source = it->second.allow;  // copy: the map may rehash nothing, but keep it obvious
      target.insert(target.end(), source.begin(), source.end());
    }
  }
  return {};
}

}  // namespace

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name = std::string(prefix) + "-" + std::string(command);
  // Replacement starts after the prefix, so only the command part changes. Commands that differ
  // only in "_" and "-" share one permission name.
  std::replace(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), '_', '-');
  return name;
}

std::string plugin_command_key(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

bool window_matches(std::string_view pattern, std::string_view label) {
  if (pattern == "*") return true;
  // Only a trailing star is a wildcard: "w*" matches "w12" and also plain "w", while a star
  // anywhere else is compared literally.
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  const auto scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto page = core::origin_of(url);
  if (!page || page->scheme != pattern.substr(0, scheme_end)) return false;
  std::string_view authority = pattern.substr(scheme_end + 3);
  if (authority.ends_with("/*")) authority.remove_suffix(2);
  if (authority == "*") return true;  // any host, any port
  // Only the port may be a wildcard; the host must be the page's.
  const auto colon = authority.rfind(':');
  // Looks at what follows the last colon, so "localhost:*" accepts any port, while
  // "localhost:8080" and a bare host go on to the full comparison below.
  const bool any_port = colon != std::string_view::npos && authority.substr(colon + 1) == "*";
  if (any_port) {
    // The pattern's host goes through the same parser as the page URL, so both sides are compared
    // in the form it produces. A host that doesn't parse matches nothing.
    const auto host = core::origin_of(std::string(pattern.substr(0, scheme_end + 3)) + std::string(authority.substr(0, colon)));
    return host && host->host == page->host;
  }
  // Without a wildcard the whole origin must be equal, port included. The page's path plays no
  // part in the match.
  const auto expected = core::origin_of(std::string(pattern.substr(0, scheme_end + 3)) + std::string(authority));
  return expected && *expected == *page;
}

Result<CapabilityTables> parse_capability_tables(std::string_view capabilities_json, std::string_view plugins_json) {
  auto capabilities = core::parse_strict_json(capabilities_json);
  if (!capabilities) return fail("capabilities: " + capabilities.error());
  auto plugins = core::parse_strict_json(plugins_json);
  if (!plugins) return fail("plugins: " + plugins.error());
  if (!capabilities->is_object() || !plugins->is_object()) return fail("capability files must hold objects");

  CapabilityTables tables;
  // The null default makes "commands" and "server_permissions" mandatory, whereas a missing
  // "capabilities" list below simply means no static capabilities.
  auto commands = string_list(capabilities->value("commands", Json()), "commands");
  auto server = string_list(capabilities->value("server_permissions", Json()), "server_permissions");
  if (!commands) return fail(commands.error());
  if (!server) return fail(server.error());
  tables.commands = std::move(*commands);
  tables.server_permissions = std::move(*server);
  const Json list = capabilities->value("capabilities", Json::array());
  if (!list.is_array()) return fail("capabilities: expected a list");
  for (const Json& item : list) {
    auto capability = parse_capability(item);
    if (!capability) return fail(capability.error());
    tables.static_capabilities.push_back(std::move(*capability));
  }
  add_own_permissions(tables);
  if (auto status = add_plugin_permissions(tables, plugins->value("plugins", Json())); !status) return fail(status.error());
  return tables;
}

Result<CapabilityTables> builtin_capability_tables() {
  return parse_capability_tables(embedded_text(embedded_config(), "/capabilities.json"),
                                 embedded_text(embedded_config(), "/plugins.json"));
}

Result<std::unique_ptr<CapabilityStore>> CapabilityStore::create(CapabilityTables tables) {
  // The constructor is private, so std::make_unique can't be used here.
  std::unique_ptr<CapabilityStore> store(new CapabilityStore(std::move(tables)));
  for (const Capability& capability : store->tables_.static_capabilities) {
    // An unknown permission name in any static capability fails the whole creation, so no store
    // exists with only part of its table.
    if (auto status = store->add_to(store->static_table_, store->static_denied_, capability); !status)
      return fail(status.error());
  }
  return store;
}

Status CapabilityStore::add_to(Table& table, std::vector<std::string>& denied, const Capability& capability) const {
  // All names are resolved before the table is touched, so an unknown permission leaves both
  // outputs unchanged. The pointers stay valid because the permission map isn't modified here.
  std::vector<const Permission*> resolved;
  for (const std::string& id : capability.permissions) {
    auto it = tables_.permissions.find(id);
    if (it == tables_.permissions.end()) return fail(capability.identifier + ": unknown permission " + id);
    resolved.push_back(&it->second);
  }
  for (const Permission* permission : resolved) {
    for (const std::string& key : permission->allow) {
      auto& entries = table[key];
      // A capability that is local and has two remote patterns adds three entries per allowed key,
      // each with the same window list.
      if (capability.local) entries.push_back({std::nullopt, capability.windows});
      for (const std::string& pattern : capability.remote) entries.push_back({pattern, capability.windows});
    }
    // Denials are stored as bare keys, without windows or context, so they hold for every caller
    // of the table they belong to.
    denied.insert(denied.end(), permission->deny.begin(), permission->deny.end());
  }
  return {};
}

bool CapabilityStore::table_admits(const Table& table, const Caller& caller, std::string_view key) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  // One entry must match both context and window; a context from one entry can't be combined with
  // a window from another. Local entries never admit a remote page, nor do pattern entries admit a
  // local one.
  return std::any_of(it->second.begin(), it->second.end(), [&](const Entry& entry) {
    const bool context = entry.remote_pattern ? !caller.local && url_pattern_matches(*entry.remote_pattern, caller.url)
                                              : caller.local;
    return context && std::any_of(entry.windows.begin(), entry.windows.end(),
                                  [&](const std::string& w) { return window_matches(w, caller.window_label); });
  });
}

Status CapabilityStore::admit(const Caller& caller, std::string_view command_key,
                              std::optional<std::string_view> effective_server) const {
  const auto refused = [&] { return fail("Command " + std::string(command_key) + " not allowed by ACL"); };
  if (!caller.local && !(effective_server && core::is_same_origin(*effective_server, caller.url))) return refused();
  auto contains = [&](const std::vector<std::string>& keys) {
    return std::find(keys.begin(), keys.end(), command_key) != keys.end();
  };
  // A static denial beats both static and server grants.
  if (contains(static_denied_)) return refused();
  if (table_admits(static_table_, caller, command_key)) return {};
  // Only the server half changes at run time, so the lock is taken only once the static half
  // hasn't settled the call. A server denial cancels server grants only, because statically
  // admitted calls have already returned.
  std::lock_guard lock(mutex_);
  if (!contains(server_denied_) && table_admits(server_table_, caller, command_key)) return {};
  return refused();
}

Status CapabilityStore::set_server_capability(const Capability& capability) {
  Table table;
  std::vector<std::string> denied;
  // Resolved into local variables before locking, so admissions are blocked only during the swap.
  Status status = add_to(table, denied, capability);
  std::lock_guard lock(mutex_);
  // Table, denials and identifier change under one lock, so an admission never sees one server's
  // grants with another's denials. On failure all three are cleared.
  server_table_ = status ? std::move(table) : Table{};
  server_denied_ = status ? std::move(denied) : std::vector<std::string>{};
  server_id_ = status ? std::optional(capability.identifier) : std::nullopt;
  return status;
}

std::optional<std::string> CapabilityStore::server_capability_id() const {
  std::lock_guard lock(mutex_);
  return server_id_;
}

Capability server_capability(const CapabilityTables& tables, std::string_view server) {
  // The identifier is derived from the address, so the same text gives the same one each time. The
  // capability covers the program's own pages as well as the server's, in the window "main" and
  // those whose label starts with "w".
  return Capability{"hub-" + core::short_sha256_hex(server), {"main", "w*"}, true, {std::string(server) + "/*"},
                    tables.server_permissions};
}

// Runs through the free function back into set_server_capability, which replaces the previous
// server's grants.
void CapabilityStore::admit_server_pages(std::string_view server) { hub_window_capability(*this, server); }

void hub_window_capability(CapabilityStore& store, std::string_view server) {
  // A record that does not resolve leaves the server's commands refused; nothing to report.
  (void)store.set_server_capability(server_capability(store.tables(), server));
}

}  // namespace varnisk::config
