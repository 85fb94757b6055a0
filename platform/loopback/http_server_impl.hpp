// The loopback server inside: the listener and its accept loop, the
// connection limit and eviction, the body budget, the hand-over of requests
// to the workers, the finishing thread and the return of free memory to the
// system (http_server.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "http_connection.hpp"
#include "http_server.hpp"

namespace velka::platform::http {

// A connection that ends as it starts (its requests refused, its peer gone
// or its refusals used up) is written its answers and closed by the
// finishing thread: the reading thread only reads and answers. For a peer
// that has closed, that write and close cost far more than all the rest
// (loopback runs the peer's side of each, and the reset that answers it, in
// the writer's call). Beyond this many waiting, the reading thread does it
// itself, so that the descriptors held stay few (and fewer than an eighth of
// the connection limit).
constexpr std::size_t kFinishQueue = 256;

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(Limits limits)
      : limits_(limits), acceptor_(io_), retry_(io_), grace_(io_), trim_(io_) {}

  ~ServerImpl() override { stop(std::chrono::milliseconds(0)); }

  std::expected<void, std::string> bind(std::uint16_t port);

  std::uint16_t port() const override { return port_; }

  Work work() const override;

  void start(Handlers handlers) override;

  void stop(std::chrono::milliseconds grace) override;

  // --- for the connections, on the reading thread ---

  const Limits& limits() const { return limits_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  void count_read(std::size_t n) { bytes_read_.fetch_add(n, std::memory_order_relaxed); }
  void count_searched(std::size_t n) { line_bytes_searched_.fetch_add(n, std::memory_order_relaxed); }
  const Handlers& handlers() const { return handlers_; }
  char* scratch() { return scratch_.data(); }
  std::size_t scratch_size() const { return scratch_.size(); }
  // Where an answer's head is made before it is written.
  std::string& head_scratch() { return head_scratch_; }

  bool reserve(std::size_t bytes) {
    std::size_t now = in_flight_.load();
    do {
      if (now + bytes > limits_.max_bodies_in_flight) return false;
    } while (!in_flight_.compare_exchange_weak(now, now + bytes));
    return true;
  }
  void release(std::size_t bytes) { in_flight_ -= bytes; }

  void hand_over(std::shared_ptr<Connection> connection, Request request, std::size_t reserved);

  // On the reading thread: `fd`'s connection has ended; `bytes` (its last
  // answers) go out as far as the socket takes them, then it is closed.
  void finish(int fd, std::string bytes);

  // asio keeps a record for every descriptor that has waited in the loop
  // and reuses it for the next one, never freeing it. Made one at a time as
  // connections come to wait, after a flood those records lie strewn among
  // the blocks that the connections gave back, each holding a page of them
  // resident. They are made in runs instead, ahead of the need, so that they
  // lie together: a run of descriptors that cost nothing to watch (event
  // counters) joins the loop and leaves it at once, and its records wait in
  // asio's pool for the connections.
  void joining_loop();
  void left_loop() { --in_loop_; }

  // A closed connection gave back `bytes` of buffer.
  void released(std::size_t bytes);

  void forget(const std::shared_ptr<Connection>& connection);

  // Runs `fn` on the reading thread, unless the server has stopped (false).
  bool post(std::function<void()> fn);

  bool stopping() const { return stopping_; }

  // A stream whose texts wait for a write under way or for the pace.
  void list_waiting(const std::shared_ptr<Connection>& connection);

 protected:
  void answer(const std::shared_ptr<Connection>& connection, Response response) override;

  std::shared_ptr<Stream> open_stream(const std::shared_ptr<Connection>& connection,
                                      std::vector<std::pair<std::string, std::string>> headers, std::string greeting,
                                      std::string keep_alive, std::chrono::milliseconds interval,
                                      std::size_t max_queued_bytes,
                                      std::function<void(const Stream*)> ended) override;

 private:
  // Every connection that waits in the listening queue is taken each time
  // the listener is ready, and only then are they started (up to
  // kAcceptBatch at a time; the rest after the other work that is ready
  // then), so that connections that come and go do not fill the queue
  // while calls keep the reading thread busy. At the connection limit, once
  // a new connection waits, one that is of no use makes room (see
  // evict_one); with none, new connections wait in the listening queue a
  // while. Running out of descriptors is met the same way, rather than by
  // spinning on the listening socket.
  void accept();

  // Whether a connection waits in the listening queue now.
  bool connection_waits();

  enum class Next { Wait, More, Later };

  // Takes the connections waiting (up to kAcceptBatch) and starts them;
  // tells what the listener's wait should do next. Between other work
  // (`between`), connections are taken only while there is room.
  Next take_waiting(bool between);

 public:
  // On the reading thread, between the work of connections: the waiting
  // ones are taken at least every kAcceptEvery, however long the turn of
  // the listener takes to come round.
  void take_waiting_between();

 private:
  void accept_waiting();

  void accept_later();

  // A connection taken, not yet started.
  std::shared_ptr<Connection> add(int fd);

  // Closes the connection that has waited longest without a whole request
  // (or whose write has stalled longest), among those that have never had
  // a request admitted if there are any: the page's own connections go
  // last. Connections whose request is being handled, and streams that
  // flow, are never chosen.
  bool evict_one();

  // The allocator returns what is free a while after much has been given
  // back (on a worker: it walks every heap). Closes meanwhile do not put it
  // off; what they give back counts towards the next.
  void arm_trim();

  void begin_stop(std::chrono::milliseconds grace);

  struct Finish {
    int fd;
    std::string bytes;
  };

  static void finish_now(int fd, const std::string& bytes);

  void run_finisher();

  const Limits limits_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  asio::steady_timer grace_;
  asio::steady_timer trim_;
  std::size_t released_ = 0;  // since the last trim was armed
  bool accepting_ = false;
  std::size_t in_loop_ = 0;       // connections whose socket is in the loop
  std::size_t loop_records_ = 0;  // records made for them (see joining_loop)
  Connection::Clock::time_point last_accept_{};
  bool trim_armed_ = false;
  std::uint16_t port_ = 0;
  Handlers handlers_;
  std::unique_ptr<asio::thread_pool> workers_;
  std::thread io_thread_;
  std::mutex finish_mutex_;
  std::condition_variable finish_cv_;
  std::vector<Finish> finishing_;
  bool finish_open_ = false;
  const std::size_t finish_limit_ = std::clamp<std::size_t>(limits_.max_connections / 8, 1, kFinishQueue);
  std::thread finisher_;
  std::list<std::shared_ptr<Connection>> connections_;
  std::vector<std::shared_ptr<Connection>> waiting_;
  std::array<char, 64 * 1024> scratch_{};
  std::string head_scratch_;
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<std::uint64_t> bytes_read_{0};
  std::atomic<std::uint64_t> line_bytes_searched_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> released_total_{0};
  std::atomic<std::uint64_t> trims_{0};
  std::mutex post_mutex_;
  bool posting_ = true;
  bool stopping_ = false;
};

}  // namespace velka::platform::http
