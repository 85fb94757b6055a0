// A small program on the GTK host for the WebDriver test: a main window and
// a splash window with the test pages, and a few commands. Every line it
// prints carries the milliseconds since the start, for the test's checks.
//
//   velka_gtk_test_host [--automation] [--page <main window's page>]
//
// With --page restart.html the main window may restart and exit the
// process; the generation (0, then 1 after the restart) travels in the
// environment.
#include <velka/platform/gtk_host.hpp>

#include "../gtk_host_impl.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Builds a GTK host with two windows, registers its hooks and blocks in run, printing what
// happens. Some commands are answered at once; slow, emit and window_ops move their responder into
// a worker thread, and web_messages goes through two asynchronous replies that share one heap
// object. The workers are joined once run has returned. A generation number in the environment is
// raised on exit, so a process started from this one can tell its place.
std::span<const velka::platform::Asset> velka_gtk_test_assets();

namespace {

// Two messages to the main page's web process, one after the other: one of
// a name that nothing there handles, then the release of memory that the
// studio's extension answers (it lies in webext/ beside this program).
struct WebMessages {
  // The page's single answer, held back until the second reply is in.
  velka::platform::Responder responder;
  WebKitWebView* view;
  // Keeps insertion order: "unknown" is written first, then "release".
  nlohmann::ordered_json answers = nlohmann::ordered_json::object();
};

void on_release_reply(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes over the object that on_unknown_reply passed along and frees it when this callback ends.
  std::unique_ptr<WebMessages> messages(static_cast<WebMessages*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (reply != nullptr) {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    gboolean released = FALSE;
    gdouble ms = 0;
    // Unpacking with a format that does not fit the value is a programming error in GLib, so the
    // type is checked first. A reply of another shape counts as not released.
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bd)"))) {
      g_variant_get(parameters, "(bd)", &released, &ms);
    }
    // gboolean is an int, and without the cast the JSON would hold 1 instead of true. The name
    // belongs to the reply, so it is copied here before the unref.
    messages->answers["release"] = {{"name", webkit_user_message_get_name(reply)}, {"released", bool(released)}};
    g_object_unref(reply);
  } else {
    messages->answers["release"] = {{"error", error != nullptr ? error->message : "none"}};
  }
  if (error != nullptr) g_error_free(error);
  // Reached after a failed release too: the error is then part of the answer, and the page's call
  // is still resolved.
  messages->responder.resolve(messages->answers);
}

void on_unknown_reply(GObject* view, GAsyncResult* result, gpointer data) {
  // A plain pointer, because ownership moves on to on_release_reply with the second message.
  auto* messages = static_cast<WebMessages*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (reply != nullptr) g_object_unref(reply);
  // Tells three outcomes apart: a reply, WebKit's own "unhandled" error, and any other error by
  // its text. The text is copied before the error is freed below.
  messages->answers["unknown"] = error == nullptr ? "answered"
                                 : error->domain == WEBKIT_USER_MESSAGE_ERROR &&
                                         error->code == WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE
                                     ? "unhandled"
                                     : error->message;
  if (error != nullptr) g_error_free(error);
  // Sent only from this callback, so the two messages never overlap.
  webkit_web_view_send_message_to_page(messages->view, webkit_user_message_new("velka:release-memory", nullptr),
                                       nullptr, on_release_reply, messages);
}

using velka::platform::Request;
using Json = nlohmann::ordered_json;

// A steady clock, so a change of the system time does not shift the printed times.
const auto kStart = std::chrono::steady_clock::now();

void say(const std::string& text) {
  static std::mutex mutex;
  // Taken before the lock, so a line carries the time of its call, not of its turn to print. With
  // two threads, a line stamped 12.005 can therefore follow one stamped 12.010.
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
  std::lock_guard lock(mutex);
  std::printf("[%10.3f] %s\n", ms, text.c_str());
  // Output to a pipe is buffered in blocks; without the flush a reader would get the lines late.
  std::fflush(stdout);
}

