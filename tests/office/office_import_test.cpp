#include "office/office_import.h"

#include <gtest/gtest.h>

#include "office/office_fixture.h"
#include "support/bounded_wait.h"

#include <sys/stat.h>

namespace varnisk::office {
namespace {

constexpr const char* kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr const char* kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

TEST(OfficeContentType, ByExtensionInAnyCase) {
  EXPECT_EQ(office_content_type("/a/b.DOCX"), kDocx);
  EXPECT_EQ(office_content_type("b.xlsx"), kXlsx);
  EXPECT_EQ(office_content_type("notes.md"), "text/markdown");
  EXPECT_EQ(office_content_type("letter.rtf"), "application/octet-stream");
  EXPECT_EQ(office_content_type(".docx"), "application/octet-stream");
  EXPECT_EQ(office_content_type("README"), "application/octet-stream");
}

using OfficeImport = OfficePeer;

// Three files where the second is one byte over the limit and the third exactly at it:
// the body streams from disk (sparse files, nothing held whole), names are form-encoded.
TEST_F(OfficeImport, FilesStreamInOrderAndTheLimitIsExactlyOneHundredMebibytes) {
  const auto small = make_file("a.docx", 5, "hello");
  const auto over = make_file("big.docx", kMaxImportBytes + 1);
  const auto at = make_file("Q3 Bütçe.XLSX", kMaxImportBytes, "PK");

  run_office_document(services(), api(), {small, over, at});

  const auto office = peer.office();
  ASSERT_EQ(office["imports"].size(), 2u);
  const auto& first = office["imports"][0];
  EXPECT_EQ(first["name"], "a.docx");
  EXPECT_EQ(first["content_type"], kDocx);
  EXPECT_EQ(first["bytes"], 5);
  EXPECT_EQ(first["source"], "desktop");
  EXPECT_EQ(first["parent_id"], "folder-1");
  const auto& third = office["imports"][1];
  EXPECT_EQ(third["raw_query"], "?name=Q3+B%C3%BCt%C3%A7e.XLSX&parent_id=folder-1&source=desktop");
  EXPECT_EQ(third["content_type"], kXlsx);
  EXPECT_EQ(third["content_length"], std::to_string(kMaxImportBytes));
  EXPECT_EQ(third["bytes"], kMaxImportBytes);
  // The folder was looked up once and created under the UI language's name.
  EXPECT_EQ(office["folders"], core::Json::array({"Opened from desktop"}));

  EXPECT_EQ(notices, (std::vector<Notice>{{"file", "Uploading file to Drive…", ""},
                                          {"file", "The file is too large", "big.docx"}}))
      << "first: " << (notices.empty() ? "" : notices[0].title);
  EXPECT_EQ(navigations, (std::vector<std::string>{"/docs/node-1", "/docs/node-2"}));
  const auto links = state->office_links.copy();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (state::OfficeLink{"node-1", small}));
  EXPECT_EQ(links[1], (state::OfficeLink{"node-2", at}));
}

TEST_F(OfficeImport, RefusedFilesAndAnswersAreReportedOneByOne) {
  const auto image = make_file("photo.png", 3, "png");
  const auto bad_name = make_file("r\xff.rtf", 2, "{}");
  const auto missing = (folder / "gone.docx").string();
  const auto answered = make_file("c.csv", 4, "a,b\n");
  const std::string long_path = "/" + std::string(2048, 'x');
  peer.set_office({{"importAnswers",
                    {{{"status", 200}, {"body", R"({"node":{"id":"n"},"editor_path":"//evil.example/x"})"}},
                     {{"status", 200}, {"body", R"({"node":{"id":"n"},"editor_path":"https://evil.example/"})"}},
                     {{"status", 200}, {"body", R"({"node":{"id":"n"},"editor_path":"/a\\b"})"}},
                     {{"status", 200}, {"body", core::Json{{"node", {{"id", "n"}}}, {"editor_path", long_path}}.dump()}},
                     {{"status", 200}, {"body", R"({"node":{"id":""},"editor_path":"/docs/x"})"}},
                     {{"status", 200}, {"body", "not json"}},
                     {{"status", 403}, {"body", "no"}}}}});

  run_office_document(services(), api(), {image, missing, bad_name, answered, answered, answered, answered, answered,
                                          answered});

  const auto imports = peer.office()["imports"];
  ASSERT_EQ(imports.size(), 7u);
  EXPECT_EQ(imports[0]["name"], "dosya");  // not valid text
  EXPECT_EQ(imports[0]["content_type"], "application/octet-stream");
  EXPECT_EQ(imports[1]["content_type"], "text/csv");
  ASSERT_EQ(notices.size(), 10u);
  EXPECT_EQ(notices[1], (Notice{"file", "This file type is not supported", "photo.png"}));
  EXPECT_EQ(notices[2], (Notice{"file", "The file could not be opened", "gone.docx"}));
  EXPECT_EQ(notices[3].body, "r\xEF\xBF\xBD.rtf");
  for (std::size_t i = 3; i < notices.size(); ++i) EXPECT_EQ(notices[i].title, "The file could not be opened") << i;
  EXPECT_TRUE(navigations.empty());
  EXPECT_TRUE(state->office_links.copy().empty());
}

// A file rewritten in place, at the same size, while it uploads: the server got old bytes and
// new ones, so that copy is not taken as the document. Nothing is recorded or opened, and the
// user hears that the file could not be opened; a file left alone goes as before.
TEST_F(OfficeImport, AFileRewrittenDuringItsUploadIsNotTakenAsTheDocument) {
  constexpr std::size_t kSize = 8u << 20;
  const auto rewritten = make_file("report.docx", kSize, std::string(kSize, 'o'));
  const auto untouched = make_file("notes.docx", 5, "notes");
  // The fixture stops reading after the first mebibyte, so the rest is read after the rewrite.
  peer.set_office({{"holdImportAfter", 1u << 20}});

  varnisk::testing::BoundedThread upload([&] { run_office_document(services(), api(), {rewritten, untouched}); });
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return peer.office()["holding"] == true; }));
  const int fd = ::open(rewritten.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string fresh(kSize, 'n');
  EXPECT_EQ(::pwrite(fd, fresh.data(), fresh.size(), 0), static_cast<ssize_t>(fresh.size()));
  ::close(fd);
  peer.call("POST", "/_peer/office", R"({"release": true})");
  upload.join();

  const auto imports = peer.office()["imports"];
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0]["bytes"], kSize);  // the whole length arrived, torn
  EXPECT_EQ(notices, (std::vector<Notice>{{"file", "Uploading file to Drive…", ""},
                                          {"file", "The file could not be opened", "report.docx"}}));
  EXPECT_EQ(navigations, (std::vector<std::string>{"/docs/node-2"}));
  EXPECT_EQ(state->office_links.copy(), (state::OfficeLinks{state::OfficeLink{"node-2", untouched}}));
}

// A FIFO handed over as an office file (or put in the file's place): refused at once, never
// waited on; the next file goes.
TEST_F(OfficeImport, AFifoIsRefusedWithoutWaiting) {
  const auto fifo = (folder / "pipe.docx").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto file = make_file("a.docx", 3, "abc");
  varnisk::testing::BoundedThread upload([&] { run_office_document(services(), api(), {fifo, file}); });
  upload.join();
  EXPECT_EQ(notices.back(), (Notice{"file", "The file could not be opened", "pipe.docx"}));
  EXPECT_EQ(navigations, (std::vector<std::string>{"/docs/node-1"}));
}

TEST_F(OfficeImport, TheOfficeFolderIsFoundByKindAndNameOrAfterAConflict) {
  const auto file = make_file("a.txt", 1, "x");
  struct Case {
    core::Json office;
    std::string parent;  // empty: the task ends at the folder
    std::string failure_body;
  };
  const Case cases[] = {
      {{{"nodes", {{{"id", "f-doc"}, {"kind", "file"}, {"name", "Opened from desktop"}},
                   {{"id", 7}, {"kind", "folder"}, {"name", "Opened from desktop"}},
                   {{"id", "f-ok"}, {"kind", "folder"}, {"name", "OPENED FROM DESKTOP"}}}}},
       "f-ok", ""},
      {{{"nodes", {{{"id", "f-file"}, {"kind", "file"}, {"name", "opened from desktop"}}}}, {"folderConflict", true}},
       "f-file", ""},
      {{{"nodes", core::Json::array()}, {"folderConflict", true}}, "", "conflict"},
  };
  for (const auto& c : cases) {
    notices.clear();
    const auto before = peer.office()["imports"].size();
    peer.set_office(c.office);
    run_office_document(services(), api(), {file});
    const auto imports = peer.office()["imports"];
    if (c.parent.empty()) {
      EXPECT_EQ(imports.size(), before);
      EXPECT_EQ(notices.back(), (Notice{"file", "The file could not be opened", c.failure_body}));
    } else {
      ASSERT_EQ(imports.size(), before + 1);
      EXPECT_EQ(imports.back()["parent_id"], c.parent);
    }
  }

  // A folder id in the settings is used as it is: no listing, no creation.
  state->settings.with([](auto& s) { s.office.folder_id = "abc-123"; });
  peer.set_office({{"nodes", core::Json::array()}, {"folderConflict", false}});
  const auto listed = peer.requests_to("/api/v1/drive/nodes").size();
  run_office_document(services(), api(), {file});
  EXPECT_EQ(peer.office()["imports"].back()["parent_id"], "abc-123");
  EXPECT_EQ(peer.requests_to("/api/v1/drive/nodes").size(), listed);
}

}  // namespace
}  // namespace varnisk::office
