// A connection of the loopback server: reading whole requests, answering
// them in order, event streams, deadlines and eviction.
#include "http_connection.hpp"

#include <netinet/in.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "http_server_impl.hpp"
#include "http_stream.hpp"

namespace velka::platform::http {
namespace {

// An event stream is written at most this often: what is sent in between
// goes out together, as one piece. A steady run of small events (a board
// printing every few milliseconds) then reaches the reader as a few pieces a
// second instead of one for every event, each of which would cost the page
// a task of its own; a lone event still goes out at once. An answer never
// overtakes the events sent before it: it sends what waits at once.
constexpr std::chrono::milliseconds kStreamPace{40};

// A write that has made no progress for this long may be ended to make room
// for a new connection.
constexpr std::chrono::milliseconds kStalled{500};

// A connection none of whose requests has been admitted ends after this many
// refusals. The page's own requests are never refused, and a client that
// reads its answers loses nothing but the connection; one that pipelines
// refused requests and never reads would otherwise cost an answer for every
// request it can fit into the socket (thousands, all written into a buffer
// nobody reads) before its writes stall.
constexpr std::size_t kRefusalsBeforeClose = 4;

// An answer the socket takes whole is written at once, and the
// connection's next request is served there and then, up to this many in a
// row; a longer run of pipelined requests goes on in a later turn, so that
// one connection does not keep the others waiting.
constexpr int kAnswersAtOnce = 16;

}  // namespace

Connection::Connection(ServerImpl& server, int fd)
    : server_(server), fd_(fd), socket_(server.executor()), timer_(server.executor()), pace_(server.executor()),
      write_timer_(server.executor()) {}

bool Connection::join_loop() {
  if (registered_) return true;
  asio::error_code ec;
  server_.joining_loop();
  socket_.assign(tcp::v4(), fd_, ec);
  if (ec) {
    server_.left_loop();
    // Never to be waited for: the connection ends.
    close();
    return false;
  }
  registered_ = true;
  return true;
}

void Connection::start() {
  // The request has often come with the connection, and a refused one
  // often ends it here: the deadline is armed only for a connection that
  // stays.
  starting_ = true;
  arm(server_.limits().idle);
  on_readable();
  starting_ = false;
  if (!gathered_.empty() && !flush_gathered()) return;
  if (deadline_ != Clock::time_point::max()) set_deadline(deadline_);
}

// Writes what was gathered; false (and the connection closed) when the
// socket does not take it whole, as a fresh one always does.
bool Connection::flush_gathered() {
  const std::string out = std::exchange(gathered_, {});
  ssize_t sent = 0;
  do {
    sent = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(out.size())) return true;
  close();
  return false;
}

void Connection::wait_readable() {
  if (reading_ || state_ == State::Closed || !wants_read()) return;
  if (!join_loop()) return;
  reading_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
    self->reading_ = false;
    if (ec || self->state_ == State::Closed) return;
    self->on_readable();
  });
}

void Connection::on_readable() {
  server_.take_waiting_between();
  if (state_ == State::Closed) return;
  // A few reads per turn, so that one fast sender does not keep the others
  // waiting.
  for (int i = 0; i < 16 && wants_read(); ++i) {
    const ssize_t got = ::recv(fd_, server_.scratch(), server_.scratch_size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The peer has gone (or half-closed: it sends no more requests).
      close();
      return;
    }
    const auto n = static_cast<std::size_t>(got);
    server_.count_read(n);
    consume(server_.scratch(), n);
    if (state_ == State::Closed) return;
  }
  wait_readable();
}

void Connection::consume(const char* data, std::size_t n) {
  switch (state_) {
    case State::Lingering:
      lingered_ += n;
      if (lingered_ > (std::size_t{1} << 20)) close();
      return;
    case State::Stream:
      return;  // a stream's reader has nothing to say
    case State::Skip: {
      const std::size_t k = std::min(n, skip_);
      skip_ -= k;
      data += k;
      n -= k;
      if (skip_ > 0) return;
      state_ = State::Idle;
      waiting_since_ = Clock::now();
      arm(server_.limits().idle);
      break;
    }
    default:
      break;
  }
  compact();
  buffer_.append(data, n);
  advance();
}

