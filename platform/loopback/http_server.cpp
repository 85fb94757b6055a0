// The loopback HTTP/1.1 server: bounded request heads, one event thread that
// reads whole requests, worker threads that answer, open event streams.
#include "http_server.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <asio.hpp>
#include <support/text.hpp>

namespace velka::platform::http {
namespace {

using tcp = asio::ip::tcp;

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

// An answer the socket takes whole is written at once, and the
// connection's next request is served there and then, up to this many in a
// row; a longer run of pipelined requests goes on in a later turn, so that
// one connection does not keep the others waiting.
constexpr int kAnswersAtOnce = 16;

// A connection that ends as it starts (its requests refused, its peer gone
// or its refusals used up) is written its answers and closed by the
// finishing thread: the reading thread only reads and answers. For a peer
// that has closed, that write and close cost far more than all the rest
// (loopback runs the peer's side of each, and the reset that answers it, in
// the writer's call). Beyond this many waiting, the reading thread does it
// itself, so that the descriptors held stay few (and fewer than an eighth of
// the connection limit).
constexpr std::size_t kFinishQueue = 256;

// An emptied buffer larger than this is given back rather than kept for the
// connection's next request.
constexpr std::size_t kKeptBuffer = 16 * 1024;

// Once closed connections have given back this much, the allocator returns
// its free memory this long afterwards, however many more close meanwhile
// (what they give back waits for the next time): a flood's memory goes back
// within seconds even while connections keep coming and going, and no
// close costs a trim of its own.
constexpr std::size_t kTrimAfterReleased = 8u << 20;
constexpr std::chrono::seconds kTrimDelay{2};

// A connection's buffer of this size or more is a mapping of its own, given
// back to the system when the buffer goes. In the heap, the small records
// that outlive a connection (asio keeps one per socket it has seen, for the
// next) would each keep a page of a flood's buffers from going back.
constexpr std::size_t kMappedBuffer = 16 * 1024;

template <class T>
struct BufferAllocator {
  using value_type = T;
  BufferAllocator() = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) {}

  static std::size_t mapped_size(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
  // Under AddressSanitizer every buffer stays in the heap, where its bounds
  // are checked.
  static bool mapped(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;
#else
    return bytes >= kMappedBuffer;
#endif
  }
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (!mapped(bytes)) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (mapped(bytes)) {
      ::munmap(p, mapped_size(bytes));
    } else {
      ::operator delete(p);
    }
  }
  friend bool operator==(const BufferAllocator&, const BufferAllocator&) { return true; }
};

using Buffer = std::basic_string<char, std::char_traits<char>, BufferAllocator<char>>;

using support::ascii_lower;
using support::trim_blanks;

// Control characters: never in a request target, and in a field value or a
// chunk line only the tab.
bool control_char(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
bool has_control(std::string_view s, bool tab_allowed) {
  return std::any_of(s.begin(), s.end(), [&](char c) { return control_char(c) && !(tab_allowed && c == '\t'); });
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Where the first "\r\n\r\n" of `text` at or after `from` starts, or npos.
// It looks for the LFs (memchr) and checks around each: a head of CRs or
// of any other byte costs the same, one quick pass; only LFs are looked at
// one by one.
std::size_t find_head_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from + 1; i + 2 < text.size(); ++i) {
    const void* lf = std::memchr(text.data() + i, '\n', text.size() - 2 - i);
    if (lf == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    if (text[i - 1] == '\r' && text[i + 1] == '\r' && text[i + 2] == '\n') return i - 1;
  }
  return std::string_view::npos;
}

struct Problem {
  int status;
  std::string text;
};

struct Head {
  Request request;
  bool http10 = false;
  bool close = false;
  bool expect_continue = false;
  bool chunked = false;
};

std::expected<Head, Problem> parse_head(std::string_view text) {
  const Problem bad{400, "the request is malformed"};
  Head head;
  Request& req = head.request;
  std::size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 2);
  if (line.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(bad);

  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::unexpected(bad);
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), token_char)) return std::unexpected(bad);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    if (version.starts_with("HTTP/")) return std::unexpected(Problem{505, "only HTTP/1.1 is served here"});
    return std::unexpected(bad);
  }
  if (!target.starts_with('/') || target.find('#') != std::string_view::npos || has_control(target, false)) {
    return std::unexpected(bad);
  }
  req.method = std::string(method);
  const std::size_t question = target.find('?');
  auto path = percent_decode(target.substr(0, question), false);
  if (!path) return std::unexpected(bad);
  req.path = std::move(*path);
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      if (item.empty()) continue;
      const std::size_t eq = item.find('=');
      auto key = percent_decode(item.substr(0, eq), true);
      auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1), true);
      if (!key || !value) return std::unexpected(bad);
      req.query.emplace_back(std::move(*key), std::move(*value));
    }
  }

  while (!rest.empty()) {
    line_end = rest.find("\r\n");
    line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 2);
    // No folded lines, no stray line ends, no NUL or other control
    // character but the tab.
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || has_control(line, true)) {
      return std::unexpected(bad);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(bad);
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), token_char)) return std::unexpected(bad);
    req.headers.emplace_back(ascii_lower(name), std::string(trim_blanks(line.substr(colon + 1))));
  }

  const auto codings = req.header_values("transfer-encoding");
  if (!codings.empty()) {
    // A length beside a coding is how requests are smuggled; no coding but
    // chunked is taken.
    if (codings.size() != 1 || ascii_lower(*codings.front()) != "chunked") {
      return std::unexpected(Problem{501, "only the chunked transfer coding is taken"});
    }
    if (req.header_count("content-length") > 0) return std::unexpected(bad);
    head.chunked = true;
  }
  std::optional<std::size_t> length;
  for (const std::string* value : req.header_values("content-length")) {
    // Any number of digits, as long as the value fits.
    std::uint64_t n = 0;
    const char* end = value->data() + value->size();
    const auto read = std::from_chars(value->data(), end, n);
    if (value->empty() || read.ec != std::errc() || read.ptr != end) {
      return std::unexpected(bad);
    }
    if (length && *length != n) return std::unexpected(bad);
    length = n;
  }
  req.content_length = length.value_or(0);

  head.http10 = version == "HTTP/1.0";
  head.close = head.http10;
  for (const std::string* value : req.header_values("connection")) {
    std::string_view items = *value;
    while (!items.empty()) {
      const std::size_t comma = items.find(',');
      const std::string item = ascii_lower(trim_blanks(items.substr(0, comma)));
      items = comma == std::string_view::npos ? std::string_view{} : items.substr(comma + 1);
      if (item == "close") head.close = true;
      if (item == "keep-alive" && version == "HTTP/1.0") head.close = false;
    }
  }
  // HTTP/1.0 has no interim answers.
  if (const std::string* expect = req.header("expect")) {
    head.expect_continue = !head.http10 && ascii_lower(*expect) == "100-continue";
  }
  return head;
}

