#pragma once
// The self-update tests' world: an HTTPS update server (tests/peers/update_peer.js)
// with a certificate of a test CA that the policy's ca_file adds, a minisign key
// pair made at test time, bundle packages built and signed with the real tar and
// minisign programs, an install folder in a temporary folder, and an Updater whose
// hooks record what it shows and asks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json.h"
#include "net/net_config.h"
#include "peers/net_peers.h"
#include "platform/headless/headless_main_loop.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"
#include "update/install_location.h"
#include "update/updater.h"

namespace varnisk::update::testing {

using varnisk::testing::TempFolder;
using varnisk::testing::TestCa;

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A minisign key pair made with the real program; the secret key never leaves the temp folder.
struct KeyPair {
  std::filesystem::path public_file, secret_file;
  // The configuration's form: Base64 of the public-key file.
  std::string config_value() const { return core::base64_encode(TempFolder::read(public_file)); }
};

inline KeyPair make_key_pair(const TempFolder& dir, const std::string& name) {
  KeyPair keys{dir.path() / (name + ".pub"), dir.path() / (name + ".key")};
  EXPECT_EQ(run("minisign -G -W -p " + quoted(keys.public_file) + " -s " + quoted(keys.secret_file)), 0);
  return keys;
}

// The Base64 text of a minisign signature of `file`, legacy or prehashed, with a trusted comment.
inline std::string sign(const TempFolder& dir, const KeyPair& keys, const std::filesystem::path& file,
                        const std::string& trusted_comment, bool legacy = false) {
  const auto sig = dir.path() / (file.filename().string() + ".minisig");
  std::filesystem::remove(sig);
  EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(keys.secret_file) + " -m " +
                quoted(file) + " -x " + quoted(sig) + " -t '" + trusted_comment + "'"),
            0);
  return core::base64_encode(TempFolder::read(sig));
}

// A bundle folder as the build makes it: the program, the marker and some data.
inline void write_bundle_folder(const std::filesystem::path& root, const std::string& program_text) {
  TempFolder::write(root / "bin" / "varnisk-hub", program_text);
  std::filesystem::permissions(root / "bin" / "varnisk-hub", std::filesystem::perms(0755));
  TempFolder::write(root / std::string(kBundleMarker), bundle_marker_json());
  TempFolder::write(root / "share" / "doc" / "README", "docs of " + program_text + "\n");
}

// A gzip-compressed ustar archive of `folder` (its name becomes the top folder).
inline std::filesystem::path pack(const std::filesystem::path& folder, const std::filesystem::path& archive) {
  EXPECT_EQ(run("tar --format=ustar --owner=0 --group=0 --numeric-owner -czf " + quoted(archive) + " -C " +
                quoted(folder.parent_path()) + " " + quoted(folder.filename())),
            0);
  return archive;
}

