#pragma once
// Putting one local file on the drive: one PUT up to 8 MiB, the tus 1.0.0 resumable
// protocol above that (8 MiB chunks) and for every path with an unfinished upload, whose
// location the pair state keeps together with the content it was started for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "net/hub_api.h"
#include "sync/engine/drive_transport.h"
#include "sync/engine/local_fs.h"
#include "sync/engine/rate_limiter.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

inline constexpr std::uint64_t kSingleUploadMax = 8388608;
inline constexpr std::size_t kUploadChunk = 8388608;
inline constexpr std::string_view kUploadsPath = "/api/v1/drive/uploads";

struct UploadJob {
  std::string local_path;  // relative to the pair's root, as on disk
  std::string name;        // the file's name on the drive
  std::string sha256;      // of the local content, computed by the caller
  std::optional<std::string> parent_id;
  std::optional<std::string> node_id;
  std::optional<std::string> if_match;
  std::optional<std::string> conflict_name;
  std::uint64_t size = 0;
  // The file's time as the caller found it (nanoseconds); when set, a resumable upload
  // stops as soon as the open file no longer has this time and `size`.
  std::optional<std::uint64_t> mtime;
};

// An unfinished resumable upload: its location, and the digests of what was sent to it.
struct ResumePoint {
  std::string location;
  std::vector<SentDigest> sent;
};

// The resumable upload of one path. A location set on its own comes with no digests: only
// its start (offset 0) can be trusted.
class ResumeSlot {
 public:
  std::optional<std::string> copy() const;
  void set(std::optional<std::string> location);
  std::optional<ResumePoint> point() const { return point_.copy(); }
  void set_point(std::optional<ResumePoint> point) { point_.set(std::move(point)); }

 private:
  core::Guarded<std::optional<ResumePoint>> point_;
};

struct NodeResp {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> parent_id;
  std::uint64_t size = 0;
  std::string sha256;  // the drive's digest of the content; empty when it reports none
};

Result<NodeResp, std::string> decode_node_resp(std::string_view text);
RNode rnode_from_resp(const NodeResp& resp, std::string sha256);

struct UploadServices {
  DriveTransport& drive;
  LocalFs& fs;
  RateLimiter& limiter;
  Pacer& pacer;
  // The bounds of the content requests (PUT, PATCH); their `bytes` are set per request.
  net::TransferBounds bounds = {};
};

// The drive's record of the node that now holds the content, with the drive's digest of
// it when the drive reports one (else `job.sha256`). The slot is read once at the start,
// replaced when a new resumable upload is created, kept up to date with the digests of
// what was sent, and emptied when one completes; a failure leaves it as it was, so the
// next attempt resumes. A stored upload is resumed only when the file's first bytes still
// hash to what was sent to it; otherwise a new one starts. What is read and sent goes
// through a digest: an upload completes only with exactly the content of `job.sha256`,
// else it fails with `is_content_changed`, sends no last chunk and empties the slot.
Result<RNode, net::HubError> upload_file(UploadServices services, const UploadJob& job, ResumeSlot& slot);

// The file no longer held the content the upload was for: it changed after it was hashed
// or while it was read. Nothing was completed on the drive.
bool is_content_changed(const net::HubError& error);

// A usable upload location: printable ASCII (or tab) under "/api/v1/drive/uploads/".
bool is_upload_location(std::string_view location);

// The resume record of `path` goes into the slot only when it was made for exactly this
// content (size, time and digest) and holds the digests of what was sent; any other
// record is not resumed.
void fill_resume_slot(const PairState& state, std::string_view path, const UploadContent& content, ResumeSlot& slot);
// After an upload attempt: a location left in the slot is stored with the content it is
// for and the digests of what was sent; an empty slot removes the path's record.
void record_upload_resume(PairState& state, std::string_view path, const UploadContent& content, ResumeSlot& slot);

}  // namespace varnisk::sync
