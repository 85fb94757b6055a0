// The update flow against a loopback HTTPS feed (the shared loopback
// server, its certificate made with the openssl command at test time):
// check, download with its signature check and install over a program file
// in a folder of this test; and the plug-in commands the interface calls.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include <httplib.h>

#include <support/fs.hpp>
#include <velka/updater/updater.hpp>

#include "loopback_server.hpp"
#include "minisign_maker.hpp"

namespace {

// Run (once) when this program next makes a temporary file, before it does.
std::function<void()> before_mkstemp;

}  // namespace

// This program's mkstemp: the install makes its new file with it.
extern "C" int mkstemp(char* name) {
  // The exchange empties the hook before running it, so a `mkstemp` made from inside the hook goes
  // straight to the real function.
  if (auto run = std::exchange(before_mkstemp, nullptr)) run();
  using Mkstemp = int (*)(char*);
  // RTLD_NEXT finds the next definition after this program's own, the C library's. Calling
  // `mkstemp` by name here would call this function again.
  static const auto real = reinterpret_cast<Mkstemp>(::dlsym(RTLD_NEXT, "mkstemp"));
  return real(name);
}

namespace velka::updater {
namespace {

namespace fs = std::filesystem;
using testing::KeyPair;

// Owns a fresh folder for one test and removes it with all it holds at the end of the scope.
struct Scratch {
  fs::path path;
  Scratch() {
    // `mkdtemp` writes the final name into its argument, so it needs a string that can be changed.
    std::string templ = (fs::temp_directory_path() / "velka-updater-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~Scratch() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

using loopback::Certificates;

// The feed: the manifest at the feed's path, files by name, redirects.
class Feed {
 public:
  // One handler takes each GET path, and `serve` looks the path up at request time, so tests can
  // add or change files while the server runs.
  Feed()
      : server_([this](httplib::SSLServer& server) {
          server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  void put(const std::string& path, std::string body) {
    // The server reads these maps on its own threads while the test changes them.
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  void redirect(const std::string& path, std::string to) {
    std::lock_guard lock(mutex_);
    redirects_[path] = std::move(to);
  }
  // A manifest offering `version` with the package at /pkg and `signature`.
  void offer(const std::string& version, const std::string& signature, const std::string& notes = "") {
    // The signature goes in as given, without a check, so that tests can offer wrong ones. The
    // package address points back at this feed.
    nlohmann::json m = {{"version", version},
                        {"pub_date", "2026-12-16T10:00:00Z"},
                        {"platforms",
                         {{std::string(platform_target()), {{"url", url("/pkg")}, {"signature", signature}}}}}};
    // Empty notes leave the field out altogether, which exercises the optional `notes` of the
    // manifest.
    if (!notes.empty()) m["notes"] = notes;
    put(std::string(kFeedPath), m.dump());
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // A redirect wins over a file at the same path; a path in neither map answers 404.
    if (auto it = redirects_.find(req.path); it != redirects_.end()) {
      res.status = 302;
      res.set_header("Location", it->second);
      return;
    }
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  }

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> redirects_;
  // Last: it stops, and its handler ends, before the maps above go.
  loopback::HttpsServer server_;
};

const std::string kOld = "#!/bin/sh\necho old program\n";
// At 200,028 bytes it is larger than the 64 KiB at which progress events are sent and the
// 1000-byte limit of a later test, yet well below 1 MiB.
const std::string kNew = std::string("#!/bin/sh\necho new program\n") + std::string(200000, '#') + "\n";

// A program file at version 2.2.0, a feed and a signing key. The order of members matters:
// `program` is built from `scratch.path`, so `scratch` has to come first.
struct Rig {
  Scratch scratch;
  Feed feed;
  KeyPair key = KeyPair::make(5);
  fs::path program = scratch.path / "velka-studio";
  Rig() {
    std::ofstream(program) << kOld;
    // Differs from the 0755 that `replace_program` uses for a missing file, so a test can tell
    // that the old mode was carried over.
    fs::permissions(program, fs::perms(0750));
  }
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = feed.url(std::string(kFeedPath));
    c.public_key = key.configured();
    c.current_version = "2.2.0";
    c.program = program;
    // The manifest and the package both come from the loopback server, so both fetches need the
    // test's own certificate authority.
    c.manifest_limits.ca_file = Certificates::get().ca;
    c.package_limits.ca_file = Certificates::get().ca;
    c.manifest_limits.connect_timeout = c.package_limits.connect_timeout = std::chrono::seconds(10);
    return c;
  }
  std::string program_text() const { return support::read_file(program).value_or("<unreadable>"); }
  // Files in the program's folder: an install leaves no temporary file.
  std::size_t files() const {
    // Counts the program too, so a folder without leftovers gives 1.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));
  }
};

TEST(UpdateFlow, ASignedPackageInstallsOverTheProgram) {
  Rig rig;
  rig.feed.put("/pkg", kNew);
  rig.feed.offer("2.3.0", rig.key.sign(kNew), "Faster builds");
  Updater updater(rig.config());

  auto offer = updater.check();
  ASSERT_TRUE(offer) << offer.error();
  // Two separate questions: the line above asks whether the check worked, this one whether it
  // found an update.
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "2.3.0");
  EXPECT_EQ((*offer)->current_version, "2.2.0");
  EXPECT_EQ((*offer)->notes, "Faster builds");

  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  bool finished = false;
  // The callbacks are given in the order started, progress, finished.
  auto downloaded = updater.download((*offer)->rid, {[&](auto length) { declared = length; },
                                                     [&](std::uint64_t n) { received += n; }, [&] { finished = true; }});
  ASSERT_TRUE(downloaded) << downloaded.error();
  // An optional without a value is unequal to any size, so this also proves that a length was
  // declared.
  EXPECT_EQ(declared, kNew.size());
  EXPECT_EQ(received, kNew.size());
  EXPECT_TRUE(finished);
  EXPECT_EQ(rig.program_text(), kOld) << "nothing is replaced by the download";

  auto installed = updater.install((*offer)->rid);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(rig.program_text(), kNew);
  // The mask keeps the plain permission bits. 0750 shows that the mode came from the replaced file
  // and not from `mkstemp` or the default.
  EXPECT_EQ(fs::status(rig.program).permissions() & fs::perms::all, fs::perms(0750));
  // The new file was renamed, not copied, so the program is again the one entry in the folder.
  EXPECT_EQ(rig.files(), 1u);
}

// A second download of the same update while the first is being installed
// (here the moment the install makes its new file) leaves the bytes the
// install writes alone: the program becomes the package, whole.
TEST(UpdateFlow, ADownloadDuringTheInstallLeavesTheBytesBeingWritten) {
  Rig rig;
  rig.feed.put("/pkg", kNew);
  rig.feed.offer("2.3.0", rig.key.sign(kNew));
  Updater updater(rig.config());
  auto offer = updater.check();
  ASSERT_TRUE(offer && offer->has_value());
  const std::uint32_t rid = (*offer)->rid;
  ASSERT_TRUE(updater.download(rid));

  // Starts as an error, so the test fails if the hook does not run at all.
  std::expected<void, std::string> again = std::unexpected(std::string("not run"));
  // Runs on the installing thread, after `install` has taken its pointer and released its lock. If
  // the lock were still held there, this download would wait for it and the test would hang.
  before_mkstemp = [&] { again = updater.download(rid); };
  auto installed = updater.install(rid);
  // The hook refers to locals of this test, so it is cleared in case the install returned before
  // making a file.
  before_mkstemp = nullptr;
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(rig.program_text(), kNew);
}

// Each row offers an update that `check` accepts and `download` must refuse, after which `install`
// must find nothing to write.
TEST(UpdateFlow, ABadSignatureIsRefusedAndNothingChanges) {
  Rig rig;
  // With equal ids the refusal has to come from the signature check itself, not from ids that
  // differ.
  const KeyPair stranger = KeyPair::make(5);  // same id, another key
  const struct {
    const char* name;
    std::string served;
    std::string signature;
    std::string error;
  } cases[] = {
      {"package changed after signing", kNew + "tampered", rig.key.sign(kNew),
       "the update's signature does not match the package"},
      {"signed by another key", kNew, stranger.sign(kNew), "the update's signature does not match the package"},
      {"no signature", kNew, "", "the update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    rig.feed.put("/pkg", c.served);
    rig.feed.offer("2.3.0", c.signature);
    // A new updater for each row, so no pending update is carried over from the row before.
    Updater updater(rig.config());
    auto offer = updater.check();
    // The check succeeds even with the signature missing, because the signature is first parsed in
    // `download`.
    ASSERT_TRUE(offer && offer->has_value()) << c.name;
    auto downloaded = updater.download((*offer)->rid);
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error(), c.error) << c.name;
    auto installed = updater.install((*offer)->rid);
    ASSERT_FALSE(installed) << c.name;
    // The id is still known after the failed download, so the message speaks of the missing
    // verified package and not of an unknown update.
    EXPECT_EQ(installed.error(), "the update has not been downloaded and verified") << c.name;
    EXPECT_EQ(rig.program_text(), kOld) << c.name;
    EXPECT_EQ(rig.files(), 1u) << c.name;
  }
}

// The same version, an older one and a pre-release of the running one: for each the check succeeds
// with an empty offer.
TEST(UpdateFlow, OffersOnlyANewerVersion) {
  Rig rig;
  rig.feed.put("/pkg", kNew);
  for (const char* version : {"2.2.0", "2.1.9", "2.2.0-rc.1"}) {
    rig.feed.offer(version, rig.key.sign(kNew));
    Updater updater(rig.config());
    auto offer = updater.check();
    ASSERT_TRUE(offer) << version << ": " << offer.error();
    EXPECT_FALSE(offer->has_value()) << version;
  }
}

// Each row changes one setting of a configuration that works. A plain http endpoint is refused
// with a message of its own, while a redirect to http fails as a download. The last row drops the
// test's certificate authority, so the server's certificate is no longer accepted.
TEST(UpdateFlow, CheckFailsClearly) {
  Rig rig;
  rig.feed.put("/pkg", kNew);
  rig.feed.offer("2.3.0", rig.key.sign(kNew));
  // Two MiB, twice the 1048576 bytes allowed for a manifest; `Rig` leaves that limit at its
  // default.
  rig.feed.put("/big.json", std::string(2 * 1024 * 1024, ' '));
  rig.feed.redirect("/to-http.json", "http://127.0.0.1:1/VELKA/studio2/latest.json");
  // Leads to the good manifest, which shows that a redirect is followed as long as it stays on
  // https.
  rig.feed.redirect("/to-feed.json", rig.feed.url(std::string(kFeedPath)));
  const struct {
    const char* name;
    std::function<void(UpdaterConfig&)> change;
    std::string error_start;  // empty: the check succeeds
  } cases[] = {
      {"no feed", [](UpdaterConfig& c) { c.endpoint.clear(); }, "no update feed is configured"},
      {"no key", [](UpdaterConfig& c) { c.public_key.clear(); }, "no update-signing key is configured"},
      {"plain http", [&](UpdaterConfig& c) { c.endpoint = "http://127.0.0.1:1/latest.json"; },
       "only https addresses are used for updates"},
      {"redirect to http", [&](UpdaterConfig& c) { c.endpoint = rig.feed.url("/to-http.json"); }, "the download failed: "},
      {"redirect within https", [&](UpdaterConfig& c) { c.endpoint = rig.feed.url("/to-feed.json"); }, ""},
      {"missing", [&](UpdaterConfig& c) { c.endpoint = rig.feed.url("/none.json"); },
       "the update server answered with status 404"},
      {"too large", [&](UpdaterConfig& c) { c.endpoint = rig.feed.url("/big.json"); },
       "the download is larger than 1048576 bytes"},
      {"untrusted certificate", [](UpdaterConfig& c) { c.manifest_limits.ca_file.reset(); }, "the download failed: "},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one row's change does not reach the next.
    UpdaterConfig config = rig.config();
    c.change(config);
    Updater updater(config);
    auto offer = updater.check();
    if (c.error_start.empty()) {
      ASSERT_TRUE(offer) << c.name << ": " << offer.error();
      EXPECT_TRUE(offer->has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(offer) << c.name;
    // Compares the beginning, since the text after "the download failed: " comes from the
    // transport and is not fixed here.
    EXPECT_TRUE(offer.error().starts_with(c.error_start)) << c.name << ": " << offer.error();
  }
}

TEST(UpdateFlow, APackageOverTheLimitIsRefused) {
  Rig rig;
  rig.feed.put("/pkg", kNew);
  rig.feed.offer("2.3.0", rig.key.sign(kNew));
  UpdaterConfig config = rig.config();
  // Lowers the package limit alone. The manifest has its own limits, so the check still succeeds
  // and the refusal falls in `download`.
  config.package_limits.max_bytes = 1000;
  Updater updater(config);
  auto offer = updater.check();
  ASSERT_TRUE(offer && offer->has_value());
  auto downloaded = updater.download((*offer)->rid);
  ASSERT_FALSE(downloaded);
  EXPECT_TRUE(downloaded.error().starts_with("the download is larger than 1000 bytes")) << downloaded.error();
  EXPECT_EQ(rig.program_text(), kOld);
}

// Calls `replace_program` directly. The folder is refused by the file type test, before a new file
// is made, so the scratch folder still holds one entry.
TEST(UpdateFlow, ReplaceProgramLeavesAFolderInPlace) {
  Scratch scratch;
  const fs::path folder = scratch.path / "velka-studio";
  fs::create_directory(folder);
  auto replaced = replace_program(folder, std::span<const char>(kNew.data(), kNew.size()));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "the program is not a plain file: " + folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()), 1);
}

// The feed file is read on each call, so the same arguments give different results as the file
// appears and changes.
TEST(UpdateFlow, TheFeedFileBesideTheProgramOverridesTheBuiltInFeed) {
  Scratch scratch;
  const fs::path program = scratch.path / "velka-studio";
  auto built_in = studio_updater_config("https://built.in/VELKA/studio2/latest.json", "KEY", "2.2.0", program);
  EXPECT_EQ(built_in.endpoint, "https://built.in/VELKA/studio2/latest.json");
  EXPECT_EQ(built_in.public_key, "KEY");
  // The stream is a temporary: it is closed at the end of the statement, so the text is on file
  // before the next call reads it.
  std::ofstream(scratch.path / "update-feed.toml") << "host = \"127.0.0.1:8443\"\npublic_key = \"OTHER\"\n";
  auto overridden = studio_updater_config("https://built.in/VELKA/studio2/latest.json", "KEY", "2.2.0", program);
  EXPECT_EQ(overridden.endpoint, "https://127.0.0.1:8443/VELKA/studio2/latest.json");
  EXPECT_EQ(overridden.public_key, "OTHER");
  // Replaces the whole file. The slash and the question mark are outside the allowed characters,
  // so the endpoint becomes empty and the built-in address is not used.
  std::ofstream(scratch.path / "update-feed.toml") << "host = \"evil.example/x?\"\n";
  EXPECT_EQ(studio_updater_config("https://built.in/x", "KEY", "2.2.0", program).endpoint, "");
}

// A host that keeps the plug-ins it is given and the events it sends.
class PluginHost final : public platform::Host {
 public:
  // The overrides that the updater's commands do not use do nothing or return a fixed value;
  // `add_plugin` and `emit` are the ones that record something.
  void set_command_handler(platform::CommandHandler) override {}
  void set_setup_hook(std::function<void()>) override {}
  void set_run_event_handler(std::function<void(std::string_view)>) override {}
  bool add_plugin(std::string name, platform::PluginCommand command) override {
    plugins[name] = std::move(command);
    return true;
  }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // Progress events come from the pool's threads, while the test reads the list on its own.
    std::lock_guard lock(mutex);
    events.push_back({std::string(event), payload});
  }
  bool has_window(std::string_view) override { return true; }
  bool show_window(std::string_view) override { return true; }
  bool hide_window(std::string_view) override { return true; }
  bool focus_window(std::string_view) override { return true; }
  bool close_window(std::string_view) override { return true; }
  bool is_window_visible(std::string_view) override { return true; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  int run() override { return 0; }
  void exit(int) override {}

  // Calls a plug-in and waits for its answer: {ok, value}.
  std::pair<bool, nlohmann::json> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<bool, nlohmann::json>> answer;
    platform::Request request{name, "main", std::move(args), platform::Responder([&](bool ok, std::string text) {
                                std::lock_guard lock(m);
                                // The answer arrives as JSON text and is parsed so that tests
                                // compare values, not spelling.
                                answer.emplace(ok, nlohmann::json::parse(text));
                                // Notified under the lock, so the waiting call cannot return and
                                // destroy `cv` while it is still in use.
                                cv.notify_all();
                              })};
    // A bad `rid` is answered inside this call, other requests later from the pool. `m` is
    // therefore locked afterwards, and the wait below tests `answer` first so that an early reply
    // is not missed.
    plugins.at(name)(request);
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); });
    return answer.value_or(std::pair{false, nlohmann::json("no answer")});
  }

