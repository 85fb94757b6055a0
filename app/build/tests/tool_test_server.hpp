// A small HTTP server on 127.0.0.1 for the download tests (the shared
// loopback server), and tar.gz archives made with Python's tarfile.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "loopback_server.hpp"

namespace velka::build::testing {

// Serves canned answers over local HTTP and builds the archives that go into them. A test
// registers an `Answer` per path and asks for `host()` to form its address; each GET then runs
// `serve` on a server thread, which counts it, looks up its path and sends the answer or a 404.
// The answers and the count are shared between the test's threads and the server's, so both are
// touched only under `mutex_`. `make_tar_gz` turns a list of `TarEntry` into archive bytes by
// running a Python script.
class ToolServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  ToolServer()
      : server_([this](httplib::Server& server) {
          // One pattern takes every GET, so unknown paths reach `serve` too and are counted there.
          server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
          });
        }) {}

  void answer(const std::string& path, Answer a) {
    // A handler may be reading the map on another thread while a test replaces an answer.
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
      // The lock ends with this block, before the delay. Held through the sleep, it would make
      // four answers of 200 ms each follow one another for 800 ms instead of overlapping.
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so a request that ends in 404 counts as well.
      ++requests_;
      auto it = answers_.find(request.path);
      if (it == answers_.end()) {
        response.status = 404;
        return;
      }
      // Copied, so that `answer` may replace the entry while this request is still waiting.
      answer = it->second;
    }
    std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    response.set_content(answer.body, "application/gzip");
  }

  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  int requests_ = 0;
  // Last: it stops, and its handler ends, before the answers above go.
  loopback::HttpServer server_;
};

// Filled by position, as in {"arduino-cli", "", "symlink", "/bin/sh"}. `content` reaches the
// archive for the type "file" only.
struct TarEntry {
  std::string name;
  std::string content;
  std::string type = "file";  // "file", "dir", "symlink" or "hardlink"
  std::string link;           // the target of a link
};

// The bytes of a gzip-compressed tar archive holding the entries in order,
// written by Python's tarfile in `format` ("gnu", "pax" or "ustar"); ""
// when it fails to build.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries, const std::string& format = "gnu") {
  namespace fs = std::filesystem;
  // Process id and clock ticks keep the work files of different calls apart.
  const fs::path base = fs::temp_directory_path() /
                        ("velka-tar-" + std::to_string(::getpid()) + "-" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  nlohmann::json list = nlohmann::json::array();
  for (const TarEntry& e : entries) {
    list.push_back({{"name", e.name}, {"content", e.content}, {"type", e.type}, {"link", e.link}});
  }
  // The unnamed stream closes at the end of the statement, so the whole file is on disk before
  // Python opens it.
  std::ofstream(base.string() + ".json") << nlohmann::json{{"format", format}, {"entries", list}}.dump();
  // Names are stored as given, even ones with "..", which the refusal tests need. An unknown
  // format or type raises a KeyError, so the script fails and the result is "".
  static const char* kScript =
      "import io, json, sys, tarfile\n"
      "spec = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "formats = {'gnu': tarfile.GNU_FORMAT, 'pax': tarfile.PAX_FORMAT, 'ustar': tarfile.USTAR_FORMAT}\n"
      "types = {'file': tarfile.REGTYPE, 'dir': tarfile.DIRTYPE, 'symlink': tarfile.SYMTYPE, 'hardlink': tarfile.LNKTYPE}\n"
      "with tarfile.open(sys.argv[2], 'w:gz', format=formats[spec['format']]) as out:\n"
      "    for e in spec['entries']:\n"
      "        info = tarfile.TarInfo(e['name'])\n"
      "        info.type = types[e['type']]\n"
      "        info.linkname = e['link']\n"
      "        data = e['content'].encode('utf-8')\n"
      "        info.mode = 0o755 if e['type'] in ('file', 'dir') else 0o777\n"
      "        if info.type == tarfile.REGTYPE:\n"
      "            info.size = len(data)\n"
      "            out.addfile(info, io.BytesIO(data))\n"
      "        else:\n"
      "            out.addfile(info)\n";
  std::ofstream(base.string() + ".py") << kScript;
  const std::string command = std::string("'") + VELKA_PYTHON3 + "' '" + base.string() + ".py' '" + base.string() +
                              ".json' '" + base.string() + ".tar.gz'";
  std::string bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(base.string() + ".tar.gz", std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    bytes = read.str();
  }
  // Runs after success and failure alike. The error code keeps a missing .tar.gz from throwing.
  for (const char* suffix : {".json", ".py", ".tar.gz"}) {
    std::error_code ec;
    fs::remove(base.string() + suffix, ec);
  }
  return bytes;
}

}  // namespace velka::build::testing
