// A loopback HTTPS endpoint for the upload tests (the shared loopback
// server): it records every request's parts in order and answers with the
// status that the test chooses (per report id when it likes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "loopback_server.hpp"
#include "test_support.hpp"

namespace velka::diagnostics::testing {

// One part of a multipart form; the content is gathered from as many chunks as the reader
// delivers.
struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// One POST request as it arrived; the parts stay empty when the body was not a multipart form.
struct Received {
  std::string path;
  std::string authorization;
  std::vector<Part> parts;
};

using loopback::Certificates;

class HttpsServer {
 public:
  // The handler captures this object and uses the records and their mutex, which are constructed
  // before the server because they are declared ahead of it.
  HttpsServer()
      : server_([this](httplib::SSLServer& server) {
          server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) { answer_post(req, res, reader); });
        }) {}
  std::string url(const std::string& path = "/VELKA/ingest.php") const { return server_.url(path); }
  // Sets the status for requests whose report id has no entry of its own; it holds for later
  // requests until changed.
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void answer_for(const std::string& id, int status) {
    std::lock_guard lock(mutex_);
    by_id_[id] = status;
  }
  // Returns a copy made under the lock, so a test can inspect it while the server thread goes on
  // adding requests.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void answer_post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    Received got;
    got.path = req.path;
    got.authorization = req.get_header_value("Authorization");
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& file) {
            // The header callback opens a part with empty content; the chunks that follow are
            // appended to this last part until the next header.
            got.parts.push_back({file.name, file.filename, file.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t n) {
            got.parts.back().content.append(data, n);
            return true;
          });
    } else {
      // Any other body is read to its end and discarded.
      reader([](const char*, std::size_t) { return true; });
    }
    int status = 200;
    {
      std::lock_guard lock(mutex_);
      status = status_;
      for (const Part& p : got.parts) {
        if (p.name != "report") continue;
        // Parsing without exceptions yields a discarded value for bad JSON, which is no object, so
        // the general status stays in force.
        auto id = nlohmann::json::parse(p.content, nullptr, false);
        if (id.is_object() && id.contains("id") && by_id_.contains(id["id"].get<std::string>())) {
          status = by_id_[id["id"].get<std::string>()];
        }
      }
      // Recorded before the handler returns and the answer goes out, so a client that has its
      // answer can already find the request here.
      received_.push_back(std::move(got));
    }
    res.status = status;
    // A redirect points to a different port from this server's records, so an upload that followed
    // it would not be answered here.
    if (status >= 300 && status < 400) res.set_header("Location", "https://127.0.0.1:1/elsewhere");
    res.set_content("ignored", "text/plain");
  }

  std::mutex mutex_;
  int status_ = 200;
  std::map<std::string, int> by_id_;
  std::vector<Received> received_;
  // Last: it stops, and its handler ends, before the records above go.
  loopback::HttpsServer server_;
};

// A listener that takes connections into its backlog and never answers.
class SilentServer {
 public:
  SilentServer() {
    // Nothing ever calls accept: the kernel completes the TCP connection from the backlog, and the
    // client then waits in vain for the TLS handshake.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    // The port was left at zero in the bind, so the system picked a free one; it has to be asked
    // for before the URL can be built.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/VELKA/ingest.php"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velka::diagnostics::testing
