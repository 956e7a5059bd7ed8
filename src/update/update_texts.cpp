/*
 * Turns a check's outcome, an update status or a failed installation into finished strings in the
 * chosen language, together with the flags and the follow-up that a dialog or menu needs. One
 * outcome feeds two functions: it becomes a status and, separately, a dialog, so both must cover
 * the same cases. Texts are looked up by key, and placeholders such as {version} are filled in
 * afterwards. The functions keep nothing between calls.
 */
#include "update/update_texts.h"

#include "core/text.h"

namespace varnisk::update {
namespace {

using state::localized_text;
using state::UpdateFailure;

// Gathers the call operators of several lambdas in one object for std::visit. An alternative that
// no lambda accepts fails to compile, so a new outcome can't be forgotten below.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The line limit is applied first; the character limit then counts what those lines left,
// including the newlines that join them.
constexpr std::size_t kNotesLines = 8;
constexpr std::size_t kNotesChars = 500;

std::string text(std::uint8_t language, std::string_view key) { return std::string(localized_text(language, key)); }

// The text of key with every token replaced by value.
std::string text_with(std::uint8_t language, std::string_view key, std::string_view token, std::string_view value) {
  // An owned copy is needed because replace_all edits the string in place.
  std::string out = text(language, key);
  state::replace_all(out, token, value);
  return out;
}

std::string installed_line(std::uint8_t language, std::string_view running_version) {
  return text_with(language, "upd_installed", "{version}", running_version);
}

}  // namespace

state::UpdateStatus update_status_from_outcome(const CheckOutcome& outcome) {
  using namespace state::update_phase;
  // The unqualified names are phases, the qualified ones outcomes. Release notes are dropped here:
  // an outcome with version 2.1.0 and notes becomes a status with 2.1.0 alone.
  return std::visit(Overloaded{
                        [](const outcome::UpToDate&) -> state::UpdateStatus { return UpToDate{}; },
                        [](const outcome::Available& a) -> state::UpdateStatus { return Available{a.version}; },
                        [](const outcome::Managed&) -> state::UpdateStatus { return Managed{}; },
                        [](const outcome::Failed& f) -> state::UpdateStatus { return Failed{f.reason}; },
                    },
                    outcome);
}

std::string notes_excerpt(std::string_view notes) {
  std::string kept;
  bool cut = false;
  std::size_t lines = 0;
  for (std::size_t start = 0;;) {
    const auto end = notes.find('\n', start);
    // Tested before a line is added: eight lines with no newline after the last leave through the
    // npos break below and get no ellipsis, while nine lines keep 1 to 8 and set cut.
    if (lines == kNotesLines) {
      cut = true;
      break;
    }
    if (lines > 0) kept += '\n';
    // After a trailing newline start equals notes.size(), which substr accepts, giving an empty
    // line.
    kept.append(notes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    ++lines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string excerpt = core::first_code_points(kept, kNotesChars);
  // The excerpt is the beginning of kept, so comparing byte sizes is enough to see whether
  // characters were dropped.
  if (excerpt.size() != kept.size()) cut = true;
  if (cut) excerpt += "…";
  return excerpt;
}

UpdateDialogTexts update_dialog_texts(std::uint8_t language, const CheckOutcome& outcome,
                                      std::string_view running_version, std::optional<std::string_view> server) {
  return std::visit(
      Overloaded{
          [&](const outcome::UpToDate&) {
            return UpdateDialogTexts{
                text(language, "no_update"),
                installed_line(language, running_version) + "\n" +
                    text_with(language, "upd_server", "{server}", state::server_host_label(server)),
                text(language, "upd_ok"), std::nullopt, false, DialogFollowUp::None};
          },
          [&](const outcome::Available& a) {
            std::string message = installed_line(language, running_version);
            if (a.notes) message += "\n\n" + notes_excerpt(*a.notes);
            return UpdateDialogTexts{text_with(language, "upd_available", "{version}", a.version),
                                     std::move(message),
                                     text(language, "upd_install_now"),
                                     text(language, "upd_later"),
                                     false,
                                     DialogFollowUp::Install};
          },
          [&](const outcome::Managed&) {
            return UpdateDialogTexts{text(language, "upd_managed"), text(language, "upd_managed_body"),
                                     text(language, "upd_ok"), std::nullopt, false, DialogFollowUp::None};
          },
          [&](const outcome::Failed& f) {
            UpdateDialogTexts texts{text(language, "upd_failed"),
                                    state::text_with_server(language, f.reason, server),
                                    text(language, "upd_retry"),
                                    text(language, "upd_close"),
                                    true,
                                    DialogFollowUp::CheckAgain};
            // Asking again can't help without a server address, so the retry dialog shrinks to one
            // button. The follow-up has to go too, or accepting would start another check.
            if (f.reason == UpdateFailure::NoServer) {
              texts.accept_label = text(language, "upd_ok");
              texts.cancel_label.reset();
              texts.follow_up = DialogFollowUp::None;
            }
            return texts;
          },
      },
      outcome);
}

UpdateMenuLabels update_menu_labels(std::uint8_t language, const state::UpdateStatus& status, bool updates_allowed,
                                    bool update_pending) {
  using namespace state::update_phase;
  const std::string check = text(language, "check_update");
  // While checking, the install item still follows update_pending, because a package found earlier
  // stays pending.
  if (std::holds_alternative<Checking>(status))
    return {text(language, "upd_checking"), false, text(language, "install_update"), update_pending};
  if (const auto* downloading = std::get_if<Downloading>(&status)) {
    // An installation starts without a percent and shows the plain label; with 42, {n} becomes
    // "42". Both items are off until it ends.
    if (downloading->percent)
      return {check, false,
              text_with(language, "upd_downloading_pct", "{n}",
                            std::to_string(*downloading->percent)),
              false};
    return {check, false, text(language, "upd_downloading"), false};
  }
  if (std::holds_alternative<Installing>(status)) return {check, false, text(language, "upd_installing"), false};
  return {check, updates_allowed, text(language, "install_update"), update_pending};
}

// Retry leads back to the installation, not to a new check; this works because the updater makes a
// failed package pending again.
UpdateDialogTexts install_failed_dialog_texts(std::uint8_t language, UpdateFailure reason,
                                              std::optional<std::string_view> server) {
  return UpdateDialogTexts{text(language, "upd_install_failed"),
                           state::text_with_server(language, reason, server),
                           text(language, "upd_retry"),
                           text(language, "upd_close"),
                           true,
                           DialogFollowUp::Install};
}

}  // namespace varnisk::update
