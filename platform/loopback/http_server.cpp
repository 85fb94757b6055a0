// The loopback HTTP/1.1 server: the listener and its accept loop, the
// limits, the reading thread, the workers and the finishing thread, the
// return of free memory; the Reply that answers a request through it.
#include "http_server_impl.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "http_stream.hpp"

namespace velka::platform::http {
namespace {

// The most connections taken from the listening queue in one turn of the
// reading thread; the rest are taken after the work that is ready then.
constexpr std::size_t kAcceptBatch = 128;

// The loop's records of descriptors are made this many at a time (see
// joining_loop).
constexpr std::size_t kLoopRecordRun = 64;

// Between the work of connections, those waiting in the listening queue are
// taken at least this often: the listener's own turn comes only once the
// reading thread has done all the work that was ready with it.
constexpr std::chrono::milliseconds kAcceptEvery{1};

// Once closed connections have given back this much, the allocator returns
// its free memory this long afterwards, however many more close meanwhile
// (what they give back waits for the next time): a flood's memory goes back
// within seconds even while connections keep coming and going, and no
// close costs a trim of its own.
constexpr std::size_t kTrimAfterReleased = 8u << 20;
constexpr std::chrono::seconds kTrimDelay{2};

}  // namespace

std::expected<void, std::string> ServerImpl::bind(std::uint16_t port) {
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_.open(endpoint.protocol(), ec);
  // Only SO_REUSEADDR: SO_REUSEPORT would let a second listener share the port.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(SOMAXCONN, ec);
  // Taken until the queue is empty: an accept never blocks the thread.
  if (!ec) acceptor_.non_blocking(true, ec);
  // Every connection accepted has it from the listener (as Linux hands
  // it on), without a call of its own.
  if (!ec) acceptor_.set_option(tcp::no_delay(true), ec);
  if (ec) {
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) +
                           " (the port is in use or not permitted)");
  }
  port_ = acceptor_.local_endpoint().port();
  return {};
}

Server::Work ServerImpl::work() const {
  return Work{bytes_read_.load(std::memory_order_relaxed), line_bytes_searched_.load(std::memory_order_relaxed),
              open_.load(std::memory_order_relaxed), accepted_.load(std::memory_order_relaxed),
              released_total_.load(std::memory_order_relaxed), trims_.load(std::memory_order_relaxed)};
}

void ServerImpl::start(Handlers handlers) {
  if (io_thread_.joinable()) return;
  handlers_ = std::move(handlers);
  workers_ = std::make_unique<asio::thread_pool>(limits_.workers);
  {
    std::lock_guard lock(finish_mutex_);
    finish_open_ = true;
  }
  finisher_ = std::thread([this] { run_finisher(); });
  accept();
  io_thread_ = std::thread([this] {
    io_.run();
    // The loop has ended (the server stops): what is posted from now on
    // is refused, and what came as it ended still runs, here.
    {
      std::lock_guard lock(post_mutex_);
      posting_ = false;
    }
    io_.restart();
    io_.poll();
  });
}

void ServerImpl::stop(std::chrono::milliseconds grace) {
  if (!io_thread_.joinable()) {
    asio::error_code ec;
    acceptor_.close(ec);
    return;
  }
  asio::post(io_, [this, grace] { begin_stop(grace); });
  io_thread_.join();
  {
    std::lock_guard lock(finish_mutex_);
    finish_open_ = false;
  }
  finish_cv_.notify_all();
  finisher_.join();
  workers_->join();
}

void ServerImpl::hand_over(std::shared_ptr<Connection> connection, Request request, std::size_t reserved) {
  if (handlers_.at_once && handlers_.at_once(request)) {
    try {
      handlers_.handle(request, Reply(shared_from_this(), std::move(connection)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "loopback host: a request failed: %s\n", e.what());
    }
    release(reserved);
    return;
  }
  asio::post(*workers_, [self = std::static_pointer_cast<ServerImpl>(shared_from_this()), connection,
                         request = std::move(request), reserved]() mutable {
    try {
      self->handlers_.handle(request, Reply(self, connection));
    } catch (const std::exception& e) {
      // The reply, wherever it was left, answers 500 as it goes.
      std::fprintf(stderr, "loopback host: a request failed: %s\n", e.what());
    }
    request.body.clear();
    request.body.shrink_to_fit();
    self->release(reserved);
  });
}

void ServerImpl::finish(int fd, std::string bytes) {
  {
    std::lock_guard lock(finish_mutex_);
    if (finish_open_ && finishing_.size() < finish_limit_) {
      finishing_.push_back(Finish{fd, std::move(bytes)});
      // The thread takes all that waits at once: only the first wakes it.
      if (finishing_.size() == 1) finish_cv_.notify_one();
      return;
    }
  }
  finish_now(fd, bytes);
}

void ServerImpl::joining_loop() {
  if (++in_loop_ <= loop_records_) return;
  std::array<std::optional<asio::posix::stream_descriptor>, kLoopRecordRun> run;
  std::size_t made = 0;
  for (auto& slot : run) {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) break;
    asio::error_code ec;
    slot.emplace(io_);
    slot->assign(fd, ec);
    if (ec) {
      ::close(fd);
      break;
    }
    ++made;
  }
  // Closed as `run` goes: each record goes back to the pool.
  loop_records_ += std::max<std::size_t>(made, 1);
}

