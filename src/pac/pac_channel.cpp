/*
 * Carries proxy queries to one receiver and each answer back through the query's own slot. State
 * changes under the mutex, and waiters are woken after its release.
 */
#include "pac/pac_channel.h"

namespace varnisk::pac {

bool ReplySlot::put(PacAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    if (asker_gone_ || answer_) return false;
    answer_ = std::move(answer);
  }
  ready_.notify_all();
  return true;
}

std::optional<PacAnswer> ReplySlot::wait_for(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, limit, [&] { return answer_.has_value() || engine_gone_; });
  // Set under the same lock as the last look at answer_, so a put either arrives in time or
  // returns false.
  if (!answer_) asker_gone_ = true;
  return answer_;
}

void ReplySlot::abandon_by_engine() {
  {
    std::lock_guard lock(mutex_);
    engine_gone_ = true;
  }
  ready_.notify_all();
}

bool PacQueryChannel::send(PacQuery query) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(query));
  }
  arrived_.notify_one();
  return true;
}

std::optional<PacQuery> PacQueryChannel::receive_for(std::chrono::steady_clock::duration limit, bool& closed) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, limit, [&] { return !queue_.empty() || senders_gone_; });
  // Queued queries outlast the senders: with two left, `closed` stays false for both and turns
  // true on the third call.
  closed = queue_.empty() && senders_gone_;
  if (queue_.empty()) return std::nullopt;
  PacQuery query = std::move(queue_.front());
  queue_.pop_front();
  return query;
}

void PacQueryChannel::close_sending() {
  {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
  }
  arrived_.notify_all();
}

void PacQueryChannel::close_receiving() {
  std::deque<PacQuery> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(queue_);
  }
  // Done after unlocking, so the channel's mutex is not held while a slot's is taken; askers stop
  // waiting before their limit.
  for (auto& query : dropped) query.reply->abandon_by_engine();
}

PacChannelEnds make_pac_channel() {
  auto channel = std::make_shared<PacQueryChannel>();
  return {std::make_unique<PacQuerySender>(channel), PacQueryReceiver(channel)};
}

}  // namespace varnisk::pac
