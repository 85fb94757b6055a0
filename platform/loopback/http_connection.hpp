// One connection of the loopback HTTP/1.1 server: its reading, the state
// of the request under way, its answers' writing, its event stream and its
// deadlines (http_connection.cpp).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio.hpp>

#include "http_buffer.hpp"
#include "http_parse.hpp"
#include "http_server.hpp"

namespace velka::platform::http {

using tcp = asio::ip::tcp;

class ServerImpl;
class StreamImpl;

// An emptied buffer larger than this is given back rather than kept for the
// connection's next request.
constexpr std::size_t kKeptBuffer = 16 * 1024;

// One accepted socket and the request it is reading or answering. Lives on
// the server's reading thread; other threads reach it only through posts.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class State { Idle, Head, Body, Skip, Busy, Stream, Lingering, Closed };

  using Clock = std::chrono::steady_clock;

  // `fd`: an accepted, non-blocking socket, which the connection owns.
  Connection(ServerImpl& server, int fd);
  ~Connection() {
    if (!registered_ && fd_ >= 0) ::close(fd_);
  }

  void start();
  void write_response(Response response);
  void begin_stream(std::vector<std::pair<std::string, std::string>> headers, std::string greeting,
                    std::shared_ptr<StreamImpl> stream,
                    std::chrono::milliseconds interval);
  // `at_once`: what waits goes out without waiting for the pace.
  void flush_stream(bool at_once = false);
  void write_stream(std::shared_ptr<std::string> text);
  void end_stream();
  void close();
  // Closes at once, throwing away what the socket has not sent (the peer is
  // reset): for a reader given up on because it takes too little. Closed
  // plainly, the kernel would keep those bytes (megabytes, once it has grown
  // the socket's buffer for a fast start) for as long as the peer keeps its
  // end open without reading.
  void reset();
  // Makes room for a new connection: a stalled write is reset, anything
  // else closed.
  void evict();
  void stop_soon();  // the server stops: end what is not being answered
  [[nodiscard]] State state() const { return state_; }
  // Whether a request of this connection has passed the head check.
  [[nodiscard]] bool admitted() const { return admitted_; }
  // Since when the connection may make room for a new one: since it has
  // waited without a whole request, or since its write last made progress
  // (a stalled write). None while a request is handled or a stream flows.
  [[nodiscard]] std::optional<Clock::time_point> evictable_since(Clock::time_point now) const;

  std::list<std::shared_ptr<Connection>>::iterator place;
  // In the server's list of streams with text waiting.
  bool waiting_listed = false;

 private:
  void wait_readable();
  void on_readable();
  void consume(const char* data, std::size_t n);
  void advance();
  void skip_buffered();
  void dispatch();
  void fail(int status, std::string_view text);
  void linger();
  // The answer is out: the connection ends or serves its next request
  // (see kAnswersAtOnce).
  void answered();
  void after_answer();
  // Writes the buffers (which the handler keeps alive) with a deadline: a
  // write that makes no progress for the write limit resets the connection.
  // `held`: the bytes of memory that the handler keeps for the write, which
  // count towards the allocator's next return of free memory once the write
  // has ended, however it ends.
  template <class Buffers, class Done>
  void send(const Buffers& buffers, std::size_t held, Done done);
  void arm_write();
  // The connection's one deadline (of the request under way, the idle wait,
  // the linger or the stream's next keep-alive), which on_timer meets. The
  // timer waits for the earliest it has been given: a later deadline only
  // moves `deadline_` (the wait, when it ends early, waits again for the
  // rest), so that the many a request sets on its way cost no timer
  // operations. While the connection starts none is armed: one that ends
  // then never touches its timer.
  void arm(std::chrono::milliseconds after);
  void set_deadline(Clock::time_point at);
  void disarm() { deadline_ = Clock::time_point::max(); }
  void on_timer();
  void release_body();
  [[nodiscard]] bool wants_read() const {
    return state_ == State::Idle || state_ == State::Head || state_ == State::Body || state_ == State::Skip ||
           state_ == State::Stream || state_ == State::Lingering;
  }

  // The socket is read and written with plain calls; it joins the event
  // loop (socket_) only when the connection first waits for it, so that one
  // answered and closed as it starts costs no registration.
  // False (and the connection closed) when it cannot join.
  bool join_loop();
  ServerImpl& server_;
  int fd_;
  bool registered_ = false;
  tcp::socket socket_;
  asio::steady_timer timer_;
  // The event stream's next write waits for this timer while it is armed.
  asio::steady_timer pace_;
  asio::steady_timer write_timer_;
  std::uint64_t write_generation_ = 0;
  std::size_t written_ = 0;  // by the write under way
  Clock::time_point progress_{};
  Clock::time_point waiting_since_ = Clock::now();
  bool admitted_ = false;
  bool pacing_ = false;
  bool at_once_ = false;
  std::chrono::steady_clock::time_point last_stream_write_{};
  std::uint64_t timer_generation_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timer_at_{};  // what the timer waits for, while it does
  bool timer_waiting_ = false;
  bool starting_ = false;
  // While the connection starts and none of its requests has been admitted,
  // its answers are gathered here and written together: by the finishing
  // thread when the connection ends then, else when it has started (or
  // before its first request admitted goes further).
  std::string gathered_;
  bool flush_gathered();
  bool answering_ = false;
  bool answered_again_ = false;
  State state_ = State::Idle;
  // What has arrived and is not yet taken: `buffer_` from `taken_` on.
  // Requests are taken off the front by moving `taken_`; the bytes before it
  // go once, when more arrive, so that a run of pipelined requests costs
  // each its own length and not the length of all behind it.
  Buffer buffer_;
  std::size_t taken_ = 0;
  [[nodiscard]] std::string_view pending() const { return std::string_view(buffer_).substr(taken_); }
  void take(std::size_t n) {
    taken_ += n;
    if (taken_ == buffer_.size()) {
      if (buffer_.capacity() > kKeptBuffer) {
        Buffer().swap(buffer_);
      } else {
        buffer_.clear();
      }
      taken_ = 0;
    }
  }
  void compact() {
    buffer_.erase(0, std::exchange(taken_, 0));
  }
  // Requests refused on their heads while none of this connection's has
  // been admitted.
  std::size_t refusals_ = 0;
  // How much of the head under way has been searched for its end.
  std::size_t head_searched_ = 0;
  Head head_;
  std::size_t reserved_ = 0;  // bytes of the body budget this request holds
  std::size_t skip_ = 0;      // bytes of a refused body still to skip
  std::size_t lingered_ = 0;
  // A chunked body under way.
  ChunkedBody chunks_;
  bool close_after_ = false;
  // The answer ends the connection at once, without lingering: a refusal
  // whose request is here whole.
  bool quick_close_ = false;
  bool head_only_ = false;
  bool reading_ = false;
  bool writing_ = false;
  std::shared_ptr<StreamImpl> stream_;
  std::chrono::milliseconds stream_interval_{0};
};

}  // namespace velka::platform::http
