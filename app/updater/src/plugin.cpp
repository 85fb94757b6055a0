// The updater's plug-in commands on the host, and their registration with
// the studio's start-up.
#include <velka/updater/updater.hpp>

#include <limits>
#include <variant>

#include <velka/platform/process.hpp>
#include <velka/shell/host_extensions.hpp>

namespace velka::updater {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Answer = std::expected<OrderedJson, std::string>;

// The stages of a download share this one event name, so a listener tells them apart by the
// payload's `event` field and the update by its `rid`.
constexpr std::string_view kProgressEvent = "updater:download";

// Runs `job` on the blocking pool and answers the call with its result.
platform::Task<void> answer_later(platform::Runtime& runtime, std::function<Answer()> job,
                                  std::shared_ptr<platform::Responder> responder) {
  // Two layers can fail: the outer result carries the pool's own error, the inner one the message
  // the job returned. Both reject the call. The parameters are taken by value because the
  // coroutine still needs them after this suspension.
  auto done = co_await runtime.blocking(std::move(job));
  if (!done) {
    responder->reject(done.error().text);
  } else if (!*done) {
    responder->reject(done->error());
  } else {
    responder->resolve(**done);
  }
}

// Reads the update's id from the call's JSON arguments. The refusal names the command, so the same
// check serves each command that takes a `rid`.
std::expected<std::uint32_t, std::string> rid_of(const platform::Request& request) {
  const std::string bad = request.command + ": rid must be the id of an offered update";
  const auto* args = std::get_if<Json>(&request.payload);
  if (args == nullptr || !args->is_object()) return std::unexpected(bad);
  const auto it = args->find("rid");
  // The type test comes before the comparison. The text "1" and the number -1 fail the type test;
  // 4294967296 passes it and fails the range test, where the conversion below would have cut it
  // down to 0.
  if (it == args->end() || !it->is_number_unsigned() || *it > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(bad);
  }
  return it->get<std::uint32_t>();
}

// Builds the callbacks for one download. They hold `host` by reference, so the host must outlive
// them.
DownloadEvents progress_events(platform::Host& host, std::uint32_t rid) {
  // Pieces are gathered to at least 64 KiB per event, so that a large
  // package does not flood the page; the sums stay exact.
  struct Pending {
    std::uint64_t bytes = 0;
  };
  // Shared because `progress` and `finished` each own a copy of `flush`; both copies must see the
  // same sum.
  auto pending = std::make_shared<Pending>();
  auto send = [&host, rid](std::string_view event, OrderedJson data) {
    OrderedJson payload = OrderedJson::object();
    payload["rid"] = rid;
    payload["event"] = std::string(event);
    payload["data"] = std::move(data);
    host.emit(kProgressEvent, payload);
  };
  auto flush = [pending, send] {
    // Skipping zero avoids an empty Progress event. Chunks of 40000 and 30000 bytes give one event
    // of 70000, and the sum starts again at 0.
    if (pending->bytes == 0) return;
    send("Progress", OrderedJson{{"chunkLength", pending->bytes}});
    pending->bytes = 0;
  };
  DownloadEvents events;
  events.started = [send](std::optional<std::uint64_t> length) {
    // A missing length is sent as null, which keeps it apart from a declared length of 0.
    send("Started", OrderedJson{{"contentLength", length ? OrderedJson(*length) : OrderedJson(nullptr)}});
  };
  events.progress = [pending, flush](std::uint64_t chunk) {
    pending->bytes += chunk;
    if (pending->bytes >= 64 * 1024) flush();
  };
  events.finished = [flush, send] {
    // Sends the rest that stayed under 64 KiB before Finished; without it the chunk lengths would
    // add up to less than the package.
    flush();
    send("Finished", nullptr);
  };
  return events;
}

OrderedJson offer_json(const Offer& offer) {
  OrderedJson out = OrderedJson::object();
  out["rid"] = offer.rid;
  out["currentVersion"] = offer.current_version;
  out["version"] = offer.version;
  out["date"] = offer.date.empty() ? OrderedJson(nullptr) : OrderedJson(offer.date);
  out["body"] = offer.notes.empty() ? OrderedJson(nullptr) : OrderedJson(offer.notes);
  // Dumped and parsed again so that the manifest arrives as nested JSON of the ordered type, not
  // as one quoted string.
  out["rawJson"] = OrderedJson::parse(offer.raw.dump());
  return out;
}

}  // namespace

// The handlers share one `Updater`, so an id given out by `check` is known to the later commands.
// They keep references to the host and the runtime, which must outlive them.
void add_updater_plugin(platform::Host& host, platform::Runtime& runtime, std::shared_ptr<Updater> updater) {
  auto later = [&runtime](platform::Request& request, std::function<Answer()> job) {
    // Takes the responder out of the request, so a handler must make its own refusals before it
    // calls `later`.
    auto responder = std::make_shared<platform::Responder>(std::move(request.responder));
    runtime.spawn([&runtime, job = std::move(job), responder] { return answer_later(runtime, job, responder); });
  };

  host.add_plugin("plugin:updater|check", [updater, later](platform::Request& request) {
    later(request, [updater]() -> Answer {
      auto offer = updater->check();
      if (!offer) return std::unexpected(offer.error());
      // Nothing newer is a successful answer of null, not a rejection.
      if (!*offer) return OrderedJson(nullptr);
      return offer_json(**offer);
    });
  });
  host.add_plugin("plugin:updater|download", [&host, updater, later](platform::Request& request) {
    auto rid = rid_of(request);
    if (!rid) return request.responder.reject(rid.error());
    later(request, [&host, updater, rid = *rid]() -> Answer {
      auto done = updater->download(rid, progress_events(host, rid));
      if (!done) return std::unexpected(done.error());
      return OrderedJson(nullptr);
    });
  });
  host.add_plugin("plugin:updater|install", [updater, later](platform::Request& request) {
    auto rid = rid_of(request);
    if (!rid) return request.responder.reject(rid.error());
    later(request, [updater, rid = *rid]() -> Answer {
      auto done = updater->install(rid);
      if (!done) return std::unexpected(done.error());
      return OrderedJson(nullptr);
    });
  });
  host.add_plugin("plugin:updater|download_and_install", [&host, updater, later](platform::Request& request) {
    auto rid = rid_of(request);
    if (!rid) return request.responder.reject(rid.error());
    later(request, [&host, updater, rid = *rid]() -> Answer {
      // The install is tried after a download that passed its signature check; the first step to
      // fail gives the answer.
      if (auto done = updater->download(rid, progress_events(host, rid)); !done) return std::unexpected(done.error());
      if (auto done = updater->install(rid); !done) return std::unexpected(done.error());
      return OrderedJson(nullptr);
    });
  });
}

namespace {

// The value is not read again: initialising this constant is what registers the extension, before
// any `App` is handed to the lambda.
[[maybe_unused]] const bool registered =
    shell::register_host_extension([](shell::App& app, const shell::AppConfig& config) {
      // Without a known path the program is left empty: `check` can still work, but `install` then
      // ends with "the program's file is unknown".
      auto program = platform::program_path();
      auto updater = std::make_shared<Updater>(studio_updater_config(
          config.update.endpoint, config.update.public_key, config.host.version, program ? *program : std::filesystem::path()));
      add_updater_plugin(app.host(), app.runtime(), std::move(updater));
    });

}  // namespace

}  // namespace velka::updater