void ServerImpl::released(std::size_t bytes) {
  released_ += bytes;
  released_total_.fetch_add(bytes, std::memory_order_relaxed);
  if (released_ >= kTrimAfterReleased && !trim_armed_ && !stopping_) arm_trim();
}

void ServerImpl::forget(const std::shared_ptr<Connection>& connection) {
  connections_.erase(connection->place);
  open_.store(connections_.size(), std::memory_order_relaxed);
  if (connection->waiting_listed) {
    std::erase(waiting_, connection);
    connection->waiting_listed = false;
  }
  if (stopping_ && connections_.empty()) grace_.cancel();
}

bool ServerImpl::post(std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);
  if (posting_) asio::post(io_, std::move(fn));
  return posting_;
}

void ServerImpl::list_waiting(const std::shared_ptr<Connection>& connection) {
  if (connection->waiting_listed) return;
  connection->waiting_listed = true;
  waiting_.push_back(connection);
}

void ServerImpl::answer(const std::shared_ptr<Connection>& connection, Response response) {
  post([this, connection, response = std::move(response)]() mutable {
    // The events sent before the answer go first. Only streams with texts
    // waiting have any: idle streams cost nothing here. (Events sent
    // before this are in their queues already, or their flush is posted
    // ahead of this and runs first.)
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& c : waiting) {
      c->waiting_listed = false;
      c->flush_stream(true);
    }
    connection->write_response(std::move(response));
    take_waiting_between();
  });
}

std::shared_ptr<Stream> ServerImpl::open_stream(const std::shared_ptr<Connection>& connection,
                                                std::vector<std::pair<std::string, std::string>> headers,
                                                std::string greeting, std::string keep_alive,
                                                std::chrono::milliseconds interval, std::size_t max_queued_bytes,
                                                std::function<void(const Stream*)> ended) {
  auto stream = std::make_shared<StreamImpl>(std::static_pointer_cast<ServerImpl>(shared_from_this()), connection,
                                             keep_alive, max_queued_bytes, std::move(ended));
  if (!greeting.empty()) greeting = fmt_chunk(greeting);
  const bool posted =
      post([connection, headers = std::move(headers), greeting = std::move(greeting), stream, interval]() mutable {
        connection->begin_stream(std::move(headers), std::move(greeting), stream, interval);
      });
  // Once the server has stopped, there is no stream to hold.
  if (!posted) return nullptr;
  return stream;
}

void ServerImpl::accept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](const asio::error_code& ec) {
    if (stopping_ || ec == asio::error::operation_aborted) return;
    accept_waiting();
  });
}

bool ServerImpl::connection_waits() {
  pollfd p{acceptor_.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

ServerImpl::Next ServerImpl::take_waiting(bool between) {
  Next next = Next::Wait;
  accepting_ = true;
  last_accept_ = Connection::Clock::now();
  std::vector<int> taken;
  while (next == Next::Wait) {
    if (taken.size() == kAcceptBatch) {
      next = Next::More;
      break;
    }
    if (connections_.size() + taken.size() >= limits_.max_connections) {
      if (between || !connection_waits()) break;
      if (!evict_one()) {
        next = Next::Later;
        break;
      }
    }
    // Non-blocking from the start; TCP_NODELAY comes from the listener.
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == ECONNABORTED || errno == EINTR) continue;
      // Out of descriptors (or memory): one of no use makes room, or the
      // connection waits.
      if (!evict_one()) next = Next::Later;
      continue;
    }
    taken.push_back(fd);
  }
  accepted_.fetch_add(taken.size(), std::memory_order_relaxed);
  // All are counted before the first is started (which may answer it).
  std::vector<std::shared_ptr<Connection>> added;
  added.reserve(taken.size());
  for (const int fd : taken) added.push_back(add(fd));
  for (const auto& connection : added) connection->start();
  accepting_ = false;
  return next;
}

