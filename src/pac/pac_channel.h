#pragma once
// The query channel between the HTTP clients and the PAC thread, and the
// one-answer reply slot each query carries. The thread ends when every sender
// is gone; a sender learns the thread has ended when its send fails.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace varnisk::pac {

// A proxy URL ("http://host:port", "https://host:port"), or none for a direct connection.
using PacAnswer = std::optional<std::string>;

// Room for exactly one answer, so the engine's reply never blocks.
class ReplySlot {
 public:
  // False when the asker stopped waiting; the answer is then dropped.
  bool put(PacAnswer answer);
  // The answer, or none when it did not come within `limit` or the engine dropped the slot.
  std::optional<PacAnswer> wait_for(std::chrono::steady_clock::duration limit);
  void abandon_by_engine();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<PacAnswer> answer_;
  bool engine_gone_ = false;
  bool asker_gone_ = false;
};

struct PacQuery {
  std::shared_ptr<ReplySlot> reply;
  std::string url;   // the cache key: scheme, host and port only
  std::string host;  // lower case, without IPv6 brackets
};

class PacQueryChannel {
 public:
  bool send(PacQuery query);
  // A query, none on time-out; `closed` is set once every sender has gone and nothing is queued.
  std::optional<PacQuery> receive_for(std::chrono::steady_clock::duration limit, bool& closed);
  void close_sending();
  void close_receiving();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<PacQuery> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// The two ends; dropping an end closes its side.
class PacQuerySender {
 public:
  explicit PacQuerySender(std::shared_ptr<PacQueryChannel> channel) : channel_(std::move(channel)) {}
  ~PacQuerySender() { channel_->close_sending(); }
  PacQuerySender(const PacQuerySender&) = delete;
  PacQuerySender& operator=(const PacQuerySender&) = delete;
  bool send(PacQuery query) { return channel_->send(std::move(query)); }

 private:
  std::shared_ptr<PacQueryChannel> channel_;
};

class PacQueryReceiver {
 public:
  explicit PacQueryReceiver(std::shared_ptr<PacQueryChannel> channel) : channel_(std::move(channel)) {}
  ~PacQueryReceiver() {
    if (channel_) channel_->close_receiving();
  }
  PacQueryReceiver(PacQueryReceiver&&) = default;
  PacQueryReceiver(const PacQueryReceiver&) = delete;
  std::optional<PacQuery> receive_for(std::chrono::steady_clock::duration limit, bool& closed) {
    return channel_->receive_for(limit, closed);
  }

 private:
  std::shared_ptr<PacQueryChannel> channel_;
};

struct PacChannelEnds {
  std::unique_ptr<PacQuerySender> sender;
  PacQueryReceiver receiver;
};
PacChannelEnds make_pac_channel();

}  // namespace varnisk::pac
