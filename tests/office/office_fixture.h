#pragma once
// The office flow against tests/peers/hub_server.js: a State in a temp folder, an
// HTTP client, and the notices and main-window moves the flow reports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/net_config.h"
#include "office/office_import.h"
#include "support/hub_peer.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::office {

struct Notice {
  std::string tag, title, body;
  bool operator==(const Notice&) const = default;
};

class OfficePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(peer.port(), 0);
    peer.add_token("tok", "u1", "Ayşe");
    peer.set_office(core::Json::object());
    net::NetConfig net;
    net.user_agent = "varnisk-test";
    net.proxy = "";
    auto built = net::build_http_client(net, false);
    ASSERT_TRUE(built) << built.error();
    client = *built;
    state = varnisk::testing::make_state(folder, settings, managed);
    notice_seam.on_show = [this](const std::string& tag, const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex);
      notices.push_back({tag, title, body});
    };
    main_window_seam.on_navigate = [this](const std::string& path) {
      std::lock_guard lock(mutex);
      navigations.push_back(path);
    };
  }

  net::HubApi api() { return net::new_hub_api(peer.ip_url(), "tok", client); }

  OfficeServices services() {
    return OfficeServices{*state, notice_seam, main_window_seam};
  }

  // A file of `size` bytes; sizes beyond a few bytes are sparse, so 100 MiB costs no disk.
  std::string make_file(const std::string& name, std::uint64_t size, const std::string& content = "") {
    const auto path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    if (!content.empty()) {
      EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
  }

  varnisk::testing::TempFolder folder;
  varnisk::testing::HubPeer peer;
  net::HttpClientHandle client;
  state::Settings settings;
  state::Managed managed;
  std::unique_ptr<state::State> state;
  std::mutex mutex;
  std::vector<Notice> notices;
  std::vector<std::string> navigations;
  varnisk::testing::FakeNotices notice_seam;
  varnisk::testing::FakeMainWindow main_window_seam;
};

}  // namespace varnisk::office