void Connection::skip_buffered() {
  const std::size_t k = std::min(pending().size(), skip_);
  take(k);
  skip_ -= k;
  waiting_since_ = Clock::now();
  if (skip_ == 0) {
    state_ = State::Idle;
    arm(server_.limits().idle);
  } else {
    state_ = State::Skip;
    arm(server_.limits().body);
  }
}

void Connection::advance() {
  const Limits& limits = server_.limits();
  if (state_ == State::Idle) {
    // Empty lines before a request line are allowed.
    std::size_t lead = 0;
    while (pending().substr(lead, 2) == "\r\n") lead += 2;
    take(lead);
    if (pending().empty()) return;
    state_ = State::Head;
    head_searched_ = 0;
    arm(limits.head);
  }
  if (state_ == State::Head) {
    // The search goes on where the last one stopped, less the three bytes
    // of an end that the last read may have cut, so that a head costs its
    // length whatever its bytes. (Searched whole on every read, a head that
    // arrives a byte at a time costs the square of its length.)
    const std::string_view head = pending();
    const std::size_t end = find_head_end(head, head_searched_);
    server_.count_searched((end == std::string::npos ? head.size() : end + 4) - head_searched_);
    if (end == std::string::npos) head_searched_ = head.size() < 3 ? 0 : head.size() - 3;
    if (end == std::string::npos || end + 4 > limits.max_head_bytes) {
      if (head.size() > limits.max_head_bytes) fail(431, "the request head is too large");
      return;
    }
    auto parsed = parse_head(pending().substr(0, end));
    take(end + 4);
    if (!parsed) {
      fail(parsed.error().status, parsed.error().text);
      return;
    }
    head_ = std::move(*parsed);
    close_after_ = head_.close;
    head_only_ = head_.request.method == "HEAD";
    const std::size_t length = head_.request.content_length;
    auto refused = server_.handlers().check_head(head_.request);
    if (!refused) {
      admitted_ = true;
      // The refusals before it go out before anything of this request.
      if (!gathered_.empty() && !flush_gathered()) return;
    }
    if (refused && !admitted_ && ++refusals_ >= kRefusalsBeforeClose) close_after_ = true;
    if (refused) {
      // Refused on its head: its body is never looked at. Within the body
      // limit it is skipped by its length and the connection serves the
      // next request; a longer or chunked one ends the connection.
      // A client that waits for "100 Continue" may not send the body at all.
      const bool body_to_come = length > limits.max_body_bytes || head_.chunked || head_.expect_continue;
      if (body_to_come) close_after_ = true;
      skip_ = close_after_ ? 0 : length;
      // A refusal that ends the connection, with nothing of its request
      // still to come, ends it as soon as the answer is out, without
      // lingering: a peer that sends more, or has closed without reading,
      // is reset, as a refused one may be.
      quick_close_ = close_after_ && !body_to_come && length <= pending().size();
      state_ = State::Busy;
      write_response(std::move(*refused));
      return;
    }
    if (length > limits.max_body_bytes) {
      fail(413, "the request body is larger than " + std::to_string(limits.max_body_bytes) + " bytes");
      return;
    }
    // The body budget is taken as the bytes arrive, not on the length a
    // head declares.
    reserved_ = 0;
    chunks_.reset();
    state_ = State::Body;
    arm(limits.body);
    if (head_.expect_continue && (head_.chunked || length > pending().size())) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(fd_, kContinue.data(), kContinue.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kContinue.size())) {
        close();
        return;
      }
    }
  }
  if (state_ == State::Body && head_.chunked) {
    const auto step = chunks_.decode(pending(), head_.request.body, limits.max_head_bytes, limits.max_body_bytes,
                                     [this](std::size_t k) {
                                       if (!server_.reserve(k)) return false;
                                       reserved_ += k;
                                       return true;
                                     });
    take(step.taken);
    server_.count_searched(step.searched);
    using Chunks = ChunkedBody::Status;
    switch (step.status) {
      case Chunks::More: return;
      case Chunks::Bad: fail(400, "the chunked body is malformed"); return;
      case Chunks::TooLarge:
        fail(413, "the request body is larger than " + std::to_string(limits.max_body_bytes) + " bytes");
        return;
      case Chunks::TrailerTooLarge: fail(431, "the request's trailer fields are too large"); return;
      case Chunks::Busy: fail(503, "too many large requests at once; try again"); return;
      case Chunks::Done: dispatch(); return;
    }
  }
  if (state_ == State::Body) {
    const std::size_t length = head_.request.content_length;
    const std::size_t arrived = std::min(pending().size(), length);
    if (arrived > reserved_) {
      if (!server_.reserve(arrived - reserved_)) {
        fail(503, "too many large requests at once; try again");
        return;
      }
      reserved_ = arrived;
    }
    if (pending().size() < length) return;
    head_.request.body = std::string(pending().substr(0, length));
    take(length);
    dispatch();
  }
}

