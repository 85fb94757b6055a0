// Loopback servers for tests: cpp-httplib on 127.0.0.1, listening on a
// thread of its own from construction to destruction; plain HTTP, or HTTPS
// with a certificate for that address, signed by a CA that the openssl
// command made at test time (the client under test trusts that CA's file).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <httplib.h>

namespace velka::loopback {

// The CA and the server's certificate and key, made once per process in a
// folder of its own (removed at exit).
struct Certificates {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;

  static const Certificates& get() {
    static const Folder folder;
    static const Certificates made = [] {
      const std::filesystem::path& d = folder.path;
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

 private:
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string templ = (std::filesystem::temp_directory_path() / "velka-tls-XXXXXX").string();
      if (::mkdtemp(templ.data()) != nullptr) path = templ;
      EXPECT_FALSE(path.empty()) << "no folder for the test certificates";
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
};

// A server of cpp-httplib's kind `HttpServer`, made from `server_args`;
// `routes` sets its handlers before it listens on a free port.
template <class HttpServer>
class Listening {
 public:
  using Routes = std::function<void(HttpServer&)>;

  template <class... ServerArgs>
  explicit Listening(const Routes& routes, ServerArgs&&... server_args)
      : server_(std::forward<ServerArgs>(server_args)...) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Listening() {
    server_.stop();
    thread_.join();
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

  int port() const { return port_; }

 private:
  HttpServer server_;
  int port_ = 0;
  std::thread thread_;
};

using HttpServer = Listening<httplib::Server>;

// HTTPS with the certificates above.
class HttpsServer : public Listening<httplib::SSLServer> {
 public:
  explicit HttpsServer(const Routes& routes)
      : Listening(routes, Certificates::get().cert.c_str(), Certificates::get().key.c_str()) {}
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port()) + path; }
};

}  // namespace velka::loopback
