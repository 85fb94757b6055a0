// The event stream of the loopback server: the texts that wait for the
// connection's next write, from any thread (http_stream.cpp).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "http_server.hpp"

namespace velka::platform::http {

class ServerImpl;

class StreamImpl final : public Stream {
 public:
  StreamImpl(std::weak_ptr<ServerImpl> server, std::weak_ptr<Connection> connection, std::string keep_alive,
             std::size_t max_queued_bytes, std::function<void(const Stream*)> ended)
      : server_(std::move(server)), connection_(std::move(connection)), keep_alive_(std::move(keep_alive)),
        max_queued_bytes_(max_queued_bytes), ended_(std::move(ended)) {}

  bool send(std::string text) override;

  // On the reading thread: what waits, as one text; resets the kick.
  std::string take() {
    std::lock_guard lock(mutex_);
    kicked_ = false;
    std::string out;
    out.reserve(queued_bytes_);
    for (std::string& s : queue_) out += s;
    queue_.clear();
    queued_bytes_ = 0;
    return out;
  }
  bool has_text() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
  }
  void queue_keep_alive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      queue_.push_back(keep_alive_);
      queued_bytes_ = keep_alive_.size();
    }
  }
  // On the reading thread, when the stream has ended: its holder hears it
  // once (outside the lock, so that the holder may hold its own lock
  // around send). Tells how many bytes of texts the stream has let go
  // unsent since it was last asked (those waiting now, and those dropped
  // with a reader too far behind).
  std::size_t mark_closed() {
    std::function<void(const Stream*)> ended;
    std::size_t let_go = 0;
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      queue_.clear();
      let_go = std::exchange(queued_bytes_, 0) + std::exchange(dropped_bytes_, 0);
      ended.swap(ended_);
    }
    if (ended) ended(this);
    return let_go;
  }

 private:
  std::weak_ptr<ServerImpl> server_;
  std::weak_ptr<Connection> connection_;
  const std::string keep_alive_;
  const std::size_t max_queued_bytes_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t dropped_bytes_ = 0;  // dropped unsent, not yet told (see mark_closed)
  bool open_ = true;
  bool kicked_ = false;
  std::function<void(const Stream*)> ended_;
};

}  // namespace velka::platform::http