void Connection::dispatch() {
  // What is left of a large body's buffer is not kept for the next request.
  compact();
  if (buffer_.capacity() > (std::size_t{1} << 20) && buffer_.size() < (std::size_t{64} << 10)) buffer_.shrink_to_fit();
  state_ = State::Busy;
  disarm();
  const std::size_t reserved = std::exchange(reserved_, 0);
  server_.hand_over(shared_from_this(), std::move(head_.request), reserved);
}

void Connection::fail(int status, std::string_view text) {
  close_after_ = true;
  quick_close_ = false;
  head_only_ = false;
  skip_ = 0;
  release_body();
  state_ = State::Busy;
  write_response(text_response(status, text));
}

template <class Buffers, class Done>
void Connection::send(const Buffers& buffers, std::size_t held, Done done) {
  if (!join_loop()) return;
  writing_ = true;
  written_ = 0;
  progress_ = Clock::now();
  arm_write();
  auto self = shared_from_this();
  asio::async_write(
      socket_, buffers,
      [self](const asio::error_code& ec, std::size_t total) -> std::size_t {
        if (total != self->written_) {
          self->written_ = total;
          self->progress_ = Clock::now();
        }
        return ec ? 0 : 65536;
      },
      [self, held, done = std::move(done)](const asio::error_code& ec, std::size_t) mutable {
        self->writing_ = false;
        ++self->write_generation_;
        self->write_timer_.cancel();
        // A large answer, or a stream's piece, goes with this handler (or
        // its caller's copy, which goes first).
        if (held >= kMappedBuffer) self->server_.released(held);
        if (self->state_ == State::Closed) return;
        done(ec);
      });
}

void Connection::arm_write() {
  const std::uint64_t generation = ++write_generation_;
  write_timer_.expires_at(progress_ + server_.limits().write);
  write_timer_.async_wait([self = shared_from_this(), generation](const asio::error_code& ec) {
    if (ec || generation != self->write_generation_ || self->state_ == State::Closed || !self->writing_) return;
    if (Clock::now() - self->progress_ >= self->server_.limits().write) {
      // The reader has taken nothing for the whole limit.
      self->reset();
    } else {
      self->arm_write();
    }
  });
}

std::optional<Connection::Clock::time_point> Connection::evictable_since(Clock::time_point now) const {
  if (writing_) {
    if (now - progress_ >= kStalled) return progress_;
    return std::nullopt;
  }
  switch (state_) {
    case State::Idle:
    case State::Head:
    case State::Body:
    case State::Skip: return waiting_since_;
    case State::Lingering: return Clock::time_point::min();
    default: return std::nullopt;
  }
}

