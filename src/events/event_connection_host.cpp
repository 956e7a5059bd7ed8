#include "events/event_connection_host.h"

#include "events/event_executor.h"

namespace varnisk::events {

EventConnectionHost::EventConnectionHost(std::shared_ptr<EventSession> session, std::shared_ptr<CursorStore> cursor,
                                         std::shared_ptr<notify::UnreadIndicators> indicators,
                                         std::shared_ptr<OwningSession> owner)
    : session_(std::move(session)), store_(std::move(cursor)), indicators_(std::move(indicators)),
      owner_(std::move(owner)) {
  // Events that carry a feed position raise the cursor through the same rule.
  session_->advance_cursor = [this](std::int64_t c) { update_event_cursor(c, false); };
}

void EventConnectionHost::set_connection_state(ConnState state) {
  if (owner_) owner_->set_connection_state(state);
}

void EventConnectionHost::load_event_cursor() {
  const std::int64_t loaded = store_->load();
  std::lock_guard lock(cursor_mutex_);
  cursor_ = loaded;
}

std::int64_t EventConnectionHost::cursor() {
  std::lock_guard lock(cursor_mutex_);
  return cursor_;
}

void EventConnectionHost::update_event_cursor(std::int64_t cursor, bool force) {
  std::lock_guard lock(cursor_mutex_);
  cursor_ = std::max(cursor_, cursor);
  // Differences are taken in unsigned arithmetic so extreme positions cannot overflow.
  const auto gained = static_cast<std::uint64_t>(cursor_) - static_cast<std::uint64_t>(saved_cursor_);
  if (!force && !(cursor_ > saved_cursor_ && gained >= static_cast<std::uint64_t>(kCursorWriteStep))) return;
  saved_cursor_ = cursor_;
  // The file already holding this position would come out of the write unchanged.
  if (written_ == cursor_) return;
  written_ = store_->persist(cursor_) ? std::optional(cursor_) : std::nullopt;
}

void EventConnectionHost::persist_event_cursor(std::int64_t cursor) {
  const bool written = store_->persist(cursor);
  std::lock_guard lock(cursor_mutex_);
  written_ = written ? std::optional(cursor) : std::nullopt;
}

bool EventConnectionHost::cursor_saved() {
  std::lock_guard lock(cursor_mutex_);
  return written_ == cursor_;
}

bool EventConnectionHost::dispatch_server_event(std::string_view type, const core::Json& payload, bool replayed) {
  return events::dispatch_server_event(session_, type, payload, replayed);
}

void EventConnectionHost::refresh_notify_settings() { events::refresh_notify_settings(*session_); }

void EventConnectionHost::refresh_conversations() { events::refresh_conversations(*session_); }

void EventConnectionHost::refresh_badges() {
  if (indicators_) notify::refresh_badges(*session_->hub, session_->state, *indicators_);
}

std::optional<std::chrono::steady_clock::time_point> EventConnectionHost::conversations_refreshed_at() {
  return session_->ctx.with([](const EventContext& c) { return c.conversations_refreshed_at; });
}

void EventConnectionHost::session_invalid() {
  // A task that outlived its session (an account switch) must not sign out the new one.
  if (owner_ && owner_->still_current()) owner_->sign_out();
}

}  // namespace varnisk::events