// The HTTPS update server.
class UpdatePeer {
 public:
  UpdatePeer(const TempFolder& dir, const TestCa& ca) : dir_(dir.path() / "www") {
    std::filesystem::create_directories(dir_);
    process_ = std::make_unique<varnisk::testing::PeerProcess>(varnisk::testing::node_peer(
        "update_peer.js",
        {"--cert", ca.server_cert.string(), "--key", ca.server_key.string(), "--dir", dir_.string()}));
    port_ = process_->port();
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  const std::filesystem::path& dir() const { return dir_; }

  // How the update endpoint answers next: a status and body, a stall, or (nothing) 204.
  void answer(int status, const std::string& body) {
    TempFolder::write(dir_ / "plan.json", core::Json{{"status", status}, {"body", body}}.dump());
  }
  void answer_manifest(const core::Json& manifest) { answer(200, manifest.dump()); }
  void redirect_to(const std::string& url) {
    TempFolder::write(dir_ / "plan.json", core::Json{{"status", 302}, {"location", url}}.dump());
  }
  void stall() { TempFolder::write(dir_ / "plan.json", R"({"stall": true})"); }
  void answer_no_content() { std::filesystem::remove(dir_ / "plan.json"); }

  std::filesystem::path publish(const std::filesystem::path& file) {
    std::filesystem::copy_file(file, dir_ / file.filename(), std::filesystem::copy_options::overwrite_existing);
    return dir_ / file.filename();
  }
  // The requests seen so far, as JSON objects {method, url, headers}.
  std::vector<core::Json> requests() const {
    std::vector<core::Json> out;
    std::ifstream in(dir_ / "requests.log");
    for (std::string line; std::getline(in, line);) {
      if (auto j = core::parse_strict_json(line)) out.push_back(*j);
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<varnisk::testing::PeerProcess> process_;
  int port_ = 0;
};

// What the updater showed and asked, recorded from its hooks (any thread).
struct Recorder {
  struct Dialog {
    UpdateDialogTexts texts;
    std::optional<std::string> parent;
    std::function<void(bool)> answer;
  };
  std::mutex mutex;
  std::vector<std::string> statuses;  // every "varnisk://update" payload
  std::vector<Dialog> dialogs;
  std::vector<std::string> notifications;  // "tag|title|body"
  varnisk::testing::FakeNotices notices;
  varnisk::testing::FakeUpdateUi ui;
  varnisk::testing::FakeRuntime runtime;  // unset: tasks run inline, the tests follow one road at a time
  std::vector<UpdateMenuLabels> menus;  // the tray items' labels at each change
  std::deque<varnisk::testing::FakeTrayRefresh> trays;  // one per updater
  std::vector<std::filesystem::path> restarts;
  Status restart_result;

  void record_menu(const UpdateMenuLabels& labels) {
    std::lock_guard lock(mutex);
    menus.push_back(labels);
  }

  template <typename T>
  std::vector<T> copy(const std::vector<T>& list) {
    std::lock_guard lock(mutex);
    return list;
  }
};

// The updater's services recording into `r`; tasks run inline, timers wait on `loop`.
inline UpdateServices recording_services(const std::shared_ptr<Recorder>& r, platform::MainLoop& loop) {
  r->ui.on_emit_status = [r = r.get()](const std::string& json) {
    std::lock_guard lock(r->mutex);
    r->statuses.push_back(json);
  };
  r->ui.on_show_dialog = [r = r.get()](const UpdateDialogTexts& texts, const std::optional<std::string>& parent,
                                       std::function<void(bool)> answer) {
    std::lock_guard lock(r->mutex);
    r->dialogs.push_back({texts, parent, std::move(answer)});
  };
  r->notices.on_show = [r = r.get()](const std::string& tag, const std::string& title, const std::string& body) {
    std::lock_guard lock(r->mutex);
    r->notifications.push_back(tag + "|" + title + "|" + body);
  };
  r->ui.on_restart = [r = r.get()](const std::filesystem::path& program) -> Status {
    std::lock_guard lock(r->mutex);
    r->restarts.push_back(program);
    return r->restart_result;
  };
  return {loop, r->ui, &r->notices, r->runtime};
}

// One test's world. The install folder is "<temp>/apps/varnisk-hub", a bundle of version 1.1.12.
class UpdateWorld : public ::testing::Test {
 protected:
  static constexpr const char* kRunning = "1.1.12";

  TempFolder dir;
  TestCa ca;
  UpdatePeer peer{dir, ca};
  KeyPair keys = make_key_pair(dir, "release");
  core::ManualClock clock;
  platform::headless::HeadlessMainLoop loop{clock};  // the silent check's timers: tests that drive them drain it
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::filesystem::path install_root = dir.path() / "apps" / "varnisk-hub";

  void SetUp() override {
    ASSERT_GT(peer.port(), 0);
    write_bundle_folder(install_root, "old program " + std::string(kRunning));
  }

  // The state of a user connected to the peer, with the test CA from the policy's ca_file.
  std::unique_ptr<state::State> make_state(state::Managed managed = {}, std::optional<std::string> server = {},
                                           net::NetConfig net = {}) {
    state::Settings settings;
    settings.server = server ? *server : peer.url();
    managed.ca_file = ca.ca_cert.string();
    net.ca_file = ca.ca_cert;
    if (net.user_agent.empty()) net.user_agent = net::make_user_agent(kRunning, "linux");
    state::StateInit init;
    init.settings = std::move(settings);
    init.managed = std::move(managed);
    init.settings_path = dir.path() / "config" / "settings.json";
    init.data_dir = dir.path() / "data";
    init.log_dir = dir.path() / "data" / "logs";
    init.net = std::make_shared<const net::NetConfig>(std::move(net));
    return std::make_unique<state::State>(std::move(init));
  }

  UpdateSettings settings_for(const std::string& public_key) {
    UpdateSettings s;
    s.public_key = public_key;
    s.install = locate_install(install_root / std::string(kProgramInBundle));
    s.platform = {"linux", "x86_64", kRunning, s.install.bundle_type};
    s.download_dir = dir.path() / "data" / "update";
    s.clock = &clock;
    return s;
  }

  std::shared_ptr<Updater> make_updater(state::State& state, UpdateServices services) {
    auto& tray = recorder->trays.emplace_back();
    services.tray = &tray;
    auto updater = Updater::create(state, settings_for(keys.config_value()), std::move(services));
    tray.on_update_items_changed = [r = recorder.get(), weak = std::weak_ptr<Updater>(updater)] {
      if (auto self = weak.lock()) r->record_menu(self->menu_labels());
    };
    recorder->record_menu(updater->menu_labels());
    return updater;
  }
  std::shared_ptr<Updater> make_updater(state::State& state) {
    return make_updater(state, recording_services(recorder, loop));
  }

  // A package of the bundle with `program_text` as its program, published on the peer.
  std::filesystem::path make_package(const std::string& name, const std::string& program_text) {
    const auto folder = dir.path() / ("pkg-" + name) / "varnisk-hub";
    write_bundle_folder(folder, program_text);
    return peer.publish(pack(folder, dir.path() / name));
  }

  // A manifest offering `version` with the package `name` and its signature.
  core::Json manifest(const std::string& version, const std::string& name, const std::string& signature,
                      const std::string& query = "") {
    return core::Json{{"version", version},
                      {"notes", "What is new"},
                      {"platforms",
                       {{"linux-x86_64", {{"url", peer.url("/pkg/" + name + query)}, {"signature", signature}}}}}};
  }

  std::string installed_program() const { return TempFolder::read(install_root / "bin" / "varnisk-hub"); }

  // Folders beside the install folder other than itself (staging leftovers).
  std::vector<std::string> beside_install() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(install_root.parent_path()))
      if (e.path() != install_root) names.push_back(e.path().filename().string());
    return names;
  }
};

}  // namespace varnisk::update::testing
