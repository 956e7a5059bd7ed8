#pragma once
// "set_brand": the server's web application reports the organisation's brand
// once it runs in a window. The brand becomes the title and icon at once, is
// kept in the brand cache for the next start, names the account in the tray,
// and marks the web application ready for in-page navigation.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "notify/notification_pipeline.h"
#include "notify/unread_badges.h"
#include "state/state.h"
#include "state/tray_refresh.h"

namespace varnisk::commands {

struct BrandContext {
  state::State& state;
  notify::NotificationCenter& notices;
  notify::UnreadIndicators& indicators;
  state::TrayRefresh& tray;  // the account's label changed
};

// The PNG bytes of an icon argument ("data:image/png;base64,..." or bare Base64)
// that pass the logo rules; none for anything else.
std::optional<std::vector<std::uint8_t>> brand_icon_png(std::string_view icon);

void set_brand(BrandContext& context, std::string_view name, bool custom, const std::optional<std::string>& icon);

void register_brand_commands(Dispatcher& dispatcher, std::shared_ptr<BrandContext> context);

}  // namespace varnisk::commands
