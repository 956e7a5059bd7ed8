#pragma once
// The texts the program itself shows (tray, notices, toasts, dialogs, the
// remote-control and secure-browser windows) in Turkish, English, German and
// Arabic. The table is built in and immutable; lookups need no lock and
// allocate nothing. Log messages and the local pages do not use it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnisk::state {

// The UI language index kept in State; no other value occurs.
enum UiLanguage : std::uint8_t { kTurkish = 0, kEnglish = 1, kGerman = 2, kArabic = 3 };
inline constexpr std::size_t kUiLanguageCount = 4;

// Why an update check or installation failed, in this order.
enum class UpdateFailure : std::uint8_t { NoServer, Network, Server, Signature, Other };

// The static text of key in the language; the empty text for a key that is
// not in the table (compared exactly, case-sensitively) or a language index
// out of range.
std::string_view localized_text(std::uint8_t language, std::string_view key);

// Every key of the table, in ascending byte order.
std::span<const std::string_view> localized_text_keys();

// Replaces every `token` ("{name}") in the text; a value that holds the token is not searched again.
void replace_all(std::string& text, std::string_view token, std::string_view value);

// The update error text of reason with every "{server}" replaced by
// server_host_label(server).
std::string text_with_server(std::uint8_t language, UpdateFailure reason, std::optional<std::string_view> server);

// The server address without its trailing "/"; "—" when there is none left.
std::string server_host_label(std::optional<std::string_view> server);

}  // namespace varnisk::state
