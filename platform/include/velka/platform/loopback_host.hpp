// The loopback transport of the web-view host: the pages are served over
// HTTP on 127.0.0.1 to an ordinary browser, commands arrive as POST /invoke
// and events leave as a server-sent-event stream at /events.
//
// Every request must carry the per-process token (query parameter on the
// first page load, then the HttpOnly cookie it sets, or the X-Velka-Token
// header); requests from any other origin, and requests naming any other
// host (DNS rebinding), are refused. No CORS header is ever sent.
//
// The server is open to every process of the machine: a request must
// arrive whole (head and body) within a time limit, connections that have
// not sent one hold no worker, a request is checked on its head before its
// body is read, and bodies are capped (kLoopbackMaxBodyBytes). Command
// answers and events are sent uncompressed on sockets with TCP_NODELAY;
// only the embedded assets go out as they are stored (Brotli) to browsers
// that take it.
//
// The windows of the configuration exist as a model only: show, hide and
// focus change flags, closing "main" ends the application. Native dialogs
// answer that they need a desktop; the clipboard lives in the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <velka/platform/host.hpp>

namespace velka::platform {

// The largest request body taken: a call that saves or builds a project of
// 5,000 rungs (a dozen cells each) carries about 3 MB; the limit leaves
// ample room. A longer body is answered 413 on its head. The bodies read or
// handled at one time share a budget of a few such calls; a request beyond
// it is answered 503.
inline constexpr std::size_t kLoopbackMaxBodyBytes = std::size_t{32} << 20;
inline constexpr std::size_t kLoopbackMaxBodiesInFlight = 4 * kLoopbackMaxBodyBytes;

struct LoopbackOptions {
  // 0: a free port chosen by the system.
  std::uint16_t port = 0;
  // Empty: 32 random bytes, hex. A given token must be 1 to 128 characters
  // of [A-Za-z0-9_-] (it travels in a URL and a cookie).
  std::string token;
};

class LoopbackHost : public Host {
 public:
  // The URL to open: "http://127.0.0.1:<port>/?token=<token>".
  [[nodiscard]] virtual std::string address() const = 0;
  [[nodiscard]] virtual std::uint16_t port() const = 0;
  // True after run() returned because a page asked for a restart
  // (plugin:process|restart); the caller then starts the program again.
  [[nodiscard]] virtual bool restart_requested() const = 0;
};

// Binds 127.0.0.1:<port> at once (so that address() is known before run());
// requests are served from the start of run(), after the set-up hook. The
// configuration is copied; its asset table must outlive the host.
std::expected<std::unique_ptr<LoopbackHost>, std::string> make_loopback_host(const HostConfig& config,
                                                                             const LoopbackOptions& options = {});

}  // namespace velka::platform
