// The named commands of the user interface: their fixed table, the reading
// of their arguments and the registration of their bodies.
//
// Each subsystem registers the bodies it owns, one line per command in its
// own folder:
//
//   VELKA_SYNC_COMMAND(ping, ping_body);
//   VELKA_ASYNC_COMMAND(frontend_ready, frontend_ready_body);
//
// A name of the table without a registered body answers
// "<name>: not available in this build".
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/platform/host.hpp>
#include <velka/platform/runtime.hpp>
#include <velka/shell/app.hpp>

namespace velka::shell {

// The value a body answers with: a JSON value, or JSON text that is sent as
// it is (for long lists, whose JSON tree would take many times the size of
// their text).
class ReplyValue {
 public:
  ReplyValue() = default;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, ReplyValue> && std::constructible_from<nlohmann::ordered_json, T &&>)
  ReplyValue(T&& value) : json_(std::forward<T>(value)) {}  // NOLINT: implicit on purpose

  // `text` must be one complete JSON value.
  static ReplyValue json_text(std::string text) {
    ReplyValue reply;
    reply.text_ = std::move(text);
    return reply;
  }

  // The JSON value (null for a reply given as text).
  [[nodiscard]] const nlohmann::ordered_json& json() const { return json_; }
  // The text of a reply given as text.
  [[nodiscard]] const std::optional<std::string>& text() const { return text_; }
  std::optional<std::string>& text() { return text_; }

 private:
  nlohmann::ordered_json json_;
  std::optional<std::string> text_;
};

// A body's answer: the reply, or the value that rejects the call (a text
// for nearly every command).
using Reply = std::expected<ReplyValue, nlohmann::ordered_json>;

inline Reply reject(std::string text) { return std::unexpected(nlohmann::ordered_json(std::move(text))); }

enum class CommandKind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
};

// The 70 commands, in table order.
std::span<const CommandEntry> command_table();

// How many times the allocator has been asked to give its free memory back
// to the system after a command's large work (a large answer, or work that
// left the studio much larger than it found it, also when it was refused).
std::uint64_t memory_returns();

// How a JSON value is described in a decoding error: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json(const nlohmann::json& value);

// Decoding of one argument value. Specialise for records of other
// subsystems: static std::expected<T, std::string> decode(const nlohmann::json&).
template <class T, class = void>
struct ArgCodec;

template <>
struct ArgCodec<std::string> {
  static std::expected<std::string, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgCodec<bool> {
  static std::expected<bool, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgCodec<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> decode(const nlohmann::json& v) { return v; }
};
template <>
struct ArgCodec<double> {
  static std::expected<double, std::string> decode(const nlohmann::json& v);
};

std::expected<std::int64_t, std::string> decode_integer(const nlohmann::json& v, std::int64_t min,
                                                         std::uint64_t max, std::string_view type_name);

template <class T>
struct ArgCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> decode(const nlohmann::json& v) {
    constexpr std::string_view name = std::is_signed_v<T> ? (sizeof(T) == 1   ? "i8"
                                                             : sizeof(T) == 2 ? "i16"
                                                             : sizeof(T) == 4 ? "i32"
                                                                              : "i64")
                                                          : (sizeof(T) == 1   ? "u8"
                                                             : sizeof(T) == 2 ? "u16"
                                                             : sizeof(T) == 4 ? "u32"
                                                                              : "u64");
    auto r = decode_integer(v, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                            static_cast<std::uint64_t>(std::numeric_limits<T>::max()), name);
    if (!r) return std::unexpected(r.error());
    return static_cast<T>(*r);
  }
};

template <class T>
struct ArgCodec<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe_json(v) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = ArgCodec<T>::decode(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// The arguments of one call, read by key in the order the body asks for
// them; every failure text names the command and the key.
class Arguments {
 public:
  Arguments(std::string command, platform::Payload payload);

  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(missing(key));
    auto decoded = ArgCodec<T>::decode(**value);
    if (!decoded) return std::unexpected(invalid(key, decoded.error()));
    return std::move(*decoded);
  }

  // Absent and null give nothing.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<T>();
    auto decoded = ArgCodec<T>::decode(**value);
    if (!decoded) return std::unexpected(invalid(key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

  // A text that names a file or folder. One holding U+0000, which the
  // operating system would take as the end of the path, is refused as an
  // invalid argument.
  std::expected<std::string, std::string> required_path(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_path(std::string_view key) const;

  [[nodiscard]] const std::string& command() const { return command_; }
  [[nodiscard]] const platform::Payload& payload() const { return payload_; }

 private:
  // The member under `key` (nullptr when absent), or the raw-payload text.
  std::expected<const nlohmann::json*, std::string> lookup(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view cause) const;

  std::string command_;
  platform::Payload payload_;
};

// Reads an argument or returns its rejection from the enclosing body.
#define VELKA_ARG(var, expr)                                                         \
  auto var##_read = (expr);                                                          \
  if (!var##_read) return ::velka::shell::reject(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

// The same inside an asynchronous body (a coroutine).
#define VELKA_CO_ARG(var, expr)                                                         \
  auto var##_read = (expr);                                                             \
  if (!var##_read) co_return ::velka::shell::reject(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

using SyncBody = std::function<Reply(App&, const Arguments&)>;
using AsyncBody = std::function<platform::Task<Reply>(App&, Arguments)>;

// Registers a body; false (and a registration problem) when the name is not
// in the table, has the other kind, or already has a body.
bool register_sync(std::string_view name, SyncBody body);
bool register_async(std::string_view name, AsyncBody body);

// Names registered against the table's rules, for tests and the start-up log.
std::vector<std::string> registration_problems();
bool has_body(std::string_view name);

// The application's command handler: false for a name outside the table
// (the host then rejects it as not found); otherwise the call is answered,
// by now for a sync command, by its task for an async one.
bool dispatch_command(App& app, platform::Request& request);

}  // namespace velka::shell

#define VELKA_SYNC_COMMAND(name, body) \
  [[maybe_unused]] static const bool velka_command_registered_##name = ::velka::shell::register_sync(#name, body)
#define VELKA_ASYNC_COMMAND(name, body) \
  [[maybe_unused]] static const bool velka_command_registered_##name = ::velka::shell::register_async(#name, body)
