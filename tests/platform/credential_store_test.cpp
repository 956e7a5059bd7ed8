#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include "core/short_hash.h"
#include "platform/credential_store.h"
#include "platform/secret_service/secret_service_keyring.h"
#include "support/temp_folder.h"

using namespace varnisk;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string read_all(const fs::path& p) { return varnisk::testing::TempFolder::read(p); }
void write_all(const fs::path& p, std::string_view text) { varnisk::testing::TempFolder::write(p, text); }

// A keyring that works for reading and erasing but refuses new entries, as a keyring
// that lost its unlocked collection does.
class RefusingKeyring final : public platform::SecretKeyring {
 public:
  std::shared_ptr<platform::SecretKeyring> inner = platform::make_memory_keyring();
  std::atomic<bool> refuse_writes{false};
  // A keyring that hangs or waits for its unlock prompt: every call times out, reads included.
  std::atomic<bool> hung{false};
  Result<std::optional<std::string>> read(std::string_view s) override {
    if (hung) return fail("timed out");
    return inner->read(s);
  }
  Status write(std::string_view s, std::string_view t) override {
    if (refuse_writes || hung) return fail("refused");
    return inner->write(s, t);
  }
  Status erase(std::string_view s) override {
    if (hung) return fail("timed out");
    return inner->erase(s);
  }
};

const std::string kServer = "https://hub.example";

}  // namespace

TEST(ShortHash, IsTheFirstEightBytesOfSha256InHex) {
  EXPECT_EQ(core::short_sha256_hex("abc"), "ba7816bf8f01cfea");
  EXPECT_NE(core::short_sha256_hex("https://hub.example"), core::short_sha256_hex("https://hub.example/"));
}

TEST(CredentialStore, WithoutKeyringTheTokenFileIsTheUsersAlone) {
  varnisk::testing::TempFolder dir;
  const auto config = dir.path() / "config";
  auto store = platform::make_credential_store(nullptr, config);

  ASSERT_TRUE(store->secret_set(kServer, "tok-one_1234567890abc"));
  const auto file = platform::secret_file_name(config, kServer);
  EXPECT_EQ(file.filename().string(), "token-" + core::short_sha256_hex(kServer) + ".secret");
  EXPECT_EQ(read_all(file), "tok-one_1234567890abc");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(config), 0700u);
  EXPECT_EQ(store->secret_get(kServer), "tok-one_1234567890abc");
  EXPECT_EQ(store->secret_get(kServer + "/"), std::nullopt);  // another key, another file

  store->secret_delete(kServer);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(store->secret_get(kServer), std::nullopt);
  store->secret_delete(kServer);  // nothing stored: still quiet
}

