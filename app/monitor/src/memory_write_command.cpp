// serial_write_memory: one PLC memory value into the running board, through
// the open session or, when none is open, through a port opened for this
// write alone; answered as confirmed, unconfirmed or mismatch.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <support/language.hpp>
#include <velka/build/board_context.hpp>
#include <velka/monitor/memory_write.hpp>
#include <velka/project_io/arg_codecs.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>

namespace velka::monitor {
namespace {

using shell::Reply;
using Road = std::expected<WriteOutcome, std::string>;

int interface_language(const shell::App& app) {
  const auto dir = app.config_dir();
  if (!dir) return 0;
  return settings::load_app_language_index(*dir);
}

WriteBoardContext write_board(const build::BoardContext& context) {
  WriteBoardContext board;
  board.pins = context.pins;
  if (context.memory) {
    board.p = context.memory->p_count;
    board.m = context.memory->m_count;
    board.d = context.memory->d_count;
    board.c = context.memory->c_count;
    board.t = context.memory->t_count;
    board.r = context.memory->r_count;
  }
  return board;
}

struct Job {
  WriteContext context;
  PreparedWrite prepared;
  std::vector<velkac::Pin> pins;
  std::string fallback_port;
  shell::SerialState* state = nullptr;
  std::shared_ptr<SessionMonitor> monitor;  // the session road's share
};

// The session road: the board is checked, the frames are written under the
// state and writer locks (only while the session that was looked at is
// still the open one), and the frames counted after that confirm.
Road session_road(const Job& job) {
  if (auto ready = precheck_session(job.monitor, job.prepared.records, job.context); !ready)
    return std::unexpected(std::move(ready.error()));
  std::uint64_t mark = 0;
  {
    std::lock_guard lock(job.state->mutex);
    if (!job.state->session || job.state->session->monitor != job.monitor) {
      constexpr std::array<std::string_view, 3> kClosed = {"쓰는 사이 시리얼 연결이 닫혀 보내지 않았습니다.",
                                                           "The serial connection closed while writing, so nothing was sent.",
                                                           "書き込み中にシリアル接続が閉じたため、送信しませんでした。"};
      return std::unexpected(std::string(support::pick(kClosed, support::job_language(job.context.language))));
    }
    std::lock_guard writer_lock(job.state->session->writer_mutex);
    if (auto w = write_frames(job.state->session->writer, job.prepared.frames, job.context.language); !w)
      return std::unexpected(std::move(w.error()));
    std::lock_guard monitor_lock(job.monitor->mutex);
    mark = job.monitor->frames_received;
  }
  SessionSnapshotSource source(job.monitor, mark);
  return confirm_memory_write(source, job.prepared.records, job.pins, job.context.timings.confirm_window);
}

// The fallback road, with the port lock held by the caller throughout; the
// port closes on every way out.
Road fallback_road(const Job& job) {
  auto port = open_fallback_port(job.fallback_port, 115200, std::chrono::milliseconds(50));
  if (!port) return std::unexpected(fallback_open_text(job.fallback_port, port.error(), job.context.language));
  PortReader reader(*port);
  if (auto ready = check_board_ready(reader, job.prepared.records, job.context); !ready)
    return std::unexpected(std::move(ready.error()));
  if (auto w = write_frames(*port, job.prepared.frames, job.context.language); !w)
    return std::unexpected(std::move(w.error()));
  reader.drop_queued();
  return confirm_memory_write(reader, job.prepared.records, job.pins, job.context.timings.confirm_window);
}

platform::Task<Reply> serial_write_memory(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(address, args.required<std::string>("address"));
  VELKA_CO_ARG(value, args.required<std::string>("value"));
  VELKA_CO_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_CO_ARG(modules, args.optional<velkac::ModuleConfig>("modules"));
  VELKA_CO_ARG(pin_overrides, args.optional<std::vector<velkac::ModulePinOverride>>("pinOverrides"));
  VELKA_CO_ARG(memory, args.optional<velkac::MemoryConfig>("memory"));
  VELKA_CO_ARG(fallback_port, args.optional<std::string>("fallbackPort"));
  VELKA_CO_ARG(channel_label, args.optional<std::string>("channelLabel"));
  VELKA_CO_ARG(period_ms, args.optional<std::uint32_t>("monitoringPeriodMs"));

  // The interface sends the board's sections with every write; a run of
  // writes to one project resolves them once.
  static build::BoardContextCache contexts;
  auto board = contexts.resolve(velkac::boards_dir(), std::optional<std::string>(board_id), modules, pin_overrides, memory);
  if (!board) co_return shell::reject(std::move(board.error()));
  Job job;
  job.context = WriteContext{channel_label, write_timings(period_ms), interface_language(app)};
  auto prepared = prepare_memory_write(address, value, write_board(*board), job.context.language);
  if (!prepared) co_return shell::reject(std::move(prepared.error()));
  job.prepared = std::move(*prepared);
  job.pins = std::move(board->pins);
  job.fallback_port = fallback_port.value_or("");
  job.state = &app.state<shell::SerialState>();

  platform::AsyncLock::Guard guard = co_await job.state->port_lock.lock();
  {
    std::lock_guard lock(job.state->mutex);
    if (job.state->session) job.monitor = job.state->session->monitor;
  }
  const Job* j = &job;
  std::expected<Road, platform::JoinError> outcome;
  if (job.monitor) {
    // Other holders of the port lock may go on while this write waits.
    guard.unlock();
    outcome = co_await app.runtime().blocking([j] { return session_road(*j); });
  } else if (!job.fallback_port.empty()) {
    outcome = co_await app.runtime().blocking([j] { return fallback_road(*j); });
    guard.unlock();
  } else {
    guard.unlock();
    constexpr std::array<std::string_view, 3> kNoConnection = {
        "열린 시리얼 연결이 없고 열 포트도 지정되지 않았습니다.",
        "There is no open serial connection and no port to open was given.",
        "開いているシリアル接続がなく、開くポートも指定されていません。"};
    co_return shell::reject(std::string(support::pick(kNoConnection, support::job_language(job.context.language))));
  }
  if (!outcome) co_return shell::reject(fmt::format("serial_write_memory: {}", outcome.error().text));
  if (!*outcome) co_return shell::reject(std::move(outcome->error()));
  co_return write_outcome_json(**outcome);
}

}  // namespace

VELKA_ASYNC_COMMAND(serial_write_memory, serial_write_memory);

}  // namespace velka::monitor
