/*
 * Applies a brand reported by a page: it settles the title and icon, records them, caches them
 * under the server's key, renames the account and finally shows the result. An unusable icon is
 * dropped without an error, so the page is refused only for missing or mistyped arguments. The
 * steps share one `BrandContext`, whose references must stay valid for as long as the command can
 * be called.
 */
#include "commands/brand_commands.h"

#include "commands/account_commands.h"
#include "core/base64.h"
#include "shell/brand.h"
#include "state/brand_cache.h"
#include "state/settings.h"

namespace varnisk::commands {
namespace {

constexpr std::string_view kPngDataUrl = "data:image/png;base64,";
// The Base64 length of the largest logo the rules let through; longer texts cannot pass.
constexpr std::size_t kMaxIconText = (state::kBrandLogoMaxBytes + 2) / 3 * 4;

// Sets the account's organisation name; true when that changed it.
bool name_account(state::State& state, const std::string& server, const std::string& title) {
  // Comparing and writing inside one `with` call keeps them a single step on the settings. The
  // result tells the caller whether saving is needed.
  return state.settings.with([&](state::Settings& s) {
    auto& account = state::account_entry_for_server(s.accounts, server);
    if (account.org_name == title) return false;
    account.org_name = title;
    return true;
  });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brand_icon_png(std::string_view icon) {
  if (icon.starts_with(kPngDataUrl)) icon.remove_prefix(kPngDataUrl.size());
  // Checked after the prefix is gone, so the prefix does not count, and before decoding, so an
  // overlong text is never decoded. The limit rounds up to whole Base64 groups: 4 bytes give (4 +
  // 2) / 3 * 4 = 8 characters.
  if (icon.size() > kMaxIconText) return std::nullopt;
  const auto bytes = core::base64_decode_strict(icon);
  if (!bytes) return std::nullopt;
  std::vector<std::uint8_t> png(bytes->begin(), bytes->end());
  if (!state::validate_brand_logo(png)) return std::nullopt;
  return png;
}

void set_brand(BrandContext& c, std::string_view name, bool custom, const std::optional<std::string>& icon) {
  const std::string title = custom ? session_display_title(name) : std::string(state::kDefaultBrandTitle);
  std::optional<std::vector<std::uint8_t>> png;
  if (custom && icon) png = brand_icon_png(*icon);
  std::optional<state::BrandIcon> image;
  if (png) {
    if (auto decoded = state::decode_brand_logo(*png)) image = std::move(*decoded);
  }
  // Bytes that pass the logo rules but do not decode are dropped here, so the cache never gets a
  // logo that the recorded brand lacks. This must come before `image` is moved away.
  if (!image) png.reset();
  shell::record_reported_brand(c.state, title, std::move(image));

  // Without a server there is no key to store under and no account to name, but the brand is still
  // recorded above and shown below.
  if (const auto server = state::server_base_url(c.state)) {
    const auto folder = state::brand_folder(c.state.data_dir);
    const std::string key = state::brand_key(*server);
    const bool logo_written = state::store_cached_brand(folder, key, title, custom, png);
    if (const auto notifier = notify::toast_backend(c.notices)) {
      std::optional<std::string> logo_path;
      if (logo_written) logo_path = state::brand_logo_path(folder, key).string();
      notifier->backend().set_logo_path(std::move(logo_path));
    }
    // The test of `custom` comes first, so the default title never overwrites an account's name.
    // Settings are saved and the tray refreshed only when the name really changed.
    if (custom && name_account(c.state, *server, title)) {
      state::save_settings(c.state);
      c.tray.refresh_tray();
    }
  }
  shell::show_brand(c.state, c.indicators);
}

void register_brand_commands(Dispatcher& dispatcher, std::shared_ptr<BrandContext> context) {
  dispatcher.register_command("set_brand", [context](const CommandCall& call) -> Answer {
    auto name = call.args.text("name");
    if (!name) return fail(name.error());
    auto custom = call.args.boolean("custom");
    if (!custom) return fail(custom.error());
    auto icon = call.args.optional_text("icon");
    if (!icon) return fail(icon.error());
    set_brand(*context, *name, *custom, *icon);
    return answer_null();
  });
}

}  // namespace varnisk::commands
