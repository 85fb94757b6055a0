// A loopback HTTPS endpoint for the upload tests: cpp-httplib with a
// certificate that a CA made with the openssl command signed at test time.
// It records every request's parts in order and answers with the status
// that the test chooses (per report id when it likes).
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

#include "test_support.hpp"

namespace velka::diagnostics::testing {

struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Received {
  std::string path;
  std::string authorization;
  std::vector<Part> parts;
};

// The CA and the server's certificate (for 127.0.0.1), made once.
struct Certificates {
  fs::path ca;
  fs::path cert;
  fs::path key;
  static const Certificates& get() {
    static Scratch folder;
    static Certificates made = [] {
      const fs::path d = folder.path();
      const std::string q = "'" + d.string() + "'";
      const std::string script =
          "set -e; cd " + q + "; "
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
          "-days 2 -subj /CN=velka-test-ca 2>/dev/null; "
          "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
          "-subj /CN=127.0.0.1 2>/dev/null; "
          "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf; "
          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
          "-extfile ext.cnf 2>/dev/null";
      EXPECT_EQ(std::system(script.c_str()), 0);
      return Certificates{d / "ca.pem", d / "server.pem", d / "server.key"};
    }();
    return made;
  }
};

class HttpsServer {
 public:
  HttpsServer() : server_(Certificates::get().cert.c_str(), Certificates::get().key.c_str()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      Received got;
      got.path = req.path;
      got.authorization = req.get_header_value("Authorization");
      if (req.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& file) {
              got.parts.push_back({file.name, file.filename, file.content_type, {}});
              return true;
            },
            [&](const char* data, std::size_t n) {
              got.parts.back().content.append(data, n);
              return true;
            });
      } else {
        reader([](const char*, std::size_t) { return true; });
      }
      int status = 200;
      {
        std::lock_guard lock(mutex_);
        status = status_;
        for (const Part& p : got.parts) {
          if (p.name != "report") continue;
          auto id = nlohmann::json::parse(p.content, nullptr, false);
          if (id.is_object() && id.contains("id") && by_id_.contains(id["id"].get<std::string>())) {
            status = by_id_[id["id"].get<std::string>()];
          }
        }
        received_.push_back(std::move(got));
      }
      res.status = status;
      if (status >= 300 && status < 400) res.set_header("Location", "https://127.0.0.1:1/elsewhere");
      res.set_content("ignored", "text/plain");
    };
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path = "/VELKA/ingest.php") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void answer_for(const std::string& id, int status) {
    std::lock_guard lock(mutex_);
    by_id_[id] = status;
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  int status_ = 200;
  std::map<std::string, int> by_id_;
  std::vector<Received> received_;
};

// A listener that takes connections into its backlog and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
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
