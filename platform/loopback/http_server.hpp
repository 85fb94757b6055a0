// The HTTP/1.1 server under the loopback transport. Every connection is
// read by one event-driven thread: a request must arrive whole (head and
// body) within a time limit, and only complete requests reach the worker
// threads, so connections that send slowly or nothing hold a descriptor
// and a few hundred bytes, never a worker. Answers are sent as they are
// given (nothing is compressed here) on sockets with TCP_NODELAY. Each time
// the listener is ready, every connection waiting in its queue is taken,
// and between the work of other connections the waiting ones are taken at
// least every millisecond, so that connections that come and go never keep
// new ones waiting behind the reading thread's other work.
//
// Every write has a deadline too: an answer or a piece of an event stream
// that the reader takes nothing of for the write limit ends the connection.
//
// A request refused on its head (the check_head handler answers it) never
// has its body looked at: the body is skipped by its declared length, or
// the connection is closed when it is longer than the body limit. A
// connection none of whose requests has been admitted is closed after its
// fourth refusal, as soon as the answer is out (no lingering: a peer that
// has closed unread is reset).
//
// An answer the socket takes whole is written at once and the next request
// already read is served in the same turn. A new connection is read before
// it joins the event loop; one that ends then (its requests refused, its
// peer gone) has its answers written together and is closed on a thread of
// its own, so that connections that come and go cost the reading thread
// little more than the accept and the read.
//
// A connection's buffer is given back when it closes, and when it is
// emptied after a large request; large buffers are mappings of their own,
// which go back to the system at once. Once closed connections have given
// back much, the allocator is asked two seconds later to return its free
// memory to the system (however many connections come and go meanwhile),
// so that the process does not keep a flood's peak; an event stream's texts
// that its reader never took count too. A reader that takes nothing of a
// write for the write limit, or falls too far behind an event stream, is
// reset rather than closed: what its socket has not sent goes at once,
// rather than staying in the kernel for as long as the peer keeps its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_message.hpp"

namespace velka::platform::http {

struct Limits {
  // A connection with no request under way is closed after this long.
  std::chrono::milliseconds idle = std::chrono::seconds(10);
  // From the first byte of a request to the end of its head.
  std::chrono::milliseconds head = std::chrono::seconds(10);
  // From the end of the head to the end of the body.
  std::chrono::milliseconds body = std::chrono::seconds(30);
  // A write (an answer, a piece of an event stream) that makes no progress
  // for this long ends the connection.
  std::chrono::milliseconds write = std::chrono::seconds(10);
  // A request's head, and the trailer of a chunked body (a size line too),
  // at most this many bytes.
  std::size_t max_head_bytes = 32 * 1024;
  std::size_t max_body_bytes = 0;
  // The bytes of the bodies being read or handled at one time, together,
  // counted as they arrive.
  std::size_t max_bodies_in_flight = 0;
  std::size_t workers = 8;
  // The most connections open at once. At the limit, when a new connection
  // waits, the one that has waited longest without a whole request (or
  // whose write has stalled longest) makes room; connections that have had
  // a request admitted by check_head go only after all others, and those
  // whose request is being handled, or whose stream flows, never.
  std::size_t max_connections = 1024;
};

class Server;
class Connection;

// The event stream a request was turned into (server-sent events over a
// chunked answer). Thread-safe; false once the stream has ended.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool send(std::string text) = 0;
};

// Answers one request exactly once, now or later, from any thread.
class Reply {
 public:
  Reply(std::shared_ptr<Server> server, std::shared_ptr<Connection> connection);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();  // unanswered: 500

  void send(Response response);
  // Turns the connection into an event stream: a 200 answer with the
  // headers and an unending chunked body that starts with `greeting`;
  // `keep_alive` goes out after a quiet interval. When the texts waiting
  // for the reader would pass `max_queued_bytes` the stream ends. A HEAD
  // request gets the head alone, and a stream that has ended. `ended` is
  // called once with the stream when it ends (on the reading thread, with
  // no lock of the server held), so that its holder can let it go. Once the
  // server has stopped: none (nullptr).
  std::shared_ptr<Stream> stream(std::vector<std::pair<std::string, std::string>> headers, std::string greeting,
                                 std::string keep_alive, std::chrono::milliseconds interval,
                                 std::size_t max_queued_bytes, std::function<void(const Stream*)> ended = {});

 private:
  std::shared_ptr<Server> server_;
  std::shared_ptr<Connection> connection_;
};

struct Handlers {
  // On the reading thread, once a head is in: an answer refuses the request
  // before its body is read.
  std::function<std::optional<Response>(const Request&)> check_head;
  // On a worker thread, with the whole request.
  std::function<void(Request&, Reply)> handle;
  // On the reading thread, once a request is whole: true has `handle` take
  // it there and then instead of on a worker, ahead of the requests that
  // wait for one. Only for requests whose handling never blocks (opening an
  // event stream), so that they are answered however busy the workers are.
  std::function<bool(const Request&)> at_once;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Binds and listens on 127.0.0.1:`port` (0: a free one).
  static std::expected<std::shared_ptr<Server>, std::string> listen(std::uint16_t port, Limits limits);
  virtual ~Server() = default;

  [[nodiscard]] virtual std::uint16_t port() const = 0;

  // What the reading thread has done so far: the bytes read from
  // connections, and the bytes that the searches for the ends of request
  // heads, chunk-size lines and trailer lines have examined (tests and the
  // benchmark weigh one by the other); the connections open now, and those
  // taken from the listening queue so far; the bytes that connections,
  // large answers and event streams have let go (which count towards the
  // allocator's returns of free memory), and those returns so far.
  struct Work {
    std::uint64_t bytes_read = 0;
    std::uint64_t line_bytes_searched = 0;
    std::size_t connections = 0;
    std::uint64_t accepted = 0;
    std::uint64_t released = 0;
    std::uint64_t trims = 0;
  };
  [[nodiscard]] virtual Work work() const = 0;
  // Starts accepting with these handlers; requests wait in the backlog
  // until then.
  virtual void start(Handlers handlers) = 0;
  // Ends every stream and connection (answers being sent get `grace` to go
  // out) and returns when the threads have finished.
  virtual void stop(std::chrono::milliseconds grace) = 0;

 protected:
  Server() = default;
  friend class Reply;
  virtual void answer(const std::shared_ptr<Connection>& connection, Response response) = 0;
  virtual std::shared_ptr<Stream> open_stream(const std::shared_ptr<Connection>& connection,
                                              std::vector<std::pair<std::string, std::string>> headers,
                                              std::string greeting, std::string keep_alive,
                                              std::chrono::milliseconds interval, std::size_t max_queued_bytes,
                                              std::function<void(const Stream*)> ended) = 0;
};

// Raises the soft limit of open descriptors to the hard one; returns the
// soft limit in force afterwards.
std::size_t raise_descriptor_limit();

}  // namespace velka::platform::http
