#include "office/local_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "office/office_fixture.h"
#include "support/bounded_wait.h"

namespace varnisk::office {
namespace {

namespace fs = std::filesystem;

const std::string kDoc = "0123abcd-0000-4000-8000-00000000beef";

TEST(LocalCopyIds, GivenIdsAndPageAddresses) {
  const std::pair<std::string, std::optional<std::string>> pages[] = {
      {"https://hub.example/docs/" + kDoc, kDoc},
      {"https://hub.example/sheets/" + kDoc + "?x=1#y", kDoc},
      {"https://hub.example/office/anything/" + kDoc, kDoc},
      {"https://hub.example//slides//" + kDoc + "/", kDoc},
      {"https://hub.example/docs/" + kDoc + "/edit", std::nullopt},
      {"https://hub.example/Docs/" + kDoc, std::nullopt},
      {"https://hub.example/docs/" + kDoc.substr(1), std::nullopt},
      {"https://hub.example/docs/" + std::string(36, 'g'), std::nullopt},
      {"https://hub.example/mail", std::nullopt},
      {"varnisk://localhost/index.html", std::nullopt},
  };
  for (const auto& [url, id] : pages) EXPECT_EQ(document_in_page(url), id) << url;
}

class LocalCopy : public OfficePeer {
 protected:
  void SetUp() override {
    OfficePeer::SetUp();
    peer.set_office({{"documents",
                      {{kDoc, {{"name", "Plan.docx"}, {"size", 1000000}}},
                       {"aa", {{"name", "A.xlsx"}, {"size", 300000}}},
                       {"bb", {{"name", "B.xlsx"}, {"size", 200000}}},
                       {"broken", {{"name", "C.docx"}, {"size", 500000}, {"breakAfter", 100000}}}}}});
    fs::create_directories(folder / "out");
  }

  std::vector<std::string> part_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(kPartFilePrefix)) names.push_back(name);
    }
    return names;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The flow with the chooser answered by `choose`, every step run where it is asked for.
  LocalCopyResult save(std::optional<std::string> node_id, std::optional<std::string> main_url,
                       std::function<void(std::function<void(std::vector<std::string>)>)> choose,
                       bool signed_in = true) {
    session.on_current = [this, signed_in]() -> std::optional<net::HubApi> {
      if (!signed_in) return std::nullopt;
      return api();
    };
    main_window.on_read = [main_url, this](auto answer) { answer(main_url, (folder / "Downloads").string()); };
    loop.on_post = [](std::function<void()> task) { task(); };
    chooser.on_choose = [this, choose](platform::FileRequest request, auto answer) {
      choosers.push_back(request);
      choose(std::move(answer));
    };
    LocalCopyDeps deps{services(), session, main_window, loop, chooser, runtime};
    std::optional<LocalCopyResult> result;
    save_drive_node_locally(deps, std::move(node_id), [&](LocalCopyResult r) {
      EXPECT_FALSE(result) << "answered twice";
      result.emplace(std::move(r));
    });
    EXPECT_TRUE(result) << "not answered";
    return result ? std::move(*result) : LocalCopyResult(fail("none"));
  }

  std::vector<platform::FileRequest> choosers;
  varnisk::testing::FakeRunningSession session;
  varnisk::testing::FakeMainWindowLocation main_window;
  varnisk::testing::FakeMainLoop loop;
  varnisk::testing::FakeFileChooser chooser;
  varnisk::testing::FakeRuntime runtime;
};

TEST_F(LocalCopy, TheMainWindowsDocumentIsSavedWhereTheUserChose) {
  const auto target = (folder / "out" / "plan copy.docx").string();
  auto saved = save(std::nullopt, "https://hub.example/docs/" + kDoc, [&](auto answer) { answer({target}); });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, target);
  EXPECT_EQ(read(target), std::string(1000000, 'v'));
  ASSERT_EQ(choosers.size(), 1u);
  EXPECT_EQ(choosers[0].kind, platform::FileRequest::Kind::SaveFile);
  EXPECT_EQ(choosers[0].folder, (folder / "Downloads").string());
  EXPECT_EQ(choosers[0].file_name, "Plan.docx");
  EXPECT_EQ(notices, (std::vector<Notice>{{"file", "Local copy saved", "plan copy.docx"}}));
  EXPECT_TRUE(part_files().empty());

  // The next save proposes the place just used.
  const auto second = (folder / "out" / "again.docx").string();
  ASSERT_TRUE(save(kDoc, std::nullopt, [&](auto answer) { answer({second}); }));
  EXPECT_EQ(choosers[1].folder, (folder / "out").string());
  EXPECT_EQ(choosers[1].file_name, "plan copy.docx");
  const auto links = state->office_links.copy();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (state::OfficeLink{kDoc, second}));
}

