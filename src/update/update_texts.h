#pragma once
// What a check found and how it is told: the outcome of one check, the status it
// becomes, the native dialog's texts and the tray's two update items. Pure
// functions of their arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "state/texts.h"
#include "state/update_status.h"

namespace varnisk::update {

namespace outcome {
struct UpToDate {};
struct Available {
  std::string version;
  std::optional<std::string> notes;
};
struct Managed {};
struct Failed {
  state::UpdateFailure reason = state::UpdateFailure::Other;
};
}  // namespace outcome

using CheckOutcome = std::variant<outcome::UpToDate, outcome::Available, outcome::Managed, outcome::Failed>;

state::UpdateStatus update_status_from_outcome(const CheckOutcome& outcome);

// What an accepted dialog starts.
enum class DialogFollowUp { None, Install, CheckAgain };

struct UpdateDialogTexts {
  std::string title;
  std::string message;
  std::string accept_label;
  std::optional<std::string> cancel_label;  // none: a single button
  bool warning = false;
  DialogFollowUp follow_up = DialogFollowUp::None;
  bool operator==(const UpdateDialogTexts&) const = default;
};

struct UpdateMenuLabels {
  std::string check_label;
  bool check_enabled = false;
  std::string install_label;
  bool install_enabled = false;
  bool operator==(const UpdateMenuLabels&) const = default;
};

// The first 8 lines of the release notes, then at most 500 characters, with "…" when anything was left out.
std::string notes_excerpt(std::string_view notes);

UpdateDialogTexts update_dialog_texts(std::uint8_t language, const CheckOutcome& outcome,
                                      std::string_view running_version, std::optional<std::string_view> server);

// The tray's "check_update" and "install_update" items for a status.
UpdateMenuLabels update_menu_labels(std::uint8_t language, const state::UpdateStatus& status, bool updates_allowed,
                                    bool update_pending);

// The dialog of a failed installation.
UpdateDialogTexts install_failed_dialog_texts(std::uint8_t language, state::UpdateFailure reason,
                                              std::optional<std::string_view> server);

}  // namespace varnisk::update