void ServerImpl::take_waiting_between() {
  if (accepting_ || stopping_) return;
  if (Connection::Clock::now() - last_accept_ < kAcceptEvery) return;
  take_waiting(true);
}

void ServerImpl::accept_waiting() {
  switch (take_waiting(false)) {
    case Next::Wait: accept(); break;
    case Next::Later: accept_later(); break;
    case Next::More:
      asio::post(io_, [this] {
        if (!stopping_) accept_waiting();
      });
      break;
  }
}

void ServerImpl::accept_later() {
  retry_.expires_after(std::chrono::milliseconds(100));
  retry_.async_wait([this](const asio::error_code& wait) {
    if (!wait && !stopping_) accept();
  });
}

std::shared_ptr<Connection> ServerImpl::add(int fd) {
  auto connection = std::make_shared<Connection>(*this, fd);
  connections_.push_back(connection);
  open_.store(connections_.size(), std::memory_order_relaxed);
  connection->place = std::prev(connections_.end());
  return connection;
}

bool ServerImpl::evict_one() {
  const auto now = Connection::Clock::now();
  std::shared_ptr<Connection> chosen;
  std::pair<bool, Connection::Clock::time_point> best{};
  for (const auto& c : connections_) {
    const auto since = c->evictable_since(now);
    if (!since) continue;
    const std::pair<bool, Connection::Clock::time_point> rank{c->admitted(), *since};
    if (chosen == nullptr || rank < best) {
      chosen = c;
      best = rank;
    }
  }
  if (chosen == nullptr) return false;
  chosen->evict();
  return true;
}

void ServerImpl::arm_trim() {
  trim_armed_ = true;
  released_ = 0;
  trim_.expires_after(kTrimDelay);
  trim_.async_wait([this](const asio::error_code& ec) {
    trim_armed_ = false;
    if (ec || stopping_) return;
    asio::post(*workers_, [this] {
      ::malloc_trim(0);
      trims_.fetch_add(1, std::memory_order_relaxed);
    });
    if (released_ >= kTrimAfterReleased) arm_trim();
  });
}

void ServerImpl::begin_stop(std::chrono::milliseconds grace) {
  stopping_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
  trim_.cancel();
  const std::vector<std::shared_ptr<Connection>> all(connections_.begin(), connections_.end());
  for (const auto& c : all) c->stop_soon();
  if (connections_.empty()) return;
  grace_.expires_after(grace);
  grace_.async_wait([this](const asio::error_code&) {
    const std::vector<std::shared_ptr<Connection>> left(connections_.begin(), connections_.end());
    for (const auto& c : left) c->close();
  });
}

void ServerImpl::finish_now(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void ServerImpl::run_finisher() {
  std::vector<Finish> batch;
  for (;;) {
    {
      std::unique_lock lock(finish_mutex_);
      finish_cv_.wait(lock, [this] { return !finishing_.empty() || !finish_open_; });
      if (finishing_.empty()) return;
      batch.swap(finishing_);
    }
    for (const Finish& f : batch) finish_now(f.fd, f.bytes);
    batch.clear();
  }
}

// --- Reply ---

Reply::Reply(std::shared_ptr<Server> server, std::shared_ptr<Connection> connection)
    : server_(std::move(server)), connection_(std::move(connection)) {}

Reply::~Reply() {
  if (server_ != nullptr) send(text_response(500, "the request was not answered"));
}

void Reply::send(Response response) {
  if (server_ == nullptr) return;
  auto server = std::exchange(server_, nullptr);
  auto connection = std::exchange(connection_, nullptr);
  server->answer(connection, std::move(response));
}

std::shared_ptr<Stream> Reply::stream(std::vector<std::pair<std::string, std::string>> headers, std::string greeting,
                                      std::string keep_alive, std::chrono::milliseconds interval,
                                      std::size_t max_queued_bytes, std::function<void(const Stream*)> ended) {
  if (server_ == nullptr) return nullptr;
  auto server = std::exchange(server_, nullptr);
  auto connection = std::exchange(connection_, nullptr);
  return server->open_stream(connection, std::move(headers), std::move(greeting), std::move(keep_alive), interval,
                             max_queued_bytes, std::move(ended));
}

std::expected<std::shared_ptr<Server>, std::string> Server::listen(std::uint16_t port, Limits limits) {
  auto server = std::make_shared<ServerImpl>(limits);
  if (auto bound = server->bind(port); !bound) return std::unexpected(bound.error());
  return server;
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace velka::platform::http
