// The session commands: list_serial_ports, serial_open, serial_close and
// serial_write. One session at a time, kept in SerialState; the port lock
// orders opens against uploads, resets and memory writes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <velka/monitor/session.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>

namespace velka::monitor {
namespace {

using shell::Reply;

// The session out of the slot, under the state lock only as long as that.
std::shared_ptr<shell::SerialSession> take_session(shell::SerialState& state) {
  std::lock_guard lock(state.mutex);
  return std::exchange(state.session, nullptr);
}

platform::Task<Reply> list_serial_ports_command(shell::App& app, shell::Arguments) {
  auto listed = co_await app.runtime().blocking([] { return list_serial_ports(); });
  if (!listed) co_return shell::reject(fmt::format("list_serial_ports join: {}", listed.error().text));
  if (!*listed) co_return shell::reject(fmt::format("list_serial_ports: {}", listed->error()));
  nlohmann::ordered_json ports = nlohmann::ordered_json::array();
  for (const PortListEntry& entry : **listed) {
    nlohmann::ordered_json row;
    row["name"] = entry.name;
    row["description"] = entry.description;
    ports.push_back(std::move(row));
  }
  co_return ports;
}

platform::Task<Reply> serial_open_command(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(port, args.required<std::string>("port"));
  VELKA_CO_ARG(baud, args.required<std::uint32_t>("baud"));
  if (port.empty()) co_return shell::reject("serial_open: port가 비어 있습니다.");
  if (baud == 0) co_return shell::reject("serial_open: baud가 0입니다.");

  shell::SerialState& state = app.state<shell::SerialState>();
  platform::AsyncLock::Guard guard = co_await state.port_lock.lock();
  // The old session closes (its reader joined) before the port opens again;
  // both wait, so they run on the blocking pool.
  shell::App* app_ptr = &app;
  const std::string* port_ptr = &port;
  auto opened = co_await app.runtime().blocking([app_ptr, port_ptr, baud, &state] {
    close_session(take_session(state));
    return open_session(*port_ptr, baud, [app_ptr](std::string_view event, const nlohmann::ordered_json& payload) {
      app_ptr->emit(event, payload);
    });
  });
  if (!opened) co_return shell::reject(fmt::format("serial_open({} @ {}): {}", port, baud, opened.error().text));
  if (!*opened) co_return shell::reject(std::move(opened->error()));
  std::shared_ptr<shell::SerialSession> replaced;
  {
    std::lock_guard lock(state.mutex);
    replaced = std::exchange(state.session, std::move(**opened));
  }
  guard.unlock();
  if (replaced) {
    // A session that appeared meanwhile is dropped (not under the lock).
    std::shared_ptr<shell::SerialSession>* slot = &replaced;
    auto closed = co_await app.runtime().blocking([slot] { close_session(std::move(*slot)); });
    (void)closed;
  }
  co_return nullptr;
}

platform::Task<Reply> serial_close_command(shell::App& app, shell::Arguments) {
  shell::SerialState& state = app.state<shell::SerialState>();
  auto session = take_session(state);
  if (session) {
    // Only pointers go into the job (g++ 12 mishandles non-trivial
    // temporaries in co_await).
    std::shared_ptr<shell::SerialSession>* slot = &session;
    auto closed = co_await app.runtime().blocking([slot] { close_session(std::move(*slot)); });
    (void)closed;
  }
  co_return nullptr;
}

platform::Task<Reply> serial_write_command(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(bytes, args.required<std::vector<std::uint8_t>>("bytes"));
  if (bytes.empty()) co_return shell::reject("serial_write: bytes가 비어 있습니다.");
  shell::SerialState& state = app.state<shell::SerialState>();
  const std::vector<std::uint8_t>* data = &bytes;
  // The state lock is held for the whole write, so an open or a close
  // waits for it; it runs on the blocking pool because the write may wait.
  auto written = co_await app.runtime().blocking([&state, data]() -> std::expected<void, std::string> {
    std::lock_guard lock(state.mutex);
    if (!state.session) return std::unexpected(std::string("serial_write: 활성 시리얼 세션이 없습니다."));
    std::lock_guard writer_lock(state.session->writer_mutex);
    if (auto w = state.session->writer.write_all(*data); !w)
      return std::unexpected(fmt::format("serial_write: write_all: {}", w.error()));
    if (auto f = state.session->writer.flush(); !f)
      return std::unexpected(fmt::format("serial_write: flush: {}", f.error()));
    return {};
  });
  if (!written) co_return shell::reject(fmt::format("serial_write: {}", written.error().text));
  if (!*written) co_return shell::reject(std::move(written->error()));
  co_return nullptr;
}

}  // namespace

VELKA_ASYNC_COMMAND(list_serial_ports, list_serial_ports_command);
VELKA_ASYNC_COMMAND(serial_open, serial_open_command);
VELKA_ASYNC_COMMAND(serial_close, serial_close_command);
VELKA_ASYNC_COMMAND(serial_write, serial_write_command);

}  // namespace velka::monitor
