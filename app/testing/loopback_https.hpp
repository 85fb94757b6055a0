// A loopback HTTPS server for tests: cpp-httplib on 127.0.0.1 with a
// certificate for that address, signed by a CA that the openssl command
// made at test time; the client under test trusts that CA's file. The
// server listens on a thread of its own from construction to destruction.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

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

// The server: `routes` sets its handlers before it listens.
class Server {
 public:
  explicit Server(const std::function<void(httplib::SSLServer&)>& routes)
      : server_(Certificates::get().cert.c_str(), Certificates::get().key.c_str()) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velka::loopback