void Connection::write_response(Response response) {
  if (state_ != State::Busy || writing_) return;
  if (server_.stopping()) close_after_ = true;
  // No request deadline runs while an answer goes out; the write has its own.
  disarm();
  const std::size_t size = response.static_body.empty() ? response.body.size() : response.static_body.size();
  // The head is made in the server's buffer: an answer the socket takes
  // whole (as it does nearly every one, refusals above all) costs no
  // allocation of its own.
  std::string& head = server_.head_scratch();
  head.clear();
  // An HTTP/1.0 client keeps the connection only when told.
  write_head(head, response.status, response.headers, size,
             close_after_ ? Persistence::Close : head_.http10 ? Persistence::KeepAlive : Persistence::Unsaid);
  const std::size_t body_size = head_only_ ? 0 : size;
  if (starting_ && !admitted_ && gathered_.size() + head.size() + body_size <= kKeptBuffer) {
    gathered_ += head;
    gathered_.append(response.static_body.empty() ? response.body.data()
                                                  : reinterpret_cast<const char*>(response.static_body.data()),
                     body_size);
    answered();
    return;
  }
  if (!gathered_.empty() && !flush_gathered()) return;
  std::array<iovec, 2> whole{
      iovec{head.data(), head.size()},
      iovec{const_cast<char*>(response.static_body.empty()
                                  ? response.body.data()
                                  : reinterpret_cast<const char*>(response.static_body.data())),
            body_size}};
  msghdr message{};
  message.msg_iov = whole.data();
  message.msg_iovlen = body_size > 0 ? 2 : 1;
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  const bool failed = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  const std::size_t written = sent < 0 ? 0 : static_cast<std::size_t>(sent);
  // A large answer's memory goes once it is out: it counts towards the
  // allocator's next return of free memory, as a closed connection's
  // buffer does.
  if (failed || written == head.size() + body_size) {
    if (response.body.capacity() >= kMappedBuffer) server_.released(response.body.capacity());
    if (failed) {
      close();
    } else {
      answered();
    }
    return;
  }
  // The rest goes out as the reader takes it.
  auto head_left = std::make_shared<std::string>(written < head.size() ? head.substr(written) : std::string());
  const std::size_t body_written = written > head.size() ? written - head.size() : 0;
  auto body = std::make_shared<std::string>(std::move(response.body));
  std::vector<asio::const_buffer> buffers;
  if (!head_left->empty()) buffers.push_back(asio::buffer(*head_left));
  if (body_size > body_written) {
    buffers.push_back((response.static_body.empty() ? asio::buffer(body->data(), body_size)
                                                    : asio::buffer(response.static_body.data(), body_size)) +
                      body_written);
  }
  const std::size_t held = body->capacity() + head_left->capacity();
  send(buffers, held, [self = shared_from_this(), head_left, body](const asio::error_code& ec) {
    if (ec) {
      self->close();
      return;
    }
    self->answered();
  });
}

void Connection::answered() {
  if (state_ == State::Closed) return;
  if (answering_) {
    // Written at once by the request served below: the loop goes on.
    answered_again_ = true;
    return;
  }
  answering_ = true;
  for (int round = 1;; ++round) {
    answered_again_ = false;
    after_answer();
    if (!answered_again_ || state_ == State::Closed) break;
    if (round == kAnswersAtOnce) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->answered(); });
      break;
    }
  }
  answering_ = false;
}

// The answer is out: the connection ends, or serves the next request.
void Connection::after_answer() {
  if (close_after_) {
    if (server_.stopping() || quick_close_) {
      close();
    } else {
      linger();
    }
    return;
  }
  skip_buffered();
  if (state_ == State::Idle && !pending().empty()) advance();
  // While it starts, the connection is being read anyway: it waits (and so
  // joins the event loop) only if it is still open when that is done.
  if (!starting_) wait_readable();
}

void Connection::begin_stream(std::vector<std::pair<std::string, std::string>> headers, std::string greeting,
                              std::shared_ptr<StreamImpl> stream, std::chrono::milliseconds interval) {
  if (state_ != State::Busy || writing_) {
    stream->mark_closed();
    return;
  }
  std::string head;
  write_head(head, 200, headers, std::nullopt,
             close_after_ || server_.stopping() ? Persistence::Close
             : head_.http10 && head_only_       ? Persistence::KeepAlive
                                                : Persistence::Unsaid);
  if (head_only_) {
    // A HEAD request: the head alone, and no stream.
    stream->mark_closed();
    auto text = std::make_shared<std::string>(std::move(head));
    disarm();
    send(asio::buffer(*text), text->capacity(), [self = shared_from_this(), text](const asio::error_code& ec) {
      if (ec) {
        self->close();
        return;
      }
      self->after_answer();
    });
    return;
  }
  state_ = State::Stream;
  stream_ = std::move(stream);
  stream_interval_ = interval;
  write_stream(std::make_shared<std::string>(head + greeting));
  wait_readable();
}

// Writes a piece of the event stream; when it is out, the texts that came
// meanwhile follow.
void Connection::write_stream(std::shared_ptr<std::string> text) {
  send(asio::buffer(*text), text->capacity(), [self = shared_from_this(), text](const asio::error_code& ec) {
    if (ec) {
      self->close();
      return;
    }
    self->arm(self->stream_interval_);
    self->flush_stream();
  });
}

