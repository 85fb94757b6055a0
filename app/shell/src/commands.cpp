// The command table of the interface, the registry of command bodies, and
// the dispatch of a call with its answer.
#include <velka/shell/commands.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <support/fs.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>

namespace velka::shell {

namespace {

using K = CommandKind;

// Turns a named call from the interface into an answer. The table fixes each command's name and
// whether its body is sync or async; bodies are registered against it, and dispatch_command looks
// up the name, copies the body out of the registry, runs it with the call's arguments and hands
// the Reply to the responder. Around that run the resident memory is measured, and large work
// schedules a delayed return of free memory. A body has to be registered before its command is
// dispatched, else the call is rejected.
constexpr std::array<CommandEntry, 70> kTable{{
    {"ping", K::Sync},
    {"list_boards", K::Sync},
    {"get_board_pins", K::Sync},
    {"get_board_pins_default", K::Sync},
    {"get_module_pins", K::Sync},
    {"get_module_pins_diagnostic", K::Sync},
    {"get_board_meta", K::Sync},
    {"open_project", K::Sync},
    {"save_project", K::Sync},
    {"plan_timer_tick_change", K::Sync},
    {"project_file_exists", K::Sync},
    {"save_design_settings", K::Sync},
    {"get_design_settings", K::Sync},
    {"set_library_root", K::Sync},
    {"set_app_language", K::Sync},
    {"get_app_settings", K::Sync},
    {"build_sketch", K::Async},
    {"validate_ladder", K::Sync},
    {"list_arduino_globals", K::Sync},
    {"collect_memory_usage", K::Sync},
    {"serial_open", K::Async},
    {"serial_close", K::Async},
    {"serial_write", K::Async},
    {"serial_write_memory", K::Async},
    {"get_unsigned_word_addresses", K::Sync},
    {"upload_sketch", K::Async},
    {"cancel_upload", K::Sync},
    {"reset_program", K::Async},
    {"uploader_output_path", K::Sync},
    {"create_uploader", K::Async},
    {"export_symbols", K::Sync},
    {"import_symbols", K::Sync},
    {"export_memory_writes", K::Sync},
    {"import_memory_writes", K::Sync},
    {"lib_list", K::Async},
    {"lib_search", K::Async},
    {"lib_install", K::Async},
    {"lib_uninstall", K::Async},
    {"lib_update_index", K::Async},
    {"lib_open_folder", K::Async},
    {"lib_open_libraries_dir", K::Async},
    {"platform_open_dir", K::Async},
    {"lib_collect_embed", K::Async},
    {"lib_install_embedded", K::Async},
    {"lib_import", K::Async},
    {"lib_loose_files", K::Async},
    {"lib_sync_channels", K::Async},
    {"lib_vendor_owned", K::Async},
    {"list_serial_ports", K::Async},
    {"lsp_start", K::Async},
    {"lsp_send", K::Sync},
    {"lsp_stop", K::Sync},
    {"lsp_prepare_sketch", K::Async},
    {"lsp_resync_headers", K::Async},
    {"lsp_header_payloads", K::Async},
    {"lsp_read_scoped_file", K::Async},
    {"clear_instance_dirs", K::Sync},
    {"record_js_error", K::Sync},
    {"submit_bug_report", K::Async},
    {"submit_improvement_request", K::Async},
    {"trigger_upload", K::Async},
    {"get_pending_crash", K::Sync},
    {"clear_session_marker", K::Sync},
    {"mark_diagnostics_notice_seen", K::Sync},
    {"set_diagnostics_auto_send", K::Sync},
    {"capture_screenshot", K::Sync},
    {"stage_project_snapshot", K::Sync},
    {"splash_shown", K::Sync},
    {"frontend_ready", K::Async},
    {"launch_file_path", K::Sync},
}};

const CommandEntry* find_entry(std::string_view name) {
  for (const auto& entry : kTable) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The two maps never share a name, because check_registration looks in both before an insert. The
// transparent std::less<> lets a string_view be looked up without building a string.
struct Registry {
  std::mutex mutex;
  std::map<std::string, SyncBody, std::less<>> sync;
  std::map<std::string, AsyncBody, std::less<>> async;
  std::vector<std::string> problems;
};

// Created at first use, so registrations made while other source files initialise their statics
// find it ready whatever the order.
Registry& registry() {
  static Registry instance;
  return instance;
}

// The caller must hold the registry's mutex. A refusal leaves the maps as they were and adds one
// line to `problems`, so the first body registered for a name stays in force.
bool check_registration(Registry& r, std::string_view name, CommandKind kind) {
  const CommandEntry* entry = find_entry(name);
  if (entry == nullptr) {
    r.problems.push_back(fmt::format("{}: not a command of the table", name));
    return false;
  }
  if (entry->kind != kind) {
    r.problems.push_back(fmt::format("{}: registered as {} but the table says {}", name,
                                     kind == K::Sync ? "sync" : "async", entry->kind == K::Sync ? "sync" : "async"));
    return false;
  }
  if (r.sync.contains(name) || r.async.contains(name)) {
    r.problems.push_back(fmt::format("{}: registered twice", name));
    return false;
  }
  return true;
}

// An answer at least this large was made by large work (an imported table,
// a large project); work that leaves the studio at least this much larger
// than it found it was large too, whatever it answers (a large file read
// whole, then refused).
constexpr std::size_t kLargeAnswer = std::size_t{8} << 20;
constexpr std::size_t kLargeWork = std::size_t{8} << 20;
constexpr std::chrono::seconds kGiveBackDelay{2};

// The studio's resident memory in bytes (0 when it cannot be read).
std::size_t resident_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // The total size, then the resident pages.
  unsigned long long size = 0;
  unsigned long long resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  // The kernel counts in pages: 51,200 resident pages of 4,096 bytes make 209,715,200 bytes, or
  // 200 MiB.
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What the returns below have given back so far, and how many were made.
std::atomic<std::size_t> given_back{0};
std::atomic<std::uint64_t> returns_made{0};

// A while after large work has answered, once the host has sent the answer
// on and let its copies go, the allocator gives its free memory back to
// the system (what the work freed is in blocks too small to go back by
// themselves: the file's text, its rows, the checks' sets), so that the
// studio does not keep the work's peak. Answers meanwhile share the one
// return.
void give_back_soon() {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  std::thread([] {
    std::this_thread::sleep_for(kGiveBackDelay);
    // Cleared before the trim, not after it: an answer that arrives while the trim runs then arms
    // a new return, instead of relying on one that may already have passed its memory.
    armed = false;
    const std::size_t before = resident_bytes();
    ::malloc_trim(0);
    const std::size_t after = resident_bytes();
    if (after < before) given_back += before - after;
    ++returns_made;
  }).detach();
}

// How much larger a command's work has left the studio: measured from its
// start to its answer, with what a return meanwhile gave back added again.
class WorkGrowth {
 public:
  WorkGrowth() : resident_(resident_bytes()), given_back_(given_back.load()) {}
  [[nodiscard]] bool large() const {
    // given_back only rises, so the difference is what returns took away since the start. Example:
    // 200 MiB at the start, 50 given back meanwhile and 160 now count as 210, a growth of 10 MiB,
    // which is large.
    const std::size_t now = resident_bytes() + (given_back.load() - given_back_);
    // A baseline of 0 means that the first reading failed; without this test the whole process
    // would count as growth.
    return resident_ != 0 && now >= resident_ + kLargeWork;
  }

 private:
  std::size_t resident_;
  std::size_t given_back_;
};

void answer(platform::Responder& responder, Reply& reply, const WorkGrowth& growth) {
  bool large = false;
  if (reply && reply->text()) {
    // The size has to be read before the move below empties the text.
    large = reply->text()->size() >= kLargeAnswer;
    responder.resolve_json_text(std::move(*reply->text()));
  } else if (reply) {
    responder.resolve(reply->json());
  } else {
    responder.reject(reply.error());
  }
  // A JSON value has no size taken above, so only the growth can mark it as large. When the text
  // was already large, the second reading of memory is skipped.
  if (large || growth.large()) give_back_soon();
}

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

std::uint64_t memory_returns() { return returns_made.load(); }

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", support::format_f64(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + support::debug_quote(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::expected<std::string, std::string> ArgCodec<std::string>::decode(const nlohmann::json& v) {
  if (!v.is_string()) return std::unexpected("invalid type: " + describe_json(v) + ", expected a string");
  return v.get<std::string>();
}

std::expected<bool, std::string> ArgCodec<bool>::decode(const nlohmann::json& v) {
  if (!v.is_boolean()) return std::unexpected("invalid type: " + describe_json(v) + ", expected a boolean");
  return v.get<bool>();
}

// Integers are accepted too, so 3 decodes as 3.0.
std::expected<double, std::string> ArgCodec<double>::decode(const nlohmann::json& v) {
  if (!v.is_number()) return std::unexpected("invalid type: " + describe_json(v) + ", expected f64");
  return v.get<double>();
}

// The JSON library keeps non-negative parsed integers as unsigned and reports them as integers
// too, so the unsigned case must come first, or values above the signed range would be read
// wrongly. With a max of 255, 300 is an invalid value, while 3.0 is a float and so an invalid
// type.
std::expected<std::int64_t, std::string> decode_integer(const nlohmann::json& v, std::int64_t min,
                                                         std::uint64_t max, std::string_view type_name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
    // A value above the int64 maximum, possible only when max allows it, wraps to a negative
    // number here; casting it back to uint64 restores it.
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // With min -128 and max 127, -1 passes because the sign is tested before the cast; cast to
    // unsigned it would be huge and refused.
    if (n < min || (n >= 0 && static_cast<std::uint64_t>(n) > max)) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
    }
    return n;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json(v), type_name));
}