  std::map<std::string, platform::PluginCommand> plugins;
  // Guards `events`. The map of plug-ins is filled before the first call and needs no lock.
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

TEST(UpdatePlugin, AnswersTheInterfacesCalls) {
  Rig rig;
  rig.feed.put("/pkg", kNew);
  rig.feed.offer("2.3.0", rig.key.sign(kNew));
  PluginHost host;
  // Declared after the host and so destroyed before it, because the jobs refer to the host.
  platform::Runtime runtime(2, 4);
  add_updater_plugin(host, runtime, std::make_shared<Updater>(rig.config()));

  auto [checked, offer] = host.call("plugin:updater|check");
  ASSERT_TRUE(checked) << offer;
  EXPECT_EQ(offer["version"], "2.3.0");
  EXPECT_EQ(offer["currentVersion"], "2.2.0");
  // The feed was given no notes, which the command turns into null.
  EXPECT_EQ(offer["body"], nullptr);
  EXPECT_EQ(offer["date"], "2026-12-16T10:00:00Z");
  // Kept as JSON and passed back unchanged. Parsed from the answer's text it is an unsigned
  // number, as `rid_of` demands.
  const nlohmann::json rid = offer["rid"];

  // No id, an id as text and a negative one. Each is refused by `rid_of` before the updater is
  // asked, so no events are sent.
  const struct {
    nlohmann::json args;
  } bad[] = {{nlohmann::json::object()}, {{{"rid", "1"}}}, {{{"rid", -1}}}};
  for (const auto& b : bad) {
    EXPECT_EQ(host.call("plugin:updater|download", b.args),
              std::pair(false, nlohmann::json("plugin:updater|download: rid must be the id of an offered update")));
  }
  // The id is valid but nothing has been downloaded yet. The refusal leaves the update pending, so
  // the next call can use the same id.
  EXPECT_EQ(host.call("plugin:updater|install", {{"rid", rid}}),
            std::pair(false, nlohmann::json("the update has not been downloaded and verified")));

  EXPECT_EQ(host.call("plugin:updater|download_and_install", {{"rid", rid}}), std::pair(true, nlohmann::json(nullptr)));
  EXPECT_EQ(rig.program_text(), kNew);
  std::lock_guard lock(host.mutex);
  // Started, at least one Progress and Finished. The calls before sent none, so the list belongs
  // to this one download.
  ASSERT_GE(host.events.size(), 3u);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < host.events.size(); ++i) {
    const auto& [name, payload] = host.events[i];
    EXPECT_EQ(name, "updater:download");
    EXPECT_EQ(payload["rid"], rid);
    const std::string kind = payload["event"];
    // The first and last places are fixed; the number and size of the Progress events between them
    // depend on how the data arrives, so only their kind and their sum are tested.
    if (i == 0) {
      EXPECT_EQ(kind, "Started");
      EXPECT_EQ(payload["data"]["contentLength"], kNew.size());
    } else if (i + 1 == host.events.size()) {
      EXPECT_EQ(kind, "Finished");
    } else {
      EXPECT_EQ(kind, "Progress");
      sum += payload["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  // Holds only if the last piece under 64 KiB was sent as well, before Finished.
  EXPECT_EQ(sum, kNew.size());
}

}  // namespace
}  // namespace velka::updater
