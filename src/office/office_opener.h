#pragma once
// The gate in front of the office import: the policy and the wait for a sign-in.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async_runtime.h"
#include "core/guarded.h"
#include "net/hub_api.h"
#include "state/running_session.h"
#include "office/office_files.h"
#include "office/office_import.h"
#include "platform/main_loop.h"

namespace varnisk::office {

struct OfficeOpenerDeps {
  OfficeServices services;
  // Files that wait for the next sign-in, in arrival order.
  core::Guarded<std::vector<std::filesystem::path>>& pending;
  const state::RunningSession& session;
  std::function<void()> show_main_window;
  core::AsyncRuntime& runtime;  // runs the import task; nothing waits for it
};

// Drops the list when the policy disables opening files; queues it with the
// "sign_in_first" notice when nobody is signed in; else starts one import task.
void open_office_files(const OfficeOpenerDeps& deps, std::vector<std::string> files);

// The office files seam over the gate: an opening is posted to the main thread.
class OfficeFilesControl final : public OfficeFiles {
 public:
  OfficeFilesControl(platform::MainLoop& loop, OfficeOpenerDeps deps) : loop_(loop), deps_(std::move(deps)) {}

  void open(std::vector<std::filesystem::path> files) override;
  std::vector<std::filesystem::path> take_pending() override { return deps_.pending.exchange({}); }

 private:
  platform::MainLoop& loop_;
  OfficeOpenerDeps deps_;
};

}  // namespace varnisk::office