Arguments::Arguments(std::string command, platform::Payload payload)
    : command_(std::move(command)), payload_(std::move(payload)) {}

// Three results: an error for a raw byte payload, null when the payload is no object or lacks the
// key, else a pointer into this object's payload, valid only as long as that is neither moved nor
// destroyed. A key present with a JSON null gives a pointer, not null.
std::expected<const nlohmann::json*, std::string> Arguments::lookup(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&payload_);
  if (json == nullptr) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: the call carried a raw byte payload, not JSON arguments",
                                       key, command_));
  }
  if (!json->is_object()) return nullptr;
  auto it = json->find(key);
  if (it == json->end()) return nullptr;
  return &*it;
}

std::string Arguments::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                     command_, key);
}

std::string Arguments::invalid(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::expected<std::string, std::string> Arguments::required_path(std::string_view key) const {
  auto path = required<std::string>(key);
  if (!path) return path;
  // A C file call stops at a NUL byte, so a path containing one would name another file than the
  // text shows.
  if (auto nul = support::nul_in_path_error(*path)) return std::unexpected(invalid(key, *nul));
  return path;
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_path(std::string_view key) const {
  auto path = optional<std::string>(key);
  if (!path || !*path) return path;
  if (auto nul = support::nul_in_path_error(**path)) return std::unexpected(invalid(key, *nul));
  return path;
}

bool register_sync(std::string_view name, SyncBody body) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!check_registration(r, name, K::Sync)) return false;
  r.sync.emplace(std::string(name), std::move(body));
  return true;
}

