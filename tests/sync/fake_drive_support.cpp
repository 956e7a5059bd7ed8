/*
 * Answers drive requests from an in-memory node map, so a sync engine can run against it without a
 * network. send() records the request, runs the hook, applies the first matching fault and
 * otherwise lets handle() route it by method and path. Test helpers and request handlers change
 * the same map and append the touched node id to the log, which is what the change feed pages
 * through. Both PUT files and finished tus uploads end in store_content(), which decides between
 * replacing a node, keeping a conflict copy and adding a new file. Node ids and upload locations
 * draw on one counter, so their numbers depend on the order of calls.
 */
#include "sync/fake_drive.h"

#include <algorithm>
#include <cstdio>

#include "core/json.h"
#include "sync/engine/content_hash.h"

namespace varnisk::sync_testing {
namespace {

using net::HttpRequest;
using net::HttpResponse;

HttpResponse answer(int status, std::string body = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Returns -1 for anything that is not a hex digit, which form_decode uses to tell a real escape
// from a stray percent sign.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a query value: "a%20b+c" becomes "a b c". A percent sign without two hex digits after it
// stays as it is, so "100%" comes back unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') out.push_back(' ');
    else if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // For "%2B" this is 2 * 16 + 11 = 43, a plus sign. Writing it straight to the output keeps
      // it from being read again as a space.
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits on "&" and then on the first "=" of each pair, so a value may itself contain "=". Only
// values are decoded, keys are taken literally. A key without "=" maps to an empty string, and a
// repeated key keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) out[std::string(pair.substr(0, eq))] = form_decode(pair.substr(eq + 1));
    else out[std::string(pair)] = "";
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Decodes standard base64, or the URL alphabet with "-" and "_" when `url` is set. Padding is
// optional because decoding ends at the first character outside the alphabet.
std::string base64_decode(std::string_view text, bool url) {
  auto value = [&](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = value(c);
    if (v < 0) break;
    // Each character adds six bits and a byte leaves as soon as eight are waiting. "TWE=" holds 18
    // bits: "M" leaves after the second character, "a" after the third, and the two spare bits are
    // dropped at "=". Older bits that shift out of the top have already been written.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Header names compare without regard to case and the first match wins. A missing header gives
// nullopt, which callers can tell from a header with an empty value.
std::optional<std::string> header_of(const HttpRequest& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return h.value;
  }
  return std::nullopt;
}

std::string digest(std::string_view content) {
  sync::Sha256 sha;
  sha.update(content);
  return sha.finish_hex();
}

}  // namespace

// The root goes into the map directly, without changed(), so a new drive has an empty feed. Its
// parent id names a node that is not in the map, so upward walks from a live node end there.
FakeDrive::FakeDrive() {
  root_id_ = "0000-2007";
  nodes_[root_id_] = FakeNode{root_id_, std::string("0000-d21e"), "folder", "Sync", {}, {}, false, "manager"};
}

// Ids are zero-padded hex, so the tenth number gives "0000000a-f00d". The padding makes the map's
// key order follow creation order, which puts newer generated nodes later in snapshot pages.
// Creating a tus upload also uses up a number.
std::string FakeDrive::new_id() {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%08llx-f00d", static_cast<unsigned long long>(next_id_++));
  return buffer;
}

// The log stores only the id; changes() looks up the node when the feed is read. An edit made
// through the reference from node() leaves no entry unless one of the logging methods is called as
// well.
void FakeDrive::changed(const std::string& id) { log_.push_back(id); }

// The override wins even for folders. Without one, a folder reports an empty digest and a file the
// SHA-256 of its current content, computed anew on each call.
std::string FakeDrive::sha_of(const FakeNode& node) const {
  if (node.sha_override) return *node.sha_override;
  return node.folder() ? std::string() : digest(node.content);
}

// The shape shared by snapshot, feed, single-node and upload answers, so the size and digest
// overrides show up in all of them. content() still serves the real bytes, which lets a test make
// a listing disagree with the download.
std::string FakeDrive::node_json(const FakeNode& node) const {
  core::Json json{{"id", node.id},
                  {"parent_id", node.parent_id ? core::Json(*node.parent_id) : core::Json(nullptr)},
                  {"kind", node.kind},
                  {"name", node.name},
                  {"size", node.size_override.value_or(static_cast<std::int64_t>(node.content.size()))},
                  {"sha256", sha_of(node)},
                  {"trashed_at", node.trashed ? core::Json("2026-01-01T00:00:00Z") : core::Json(nullptr)},
                  {"role", node.role}};
  return json.dump();
}

std::string FakeDrive::add_folder(const std::string& parent, const std::string& name) {
  const std::string id = new_id();
  nodes_[id] = FakeNode{id, parent, "folder", name, {}, {}, false, {}};
  changed(id);
  return id;
}

void FakeDrive::add_node(FakeNode node) {
  // The id is copied first because the node is moved into the map on the next line and the log
  // still needs it.
  const std::string id = node.id;
  nodes_[id] = std::move(node);
  changed(id);
}

std::string FakeDrive::add_file(const std::string& parent, const std::string& name, const std::string& content) {
  const std::string id = new_id();
  nodes_[id] = FakeNode{id, parent, "file", name, content, {}, false, {}};
  changed(id);
  return id;
}

// Walks the path one part at a time and creates what is missing. For "a/b" it looks up "a", then
// "a/b", each time from the root. An empty path gives the root, and a trailing slash adds nothing.
std::string FakeDrive::folder_path(const std::string& path) {
  std::string parent = root_id_;
  std::string_view rest = path;
  std::string walked;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    walked = walked.empty() ? part : walked + "/" + part;
    auto existing = id_at(walked);
    parent = existing ? *existing : add_folder(parent, part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parent;
}

// An existing node at the path keeps its id and gets new content, which the feed shows as a change
// to that node. Otherwise a new file is added. Missing parent folders are created first, each with
// its own log entry.
std::string FakeDrive::put_path(const std::string& path, const std::string& content) {
  const auto slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? root_id_ : folder_path(path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (auto existing = id_at(path)) {
    set_content(*existing, content);
    return *existing;
  }
  return add_file(parent, name, content);
}

// Like the other setters below, this throws std::out_of_range for an unknown id, because it goes
// through nodes_.at().
void FakeDrive::set_content(const std::string& id, const std::string& content) {
  nodes_.at(id).content = content;
  changed(id);
}

void FakeDrive::rename(const std::string& id, const std::string& name) {
  nodes_.at(id).name = name;
  changed(id);
}

void FakeDrive::move(const std::string& id, const std::string& parent) {
  nodes_.at(id).parent_id = parent;
  changed(id);
}

// Marks only this node. Nodes below a trashed folder keep their own flag unset, yet drop out of
// tree() because the walk from the root no longer passes through the folder.
void FakeDrive::trash(const std::string& id) {
  nodes_.at(id).trashed = true;
  changed(id);
}

// Removes the node itself and leaves its children with a parent id that no longer resolves. The id
// is still logged, and changes() turns the failed lookup into a null node. An unknown id does not
// throw, it just adds a log entry.
void FakeDrive::erase(const std::string& id) {
  nodes_.erase(id);
  changed(id);
}

void FakeDrive::set_role(const std::string& id, const std::string& role) {
  nodes_.at(id).role = role;
  changed(id);
}

void FakeDrive::set_size_override(const std::string& id, std::optional<std::int64_t> size) {
  nodes_.at(id).size_override = size;
  changed(id);
}

void FakeDrive::set_sha_override(const std::string& id, std::optional<std::string> sha) {
  nodes_.at(id).sha_override = std::move(sha);
  changed(id);
}

// Groups live nodes by parent, then walks down from the root, so nodes under a trashed or erased
// folder are left out. If two live siblings share a name, the one with the higher id takes the
// path, as in id_at().
std::map<std::string, std::string> FakeDrive::tree() const {
  std::map<std::string, std::vector<const FakeNode*>> children;
  for (const auto& [id, node] : nodes_)
    if (node.parent_id && !node.trashed) children[*node.parent_id].push_back(&node);
  std::map<std::string, std::string> out;
  std::vector<std::pair<std::string, std::string>> stack{{root_id_, ""}};
  std::set<std::string> seen{root_id_};
  while (!stack.empty()) {
    auto [id, path] = stack.back();
    stack.pop_back();
    for (const FakeNode* child : children[id]) {
      // The root is in `seen` from the start, so a parent link that leads back to it ends there
      // instead of looping.
      if (!seen.insert(child->id).second) continue;
      const std::string child_path = path.empty() ? child->name : path + "/" + child->name;
      out[child_path] = child->folder() ? "/" : child->content;
      if (child->folder()) stack.emplace_back(child->id, child_path);
    }
  }
  return out;
}

std::multiset<std::string> FakeDrive::contents() const {
  std::multiset<std::string> out;
  for (const auto& [path, content] : tree())
    if (content != "/") out.insert(content);
  return out;
}

// A file counts once if it or a folder above it is trashed. Files cut off by an erased folder,
// with no trashed node in between, do not count.
std::multiset<std::string> FakeDrive::trashed_contents() const {
  std::multiset<std::string> out;
  for (const auto& [id, node] : nodes_) {
    if (node.folder()) continue;
    const FakeNode* at = &node;
    // Climbs until it meets a trashed node, a node without a parent, or a parent missing from the
    // map, which sets `at` to null. The depth limit of the node count ends the climb if parent
    // links form a circle.
    for (std::size_t depth = 0; at && !at->trashed && at->parent_id && depth < nodes_.size(); ++depth) {
      auto parent = nodes_.find(*at->parent_id);
      at = parent == nodes_.end() ? nullptr : &parent->second;
    }
    if (at && at->trashed) out.insert(node.content);
  }
  return out;
}

// Resolves one path part per round among live children of the previous match. An empty path does
// not mean the root: it looks for a child with an empty name.
std::optional<std::string> FakeDrive::id_at(const std::string& path) const {
  std::string parent = root_id_;
  std::string_view rest = path;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    std::optional<std::string> found;
    for (const auto& [id, node] : nodes_)
      if (!node.trashed && node.parent_id == parent && node.name == part) found = id;
    if (!found) return std::nullopt;
    if (slash == std::string_view::npos) return found;
    parent = *found;
    rest.remove_prefix(slash + 1);
  }
}

// Trashed nodes do not hold their names, so a new file can take the name of a deleted one.
// `except` lets a node keep its own name during a PATCH.
bool FakeDrive::name_taken(const std::string& parent, const std::string& name, const std::string& except) const {
  for (const auto& [id, node] : nodes_)
    if (id != except && !node.trashed && node.parent_id == parent && node.name == name) return true;
  return false;
}

Result<HttpResponse> FakeDrive::send(const HttpRequest& request) {
  requests.push_back(request.method + " " + request.url);
  // The hook runs before faults are matched, so it can edit the tree or add a fault that already
  // applies to this very request.
  if (before_request) before_request(request);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != request.method) continue;
    // The prefix is compared with the full URL, query included, and an empty prefix matches any
    // request. Faults are tried in the order they were added and the first match decides the
    // answer.
    if (!request.url.starts_with(it->path_prefix)) continue;
    // Copied because the next line may erase the entry. A fault with `times` 2 acts on two
    // requests and is then gone; each branch below returns, so the loop never goes on with an
    // erased iterator.
    const Fault fault = *it;
    if (--it->times <= 0) faults_.erase(it);
    switch (fault.kind) {
      case Fault::Kind::Refuse:
        return fail("Failed to connect: Connection refused");
      case Fault::Kind::LoseAnswer:
        (void)handle(request);
        // handle() has already changed the tree, so the client sees a failure for work that was
        // done. A retry then meets the new state, for example 409 for a folder that now exists.
        return fail("Recv failure: Connection reset by peer");
      case Fault::Kind::Status: {
        HttpResponse response = answer(fault.status, fault.body);
        return response;
      }
      case Fault::Kind::CutBody: {
        HttpResponse response = handle(request);
        // Only a successful answer with a body sink delivers anything: with `bytes` 4 and a
        // 10-byte body the sink gets 4 bytes. The call fails in either case, and on_length is not
        // called.
        if (response.status >= 200 && response.status < 300 && request.on_body) {
          const std::string cut = response.body.substr(0, std::min(fault.bytes, response.body.size()));
          if (!cut.empty()) (void)request.on_body(cut);
        }
        return fail("transfer closed with outstanding read data remaining");
      }
    }
  }
  HttpResponse response = handle(request);
  // As the real client does: a 2xx answer's length, then its body to the sink, in pieces.
  if (request.on_body && response.status >= 200 && response.status < 300) {
    // With a sink, the body reaches the caller only through on_body and the returned response has
    // an empty one. Answers outside 2xx keep their body in the response, so error text never lands
    // in the sink.
    const std::string body = std::move(response.body);
    response.body.clear();
    if (request.on_length && !request.on_length(body.size())) return fail("Failure writing output");
    // A body of 40000 bytes arrives as 16384, 16384 and 7232. An empty body reports length 0 and
    // never calls on_body. A sink that returns false makes the whole send fail.
    for (std::size_t at = 0; at < body.size(); at += 16384) {
      if (!request.on_body(std::string_view(body).substr(at, 16384))) return fail("Failure writing output");
    }
  }
  return response;
}

// Splits the URL at "?" and matches the path literally, without percent decoding. A node path with
// a method not listed here falls through to the 404 at the end.
HttpResponse FakeDrive::handle(const HttpRequest& request) {
  const std::string& url = request.url;
  const auto question = url.find('?');
  const std::string path = url.substr(0, question);
  const auto query = parse_query(question == std::string::npos ? std::string_view{} : std::string_view(url).substr(question + 1));
  const std::string& method = request.method;
  if (method == "GET" && path == "/api/v1/drive/sync/snapshot") return snapshot(query);
  if (method == "GET" && path == "/api/v1/drive/sync/changes") return changes(query);
  constexpr std::string_view kNodes = "/api/v1/drive/nodes/";
  if (path.starts_with(kNodes)) {
    std::string id = path.substr(kNodes.size());
    // The content route has to be tested before the plain GET, which would take "<id>/content" as
    // a node id. The 8 is the length of "/content".
    if (method == "GET" && id.ends_with("/content")) return content(request, id.substr(0, id.size() - 8));
    if (method == "GET") {
      auto node = nodes_.find(id);
      if (node == nodes_.end() || node->second.trashed) return answer(404, "not found");
      return answer(200, node_json(node->second));
    }
    if (method == "PATCH") return patch_node(request, id);
    if (method == "DELETE") return delete_node(id);
  }
  if (method == "PUT" && path == "/api/v1/drive/files") return put_file(request, query);
  if (path.starts_with("/api/v1/drive/uploads")) return tus(request, path);
  if (method == "POST" && path == "/api/v1/drive/folders") return create_folder(request);
  return answer(404, "unknown route " + method + " " + path);
}

// Lists every node in id order, including the root and trashed nodes, which carry a trashed_at
// value. The cursor is an offset into that order: five nodes with a page size of 2 give "2", "4"
// and then an empty cursor with `more` false.
HttpResponse FakeDrive::snapshot(const std::map<std::string, std::string>& query) {
  std::size_t offset = 0;
  if (auto c = query.find("cursor"); c != query.end() && !c->second.empty()) offset = std::stoul(c->second);
  std::vector<const FakeNode*> all;
  for (const auto& [id, node] : nodes_) all.push_back(&node);
  core::Json items = core::Json::array();
  std::size_t i = offset;
  for (; i < all.size() && i < offset + page_size; ++i) items.push_back(core::Json::parse(node_json(*all[i])));
  const bool more = i < all.size();
  core::Json page{{"items", items}, {"cursor", more ? std::to_string(i) : std::string()}, {"more", more}};
  // The log length when this page is built. Reading the feed from here returns what was logged
  // after that moment.
  if (gives_feed_position) page["changes_cursor"] = std::to_string(log_.size());
  return answer(200, page.dump());
}

// The cursor is a count of log entries already read. It must be all digits and no larger than the
// log; a cursor equal to the log length is valid and gives an empty page with the same cursor.
HttpResponse FakeDrive::changes(const std::map<std::string, std::string>& query) {
  auto c = query.find("cursor");
  if (c == query.end() || c->second.empty() || c->second.find_first_not_of("0123456789") != std::string::npos)
    return answer(422, "bad cursor");
  std::size_t from = std::stoul(c->second);
  if (from > log_.size()) return answer(422, "bad cursor");
  core::Json items = core::Json::array();
  std::size_t i = from;
  for (; i < log_.size() && i < from + page_size; ++i) {
    // The feed shows the node as it is now, not as it was when logged. A node changed twice
    // appears twice with the same current state, and an erased one is null in all its entries.
    auto node = nodes_.find(log_[i]);
    if (node == nodes_.end()) items.push_back({{"node_id", log_[i]}, {"node", nullptr}});
    else items.push_back({{"node_id", log_[i]}, {"node", core::Json::parse(node_json(node->second))}});
  }
  const bool more = i < log_.size();
  return answer(200, core::Json{{"items", items}, {"cursor", std::to_string(i)}, {"more", more}}.dump());
}

HttpResponse FakeDrive::content(const HttpRequest&, const std::string& id) {
  auto node = nodes_.find(id);
  if (node == nodes_.end() || node->second.trashed || node->second.folder()) return answer(404, "not found");
  return answer(200, node->second.content);
}

// With a node id the content replaces that node, or becomes a sibling copy if the digest is stale.
// Without one it becomes a new file, which needs an existing parent and a free name. A blocked
// name is refused before any of this, so nothing is stored.
std::pair<int, std::string> FakeDrive::store_content(const std::optional<std::string>& node_id,
                                                     const std::optional<std::string>& parent_id,
                                                     const std::string& name,
                                                     const std::optional<std::string>& if_match,
                                                     const std::optional<std::string>& conflict_name,
                                                     std::string content) {
  if (blocked_names.contains(name)) return {422, "{\"type\":\"https://drive/errors/blocked\"}"};
  if (node_id) {
    auto node = nodes_.find(*node_id);
    if (node == nodes_.end() || node->second.trashed) return {404, "not found"};
    // Compared with the digest of the real content, not with sha_override. No `if_match` means an
    // unconditional replace.
    if (if_match && digest(node->second.content) != *if_match) {
      if (!conflict_name) return {412, "precondition failed"};
      const std::string parent = node->second.parent_id.value_or(root_id_);
      // The original node stays untouched. The answer is 200 with the copy's JSON, so the client
      // can recognise the copy by an id that differs from the one it sent.
      const std::string id = add_file(parent, server_copy_name.value_or(*conflict_name), std::move(content));
      return {200, node_json(nodes_.at(id))};
    }
    node->second.content = std::move(content);
    changed(*node_id);
    return {200, node_json(node->second)};
  }
  if (!parent_id || !nodes_.contains(*parent_id)) return {404, "no parent"};
  if (name_taken(*parent_id, name)) return {409, "exists"};
  const std::string id = add_file(*parent_id, name, std::move(content));
  return {201, node_json(nodes_.at(id))};
}

HttpResponse FakeDrive::put_file(const HttpRequest& request, const std::map<std::string, std::string>& query) {
  std::optional<std::string> node_id, parent_id, if_match, conflict_name;
  if (auto n = query.find("node"); n != query.end()) node_id = n->second;
  if (auto p = query.find("parent"); p != query.end()) parent_id = p->second;
  if (auto c = query.find("conflict_name"); c != query.end()) conflict_name = c->second;
  if (auto m = header_of(request, "If-Match")) {
    std::string tag = *m;
    // If-Match carries the digest in quotes, while store_content() compares bare hex, so
    // "\"ab12\"" becomes "ab12". An unquoted value passes as it is.
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
    if_match = tag;
  }
  std::string name = query.contains("name") ? query.at("name") : std::string();
  // A replace goes by the node's current name and ignores the name in the query, so blocked_names
  // applies to the stored name here.
  if (node_id && nodes_.contains(*node_id)) name = nodes_.at(*node_id).name;
  auto [status, body] = store_content(node_id, parent_id, name, if_match, conflict_name, request.body);
  return answer(status, body);
}

// POST creates an upload, HEAD reports how much has arrived, and PATCH appends. The PATCH that
// completes the length stores the file and ends the upload. A missing or different Tus-Resumable
// header is refused with 412.
HttpResponse FakeDrive::tus(const HttpRequest& request, const std::string& path) {
  if (header_of(request, "Tus-Resumable") != "1.0.0") return answer(412, "tus version");
  if (request.method == "POST" && path == "/api/v1/drive/uploads") {
    Upload upload;
    upload.length = std::stoull(header_of(request, "Upload-Length").value_or("0"));
    const std::string meta_text = header_of(request, "Upload-Metadata").value_or("");
    std::string_view meta = meta_text;
    while (!meta.empty()) {
      const auto comma = meta.find(',');
      const auto pair = meta.substr(0, comma);
      // Each metadata entry is a key, a space and a base64 value, with commas between entries. A
      // key without a space gets an empty value.
      const auto space = pair.find(' ');
      upload.metadata[std::string(pair.substr(0, space))] =
          space == std::string_view::npos ? std::string() : base64_decode(pair.substr(space + 1), false);
      if (comma == std::string_view::npos) break;
      meta.remove_prefix(comma + 1);
    }
    const std::string location = "/api/v1/drive/uploads/u" + std::to_string(next_id_++);
    uploads_[location] = std::move(upload);
    HttpResponse response = answer(201);
    response.headers.emplace_back("Location", location);
    return response;
  }
  auto upload = uploads_.find(path);
  if (upload == uploads_.end()) return answer(404, "no upload");
  Upload& u = upload->second;
  if (request.method == "HEAD") {
    HttpResponse response = answer(200);
    response.headers.emplace_back("Upload-Offset", std::to_string(u.data.size()));
    return response;
  }
  if (request.method != "PATCH") return answer(405);
  // The offset must equal the bytes received so far, which makes a client resume at the right
  // place: after 5 bytes only "5" is accepted. A missing header is a mismatch as well.
  if (header_of(request, "Upload-Offset") != std::to_string(u.data.size())) return answer(409, "offset");
  u.data += request.body;
  if (u.data.size() > u.length) return answer(400, "too long");
  HttpResponse response = answer(204);
  response.headers.emplace_back("Upload-Offset", std::to_string(u.data.size()));
  // Until the length is reached, the answer is just the new offset. An upload of length 0 is not
  // stored by its POST; it needs a PATCH at offset 0 with an empty body.
  if (u.data.size() < u.length) return response;
  std::optional<std::string> node_id, parent_id, if_match, conflict_name;
  if (u.metadata.contains("node")) node_id = u.metadata["node"];
  if (u.metadata.contains("parent")) parent_id = u.metadata["parent"];
  // These two headers are read only from the PATCH that completes the upload, so that is where a
  // client has to send them. The conflict name is used only with the "b64:" prefix and in the URL
  // alphabet.
  if (auto m = header_of(request, "X-Drive-If-Match")) if_match = *m;
  if (auto c = header_of(request, "X-Drive-Conflict-Name"); c && c->starts_with("b64:"))
    conflict_name = base64_decode(c->substr(4), true);
  std::string name = u.metadata["filename"];
  auto [status, body] = store_content(node_id, parent_id, name, if_match, conflict_name, std::move(u.data));
  // Comes after the data has been moved out, and `u` must not be used past this point. The upload
  // is gone even if storing was refused, so a retry has to start with a new POST.
  uploads_.erase(upload);
  if (status >= 300) return answer(status, body);
  auto parsed = core::Json::parse(body);
  // The client learns the node id from this header, since a 204 has no body. After a stale digest
  // it is the id of the conflict copy.
  response.headers.emplace_back("X-Drive-Node", parsed["id"].get<std::string>());
  return response;
}

HttpResponse FakeDrive::create_folder(const HttpRequest& request) {
  auto body = core::Json::parse(request.body);
  const std::string parent = body["parent_id"], name = body["name"];
  if (!nodes_.contains(parent)) return answer(404, "no parent");
  if (name_taken(parent, name)) return answer(409, "exists");
  const std::string id = add_folder(parent, name);
  return answer(201, node_json(nodes_.at(id)));
}

// Moves, renames or does both in one step with a single log entry. A field left out of the body
// keeps its current value.
HttpResponse FakeDrive::patch_node(const HttpRequest& request, const std::string& id) {
  auto node = nodes_.find(id);
  if (node == nodes_.end() || node->second.trashed) return answer(404, "not found");
  auto body = core::Json::parse(request.body);
  const std::string parent = body.contains("parent_id") ? body["parent_id"].get<std::string>()
                                                        : node->second.parent_id.value_or(root_id_);
  const std::string name = body.contains("name") ? body["name"].get<std::string>() : node->second.name;
  if (!nodes_.contains(parent)) return answer(404, "no parent");
  // All checks come before the first write, so a refused PATCH leaves the node and the log as they
  // were.
  if (name_taken(parent, name, id)) return answer(409, "exists");
  node->second.parent_id = parent;
  node->second.name = name;
  changed(id);
  // A shorter answer than node_json(): it has no digest, role or trash state, and its size is the
  // real one even when size_override is set.
  core::Json out{{"id", id}, {"kind", node->second.kind}, {"name", name}, {"parent_id", parent},
                 {"size", node->second.content.size()}};
  return answer(200, out.dump());
}

// DELETE moves the node to the trash and keeps its content, which trashed_contents() can still
// find. A second DELETE of the same node gets 404.
HttpResponse FakeDrive::delete_node(const std::string& id) {
  auto node = nodes_.find(id);
  if (node == nodes_.end() || node->second.trashed) return answer(404, "not found");
  node->second.trashed = true;
  changed(id);
  return answer(204);
}

}  // namespace varnisk::sync_testing
