#pragma once
// An in-process drive server for sync tests: the drive API the engine calls (snapshot and
// change-feed pages, node content, PUT files, tus uploads, folders, PATCH and DELETE of
// nodes), over an in-memory tree, with scripted faults and a hook that runs before each
// request (for edits that race a pass).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/engine/drive_transport.h"

namespace varnisk::sync_testing {

struct FakeNode {
  std::string id;
  std::optional<std::string> parent_id;
  std::string kind = "file";
  std::string name;
  std::string content;
  std::optional<std::string> sha_override;  // what the listings report instead of the real digest
  bool trashed = false;
  std::string role;
  std::optional<std::int64_t> size_override = std::nullopt;  // what the listings report instead of the real size
  bool folder() const { return kind == "folder"; }
};

// What a scripted fault does to the request it matches.
struct Fault {
  enum class Kind {
    Refuse,      // transport failure; the server never saw the request
    LoseAnswer,  // the server carried it out, the answer never arrived
    Status,      // this status and body instead of the real answer
    CutBody,     // a content answer that breaks off after `bytes`
  };
  std::string method;       // empty: any
  std::string path_prefix;  // matched against the request path
  Kind kind = Kind::Refuse;
  int status = 500;
  std::string body;
  std::size_t bytes = 0;
  int times = 1;
};

class FakeDrive final : public sync::DriveTransport {
 public:
  FakeDrive();

  Result<net::HttpResponse> send(const net::HttpRequest& request) override;

  // The pair's root folder ("root-0000") exists from the start.
  const std::string& root_id() const { return root_id_; }
  std::string add_folder(const std::string& parent, const std::string& name);
  // A node exactly as given (its id chosen by the test).
  void add_node(FakeNode node);
  std::string add_file(const std::string& parent, const std::string& name, const std::string& content);
  // Creates the folders of a "/"-separated path below the root as needed; the file's id.
  std::string put_path(const std::string& path, const std::string& content);
  std::string folder_path(const std::string& path);
  void set_content(const std::string& id, const std::string& content);
  void rename(const std::string& id, const std::string& name);
  void move(const std::string& id, const std::string& parent);
  void trash(const std::string& id);
  void erase(const std::string& id);  // gone without a trace (the feed says null)
  void set_role(const std::string& id, const std::string& role);
  void set_sha_override(const std::string& id, std::optional<std::string> sha);
  void set_size_override(const std::string& id, std::optional<std::int64_t> size);

  // Live nodes below the root by path: content for files, "/" for folders.
  std::map<std::string, std::string> tree() const;
  std::optional<std::string> id_at(const std::string& path) const;
  FakeNode& node(const std::string& id) { return nodes_.at(id); }
  bool has(const std::string& id) const { return nodes_.contains(id); }
  // Every content a live node below the root holds.
  std::multiset<std::string> contents() const;
  // Every content of a file in the drive's trash, itself or with a folder above it.
  std::multiset<std::string> trashed_contents() const;

  void add_fault(Fault fault) { faults_.push_back(std::move(fault)); }
  void clear_faults() { faults_.clear(); }
  // Runs before each request is handled.
  std::function<void(const net::HttpRequest&)> before_request;
  // "METHOD path" of every request, in order.
  std::vector<std::string> requests;
  // Largest snapshot and change page the fake hands out.
  std::size_t page_size = 1000;
  // Snapshot pages carry "changes_cursor" (a drive may leave every key of a page out).
  bool gives_feed_position = true;
  // The name the server gives a stored copy when an upload meets a stale digest (default:
  // the conflict name the client sent).
  std::optional<std::string> server_copy_name;
  // Answers to these content requests with 422 "/blocked" (uploads of a name).
  std::set<std::string> blocked_names;

 private:
  struct Upload {
    std::uint64_t length = 0;
    std::string data;
    std::map<std::string, std::string> metadata;
  };

  net::HttpResponse handle(const net::HttpRequest& request);
  net::HttpResponse snapshot(const std::map<std::string, std::string>& query);
  net::HttpResponse changes(const std::map<std::string, std::string>& query);
  net::HttpResponse content(const net::HttpRequest& request, const std::string& id);
  net::HttpResponse put_file(const net::HttpRequest& request, const std::map<std::string, std::string>& query);
  net::HttpResponse tus(const net::HttpRequest& request, const std::string& path);
  net::HttpResponse create_folder(const net::HttpRequest& request);
  net::HttpResponse patch_node(const net::HttpRequest& request, const std::string& id);
  net::HttpResponse delete_node(const std::string& id);
  // The node the content lands in: replaces `node_id` unless `if_match` is stale, else a new
  // node named `conflict_name` next to it. Status and body of the answer.
  std::pair<int, std::string> store_content(const std::optional<std::string>& node_id,
                                            const std::optional<std::string>& parent_id, const std::string& name,
                                            const std::optional<std::string>& if_match,
                                            const std::optional<std::string>& conflict_name, std::string content);
  bool name_taken(const std::string& parent, const std::string& name, const std::string& except = {}) const;
  std::string new_id();
  void changed(const std::string& id);
  std::string node_json(const FakeNode& node) const;
  std::string sha_of(const FakeNode& node) const;

  std::string root_id_;
  std::map<std::string, FakeNode> nodes_;
  std::vector<std::string> log_;  // change feed: node ids in order; the cursor is the count
  std::map<std::string, Upload> uploads_;
  std::vector<Fault> faults_;
  std::uint64_t next_id_ = 1;
};

}  // namespace varnisk::sync_testing