TEST_F(LocalCopy, TheNodesNameIsProposedAsOnePlainNameInTheDownloadsFolder) {
  // What the server calls a document never steers the dialog out of the proposed folder,
  // nor hides the real extension.
  const std::pair<std::string, std::string> names[] = {
      {"../evil-up.desktop", "evil-up.desktop"},
      {"/home/u/.config/autostart/x.desktop", "homeu.configautostartx.desktop"},
      {"Plan\x01\x1b[2J\tQ3\xc2\x9b.docx", "Plan[2JQ3.docx"},
      {"invoice\xe2\x80\xae" "cod.exe", "invoicecod.exe"},
      {"..", "indirme"},
  };
  core::Json documents = core::Json::object();
  for (std::size_t i = 0; i < std::size(names); ++i) {
    documents["c" + std::to_string(i)] = {{"name", names[i].first}, {"size", 10}};
  }
  peer.set_office({{"documents", documents}});
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto saved = save("c" + std::to_string(i), std::nullopt, [](auto answer) { answer({}); });
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(choosers.size(), i + 1);
    EXPECT_EQ(choosers[i].folder, (folder / "Downloads").string()) << names[i].first;
    EXPECT_EQ(choosers[i].file_name, names[i].second) << names[i].first;
  }
}

TEST_F(LocalCopy, RefusalsComeBeforeAnyRequestOrDialog) {
  const auto never = [](auto) { ADD_FAILURE() << "no dialog expected"; };
  struct Case {
    std::optional<std::string> node;
    std::optional<std::string> main_url;
    bool signed_in;
    std::string error;
  };
  const Case cases[] = {
      {kDoc, std::nullopt, false, "not-linked"},
      {"xyz", std::nullopt, false, "not-linked"},
      {std::string(65, 'a'), std::nullopt, true, "invalid"},
      {"abcg", std::nullopt, true, "invalid"},
      {"", std::nullopt, true, "invalid"},  // would name the drive's listing, not a node
      {std::nullopt, std::nullopt, true, "no-document"},
      {std::nullopt, "https://hub.example/docs/" + kDoc + "/edit", true, "no-document"},
      {"ffff", std::nullopt, true, "not-found"},
  };
  for (const auto& c : cases) {
    auto saved = save(c.node, c.main_url, never, c.signed_in);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_TRUE(notices.empty());
}

TEST_F(LocalCopy, TheFilePolicyDisablesSavingToo) {
  managed.disable_file_open = true;
  state = varnisk::testing::make_state(folder, settings, managed);
  auto saved = save(kDoc, std::nullopt, [](auto) { ADD_FAILURE() << "no dialog expected"; });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "disabled");
  EXPECT_TRUE(peer.requests_to("/api/v1/drive/nodes/" + kDoc).empty());
}

TEST_F(LocalCopy, ACancelledOrVanishedDialogChangesNothing) {
  auto cancelled = save(kDoc, std::nullopt, [](auto answer) { answer({}); });
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, std::nullopt);
  // The dialog goes away without answering: its callback is dropped.
  auto dropped = save(kDoc, std::nullopt, [](auto answer) { auto gone = std::move(answer); });
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "channel closed");
  EXPECT_TRUE(state->office_links.copy().empty());
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(peer.requests_to("/api/v1/drive/nodes/" + kDoc + "/content").empty());
}

TEST_F(LocalCopy, ABrokenDownloadLeavesTheOldFileAndNoTemporaryFile) {
  const auto target = folder / "out" / "C.docx";
  varnisk::testing::TempFolder::write(target, "old content");
  auto saved = download_local_copy(services(), api(), "broken", target.string());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("network: ")) << saved.error();
  EXPECT_EQ(read(target), "old content");
  EXPECT_TRUE(part_files().empty());
  EXPECT_TRUE(notices.empty());

  auto no_folder = download_local_copy(services(), api(), "aa", "A.xlsx");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "invalid: dest");
}

// A link at the chosen name, pointing outside, is not written through: the copy takes the
// chosen name as a file of its own (its temporary file is made with O_EXCL|O_NOFOLLOW).
TEST_F(LocalCopy, ALinkAtTheChosenNameIsNeverWrittenThrough) {
  const auto outside = folder / "outside.txt";
  varnisk::testing::TempFolder::write(outside, "precious");
  const auto target = folder / "out" / "C.docx";
  fs::create_symlink(outside, target);
  auto saved = download_local_copy(services(), api(), kDoc, target.string());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target.string()), std::string(1000000, 'v'));
  EXPECT_EQ(read(outside.string()), "precious");
  EXPECT_TRUE(part_files().empty());
}

TEST_F(LocalCopy, ConcurrentSavesIntoOneFolderEachGetTheirOwnTemporaryFile) {
  const auto a = (folder / "out" / "A.xlsx").string();
  const auto b = (folder / "out" / "B.xlsx").string();
  Result<std::string, std::string> saved_a = fail("not run"), saved_b = fail("not run");
  varnisk::testing::BoundedThread first([&] { saved_a = download_local_copy(services(), api(), "aa", a); });
  varnisk::testing::BoundedThread second([&] { saved_b = download_local_copy(services(), api(), "bb", b); });
  first.join();
  second.join();
  ASSERT_TRUE(saved_a) << saved_a.error();
  ASSERT_TRUE(saved_b) << saved_b.error();
  EXPECT_EQ(fs::file_size(a), 300000u);
  EXPECT_EQ(fs::file_size(b), 200000u);
  EXPECT_TRUE(part_files().empty());
  EXPECT_EQ(state->office_links.copy().size(), 2u);
}

}  // namespace
}  // namespace varnisk::office