class ServerImpl;
class StreamImpl;

}  // namespace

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
  void begin_stream(std::string head, std::string greeting, std::shared_ptr<StreamImpl> stream,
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
  enum class Chunks { More, Done, Bad, TooLarge, TrailerTooLarge, Busy };
  Chunks decode_chunks();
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
  // A chunked body: the bytes left of the chunk being read, whether its
  // line end is still to come, whether the trailer lines are being read;
  // how much of the size or trailer line under way has been searched for
  // its end, and the trailer's bytes so far.
  std::size_t chunk_left_ = 0;
  bool chunk_end_ = false;
  bool trailers_ = false;
  std::size_t line_searched_ = 0;
  std::size_t trailer_bytes_ = 0;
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

namespace {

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

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(Limits limits)
      : limits_(limits), acceptor_(io_), retry_(io_), grace_(io_), trim_(io_) {}

  ~ServerImpl() override { stop(std::chrono::milliseconds(0)); }

  std::expected<void, std::string> bind(std::uint16_t port) {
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

  std::uint16_t port() const override { return port_; }

  Work work() const override {
    return Work{bytes_read_.load(std::memory_order_relaxed), line_bytes_searched_.load(std::memory_order_relaxed),
                open_.load(std::memory_order_relaxed), accepted_.load(std::memory_order_relaxed),
                released_total_.load(std::memory_order_relaxed), trims_.load(std::memory_order_relaxed)};
  }

  void start(Handlers handlers) override {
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

  void stop(std::chrono::milliseconds grace) override {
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

  void hand_over(std::shared_ptr<Connection> connection, Request request, std::size_t reserved) {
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

  // On the reading thread: `fd`'s connection has ended; `bytes` (its last
  // answers) go out as far as the socket takes them, then it is closed.
  void finish(int fd, std::string bytes) {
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

  // asio keeps a record for every descriptor that has waited in the loop
  // and reuses it for the next one, never freeing it. Made one at a time as
  // connections come to wait, after a flood those records lie strewn among
  // the blocks that the connections gave back, each holding a page of them
  // resident. They are made in runs instead, ahead of the need, so that they
  // lie together: a run of descriptors that cost nothing to watch (event
  // counters) joins the loop and leaves it at once, and its records wait in
  // asio's pool for the connections.
  void joining_loop() {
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
  void left_loop() { --in_loop_; }

  // A closed connection gave back `bytes` of buffer.
  void released(std::size_t bytes) {
    released_ += bytes;
    released_total_.fetch_add(bytes, std::memory_order_relaxed);
    if (released_ >= kTrimAfterReleased && !trim_armed_ && !stopping_) arm_trim();
  }

  void forget(const std::shared_ptr<Connection>& connection) {
    connections_.erase(connection->place);
    open_.store(connections_.size(), std::memory_order_relaxed);
    if (connection->waiting_listed) {
      std::erase(waiting_, connection);
      connection->waiting_listed = false;
    }
    if (stopping_ && connections_.empty()) grace_.cancel();
  }

  // Runs `fn` on the reading thread, unless the server has stopped (false).
  bool post(std::function<void()> fn) {
    std::lock_guard lock(post_mutex_);
    if (posting_) asio::post(io_, std::move(fn));
    return posting_;
  }

  bool stopping() const { return stopping_; }

  // A stream whose texts wait for a write under way or for the pace.
  void list_waiting(const std::shared_ptr<Connection>& connection) {
    if (connection->waiting_listed) return;
    connection->waiting_listed = true;
    waiting_.push_back(connection);
  }

 protected:
  void answer(const std::shared_ptr<Connection>& connection, Response response) override {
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

  std::shared_ptr<Stream> open_stream(const std::shared_ptr<Connection>& connection,
                                      std::vector<std::pair<std::string, std::string>> headers, std::string greeting,
                                      std::string keep_alive, std::chrono::milliseconds interval,
                                      std::size_t max_queued_bytes,
                                      std::function<void(const Stream*)> ended) override {
    auto stream = std::make_shared<StreamImpl>(std::static_pointer_cast<ServerImpl>(shared_from_this()), connection,
                                               keep_alive, max_queued_bytes, std::move(ended));
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Transfer-Encoding: chunked\r\n";
    if (!greeting.empty()) greeting = fmt_chunk(greeting);
    const bool posted =
        post([connection, head = std::move(head), greeting = std::move(greeting), stream, interval]() mutable {
          connection->begin_stream(std::move(head), std::move(greeting), stream, interval);
        });
    // Once the server has stopped, there is no stream to hold.
    if (!posted) return nullptr;
    return stream;
  }

 public:
  static std::string fmt_chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out(size);
    out += data;
    out += "\r\n";
    return out;
  }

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
  void accept() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](const asio::error_code& ec) {
      if (stopping_ || ec == asio::error::operation_aborted) return;
      accept_waiting();
    });
  }

  // Whether a connection waits in the listening queue now.
  bool connection_waits() {
    pollfd p{acceptor_.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }

  enum class Next { Wait, More, Later };

  // Takes the connections waiting (up to kAcceptBatch) and starts them;
  // tells what the listener's wait should do next. Between other work
  // (`between`), connections are taken only while there is room.
  Next take_waiting(bool between) {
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

 public:
  // On the reading thread, between the work of connections: the waiting
  // ones are taken at least every kAcceptEvery, however long the turn of
  // the listener takes to come round.
  void take_waiting_between() {
    if (accepting_ || stopping_) return;
    if (Connection::Clock::now() - last_accept_ < kAcceptEvery) return;
    take_waiting(true);
  }

 private:
  void accept_waiting() {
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

  void accept_later() {
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([this](const asio::error_code& wait) {
      if (!wait && !stopping_) accept();
    });
  }

  // A connection taken, not yet started.
  std::shared_ptr<Connection> add(int fd) {
    auto connection = std::make_shared<Connection>(*this, fd);
    connections_.push_back(connection);
    open_.store(connections_.size(), std::memory_order_relaxed);
    connection->place = std::prev(connections_.end());
    return connection;
  }

  // Closes the connection that has waited longest without a whole request
  // (or whose write has stalled longest), among those that have never had
  // a request admitted if there are any: the page's own connections go
  // last. Connections whose request is being handled, and streams that
  // flow, are never chosen.
  bool evict_one() {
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

  // The allocator returns what is free a while after much has been given
  // back (on a worker: it walks every heap). Closes meanwhile do not put it
  // off; what they give back counts towards the next.
  void arm_trim() {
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

  void begin_stop(std::chrono::milliseconds grace) {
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

  struct Finish {
    int fd;
    std::string bytes;
  };

  static void finish_now(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  void run_finisher() {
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

bool StreamImpl::send(std::string text) {
  bool kick = false;
  bool drop = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    if (queued_bytes_ + text.size() > max_queued_bytes_) {
      // A reader this far behind is dropped rather than grown: the stream
      // ends (its reader sees it end, as any lost stream), rather than
      // going on with events missing.
      open_ = false;
      queue_.clear();
      dropped_bytes_ += std::exchange(queued_bytes_, 0);
      drop = true;
    } else {
      queued_bytes_ += text.size();
      queue_.push_back(std::move(text));
      kick = !kicked_;
      kicked_ = true;
    }
  }
  auto server = server_.lock();
  if (server == nullptr) return false;
  if (drop) {
    server->post([c = connection_] {
      if (auto connection = c.lock()) connection->reset();
    });
    return false;
  }
  if (kick) {
    server->post([c = connection_] {
      if (auto connection = c.lock()) connection->flush_stream();
    });
  }
  return true;
}

}  // namespace

// --- Connection ---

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
    chunk_left_ = 0;
    chunk_end_ = false;
    trailers_ = false;
    line_searched_ = 0;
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
    switch (decode_chunks()) {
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

Connection::Chunks Connection::decode_chunks() {
  const Limits& limits = server_.limits();
  std::string& body = head_.request.body;
  for (;;) {
    if (chunk_left_ > 0) {
      const std::size_t k = std::min(chunk_left_, pending().size());
      if (!server_.reserve(k)) return Chunks::Busy;
      reserved_ += k;
      body.append(pending().substr(0, k));
      take(k);
      chunk_left_ -= k;
      if (chunk_left_ > 0) return Chunks::More;
      chunk_end_ = true;
    }
    if (chunk_end_) {
      if (pending().size() < 2) return Chunks::More;
      if (pending().substr(0, 2) != "\r\n") return Chunks::Bad;
      take(2);
      chunk_end_ = false;
    }
    // A size or trailer line ends at its first LF, which a CR must come
    // before. The search goes on where the last one stopped, so that a line
    // costs its length however it arrives.
    const std::string_view rest = pending();
    const auto* lf = static_cast<const char*>(
        std::memchr(rest.data() + line_searched_, '\n', rest.size() - line_searched_));
    if (lf == nullptr) {
      server_.count_searched(rest.size() - line_searched_);
      line_searched_ = rest.size();
      if (trailers_) return trailer_bytes_ + rest.size() > limits.max_head_bytes ? Chunks::TrailerTooLarge : Chunks::More;
      return rest.size() > limits.max_head_bytes ? Chunks::Bad : Chunks::More;
    }
    const auto eol = static_cast<std::size_t>(lf - rest.data());
    server_.count_searched(eol + 1 - line_searched_);
    line_searched_ = 0;
    if (eol == 0 || rest[eol - 1] != '\r') return Chunks::Bad;
    const std::string line(rest.substr(0, eol - 1));
    take(eol + 1);
    // No bare CR, NUL or other control character but the tab, in a size
    // line or a trailer field.
    if (has_control(line, true)) return Chunks::Bad;
    if (trailers_) {
      // Trailer fields are read past, within the size a head may have; the
      // empty line ends the body.
      trailer_bytes_ += eol + 1;
      if (trailer_bytes_ > limits.max_head_bytes) return Chunks::TrailerTooLarge;
      if (line.empty()) return Chunks::Done;
      const std::size_t colon = line.find(':');
      if (colon == 0 || colon == std::string::npos ||
          !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), token_char)) {
        return Chunks::Bad;
      }
      continue;
    }
    if (line.size() > limits.max_head_bytes) return Chunks::Bad;
    // The size's digits from the first byte; white space only before an
    // extension.
    std::size_t digits = 0;
    while (digits < line.size() && hex_value(line[digits]) >= 0) ++digits;
    const std::string_view after = trim_blanks(std::string_view(line).substr(digits));
    if (digits == 0 || digits > 15 || (digits < line.size() && !after.starts_with(';'))) return Chunks::Bad;
    const std::size_t size = std::stoull(line.substr(0, digits), nullptr, 16);
    if (size == 0) {
      trailers_ = true;
      trailer_bytes_ = 0;
      continue;
    }
    if (body.size() + size > limits.max_body_bytes) return Chunks::TooLarge;
    chunk_left_ = size;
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
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += reason(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Content-Length: ";
  head += std::to_string(size);
  head += "\r\n";
  if (close_after_) {
    head += "Connection: close\r\n";
  } else if (head_.http10) {
    // An HTTP/1.0 client keeps the connection only when told.
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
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

void Connection::begin_stream(std::string head, std::string greeting, std::shared_ptr<StreamImpl> stream,
                              std::chrono::milliseconds interval) {
  if (state_ != State::Busy || writing_) {
    stream->mark_closed();
    return;
  }
  if (close_after_ || server_.stopping()) {
    head += "Connection: close\r\n";
  } else if (head_.http10 && head_only_) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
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
  auto text = std::make_shared<std::string>(ServerImpl::fmt_chunk(out));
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

// --- Request, Response, Reply ---

const std::string* Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

std::vector<const std::string*> Request::header_values(std::string_view name) const {
  std::vector<const std::string*> out;
  for (const auto& [n, v] : headers) {
    if (n == name) out.push_back(&v);
  }
  return out;
}

std::vector<const std::string*> Request::query_values(std::string_view name) const {
  std::vector<const std::string*> out;
  for (const auto& [n, v] : query) {
    if (n == name) out.push_back(&v);
  }
  return out;
}

Response text_response(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  r.body = std::string(text);
  return r;
}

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
