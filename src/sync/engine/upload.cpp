#include "sync/engine/upload.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/base64.h"
#include "core/url.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/remote_tree.h"
#include "sync/store/json_pull.h"
#include "sync/store/pair_state_file.h"
#include "sync/store/record_reader.h"
#include "sync/engine/sync_paths.h"

namespace varnisk::sync {
namespace {

using net::HubError;

constexpr std::string_view kContentChanged = "dosya gönderilirken değişti";

HubError invalid(std::string text) { return HubError{HubError::Kind::Invalid, 0, std::move(text)}; }
HubError content_changed() { return invalid(std::string(kContentChanged)); }

bool is_header_text(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// "upload-offset" as a decimal number (a leading "+" allowed); 0 when missing or unreadable.
std::uint64_t read_offset(const net::HttpResponse& response, std::uint64_t fallback, bool use_fallback) {
  auto value = response.header("upload-offset");
  if (!value) return use_fallback ? fallback : 0;
  std::string_view text = *value;
  if (!is_header_text(text)) return use_fallback ? fallback : 0;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t offset = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), offset);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return use_fallback ? fallback : 0;
  return offset;
}

// A content request ends on its transfer's own limits, not on the fixed one of API requests.
void bound_transfer(net::HttpRequest& request, const UploadServices& services) {
  request.transfer = services.bounds;
  request.transfer->bytes = request.body.size();
}

// The node as the drive has it: the drive's digest when it reports one, else the one the
// content was sent with.
Result<RNode, HubError> read_node_answer(const net::HttpResponse& response, std::string sha) {
  auto resp = decode_node_resp(response.body);
  if (!resp) return fail(invalid(resp.error()));
  return rnode_from_resp(*resp, resp->sha256.empty() ? std::move(sha) : resp->sha256);
}

// Reads the whole file for a single request, at most 8 MiB.
Result<std::string, HubError> read_small_file(LocalFs& fs, const std::string& path) {
  auto fd = fs.open_read(path);
  if (!fd) return fail(invalid(fd.error().text));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(invalid(fs_error(errno).text));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kSingleUploadMax) return fail(content_changed());  // grew since it was hashed
  }
}

bool is_content(std::string_view bytes, std::string_view sha256) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex() == sha256;
}

Result<RNode, HubError> upload_single(UploadServices& services, const UploadJob& job) {
  auto bytes = read_small_file(services.fs, job.local_path);
  if (!bytes) return fail(bytes.error());
  if (!is_content(*bytes, job.sha256)) return fail(content_changed());
  services.pacer.wait(rate_limit_wait(services.limiter, bytes->size()));
  std::string path;
  if (job.node_id) {
    path = "/api/v1/drive/files?node=" + *job.node_id;
  } else if (job.parent_id) {
    path = "/api/v1/drive/files?parent=" + *job.parent_id + "&name=" + core::form_encode(job.name) + "&conflict=fail";
  } else {
    return fail(invalid("upload"));
  }
  if (job.conflict_name) path += "&conflict_name=" + core::form_encode(*job.conflict_name);
  auto request = drive_request("PUT", path);
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  if (job.if_match) request.headers.push_back({"If-Match", "\"" + *job.if_match + "\""});
  request.body = std::move(bytes.value());
  bound_transfer(request, services);
  auto answer = drive_call(services.drive, request);
  if (!answer) return fail(answer.error());
  return read_node_answer(*answer, job.sha256);
}

std::string upload_metadata(const UploadJob& job) {
  std::string out = "filename " + core::base64_encode(job.name);
  if (job.parent_id) out += ",parent " + core::base64_encode(*job.parent_id);
  if (job.node_id) out += ",node " + core::base64_encode(*job.node_id);
  else out += ",conflict " + core::base64_encode("fail");
  return out;
}

// The offset to continue a stored upload at, or none when it has to start anew.
Result<std::optional<std::uint64_t>, HubError> resume_offset(UploadServices& services, const std::string& location) {
  auto request = drive_request("HEAD", location);
  request.headers.push_back({"Tus-Resumable", "1.0.0"});
  auto answer = services.drive.send(request);
  if (!answer) return fail(net::hub_network_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(read_offset(*answer, 0, false));
}

Result<std::string, HubError> create_upload(UploadServices& services, const UploadJob& job, ResumeSlot& slot) {
  auto request = drive_request("POST", std::string(kUploadsPath));
  request.headers.push_back({"Tus-Resumable", "1.0.0"});
  request.headers.push_back({"Upload-Length", std::to_string(job.size)});
  request.headers.push_back({"Upload-Metadata", upload_metadata(job)});
  auto answer = drive_call(services.drive, request);
  if (!answer) return fail(answer.error());
  auto location = answer->header("location");
  if (!location || !is_upload_location(*location)) return fail(invalid("location"));
  slot.set(*location);
  return *location;
}

// Fills `buffer` (as long as it is) from `offset` on, shorter only where the file ends.
Result<void, HubError> read_at(int fd, std::uint64_t offset, std::string& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(offset + filled));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(invalid(fs_error(errno).text));
    }
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  return {};
}

