// Uploads (one PUT up to 8 MiB, tus above it and for every stored location), the shape of
// their requests, and the bandwidth buckets.
#include <gtest/gtest.h>

#include <functional>

#include "core/clock.h"
#include "core/json.h"
#include "support/temp_folder.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/rooted_fs.h"
#include "sync/engine/upload.h"
#include "sync/store/pair_state_file.h"

namespace varnisk::sync {
namespace {

// Keeps the size of the body rather than its bytes, as a chunk can be 8 MiB.
struct Sent {
  std::string method, path;
  std::map<std::string, std::string> headers;
  std::size_t body_size = 0;
  std::optional<std::uint64_t> transfer_bytes;  // set for a content transfer
};

// Answers every request through `answer` and records what was sent.
class RecordingDrive final : public DriveTransport {
 public:
  // Has to be set before the first request: calling an empty std::function throws.
  std::function<net::HttpResponse(const Sent&)> answer;
  std::vector<Sent> sent;
  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    Sent s{request.method, request.url, {}, request.body.size(),
           request.transfer ? std::optional<std::uint64_t>(request.transfer->bytes) : std::nullopt};
    // Header names are compared exactly as sent, and a repeated name keeps its last value.
    for (const auto& h : request.headers) s.headers[h.name] = h.value;
    // Recorded before the answer is made, so the answer callback already finds its own request in
    // the list.
    sent.push_back(s);
    return answer(s);
  }
};

net::HttpResponse reply(int status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
  net::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Holds no sha256 on purpose of the checks below: a hash found in an upload's result must have
// come from the job.
constexpr std::string_view kNodeAnswer = R"({"id":"00aa","kind":"file","name":"n","parent_id":"0","size":1})";

// A tus server that takes every chunk and reports the node at the end.
std::function<net::HttpResponse(const Sent&)> accepting_server(std::uint64_t size, bool report_node = true) {
  // The offset lives inside the closure, so copying the function also copies the progress made so
  // far, and the copies then advance separately.
  return [size, report_node, offset = std::uint64_t{0}](const Sent& s) mutable {
    if (s.method == "POST") return reply(201, {}, {{"Location", "/api/v1/drive/uploads/abc"}});
    if (s.method == "HEAD") return reply(200, {}, {{"Upload-Offset", std::to_string(offset)}});
    if (s.method == "PATCH") {
      offset += s.body_size;
      std::vector<std::pair<std::string, std::string>> h{{"Upload-Offset", std::to_string(offset)}};
      // For 8388609 bytes the first chunk ends at 8388608 and reports nothing; the second reaches
      // the size and names the node.
      if (offset >= size && report_node) h.emplace_back("X-Drive-Node", "00aa");
      return reply(204, {}, h);
    }
    return reply(200, std::string(kNodeAnswer));
  };
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() : fs(dir.path()) {}
  // Writes f.bin anew and describes it with a matching size and hash, so a later call replaces the
  // file of an earlier job. The job creates a file under a parent; tests of a replacement clear
  // the parent and set a node instead.
  UploadJob job_for(std::uint64_t size) {
    const std::string content(size, 'x');
    testing::TempFolder::write(dir / "f.bin", content);
    Sha256 digest;
    digest.update(content);
    UploadJob job;
    job.local_path = "f.bin";
    job.name = "f.bin";
    job.sha256 = digest.finish_hex();
    job.parent_id = "0f";
    job.size = size;
    return job;
  }
  Result<RNode, net::HubError> upload(const UploadJob& job) {
    // The slot is shared by the uploads of one test, which is how a second attempt finds what the
    // first left behind.
    return upload_file(UploadServices{drive, fs, limiter, pacer}, job, slot);
  }
  // The order of these members matters: fs is built from dir, and limiter from clock, and members
  // are initialised in the order they are declared.
  testing::TempFolder dir;
  RootedFs fs;
  RecordingDrive drive;
  core::ManualClock clock;
  RateLimiter limiter{clock};
  SteadyPacer pacer;
  ResumeSlot slot;
};

TEST_F(UploadTest, EightMebibytesGoInOnePut) {
  UploadJob job = job_for(8388608);
  // In the query a space turns into + and the parentheses into %28 and %29, in both names.
  job.name = "a b(1).txt";
  job.conflict_name = "a b (copy).txt";
  drive.answer = [](const Sent&) { return reply(201, std::string(kNodeAnswer)); };
  auto node = upload(job);
  ASSERT_TRUE(node.ok());
  // The answer carries no hash, so this shows that the upload fills it in from the job.
  EXPECT_EQ(node->sha256, job.sha256);
  ASSERT_EQ(drive.sent.size(), 1u);
  EXPECT_EQ(drive.sent[0].method, "PUT");
  EXPECT_EQ(drive.sent[0].path,
            "/api/v1/drive/files?parent=0f&name=a+b%281%29.txt&conflict=fail&conflict_name=a+b+%28copy%29.txt");
  EXPECT_EQ(drive.sent[0].headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(drive.sent[0].body_size, 8388608u);
}

TEST_F(UploadTest, AReplacementSendsTheExpectedHashAsAnEntityTag) {
  UploadJob job = job_for(10);
  // job_for() sets a parent, which would make this a new file.
  job.parent_id.reset();
  job.node_id = "0e";
  job.if_match = "abc";
  drive.answer = [](const Sent&) { return reply(200, std::string(kNodeAnswer)); };
  ASSERT_TRUE(upload(job).ok());
  // With a node the query holds neither parent, name nor conflict rule.
  EXPECT_EQ(drive.sent[0].path, "/api/v1/drive/files?node=0e");
  // The hash is put in double quotes here, as an entity tag requires; the chunked upload sends it
  // bare in a header of its own.
  EXPECT_EQ(drive.sent[0].headers["If-Match"], "\"abc\"");
}

// One byte over the limit gives four requests: a POST that creates the upload, a PATCH of 8388608
// bytes, a PATCH of 1 byte, and a GET for the node named by the last PATCH.
TEST_F(UploadTest, OneByteMoreGoesThroughTusInTwoChunks) {
  UploadJob job = job_for(8388609);
  job.conflict_name = "c d.txt";
  job.if_match = "abc";
  drive.answer = accepting_server(8388609);
  auto node = upload(job);
  ASSERT_TRUE(node.ok()) << net::format_hub_error(node.error());
  ASSERT_EQ(drive.sent.size(), 4u);
  EXPECT_EQ(drive.sent[0].method, "POST");
  EXPECT_EQ(drive.sent[0].path, "/api/v1/drive/uploads");
  EXPECT_EQ(drive.sent[0].headers["Upload-Length"], "8388609");
  // The values are Base64 with padding, as tus metadata requires, whereas the conflict name header
  // further down has a "b64:" prefix and no padding.
  EXPECT_EQ(drive.sent[0].headers["Upload-Metadata"], "filename Zi5iaW4=,parent MGY=,conflict ZmFpbA==");
  EXPECT_EQ(drive.sent[0].headers["Tus-Resumable"], "1.0.0");
  EXPECT_EQ(drive.sent[1].body_size, 8388608u);
  // The expected hash travels with the chunk that completes the file, not with the ones before it.
  EXPECT_EQ(drive.sent[1].headers.count("X-Drive-If-Match"), 0u);
  EXPECT_EQ(drive.sent[1].headers["Content-Type"], "application/offset+octet-stream");
  EXPECT_EQ(drive.sent[2].body_size, 1u);
  EXPECT_EQ(drive.sent[2].headers["Upload-Offset"], "8388608");
  EXPECT_EQ(drive.sent[2].headers["X-Drive-If-Match"], "abc");
  EXPECT_EQ(drive.sent[2].headers["X-Drive-Conflict-Name"], "b64:YyBkLnR4dA");
  EXPECT_EQ(drive.sent[3].method, "GET");
  EXPECT_EQ(drive.sent[3].path, "/api/v1/drive/nodes/00aa");
  // The lookup of the node is an ordinary request, outside the tus protocol.
  EXPECT_EQ(drive.sent[3].headers.count("Tus-Resumable"), 0u);
  EXPECT_FALSE(slot.copy().has_value()) << "a finished upload leaves nothing to resume";
}

TEST_F(UploadTest, AReplacementNamesTheNodeInItsMetadata) {
  UploadJob job = job_for(9000000);
  job.parent_id.reset();
  job.node_id = "0e";
  drive.answer = accepting_server(9000000);
  ASSERT_TRUE(upload(job).ok());
  // Here the node takes the place of both the parent and the conflict rule.
  EXPECT_EQ(drive.sent[0].headers["Upload-Metadata"], "filename Zi5iaW4=,node MGU=");
}

TEST_F(UploadTest, AStoredLocationResumesEvenForASmallFile) {
  // At 3 MiB this file would go in a single PUT if the slot were empty.
  UploadJob job = job_for(3 * 1048576);
  slot.set(std::string("/api/v1/drive/uploads/old"));
  drive.answer = accepting_server(3 * 1048576);
  ASSERT_TRUE(upload(job).ok());
  EXPECT_EQ(drive.sent[0].method, "HEAD");
  EXPECT_EQ(drive.sent[0].path, "/api/v1/drive/uploads/old");
  EXPECT_EQ(drive.sent[1].method, "PATCH");
  // The upload continues from the offset in the answer to HEAD, which is 0 for a server that has
  // received nothing.
  EXPECT_EQ(drive.sent[1].headers["Upload-Offset"], "0");
}

TEST_F(UploadTest, AnUnknownLocationStartsANewUpload) {
  UploadJob job = job_for(100);
  slot.set(std::string("/api/v1/drive/uploads/gone"));
  auto server = accepting_server(100);
  // The 404 is given to HEAD alone; the other requests reach the normal server and share its one
  // offset.
  drive.answer = [&](const Sent& s) { return s.method == "HEAD" ? reply(404) : server(s); };
  ASSERT_TRUE(upload(job).ok());
  // The upload stays with tus after the lost location, although 100 bytes would fit in one PUT.
  EXPECT_EQ(drive.sent[1].method, "POST");
  EXPECT_EQ(drive.sent[2].path, "/api/v1/drive/uploads/abc");
}

TEST_F(UploadTest, AFailureKeepsTheNewLocationForTheNextAttempt) {
  struct Case {
    int status;
    std::string body, error;
  };
  // A 409 on a chunk is the server's offset differing from ours, never a name taken.
  const Case cases[] = {{503, "busy", "http 503: busy"}, {409, "offset", "invalid: offset"}};
  for (const auto& c : cases) {
    UploadJob job = job_for(9000000);
    // Makes the first attempt of either case begin with a POST, so that the location checked below
    // is a new one.
    slot.set(std::nullopt);
    drive.sent.clear();
    auto server = accepting_server(9000000);
    // The chunks are refused before they reach the server, so its offset stays at 0.
    drive.answer = [&](const Sent& s) { return s.method == "PATCH" ? reply(c.status, c.body) : server(s); };
    auto node = upload(job);
    ASSERT_FALSE(node.ok());
    EXPECT_EQ(net::format_hub_error(node.error()), c.error);
    EXPECT_EQ(slot.copy(), std::optional<std::string>("/api/v1/drive/uploads/abc"));
    drive.sent.clear();
    // This copy starts at offset 0, so the second attempt asks with HEAD and then sends the whole
    // file to the kept location.
    drive.answer = server;
    ASSERT_TRUE(upload(job).ok()) << c.status;
    EXPECT_EQ(drive.sent.at(0).method, "HEAD") << "the next attempt asks for the offset first";
  }
}

TEST_F(UploadTest, ContentRequestsAreBoundedAsTransfersOfTheirSize) {
  UploadJob job = job_for(8388609);
  drive.answer = accepting_server(8388609);
  ASSERT_TRUE(upload(job).ok());
  std::vector<std::string> seen;
  // Lists a request as its method and its transfer size, with "-" for one that moves no file
  // content.
  for (const auto& s : drive.sent)
    seen.push_back(s.method + " " + (s.transfer_bytes ? std::to_string(*s.transfer_bytes) : "-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"POST -", "PATCH 8388608", "PATCH 1", "GET -"}));

  drive.sent.clear();
  drive.answer = [](const Sent&) { return reply(201, std::string(kNodeAnswer)); };
  // job_for() also rewrites f.bin, so the file really has the 5000 bytes of this job.
  ASSERT_TRUE(upload(job_for(5000)).ok());
  EXPECT_EQ(drive.sent.at(0).transfer_bytes, std::optional<std::uint64_t>(5000u)) << "the single PUT";
}

TEST_F(UploadTest, LocationsOutsideTheUploadPathAreRefused) {
  // The three cases are another host, a path that continues the prefix without its slash, and a
  // control character.
  for (const char* location : {"https://evil.example/api/v1/drive/uploads/x", "/api/v1/drive/uploadsx",
                               "/api/v1/drive/uploads/\x01"}) {
    UploadJob job = job_for(9000000);
    drive.sent.clear();
    drive.answer = [&](const Sent&) { return reply(201, {}, {{"Location", location}}); };
    auto node = upload(job);
    ASSERT_FALSE(node.ok());
    EXPECT_EQ(net::format_hub_error(node.error()), "invalid: location") << location;
    // Just the POST went out: the location is checked before a chunk is sent to it.
    EXPECT_EQ(drive.sent.size(), 1u);
  }
}

TEST_F(UploadTest, MissingOffsetsAdvanceByTheChunkAndAMissingNodeAsksOnceMore) {
  // Without offsets from the server the upload counts for itself: 8388608, then the remaining
  // 611392, which makes 9000000. As no node was named, an empty PATCH at offset 9000000 asks
  // again, and when that names none either the upload fails.
  UploadJob job = job_for(9000000);
  drive.answer = [](const Sent& s) {
    if (s.method == "POST") return reply(201, {}, {{"Location", "/api/v1/drive/uploads/abc"}});
    return reply(204);
  };
  auto node = upload(job);
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(net::format_hub_error(node.error()), "invalid: dosya kısaldı");
  ASSERT_EQ(drive.sent.size(), 4u);
  EXPECT_EQ(drive.sent[2].headers["Upload-Offset"], "8388608");
  EXPECT_EQ(drive.sent[3].headers["Upload-Offset"], "9000000");
  EXPECT_EQ(drive.sent[3].body_size, 0u);
}

TEST_F(UploadTest, BadIdsFailBeforeAnyRequest) {
  // No answer is set yet, so a request sent by mistake would throw instead of passing unnoticed.
  for (auto change : std::vector<std::function<void(UploadJob&)>>{
           [](UploadJob& j) { j.parent_id = "../x"; }, [](UploadJob& j) { j.node_id = "a/b"; }}) {
    UploadJob job = job_for(10);
    change(job);
    auto node = upload(job);
    ASSERT_FALSE(node.ok());
    EXPECT_EQ(net::format_hub_error(node.error()), "invalid: id");
  }
  UploadJob job = job_for(9000000);
  drive.answer = [](const Sent& s) {
    if (s.method == "POST") return reply(201, {}, {{"Location", "/api/v1/drive/uploads/abc"}});
    // Claims the full size after the first chunk, which ends the upload at once with a node id
    // that must not reach a request path.
    return reply(204, {}, {{"Upload-Offset", "9000000"}, {"X-Drive-Node", "../escape"}});
  };
  auto node = upload(job);
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(net::format_hub_error(node.error()), "invalid: id");
  EXPECT_TRUE(drive.sent.size() >= 1u);
  EXPECT_EQ(drive.sent.back().method, "PATCH") << "no node lookup with a bad id";
}

TEST(NodeResp, ReadingRules) {
  // An unknown field is ignored whatever its type. The next three are refused for a missing name,
  // a negative size and a repeated key.
  EXPECT_TRUE(decode_node_resp(R"({"id":"1","kind":"f","name":"n","extra":[1]})").ok());
  EXPECT_FALSE(decode_node_resp(R"({"id":"1","kind":"f"})").ok());
  EXPECT_FALSE(decode_node_resp(R"({"id":"1","kind":"f","name":"n","size":-1})").ok());
  EXPECT_FALSE(decode_node_resp(R"({"id":"1","id":"2","kind":"f","name":"n"})").ok());
  auto resp = decode_node_resp(R"({"id":"1","kind":"folder","name":"n","parent_id":null,"size":5})");
  ASSERT_TRUE(resp.ok());
  const RNode node = rnode_from_resp(*resp, "");
  EXPECT_EQ(node, (RNode{"1", std::nullopt, "folder", "n", "", std::nullopt, "", 5}));
}

// An answered node goes into the pair's record: one a listing would leave out (a name no local
// file bears, a text longer than a state file holds) is refused, one just within is taken.
TEST(NodeResp, AnAnswerNoStateFileCouldHoldIsRefused) {
  // Starts from an answer that is accepted and replaces a single field, so a refusal can only be
  // due to that field.
  const auto answer = [](std::string_view field, std::string text) {
    core::Json json{{"id", "1"}, {"kind", "file"}, {"name", "n"}, {"parent_id", "0"}, {"sha256", ""}};
    json[std::string(field)] = std::move(text);
    return decode_node_resp(json.dump());
  };
  const std::size_t cap = kMaxStatePathBytes;
  // A name has a tighter limit of its own, 255 bytes; the fields below share the limit of the
  // state file.
  EXPECT_TRUE(answer("name", std::string(255, 'n')).ok());
  EXPECT_FALSE(answer("name", std::string(256, 'n')).ok());
  for (const char* field : {"id", "kind", "parent_id", "sha256"}) {
    EXPECT_TRUE(answer(field, std::string(cap, 'x')).ok()) << field;
    auto refused = answer(field, std::string(cap + 1, 'x'));
    ASSERT_FALSE(refused.ok()) << field;
    EXPECT_EQ(refused.error(), "struct NodeResp: bir metni " + std::to_string(cap + 1) + " bayt, en çok " +
                                   std::to_string(cap));
  }
}

// A resume location longer than any text a state file holds is not kept (the upload starts over
// the next time), so the record stays readable; one at that length is kept.
TEST(ResumeRecord, ALocationNoStateFileCouldHoldIsNotKept) {
  const UploadContent content{9, 8, std::string(64, 'c'), {}};
  const std::vector<SentDigest> sent{{0, std::string(64, 'a')}};
  const std::string prefix = "/api/v1/drive/uploads/";
  for (const std::size_t length : {kMaxStatePathBytes, kMaxStatePathBytes + 1}) {
    PairState state;
    // An older location is already recorded, so the case that is too long also proves that the
    // stale entry is removed, not just left as it was.
    state.uploads["p"] = prefix + "older";
    state.upload_content["p"] = content;
    ResumeSlot slot;
    // The filler is shortened by the prefix, so the whole location has exactly the length under
    // test.
    slot.set_point(ResumePoint{prefix + std::string(length - prefix.size(), 'u'), sent});
    record_upload_resume(state, "p", content, slot);
    EXPECT_EQ(state.uploads.contains("p"), length == kMaxStatePathBytes) << length;
    EXPECT_EQ(state.upload_content.contains("p"), length == kMaxStatePathBytes) << length;
    auto decoded = decode_pair_state(encode_pair_state(state));
    // The text after << is evaluated only when the check fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(decoded.ok()) << length << ": " << decoded.error();
  }
}

// A record of an older release holds no digests of what was sent, so nothing tells whether
// the server's bytes are still the file's: it is not resumed. A record with them is kept
// through the state file.
TEST(ResumeRecord, OnlyARecordWithTheDigestsOfWhatWasSentIsResumed) {
  const UploadContent content{9, 8, std::string(64, 'c'), {}};
  PairState state;
  state.uploads["p"] = "/api/v1/drive/uploads/u1";
  state.upload_content["p"] = content;
  ResumeSlot slot;
  // The record has a location but its content lists no digests, so the slot stays empty.
  fill_resume_slot(state, "p", content, slot);
  EXPECT_FALSE(slot.copy().has_value());

  const std::vector<SentDigest> sent{{0, std::string(64, 'a')}, {8, std::string(64, 'b')}};
  slot.set_point(ResumePoint{"/api/v1/drive/uploads/u2", sent});
  record_upload_resume(state, "p", content, slot);
  // Goes through the encoded form, so a digest lost in writing or reading would show up here.
  auto decoded = decode_pair_state(encode_pair_state(state));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ResumeSlot again;
  fill_resume_slot(decoded.value(), "p", content, again);
  ASSERT_TRUE(again.point().has_value());
  EXPECT_EQ(again.point()->location, "/api/v1/drive/uploads/u2");
  EXPECT_EQ(again.point()->sent, sent);
  // This content differs from the recorded one in its second number alone. The slot still holds
  // the location from before, so the check also shows that a mismatch empties it.
  fill_resume_slot(decoded.value(), "p", UploadContent{9, 9, std::string(64, 'c'), {}}, again);
  EXPECT_FALSE(again.copy().has_value()) << "made for another content";
}

TEST(RateLimiter, TokenBucket) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  core::ManualClock clock;
  RateLimiter limiter(clock);
  EXPECT_EQ(limiter.wait_for(1u << 30), nanoseconds::zero()) << "no limit";
  limiter.set_kbps(1);
  // At 1 kbps the bucket starts with 1024 bytes and refills by 1024 a second: 3072 - 1024 leaves
  // 2048 to wait for, which is 2 s. The clock is not moved by the wait, so the bucket is now in
  // debt.
  EXPECT_EQ(limiter.wait_for(3072), seconds(2)) << "a full bucket holds one second";
  clock.advance(std::chrono::hours(1));
  // The hour pays off the debt and fills the bucket to its limit of 1024 bytes. This call empties
  // it without waiting, so the next has to wait for its full 1024.
  EXPECT_EQ(limiter.wait_for(1024), nanoseconds::zero());
  EXPECT_EQ(limiter.wait_for(1024), seconds(1)) << "an idle hour saves one second, not an hour";
  limiter.set_kbps(100);
  clock.advance(seconds(10));
  // The 10 s fill the bucket to one second's worth, 102400 bytes. The remaining 8288608 - 2400 =
  // 8286208 bytes at 102400 a second take 80.92 s.
  EXPECT_NEAR(std::chrono::duration<double>(limiter.wait_for(8388608)).count(), 80.92, 0.01);
}

}  // namespace
}  // namespace varnisk::sync