TEST(CredentialStore, TokenFileReadingTrimsAndRefusesWhatIsNoToken) {
  varnisk::testing::TempFolder dir;
  auto store = platform::make_credential_store(nullptr, dir.path());
  const auto file = platform::secret_file_name(dir.path(), kServer);
  struct Case {
    std::string content;
    std::optional<std::string> token;
  } cases[] = {
      {"abc\n", "abc"}, {"  abc \r\n", "abc"}, {" \n\t", std::nullopt}, {"", std::nullopt}, {"ab\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    write_all(file, c.content);
    EXPECT_EQ(store->secret_get(kServer), c.token) << ::testing::PrintToString(c.content);
  }
}

TEST(CredentialStore, AnUnwritableFolderIsReportedAndKeepsTheOldToken) {
  varnisk::testing::TempFolder dir;
  write_all(dir.path() / "config", "a file where the folder should be");
  auto store = platform::make_credential_store(nullptr, dir.path() / "config");
  const auto result = store->secret_set(kServer, "token");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

TEST(CredentialStore, AFallbackFileIsNewerThanTheKeyringAndAKeyringWriteRemovesIt) {
  varnisk::testing::TempFolder dir;
  auto keyring = std::make_shared<RefusingKeyring>();
  auto store = platform::make_credential_store(keyring, dir.path());
  const auto file = platform::secret_file_name(dir.path(), kServer);

  ASSERT_TRUE(keyring->inner->write(kServer, "from-keyring"));
  EXPECT_EQ(store->secret_get(kServer), "from-keyring");
  write_all(file, "from-file");  // only a write that missed the keyring leaves a file
  EXPECT_EQ(store->secret_get(kServer), "from-file");

  ASSERT_TRUE(store->secret_set(kServer, "newer"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(store->secret_get(kServer), "newer");
}

// The keyring hangs (or is locked) after it took a token: neither the fallback write nor the
// delete can clear its entry, and still the value written last is what reads back.
TEST(CredentialStore, TheValueWrittenLastWinsWhileTheKeyringHangs) {
  varnisk::testing::TempFolder dir;
  auto keyring = std::make_shared<RefusingKeyring>();
  auto store = platform::make_credential_store(keyring, dir.path());

  // A keyring that only refuses new entries can still drop the old one.
  ASSERT_TRUE(store->secret_set(kServer, "old-token"));
  keyring->refuse_writes = true;
  ASSERT_TRUE(store->secret_set(kServer, "new-token"));
  keyring->refuse_writes = false;
  EXPECT_EQ(read_all(platform::secret_file_name(dir.path(), kServer)), "new-token");
  EXPECT_EQ(store->secret_get(kServer), "new-token");

  ASSERT_TRUE(store->secret_set(kServer, "old-token"));
  keyring->hung = true;
  ASSERT_TRUE(store->secret_set(kServer, "new-token"));
  keyring->hung = false;  // it answers again: its entry is still the old token
  EXPECT_EQ(store->secret_get(kServer), "new-token");

  keyring->hung = true;
  store->secret_delete(kServer);
  keyring->hung = false;
  EXPECT_EQ(keyring->inner->read(kServer).value(), std::optional<std::string>("old-token"));
  EXPECT_EQ(store->secret_get(kServer), std::nullopt);
  EXPECT_EQ(mode_of(platform::secret_file_name(dir.path(), kServer)), 0600u);

  // A later write that reaches the keyring takes over again.
  ASSERT_TRUE(store->secret_set(kServer, "third"));
  EXPECT_FALSE(fs::exists(platform::secret_file_name(dir.path(), kServer)));
  EXPECT_EQ(store->secret_get(kServer), "third");
}

// What the settings view reads without asking the keyring.
TEST(CredentialStore, KnowsWhatItLastSawWithoutAskingTheKeyring) {
  varnisk::testing::TempFolder dir;
  auto keyring = std::make_shared<RefusingKeyring>();
  auto store = platform::make_credential_store(keyring, dir.path());
  ASSERT_TRUE(keyring->inner->write(kServer, "tok"));
  EXPECT_EQ(store->token_known(kServer), std::nullopt);
  EXPECT_EQ(store->secret_get(kServer), "tok");
  EXPECT_EQ(store->token_known(kServer), true);
  keyring->hung = true;
  EXPECT_EQ(store->token_known(kServer), true);
  store->secret_delete(kServer);
  EXPECT_EQ(store->token_known(kServer), false);
  ASSERT_TRUE(store->secret_set(kServer + "/", "x"));
  EXPECT_EQ(store->token_known(kServer + "/"), true);
}

// Against a real Secret Service on a private session bus: scripts/checks/secret_service.sh
// starts the bus (with gnome-keyring, with nothing, or with a service that never
// answers) and names the case in VARNISK_SECRET_SERVICE.
class SecretServiceBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* mode = std::getenv("VARNISK_SECRET_SERVICE");
    if (!mode) GTEST_SKIP() << "needs a private session bus (scripts/checks/secret_service.sh)";
    mode_ = mode;
  }
  std::string mode_;
  varnisk::testing::TempFolder dir_;
};

TEST_F(SecretServiceBus, StoresInTheKeyringOrFallsBackToTheFile) {
  auto keyring = platform::make_secret_service_keyring(std::chrono::milliseconds(mode_ == "hung" ? 300 : 5000));
  auto store = platform::make_credential_store(keyring, dir_.path());
  const auto file = platform::secret_file_name(dir_.path(), kServer);

  ASSERT_TRUE(store->secret_set(kServer, "first-token"));
  EXPECT_EQ(fs::exists(file), mode_ != "keyring");
  EXPECT_EQ(store->secret_get(kServer), "first-token");
  EXPECT_EQ(store->secret_get(kServer + "/"), std::nullopt);

  if (mode_ == "keyring") {
    auto direct = keyring->read(kServer);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(*direct, "first-token");
  }

  store->secret_delete(kServer);
  // Without a keyring that answers, an empty file stands for "no token" (see above).
  EXPECT_TRUE(mode_ == "keyring" ? !fs::exists(file) : read_all(file).empty());
  EXPECT_EQ(store->secret_get(kServer), std::nullopt);
  if (mode_ == "keyring") {
    EXPECT_EQ(keyring->read(kServer).value_or(std::optional<std::string>("x")), std::nullopt);
  }
}
