/*
 * Keeps the brand's title and icon in the shared state, from the defaults, the server's cached
 * entry or the web application's report, and shows them with the unread count. Resetting or
 * recording changes only the state; the tray follows when show_brand is called, which apply_brand
 * does itself.
 */
#include "shell/brand.h"

#include "state/brand_cache.h"

namespace varnisk::shell {

void reset_brand(state::State& state) {
  state.brand_title.set(std::string(state::kDefaultBrandTitle));
  state.brand_icon.set(std::nullopt);
  state.web_app_ready = false;
}

void record_reported_brand(state::State& state, const std::string& title, std::optional<state::BrandIcon> icon) {
  state.brand_title.set(title);
  state.web_app_ready = true;
  state.brand_icon.set(std::move(icon));
}

void show_brand(const state::State& state, notify::UnreadIndicators& indicators) {
  const std::uint32_t count = state.unread_count.load();
  indicators.update_tray_tooltip(notify::unread_title(state.brand_title.copy(), count, state.ui_language));
  indicators.update_taskbar_overlay(count);
}

void apply_brand(state::State& state, notify::NotificationCenter& notices, notify::UnreadIndicators& indicators) {
  const auto server = state::server_base_url(state);
  if (!server) return;
  const auto folder = state::brand_folder(state.data_dir);
  const std::string key = state::brand_key(*server);
  // Without a cached entry, title and icon stay as they are and are only shown again.
  if (const auto cached = state::deserialize_cached_brand(folder, key)) {
    state.brand_title.set(cached->custom ? cached->name : std::string(state::kDefaultBrandTitle));
    std::optional<state::BrandIcon> icon;
    if (cached->logo) {
      // A logo that does not decode leaves `icon` empty, which clears the previous icon.
      if (auto decoded = state::decode_brand_logo(*cached->logo)) icon = std::move(*decoded);
    }
    state.brand_icon.set(std::move(icon));
    if (cached->logo) {
      if (const auto notifier = notify::toast_backend(notices)) {
        notifier->backend().set_logo_path(state::brand_logo_path(folder, key).string());
      }
    }
  }
  show_brand(state, indicators);
}

}  // namespace varnisk::shell
