/*
 * Drives a session's event connection as a loop of small states, each returning the next. A round
 * connects, refreshes the host's data, replays the feed from the host's cursor, then alternates
 * between waiting for frames and running due ticks. A connection that ends or never comes up goes
 * through end_connection, which chooses between stopping, signing out and another try after a
 * delay. The signal and clock callbacks only set an atomic flag or wake the wait; the loop itself
 * does the work.
 */
#include "events/connection_task.h"

#include <algorithm>
#include <limits>

#include "core/log.h"

namespace varnisk::events {
namespace {

constexpr const char* kLogTarget = "varnisk::bg";

// The range is tested before the cast, so 9223372036854775808 gives nullopt instead of turning
// into a negative position.
std::optional<std::int64_t> as_i64(const core::Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// Absent members keep the defaults of FeedPage, so an empty object is a last page with no items
// and cursor 0. A member that is present with the wrong type, null included, fails the whole page.
Result<FeedPage> parse_feed_page(std::string_view text) {
  core::StrictJsonOptions options;
  // Only the page's own members must be unique; the items are the server's values.
  options.last_duplicate_wins = [](const std::vector<std::string>& path) { return !path.empty(); };
  auto json = core::parse_strict_json(text, options);
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("invalid type: expected struct Page");
  FeedPage page;
  if (const auto it = json->find("items"); it != json->end()) {
    if (!it->is_array()) return fail("invalid type: expected a sequence for `items`");
    page.items.assign(it->begin(), it->end());
  }
  if (const auto it = json->find("cursor"); it != json->end()) {
    const auto cursor = as_i64(*it);
    if (!cursor) return fail("invalid type: expected i64 for `cursor`");
    page.cursor = *cursor;
  }
  if (const auto it = json->find("more"); it != json->end()) {
    if (!it->is_boolean()) return fail("invalid type: expected a boolean for `more`");
    page.more = it->get<bool>();
  }
  return page;
}

// With 3 failures h is 8, so the delay is 8000 ms plus 0 to 1600 ms. From 5 failures on, 32 is cut
// to 30, giving 30 to 36 s; the inner limit also keeps the shift within the width of the type.
std::chrono::milliseconds backoff_delay(std::uint32_t failures, std::uint32_t jitter_nanos) {
  const std::uint64_t h = std::min<std::uint64_t>(std::uint64_t{1} << std::min<std::uint32_t>(failures, 5), 30);
  return std::chrono::milliseconds{h * 1000 + jitter_nanos % (h * 200 + 1)};
}

ConnectionTask::ConnectionTask(ConnectionDeps deps) : deps_(std::move(deps)) {}

ConnectionTask::~ConnectionTask() { drop_connection(); }

void ConnectionTask::run() {
  for (Step s = Step::Start; s != Step::Done;) s = step(s);
}

ConnectionTask::Step ConnectionTask::step(Step current) {
  switch (current) {
    case Step::Start: return start();
    case Step::Attempt: return attempt();
    case Step::Connect: return connect();
    case Step::OnConnect: return on_connect();
    case Step::MainLoop: return main_loop();
    case Step::EndConnection: return end_connection();
    case Step::Backoff: return backoff();
    case Step::SessionInvalid: return session_invalid();
    case Step::Stop: return stop();
    case Step::Done: return Step::Done;
  }
  return Step::Done;
}

ConnectionTask::Step ConnectionTask::start() {
  // Read once for the whole task, not per attempt, so a signal raised during any later state still
  // differs from it and counts as a stop.
  generation_ = deps_.signal.value();
  deps_.host.load_event_cursor();
  failures_ = 0;
  return Step::Attempt;
}

ConnectionTask::Step ConnectionTask::attempt() {
  if (stop_requested()) return Step::Stop;
  deps_.host.set_connection_state(ConnState::connecting);
  connected_ = false;
  stopping_ = false;
  error_.reset();
  return Step::Connect;
}

ConnectionTask::Step ConnectionTask::connect() {
  auto connection = deps_.connector.connect();
  if (!connection) return fail_connection(connection.error());
  // Shared so that the callbacks below can hold it weakly: a wake that comes after the connection
  // is dropped finds nothing to lock and does nothing.
  connection_ = std::shared_ptr<net::WsConnection>(std::move(*connection));
  std::weak_ptr<net::WsConnection> weak = connection_;
  subscription_ = deps_.signal.subscribe([weak] {
    if (auto c = weak.lock()) c->wake();
  });
  if (deps_.clock_jumps) {
    // The flag is set before the wake, so the loop finds it when it chooses the next wait. The
    // callback uses this task, so the watch must be gone before the task is; the destructor sees
    // to that through drop_connection.
    auto watch = deps_.clock_jumps->watch([this, weak] {
      clock_jumped_ = true;
      if (auto c = weak.lock()) c->wake();
    });
    if (watch) jump_watch_ = std::move(*watch);  // without it, every tick is waited for
  }
  // Set before the catch-up, so a failed catch-up still counts as a connection that was up and the
  // delay starts again from one second.
  connected_ = true;
  return Step::OnConnect;
}

ConnectionTask::Step ConnectionTask::on_connect() {
  deps_.host.refresh_notify_settings();
  deps_.host.refresh_conversations();
  deps_.host.set_connection_state(ConnState::connected);
  core::log_info(kLogTarget, "bağlandı");
  if (auto caught_up = catch_up(); !caught_up) return fail_connection(caught_up.error());
  const auto now = deps_.clock.steady_now();
  // Marks the badges stale without waiting for an event. A tick at this very moment is too early
  // for the 1.5 s debounce, so the refresh falls to the one 5 s later.
  badges_dirty_since_ = now;
  last_frame_at_ = now;
  clock_jumped_ = false;  // a jump before this reading is in it
  last_wall_clock_ = deps_.clock.now();
  next_tick_ = now;  // the first tick comes at once
  prefs_refreshed_at_ = now;
  return Step::MainLoop;
}

// Each page's cursor is recorded after its items are dispatched, and the next request starts from
// it, so an error on a later page does not lose the progress of earlier ones. The page limit ends
// the loop without an error.
Result<void, net::ConnError> ConnectionTask::catch_up() {
  std::int64_t after = deps_.host.cursor();
  for (int request = 0; request < kCatchUpPages; ++request) {
    auto reply = net::get_checked(deps_.hub, "/api/v1/notify/events?after=" + std::to_string(after));
    if (!reply) return fail(reply.error());
    auto page = parse_feed_page(reply->body);
    if (!page) return fail(net::invalid_error(page.error()));
    if (after == 0) {
      // A device without a position starts at the server's current one.
      deps_.host.update_event_cursor(page->cursor, true);
      return {};
    }
    for (const auto& item : page->items) {
      const auto type = item.is_object() && item.contains("type") && item.at("type").is_string()
                            ? item.at("type").get<std::string>()
                            : std::string();
      (void)deps_.host.dispatch_server_event(type, item, true);
    }
    deps_.host.update_event_cursor(page->cursor, true);
    after = page->cursor;
    if (!page->more) return {};
  }
  return {};
}

ConnectionTask::Step ConnectionTask::main_loop() {
  while (true) {
    if (stop_requested()) {
      connection_->close();
      stopping_ = true;
      return Step::EndConnection;
    }
    wake_at_ = next_useful_tick();
    const net::WsEvent event = connection_->next(wake_at_);
    // Needed for every kind of event, since a frame that arrives during a long wait also has ticks
    // behind it. Both tick() and the next choice of a wait rely on the schedule being caught up.
    pass_idle_ticks(deps_.clock.steady_now());
    switch (event.kind) {
      case net::WsEvent::Kind::Woken:
        continue;
      case net::WsEvent::Kind::Text:
        last_frame_at_ = deps_.clock.steady_now();
        handle_text(event.data);
        continue;
      case net::WsEvent::Kind::Other:
        // Counts for liveness though there is nothing to dispatch. Woken leaves the time alone,
        // because it comes from this side and says nothing about the server.
        last_frame_at_ = deps_.clock.steady_now();
        continue;
      case net::WsEvent::Kind::Ended:
        return fail_connection(net::network_error("kapandı"));
      case net::WsEvent::Kind::Failed:
        return fail_connection(net::network_error(event.data));
      case net::WsEvent::Kind::Timeout:
        // A wait that ended early goes round again, since the work chosen for wake_at_ is not due
        // yet.
        if (deps_.clock.steady_now() < wake_at_) continue;
        if (auto error = tick()) return fail_connection(std::move(*error));
        continue;
    }
  }
}

void ConnectionTask::handle_text(const std::string& text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return;  // not JSON (or nested past the cap): dropped without a word
  const core::Json frame = std::move(*parsed);
  const bool is_object = frame.is_object();
  const std::string type =
      is_object && frame.contains("type") && frame["type"].is_string() ? frame["type"].get<std::string>() : "";
  if (type == "hello" || type == "ping" || type == "pong") return;
  const core::Json payload = is_object && frame.contains("payload") ? frame["payload"] : core::Json();
  // The dispatch stands first so that it runs even when the badges are already dirty. The first
  // event's time is kept, so a steady stream of events cannot keep pushing the refresh back.
  if (deps_.host.dispatch_server_event(type, payload, false) && !badges_dirty_since_) {
    badges_dirty_since_ = deps_.clock.steady_now();
  }
  if (!deps_.host.conversations_refreshed_at()) deps_.host.refresh_conversations();
}

std::optional<net::ConnError> ConnectionTask::tick() {
  clock_jumped_ = false;  // the wall clock read below has it
  const auto now = deps_.clock.steady_now();
  next_tick_ = now + kTickPeriod;  // a late tick shifts the schedule
  const auto wall = deps_.clock.now();
  // A clock set back gives zero, not a negative gap. Wall time is used because a steady clock may
  // stand still while the machine sleeps.
  const auto gap = wall > last_wall_clock_ ? wall - last_wall_clock_ : std::chrono::system_clock::duration::zero();
  last_wall_clock_ = wall;
  if (gap > kSleepGap) return net::network_error("uyku sonrası yeniden bağlanma");
  if (now - last_frame_at_ > kLiveness) return net::network_error("canlılık zaman aşımı");
  if (badges_dirty_since_ && now - *badges_dirty_since_ >= kBadgeDebounce) {
    badges_dirty_since_.reset();
    deps_.host.refresh_badges();
  }
  const auto refreshed = deps_.host.conversations_refreshed_at();
  if (!refreshed || now - *refreshed > kConversationsMaxAge) deps_.host.refresh_conversations();
  if (now - prefs_refreshed_at_ > kPrefsMaxAge) {
    // Marked whatever the refresh achieves, so a failed one is not repeated on the next tick.
    // Conversations go by the time the host reports instead.
    prefs_refreshed_at_ = now;
    deps_.host.refresh_notify_settings();
  }
  // Handing the host its own position moves nothing; the force makes it save a gain too small for
  // its usual write step.
  deps_.host.update_event_cursor(deps_.host.cursor(), true);
  return std::nullopt;
}

// Each limit here mirrors a condition in tick() and has to change with it, or that work would come
// late. Strict comparisons there pair with first_tick_after, the debounce's >= with
// first_tick_from.
ConnectionTask::TimePoint ConnectionTask::next_useful_tick() {
  if (!jump_watch_) return next_tick_;
  const auto refreshed = deps_.host.conversations_refreshed_at();
  if (clock_jumped_ || !refreshed || !deps_.host.cursor_saved()) return next_tick_;
  TimePoint due = first_tick_after(last_frame_at_ + kLiveness);
  due = std::min(due, first_tick_after(*refreshed + kConversationsMaxAge));
  due = std::min(due, first_tick_after(prefs_refreshed_at_ + kPrefsMaxAge));
  if (badges_dirty_since_) due = std::min(due, first_tick_from(*badges_dirty_since_ + kBadgeDebounce));
  return due;
}

// With next_tick_ at 100 s, a limit of 112 s gives 12 / 5 + 1 = 3 periods, so 115 s. A limit of
// exactly 110 s also gives 115 s.
ConnectionTask::TimePoint ConnectionTask::first_tick_after(TimePoint limit) const {
  if (limit < next_tick_) return next_tick_;
  return next_tick_ + ((limit - next_tick_) / kTickPeriod + 1) * kTickPeriod;
}

// Stepping back one clock unit lets a tick exactly at the limit count: 110 s gives 110 s here.
ConnectionTask::TimePoint ConnectionTask::first_tick_from(TimePoint limit) const {
  if (limit <= next_tick_) return next_tick_;
  return first_tick_after(limit - TimePoint::duration{1});
}

// With next_tick_ at 100 s, wake_at_ at 120 s and a frame at 112 s, next_tick_ ends at 115 s. The
// tick at wake_at_ itself is never skipped, so it is left for tick() to run.
void ConnectionTask::pass_idle_ticks(TimePoint now) {
  // Nothing changes what a tick would do while the thread waits, except a clock jump, which
  // ends the wait: the ticks passed meanwhile had nothing to do, and the wall clock went on
  // with the steady one, so the sleep check measures from the last of them.
  while (next_tick_ < wake_at_ && next_tick_ < now) {
    next_tick_ += kTickPeriod;
    last_wall_clock_ += kTickPeriod;
  }
}

ConnectionTask::Step ConnectionTask::fail_connection(net::ConnError error) {
  error_ = std::move(error);
  return Step::EndConnection;
}

// Callbacks are detached before the connection is released. Each field is left empty, so a second
// call, as from the destructor, does nothing.
void ConnectionTask::drop_connection() {
  jump_watch_.reset();
  if (subscription_) deps_.signal.unsubscribe(*subscription_);
  subscription_.reset();
  connection_.reset();
}

ConnectionTask::Step ConnectionTask::end_connection() {
  drop_connection();
  badges_dirty_since_.reset();
  if (connected_) failures_ = 0;
  // Set only by the main loop. A stop raised while connecting or catching up is noticed by the
  // back-off sleep or by attempt().
  if (stopping_) return Step::Stop;
  const net::ConnError error = error_.value_or(net::network_error("kapandı"));
  if (error.kind == net::ConnError::Kind::Unauthorized) return Step::SessionInvalid;
  core::log_info(kLogTarget, "bağlantı koptu: " + error.text);
  deps_.host.set_connection_state(ConnState::offline);
  return Step::Backoff;
}

ConnectionTask::Step ConnectionTask::backoff() {
  const auto delay = backoff_delay(failures_, deps_.jitter ? deps_.jitter() : 0);
  const bool stopped = deps_.sleeper.sleep_until(deps_.clock.steady_now() + delay, deps_.signal, generation_);
  // Raised after the delay is computed, so the first wait uses 0 failures. Holding at the maximum
  // avoids a wrap to 0, which would shorten the delay again.
  if (failures_ != std::numeric_limits<std::uint32_t>::max()) ++failures_;
  return stopped ? Step::Stop : Step::Attempt;
}

ConnectionTask::Step ConnectionTask::session_invalid() {
  core::log_info(kLogTarget, "oturum geçersiz; arka plan bağlantısı durdu");
  deps_.host.session_invalid();
  return Step::Done;
}

ConnectionTask::Step ConnectionTask::stop() {
  deps_.host.persist_event_cursor(deps_.host.cursor());
  deps_.host.set_connection_state(ConnState::idle);
  return Step::Done;
}

}  // namespace varnisk::events
