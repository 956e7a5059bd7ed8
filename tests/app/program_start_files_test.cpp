// The program itself (the headless backend, in a home of its own) with something other than a
// regular file at the name of a file it reads or opens at start: a FIFO there must not keep it
// from running. A plain open of a FIFO waits for a writer that never comes, and the program never
// shows a window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/credential_store.h"
#include "state/brand_cache.h"
#include "support/bounded_wait.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"

namespace varnisk::app {
namespace {

namespace fs = std::filesystem;
using varnisk::testing::PeerProcess;
using varnisk::testing::wait_until;

// A server the program knows from its settings; nothing listens there.
constexpr const char* kUnreachableServer = "http://127.0.0.1:9";

struct StartFile {
  const char* name;
  // Where the FIFO goes, from the home's config, data and policy folders.
  fs::path (*where)(const fs::path& config, const fs::path& data, const fs::path& policy);
  bool server_known;  // the file is read only when the settings name a server
};

void PrintTo(const StartFile& file, std::ostream* out) { *out << file.name; }

fs::path cached_brand_record(const fs::path& data) {
  return state::brand_record_path(state::brand_folder(data), state::brand_key(kUnreachableServer));
}
fs::path cached_brand_logo(const fs::path& data) {
  return state::brand_logo_path(state::brand_folder(data), state::brand_key(kUnreachableServer));
}

const StartFile kStartFiles[] = {
    {"settings", [](auto& config, auto&, auto&) { return config / "settings.json"; }, false},
    {"settings_backup", [](auto& config, auto&, auto&) { return config / "settings.json.bak"; }, false},
    {"policy", [](auto&, auto&, auto& policy) { return policy / "ZevuzovIvu" / "desktop.json"; }, false},
    {"office_links", [](auto&, auto& data, auto&) { return data / "office-links.json"; }, false},
    {"share_panel_place", [](auto& config, auto&, auto&) { return config / "share-panel.json"; }, false},
    {"log", [](auto&, auto& data, auto&) { return data / "logs" / "desktop.log"; }, false},
    {"brand_record", [](auto&, auto& data, auto&) { return cached_brand_record(data); }, true},
    {"brand_logo", [](auto&, auto& data, auto&) { return cached_brand_logo(data); }, true},
    {"token_file", [](auto& config, auto&, auto&) { return platform::secret_file_name(config, kUnreachableServer); },
     true},
};

class ProgramStartFiles : public ::testing::TestWithParam<StartFile> {
 protected:
  fs::path config() const { return home_.path() / "config" / "com.varnisk.hub"; }
  fs::path data() const { return home_.path() / "data" / "com.varnisk.hub"; }
  fs::path policy() const { return home_.path() / "policy"; }

  // The program without a display, a session bus or a keyring, its standard error in `errors_`.
  std::unique_ptr<PeerProcess> start() {
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    const std::string home = home_.path().string();
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"sh", "-c", "exec \"$0\" 2>" + errors_.string(), VARNISK_PROGRAM},
        varnisk::testing::PeerOptions{
            .env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime_.string(), "XDG_CONFIG_HOME=" + home + "/config",
                    "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache",
                    "ProgramData=" + policy().string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                    "DBUS_SESSION_BUS_ADDRESS=disabled:"},
            .read_output = false});
  }
  std::string errors() const {
    std::ifstream in(errors_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  varnisk::testing::TempFolder home_;
  fs::path runtime_ = home_.path() / "runtime";
  fs::path errors_ = home_.path() / "errors.txt";
};

// The program comes up to its main loop (its last word before it) beside the FIFO, which nobody
// ever opens for writing, and ends in order on SIGTERM.
TEST_P(ProgramStartFiles, AFifoInPlaceOfAFileReadAtStartKeepsNothingWaiting) {
  const fs::path fifo = GetParam().where(config(), data(), policy());
  fs::create_directories(fifo.parent_path());
  fs::create_directories(config());
  if (GetParam().server_known) {
    const std::string settings = std::string(R"({"server":")") + kUnreachableServer + "\"}";
    varnisk::testing::TempFolder::write(config() / "settings.json", settings);
    if (std::string_view(GetParam().name) == "brand_logo") {  // the logo is read after its record
      varnisk::testing::TempFolder::write(cached_brand_record(data()), state::encode_cached_brand("Örnek", true));
    }
  }
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;

  auto program = start();
  ASSERT_TRUE(wait_until([&] { return errors().find("running on the headless backend") != std::string::npos; }))
      << "the program did not reach its main loop beside " << fifo << ":\n" << errors();
  EXPECT_TRUE(program->running());
  EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was replaced, not refused";
  program->send_signal(SIGTERM);
  EXPECT_EQ(program->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFile, ProgramStartFiles, ::testing::ValuesIn(kStartFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnisk::app
