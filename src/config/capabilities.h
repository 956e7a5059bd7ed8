#pragma once
// Capability tables and the admission rule: which page, in which window, may
// call which command. A refused call never reaches the command dispatcher.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace varnisk::config {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // label globs: "*", "w*", or an exact label
  bool local = false;                    // covers the program's own pages
  std::vector<std::string> remote;       // URL patterns: "https://*", "http://localhost:*", "<server>/*"
  std::vector<std::string> permissions;  // "allow-x", "deny-x", "<plugin>:default", "<plugin>:allow-x"
};

// What a permission identifier resolves to: command keys it allows and denies.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct CapabilityTables {
  std::vector<std::string> commands;                 // the program's own commands
  std::vector<Capability> static_capabilities;       // in force from the first page on
  std::vector<std::string> server_permissions;       // granted to the effective server's pages
  std::map<std::string, Permission, std::less<>> permissions;  // own and plugin manifests
};

// Reads the tables from the configuration's data files.
Result<CapabilityTables> parse_capability_tables(std::string_view capabilities_json, std::string_view plugins_json);
// The tables embedded in the program.
Result<CapabilityTables> builtin_capability_tables();

// "allow-" / "deny-" + the command name with "-" for "_".
std::string permission_name(std::string_view prefix, std::string_view command);
// The key a plugin command is called by: "plugin:{}|{}".
std::string plugin_command_key(std::string_view plugin, std::string_view command);
// "*" matches any label, "x*" any label starting with "x", anything else itself.
bool window_matches(std::string_view pattern, std::string_view label);
// Matches a page URL against "scheme://host[:port][/*]" where host or port may be "*".
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// The calling page as the shell sees it.
struct Caller {
  std::string_view window_label;
  std::string_view url;  // URL of the calling frame
  bool local = false;    // the frame shows one of the program's own pages
};

// What the account commands ask of the command admission when a server becomes the
// effective one: its pages may call the program's commands.
class ServerPages {
 public:
  virtual ~ServerPages() = default;
  virtual void admit_server_pages(std::string_view server) = 0;
};

class CapabilityStore final : public ServerPages {
 public:
  static Result<std::unique_ptr<CapabilityStore>> create(CapabilityTables tables);

  // Admits the call or answers "Command {} not allowed by ACL". A remote page
  // is admitted only from the origin of the effective server, whatever the
  // patterns say: a third-party frame must not reach the program's commands.
  Status admit(const Caller& caller, std::string_view command_key,
               std::optional<std::string_view> effective_server) const;

  // Puts the runtime capability of the effective server in force; the previous
  // server's capability is withdrawn. An unresolvable record withdraws it too.
  Status set_server_capability(const Capability& capability);
  std::optional<std::string> server_capability_id() const;
  // hub_window_capability below.
  void admit_server_pages(std::string_view server) override;

  const CapabilityTables& tables() const { return tables_; }

 private:
  struct Entry {
    std::optional<std::string> remote_pattern;  // none: the local context
    std::vector<std::string> windows;
  };
  using Table = std::map<std::string, std::vector<Entry>, std::less<>>;

  explicit CapabilityStore(CapabilityTables tables) : tables_(std::move(tables)) {}
  Status add_to(Table& table, std::vector<std::string>& denied, const Capability& capability) const;
  static bool table_admits(const Table& table, const Caller& caller, std::string_view key);

  CapabilityTables tables_;
  Table static_table_;
  std::vector<std::string> static_denied_;
  mutable std::mutex mutex_;  // guards the runtime part
  Table server_table_;
  std::vector<std::string> server_denied_;
  std::optional<std::string> server_id_;
};

// The runtime capability "hub-{}" for a server address (normalised origin).
Capability server_capability(const CapabilityTables& tables, std::string_view server);
// Adds the runtime capability for the server that has just become the effective one.
void hub_window_capability(CapabilityStore& store, std::string_view server);

}  // namespace varnisk::config
