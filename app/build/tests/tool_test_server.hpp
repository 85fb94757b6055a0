// A small HTTP server on 127.0.0.1 for the download tests (the shared
// loopback server), and ZIP archives made with libzip.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <zip.h>

#include "loopback_server.hpp"

namespace velka::build::testing {

class ToolServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  ToolServer()
      : server_([this](httplib::Server& server) {
          server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
          });
        }) {}

  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  [[nodiscard]] std::string host() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      auto it = answers_.find(request.path);
      if (it == answers_.end()) {
        response.status = 404;
        return;
      }
      answer = it->second;
    }
    std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    response.set_content(answer.body, "application/zip");
  }

  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  int requests_ = 0;
  // Last: it stops, and its handler ends, before the answers above go.
  loopback::HttpServer server_;
};

struct ZipEntry {
  std::string name;
  std::string content;
  bool encrypted = false;
};

// The bytes of a ZIP archive holding the entries in order ("" for an
// archive that fails to build).
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("velka-zip-" + std::to_string(::getpid()) + "-" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".zip");
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return "";
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return "";
    }
    if (entry.encrypted &&
        zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") != 0) {
      zip_discard(archive);
      return "";
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return "";
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(file);
  return bytes.str();
}

}  // namespace velka::build::testing