bool register_async(std::string_view name, AsyncBody body) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!check_registration(r, name, K::Async)) return false;
  r.async.emplace(std::string(name), std::move(body));
  return true;
}

std::vector<std::string> registration_problems() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.problems;
}

bool has_body(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sync.contains(name) || r.async.contains(name);
}

// False means that the name is not in the table and the request is untouched, so the caller may
// still handle it. After true the request is spent: it was answered here, or its responder has
// moved into a task.
bool dispatch_command(App& app, platform::Request& request) {
  const CommandEntry* entry = find_entry(request.command);
  if (entry == nullptr) return false;

  Registry& r = registry();
  SyncBody sync;
  AsyncBody async;
  {
    // The bodies are copied under the lock and run after it is released, so a slow body blocks no
    // other call and a body may itself use the registry without deadlock.
    std::lock_guard lock(r.mutex);
    if (auto it = r.sync.find(entry->name); it != r.sync.end()) sync = it->second;
    if (auto it = r.async.find(entry->name); it != r.async.end()) async = it->second;
  }
  if (!sync && !async) {
    request.responder.reject(fmt::format("{}: not available in this build", entry->name));
    return true;
  }

  Arguments args(request.command, std::move(request.payload));
  if (sync) {
    const WorkGrowth growth;
    Reply reply;
    // A thrown std::exception becomes a rejection that starts with the command's name, so the page
    // still gets an answer.
    try {
      reply = sync(app, args);
    } catch (const std::exception& e) {
      reply = reject(fmt::format("{}: {}", entry->name, e.what()));
    }
    answer(request.responder, reply, growth);
    return true;
  }

  auto responder = std::make_shared<platform::Responder>(std::move(request.responder));
  auto shared_args = std::make_shared<Arguments>(std::move(args));
  const std::string name(entry->name);
  // `app` is captured by reference and must outlive the task. The arguments are moved out on the
  // first run, so the lambda can be run only once.
  app.runtime().spawn([&app, async, responder, shared_args, name]() -> platform::Task<void> {
    const WorkGrowth growth;
    Reply reply;
    try {
      reply = co_await async(app, std::move(*shared_args));
    } catch (const std::exception& e) {
      reply = reject(fmt::format("{}: {}", name, e.what()));
    }
    answer(*responder, reply, growth);
  });
  return true;
}

}  // namespace velka::shell