void Connection::flush_stream(bool at_once) {
  if (state_ != State::Stream || stream_ == nullptr) return;
  at_once_ = at_once_ || at_once;
  // While a write is under way the texts wait; its end flushes again. An
  // answer meanwhile finds the stream in the server's list of those waiting.
  if (writing_ || (pacing_ && !at_once_)) {
    if (stream_->has_text()) server_.list_waiting(shared_from_this());
    return;
  }
  const auto now = Clock::now();
  if (!at_once_ && now - last_stream_write_ < kStreamPace) {
    pacing_ = true;
    if (stream_->has_text()) server_.list_waiting(shared_from_this());
    pace_.expires_at(last_stream_write_ + kStreamPace);
    pace_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      self->pacing_ = false;
      if (!ec) self->flush_stream();
    });
    return;
  }
  at_once_ = false;
  const std::string out = stream_->take();
  if (out.empty()) return;
  last_stream_write_ = now;
  auto text = std::make_shared<std::string>(fmt_chunk(out));
  write_stream(std::move(text));
}

void Connection::end_stream() {
  if (state_ != State::Stream) return;
  server_.released(stream_->mark_closed());
  pace_.cancel();
  auto text = std::make_shared<std::string>("0\r\n\r\n");
  state_ = State::Lingering;
  if (writing_) {
    close();
    return;
  }
  send(asio::buffer(*text), text->capacity(), [self = shared_from_this(), text](const asio::error_code&) { self->close(); });
}

void Connection::stop_soon() {
  switch (state_) {
    case State::Stream: end_stream(); break;
    case State::Busy: close_after_ = true; break;  // its answer goes out, then the connection ends
    default: close(); break;
  }
}

void Connection::linger() {
  // The answer is out; the peer may still be sending what the server will
  // not read. Half-close and drain a while, so that its close does not
  // reset the connection before it has read the answer.
  if (!gathered_.empty() && !flush_gathered()) return;
  state_ = State::Lingering;
  ::shutdown(fd_, SHUT_WR);
  arm(std::chrono::seconds(2));
  wait_readable();
}

void Connection::arm(std::chrono::milliseconds after) { set_deadline(Clock::now() + after); }

void Connection::set_deadline(Clock::time_point at) {
  deadline_ = at;
  if (starting_ || state_ == State::Closed) return;
  if (timer_waiting_ && timer_at_ <= at) return;
  // None waits, or only for a later one: the timer is set (again).
  timer_waiting_ = true;
  timer_at_ = at;
  const std::uint64_t generation = ++timer_generation_;
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this(), generation](const asio::error_code& ec) {
    // A wait replaced by an earlier one ends here.
    if (generation != self->timer_generation_) return;
    self->timer_waiting_ = false;
    if (ec || self->state_ == State::Closed || self->deadline_ == Clock::time_point::max()) return;
    if (Clock::now() < self->deadline_) {
      self->set_deadline(self->deadline_);
      return;
    }
    self->disarm();
    self->on_timer();
  });
}

void Connection::on_timer() {
  switch (state_) {
    case State::Head:
    case State::Body:
    case State::Skip:
      fail(408, "the request did not arrive in time");
      break;
    case State::Stream:
      stream_->queue_keep_alive();
      flush_stream();
      break;
    default:
      close();
      break;
  }
}

void Connection::release_body() {
  if (reserved_ > 0) server_.release(std::exchange(reserved_, 0));
}

void Connection::reset() {
  if (state_ == State::Closed) return;
  const ::linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

void Connection::evict() {
  if (writing_) {
    reset();
  } else {
    close();
  }
}

void Connection::close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  release_body();
  // What a stream's reader had not taken goes too.
  const std::size_t unsent = stream_ != nullptr ? stream_->mark_closed() : 0;
  ++timer_generation_;
  timer_.cancel();
  pace_.cancel();
  ++write_generation_;
  write_timer_.cancel();
  if (registered_) {
    asio::error_code ec;
    if (!gathered_.empty()) ::send(fd_, gathered_.data(), gathered_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    socket_.close(ec);
    server_.left_loop();
  } else {
    server_.finish(fd_, std::move(gathered_));
  }
  gathered_.clear();
  fd_ = -1;
  // The connection's own block goes when the last handler lets it go.
  server_.released(buffer_.capacity() + sizeof(Connection) + unsent);
  Buffer().swap(buffer_);
  taken_ = 0;
  server_.forget(shared_from_this());
}


}  // namespace velka::platform::http
