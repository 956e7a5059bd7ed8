#pragma once
// The connection task's view of a running session, built from the event
// session, its cursor file and the session layer's sign-out.
#include <functional>
#include <memory>
#include <mutex>

#include "events/connection_task.h"
#include "events/event_session.h"
#include "events/refreshers.h"
#include "notify/unread_badges.h"

namespace varnisk::events {

class CursorStore {
 public:
  virtual ~CursorStore() = default;
  virtual std::int64_t load() = 0;  // 0 when missing, unreadable or another user's
  // True when the file now holds `cursor`; failures are otherwise silent.
  virtual bool persist(std::int64_t cursor) = 0;
};

// The session a connection belongs to, as the session layer above answers for it.
class OwningSession {
 public:
  virtual ~OwningSession() = default;
  virtual void set_connection_state(ConnState state) = 0;
  // True while this session is still the one in the session slot, on the same server.
  virtual bool still_current() const = 0;
  // The sign-out of an invalid session: state, stored token, slot, sync, notice, relink.
  virtual void sign_out() = 0;
};

class EventConnectionHost final : public ConnectionHost {
 public:
  static constexpr std::int64_t kCursorWriteStep = 20;

  EventConnectionHost(std::shared_ptr<EventSession> session, std::shared_ptr<CursorStore> cursor,
                      std::shared_ptr<notify::UnreadIndicators> indicators, std::shared_ptr<OwningSession> owner);

  void set_connection_state(ConnState state) override;
  void load_event_cursor() override;
  std::int64_t cursor() override;
  void update_event_cursor(std::int64_t cursor, bool force) override;
  void persist_event_cursor(std::int64_t cursor) override;
  bool cursor_saved() override;
  bool dispatch_server_event(std::string_view type, const core::Json& payload, bool replayed) override;
  void refresh_notify_settings() override;
  void refresh_conversations() override;
  void refresh_badges() override;
  std::optional<std::chrono::steady_clock::time_point> conversations_refreshed_at() override;
  void session_invalid() override;

 private:
  std::shared_ptr<EventSession> session_;
  std::shared_ptr<CursorStore> store_;
  std::shared_ptr<notify::UnreadIndicators> indicators_;
  std::shared_ptr<OwningSession> owner_;  // none: states and sign-outs go nowhere
  std::mutex cursor_mutex_;
  std::int64_t cursor_ = 0;
  std::int64_t saved_cursor_ = 0;
  std::optional<std::int64_t> written_;  // what the file holds, as far as this host wrote it
};

}  // namespace varnisk::events