// The digest that covers what the server holds of a stored upload: the first one at or
// past its offset (the server keeps what arrived of a chunk that was cut on its way).
const SentDigest* covering_digest(const std::vector<SentDigest>& digests, std::uint64_t held) {
  const SentDigest* cover = nullptr;
  for (const auto& digest : digests)
    if (digest.offset >= held && (!cover || digest.offset < cover->offset)) cover = &digest;
  return cover;
}

// Whether the `held` bytes the server has of a stored upload are the file's first bytes as
// they are now: the file must hash, up to a digest that covers them, to what was sent.
// Hashing what is on disk alone would take a file restored to its scanned content after
// other bytes went up. `sent` ends as the digest of [0, held).
Result<bool, HubError> holds_file_start(int fd, std::uint64_t held, const std::vector<SentDigest>& digests,
                                        Sha256& sent, std::string& buffer) {
  if (held == 0) return true;
  const SentDigest* cover = covering_digest(digests, held);
  if (!cover) return false;
  Sha256 file;
  for (std::uint64_t at = 0; at < cover->offset;) {
    const std::uint64_t stop = at < held ? held : cover->offset;
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kUploadChunk, stop - at)));
    if (auto read = read_at(fd, at, buffer); !read) return fail(read.error());
    if (buffer.empty()) return false;  // shorter than what was sent
    file.update(buffer);
    at += buffer.size();
    if (at == held) sent = file.copy();
  }
  return file.finish_hex() == cover->sha256;
}

std::string digest_of(const Sha256& running) { return running.copy().finish_hex(); }

// The open file still has the time and size it was hashed with (when the job names a time).
Result<void, HubError> check_unchanged(int fd, const UploadJob& job) {
  if (!job.mtime) return {};
  auto now = stat_open(fd);
  if (!now) return fail(invalid(now.error().text));
  if (now->size != job.size || now->mtime != *job.mtime) return fail(content_changed());
  return {};
}

// `sent` is the digest of the bytes the server holds, [0, offset).
Result<RNode, HubError> send_chunks(UploadServices& services, const UploadJob& job, int fd, const std::string& location,
                                    std::uint64_t offset, Sha256 sent, ResumeSlot& slot) {
  std::string chunk;
  for (;;) {
    if (auto same = check_unchanged(fd, job); !same) return fail(same.error());
    chunk.resize(kUploadChunk);
    if (auto read = read_at(fd, offset, chunk); !read) return fail(read.error());
    const bool last = offset + chunk.size() >= job.size;
    Sha256 with_chunk = sent.copy();
    with_chunk.update(chunk);
    const std::string sending = digest_of(with_chunk);
    // The last chunk goes only when everything sent with it is the content the upload is for.
    if (last && sending != job.sha256) return fail(content_changed());
    // Whatever the server keeps of this chunk, a later attempt can tell whether it is still
    // the start of the file.
    slot.set_point(ResumePoint{location, {SentDigest{offset, digest_of(sent)}, SentDigest{offset + chunk.size(), sending}}});
    services.pacer.wait(rate_limit_wait(services.limiter, chunk.size()));
    auto request = drive_request("PATCH", location);
    request.headers.push_back({"Tus-Resumable", "1.0.0"});
    request.headers.push_back({"Content-Type", "application/offset+octet-stream"});
    request.headers.push_back({"Upload-Offset", std::to_string(offset)});
    if (last) {
      if (job.if_match) request.headers.push_back({"X-Drive-If-Match", *job.if_match});
      if (job.conflict_name)
        request.headers.push_back({"X-Drive-Conflict-Name", "b64:" + core::base64url_encode_unpadded(*job.conflict_name)});
    }
    const bool empty = chunk.empty();
    request.body = std::move(chunk);
    bound_transfer(request, services);
    auto answer = drive_call(services.drive, request);
    // A 409 here is the server's offset differing from ours, never a name taken: the location
    // stays, and the next attempt asks the server where to go on (HEAD).
    if (!answer && answer.error().kind == HubError::Kind::Conflict) return fail(invalid("offset"));
    if (!answer) return fail(answer.error());
    chunk = std::move(request.body);
    const std::uint64_t sent_to = offset + chunk.size();
    const std::uint64_t next = read_offset(*answer, sent_to, true);
    // The server must take bytes, or the loop would never end.
    if (next < offset || (next == offset && !empty)) return fail(invalid("offset"));
    if (next == sent_to) sent = std::move(with_chunk);
    else sent.update(std::string_view(chunk).substr(0, static_cast<std::size_t>(next - offset)));
    auto node = answer->header("x-drive-node");
    if (node && is_header_text(*node) && next >= job.size) {
      slot.set(std::nullopt);
      if (auto id = validate_node_id(*node); !id) return fail(id.error());
      auto fetched = drive_call(services.drive, drive_request("GET", "/api/v1/drive/nodes/" + *node));
      if (!fetched) return fail(fetched.error());
      return read_node_answer(*fetched, job.sha256);
    }
    if (empty) return fail(invalid("dosya kısaldı"));
    offset = next;
  }
}