int generation() {
  const char* text = std::getenv("VELKA_TEST_GENERATION");
  // Unset counts as 0, and atoi makes 0 of text that is not a number.
  return text != nullptr ? std::atoi(text) : 0;
}

velka::platform::HostConfig test_config(const velka::platform::AssetTable& assets, const std::string& page) {
  velka::platform::WindowConfig main;
  main.label = "main";
  main.page = page;
  main.title = "VELKA GTK host test";
  main.width = 900;
  main.height = 700;
  main.min_size = std::pair{640, 480};
  main.centered = true;
  main.allowed_plugin_commands = {"plugin:clipboard|read_text", "plugin:clipboard|write_text",
                                  "plugin:window|is_maximized", "plugin:window|set_title",
                                  "plugin:dialog|message"};
  // Only the restart page gets the two commands that can end the process.
  if (page == "restart.html") {
    main.allowed_plugin_commands.push_back("plugin:process|restart");
    main.allowed_plugin_commands.push_back("plugin:process|exit");
  }

  velka::platform::WindowConfig splash;
  splash.label = "splashscreen";
  splash.page = "splashscreen.html";
  splash.title = "VELKA";
  splash.width = 420;
  splash.height = 280;
  splash.centered = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  splash.file_drop = false;
  splash.allowed_app_commands = {"ping", "report"};

  velka::platform::HostConfig config;
  config.product_name = "VELKA GTK host test";
  config.version = "0.1.0";
  config.identifier = "org.velka.gtk-host-test";
  config.windows = {main, splash};
  // Only the address is stored, so the table must outlive the config; main holds it in a local
  // declared before both config and host.
  config.assets = &assets;
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  velka::platform::GtkHostOptions options;
  std::string page = "index.html";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Unknown arguments are passed over, and so is a --page at the end without a value, which
    // leaves index.html in place.
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    }
  }
  say("started pid=" + std::to_string(getpid()) + " generation=" + std::to_string(generation()) +
      (options.automation ? " in automation mode" : ""));
  say(std::string("policy ") + velka::platform::kContentSecurityPolicy);

  const velka::platform::AssetTable assets(velka_gtk_test_assets());
  const auto config = test_config(assets, page);
  auto made = velka::platform::make_gtk_host(config, options);
  if (!made) {
    std::fprintf(stderr, "velka_gtk_test_host: %s\n", made.error().c_str());
    return 2;
  }
  velka::platform::Host& host = **made;

  std::vector<std::thread> workers;
  // Empty until the splash window reports; a later report replaces an earlier one.
  std::optional<Json> splash_report;

  host.set_setup_hook([&] {
    say("setup main=" + std::to_string(host.has_window("main")) +
        " splashscreen=" + std::to_string(host.has_window("splashscreen")));
  });
  host.set_run_event_handler([](std::string_view event) {
    say("run-event " + std::string(event));
    // The 1 allows overwriting: generation 0 stores "1", which a process started from this one
    // inherits and reads as its own number.
    if (event == "exit") setenv("VELKA_TEST_GENERATION", std::to_string(generation() + 1).c_str(), 1);
  });

  // Returns whether the command is known here. The answer itself goes through the responder,
  // during this call or later.
  host.set_command_handler([&](Request& request) -> bool {
    say("command " + request.command + " from " + request.window);
    // Null when the payload is raw bytes, hence the null checks in the branches below.
    const auto* args = std::get_if<nlohmann::json>(&request.payload);
    if (request.command == "ping") {
      request.responder.resolve("pong");
    } else if (request.command == "slow") {
      // The sleep runs on a worker so that the handler returns at once. waited_ms is measured
      // around it and comes out at 100 or a little more.
      workers.emplace_back([responder = std::move(request.responder)]() mutable {
        say("slow start");
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        say("slow answer");
        responder.resolve(Json{{"waited_ms", waited.count()}});
      });
    } else if (request.command == "emit") {
      // Copied now, because args points into the request, which the worker must not rely on after
      // this handler returns. A missing n, or a payload of bytes, gives null.
      const Json n = args != nullptr && args->contains("n") ? Json((*args)["n"]) : Json(nullptr);
      workers.emplace_back([&host, n, window = request.window, responder = std::move(request.responder)]() mutable {
        host.emit("test-event", Json{{"n", n}, {"from", window}});
        say("emitted test-event");
        responder.resolve(true);
      });
    } else if (request.command == "echo") {
      // Bytes come back as a JSON array of numbers: 1 and 255 give {"bytes":[1,255]}.
      if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&request.payload)) {
        request.responder.resolve(Json{{"bytes", *bytes}});
      } else {
        request.responder.resolve(Json{{"args", *args}});
      }
    } else if (request.command == "fail") {
      request.responder.reject(Json{{"code", 7}, {"message", "failed on purpose"}});
    } else if (request.command == "report") {
      say("report " + request.window + " " + (args != nullptr ? args->dump() : "bytes"));
      if (request.window == "splashscreen" && args != nullptr) {
        // Kept as well as emitted: a page that was not yet listening can ask for it with
        // splash_report.
        splash_report = Json(*args);
        host.emit("splash-reported", *splash_report);
      }
      request.responder.resolve(nullptr);
    } else if (request.command == "generation") {
      request.responder.resolve(generation());
    } else if (request.command == "splash_report") {
      request.responder.resolve(splash_report ? *splash_report : Json(nullptr));
    } else if (request.command == "web_messages") {
      // Behind a shared pointer, so that copying the closure does not copy the responder.
      auto responder = std::make_shared<velka::platform::Responder>(std::move(request.responder));
      // The window lookup and the WebKit calls belong on the main loop's thread.
      host.post_to_main([&host, responder] {
        auto* gtk = dynamic_cast<velka::platform::gtk::GtkHost*>(&host);
        velka::platform::gtk::Window* main = gtk != nullptr ? gtk->find("main") : nullptr;
        if (main == nullptr) {
          responder->reject("no main window");
          return;
        }
        // On the heap because the replies arrive after this closure has ended; on_release_reply
        // deletes it.
        auto* messages = new WebMessages{std::move(*responder), main->view};
        webkit_web_view_send_message_to_page(main->view, webkit_user_message_new("velka:no-such-message", nullptr),
                                             nullptr, on_unknown_reply, messages);
      });
    } else if (request.command == "window_ops") {
      // From another thread, as the application's tasks would call them.
      workers.emplace_back([&host, responder = std::move(request.responder)]() mutable {
        Json steps = Json::array();
        auto step = [&](const char* name, bool result) { steps.push_back(Json{{"step", name}, {"result", result}}); };
        // The order matters: each query reads the state that the call before it left, and the
        // splash window is closed only after the steps that need it.
        step("visible splashscreen", host.is_window_visible("splashscreen"));
        step("hide splashscreen", host.hide_window("splashscreen"));
        step("visible splashscreen after hide", host.is_window_visible("splashscreen"));
        step("show splashscreen", host.show_window("splashscreen"));
        step("visible splashscreen after show", host.is_window_visible("splashscreen"));
        step("focus main", host.focus_window("main"));
        step("close splashscreen", host.close_window("splashscreen"));
        step("has splashscreen after close", host.has_window("splashscreen"));
        // No window has this label, so this step records the result for an unknown one.
        step("show nope", host.show_window("nope"));
        step("has main", host.has_window("main"));
        say("window_ops " + steps.dump());
        responder.resolve(steps);
      });
    } else {
      // Nothing has been moved out of the request on this path, so its responder is still there
      // for the caller.
      return false;
    }
    return true;
  });

  const int code = host.run();
  say("run returned " + std::to_string(code));
  // Destroying a thread that is still joinable would terminate the program. The workers also use
  // the host by reference, and it lives until main returns.
  for (auto& worker : workers) worker.join();
  return code;
}