// Goes on with the stored upload where the server holds the file's own first bytes, else
// starts a new one.
Result<RNode, HubError> send_resumable(UploadServices& services, const UploadJob& job, int fd,
                                       const std::optional<ResumePoint>& stored, ResumeSlot& slot) {
  if (stored) {
    auto held = resume_offset(services, stored->location);
    if (!held) return fail(held.error());
    if (*held) {
      Sha256 sent;
      std::string buffer;
      auto ours = holds_file_start(fd, **held, stored->sent, sent, buffer);
      if (!ours) return fail(ours.error());
      if (*ours) return send_chunks(services, job, fd, stored->location, **held, std::move(sent), slot);
    }
  }
  auto created = create_upload(services, job, slot);
  if (!created) return fail(created.error());
  return send_chunks(services, job, fd, *created, 0, Sha256(), slot);
}

}  // namespace

Result<NodeResp, std::string> decode_node_resp(std::string_view text) {
  static const RecordFields kFields{{"id", "kind", "name", "parent_id", "size", "sha256"}, 0b000111};
  JsonPull in(text);
  NodeResp resp;
  std::optional<std::string> sha256;
  const bool read = read_record(in, kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return in.read_string(resp.id);
      case 1: return in.read_string(resp.kind);
      case 2: return in.read_string(resp.name);
      case 3: return read_optional_string(in, resp.parent_id);
      case 4: return in.read_u64(resp.size);
      default: return read_optional_string(in, sha256);
    }
  });
  resp.sha256 = sha256.value_or("");
  if (!read || !in.finish()) return fail("struct NodeResp: " + in.error());
  // An answered node goes into the pair's record as a listed one does, under the same bounds.
  if (std::string why = why_left_out(rnode_from_resp(resp, resp.sha256)); !why.empty())
    return fail("struct NodeResp: " + why);
  return resp;
}

RNode rnode_from_resp(const NodeResp& resp, std::string sha256) {
  RNode node;
  node.id = resp.id;
  node.parent_id = resp.parent_id;
  node.set_kind(resp.kind);
  node.name = resp.name;
  node.size = resp.size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(resp.size);
  node.sha256 = std::move(sha256);
  return node;
}

bool is_upload_location(std::string_view location) {
  return is_header_text(location) && location.size() > kUploadsPath.size() && location.starts_with(kUploadsPath) &&
         location[kUploadsPath.size()] == '/';
}

Result<RNode, HubError> upload_file(UploadServices services, const UploadJob& job, ResumeSlot& slot) {
  if (job.node_id)
    if (auto id = validate_node_id(*job.node_id); !id) return fail(id.error());
  if (job.parent_id)
    if (auto id = validate_node_id(*job.parent_id); !id) return fail(id.error());
  std::optional<ResumePoint> stored = slot.point();
  if (stored && !is_upload_location(stored->location)) stored.reset();
  if (job.size <= kSingleUploadMax && !stored) return upload_single(services, job);
  auto fd = services.fs.open_read(job.local_path);
  if (!fd) return fail(invalid(fd.error().text));
  auto sent = send_resumable(services, job, fd->get(), stored, slot);
  // The location holds bytes of content that no longer exists: it is never resumed.
  if (!sent && is_content_changed(sent.error())) slot.set(std::nullopt);
  return sent;
}

bool is_content_changed(const HubError& error) {
  return error.kind == HubError::Kind::Invalid && error.text == kContentChanged;
}

std::optional<std::string> ResumeSlot::copy() const {
  return point_.with([](const std::optional<ResumePoint>& point) {
    return point ? std::optional<std::string>(point->location) : std::nullopt;
  });
}

void ResumeSlot::set(std::optional<std::string> location) {
  point_.set(location ? std::optional<ResumePoint>(ResumePoint{std::move(*location), {}}) : std::nullopt);
}

void fill_resume_slot(const PairState& state, std::string_view path, const UploadContent& content, ResumeSlot& slot) {
  auto location = state.uploads.find(path);
  auto made_for = state.upload_content.find(path);
  // A record without the digests of what was sent (an older release's) tells nothing of
  // what the server holds.
  const bool same = location != state.uploads.end() && made_for != state.upload_content.end() &&
                    made_for->second.is_same_file(content) && !made_for->second.sent.empty();
  slot.set_point(same ? std::optional<ResumePoint>(ResumePoint{location->second, made_for->second.sent}) : std::nullopt);
}

void record_upload_resume(PairState& state, std::string_view path, const UploadContent& content, ResumeSlot& slot) {
  const std::optional<ResumePoint> point = slot.point();
  // A location longer than any text a state file holds would make every later one unreadable:
  // that upload starts over instead.
  if (point && point->location.size() <= kMaxStatePathBytes) {
    UploadContent made_for = content;
    made_for.sent = point->sent;
    state.uploads.insert_or_assign(std::string(path), point->location);
    state.upload_content.insert_or_assign(std::string(path), std::move(made_for));
  } else {
    if (auto at = state.uploads.find(path); at != state.uploads.end()) state.uploads.erase(at);
    if (auto at = state.upload_content.find(path); at != state.upload_content.end()) state.upload_content.erase(at);
  }
}

}  // namespace varnisk::sync
