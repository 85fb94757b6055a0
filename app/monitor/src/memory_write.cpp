// One memory write delivered and confirmed: the board seen sending frames,
// the frames sent, and a later frame that shows the written values.
#include <velka/monitor/memory_write.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <set>

#include <fmt/format.h>
#include <support/language.hpp>
#include <support/numbers.hpp>
#include <velkac/checks/unsigned_words.hpp>

namespace velka::monitor {
namespace {

using std::chrono::milliseconds;

// The text of a language index (any other index reads Korean).
std::string_view pick(int language, std::string_view ko, std::string_view en, std::string_view ja) {
  return support::pick(std::array{ko, en, ja}, support::job_language(language));
}

// An absent label and an empty one both fall through to the general sentence, so the message never
// shows a gap where the port should stand.
std::string no_response_text(const WriteContext& context) {
  if (context.channel_label && !context.channel_label->empty()) {
    const std::string& label = *context.channel_label;
    // The sentence is picked at run time, so fmt cannot check it while compiling. Each translation
    // may hold one {} only, because a second would find no argument and throw.
    return fmt::format(
        fmt::runtime(pick(context.language,
                          "보드에서 모니터링 응답이 없습니다. {} 모니터링이 들어간 프로그램을 업로드했는지, 케이블이 그 "
                          "포트에 연결됐는지 확인하세요.",
                          "No monitoring response from the board. Check that a program with monitoring on {} has been "
                          "uploaded and that the cable is connected to that port.",
                          "ボードからモニタリング応答がありません。{} "
                          "のモニタリングを含むプログラムをアップロードしたか、ケーブルがそのポートに接続されているか確認して"
                          "ください。")),
        label);
  }
  return std::string(pick(
      context.language,
      "보드에서 모니터링 응답이 없습니다. 모니터링이 들어간 프로그램을 업로드했는지, 케이블이 그 포트에 연결됐는지 "
      "확인하세요.",
      "No monitoring response from the board. Check that a program with monitoring has been uploaded and that the "
      "cable is connected to that port.",
      "ボードからモニタリング応答がありません。モニタリングを含むプログラムをアップロードしたか、ケーブルがそのポートに接続"
      "されているか確認してください。"));
}

std::expected<void, std::string> check_p_capability(const MonitorSnapshot& snapshot,
                                                    std::span<const MemoryWriteRecord> records, int language) {
  // Only P depends on a capability of the uploaded program; records for the other areas pass
  // whatever caps holds.
  const bool writes_p =
      std::any_of(records.begin(), records.end(), [](const MemoryWriteRecord& r) { return r.area == WriteArea::P; });
  // Bit 0 of caps stands for P writes: caps 0x02 gives 0 here and is refused, caps 0x03 gives 1
  // and passes.
  if (writes_p && (snapshot.caps & 0x01) == 0)
    return std::unexpected(std::string(pick(language,
                                            "보드의 프로그램이 P 쓰기를 지원하지 않습니다. 다시 업로드한 뒤 시도하세요.",
                                            "The program on the board does not support writing to P. Upload again, "
                                            "then retry.",
                                            "ボードのプログラムはPへの書き込みに対応していません。再アップロードしてから再試"
                                            "行してください。")));
  return {};
}

// The place of a record in the snapshot, as (exists, matches).
std::pair<bool, bool> compare(const MonitorSnapshot& s, const MemoryWriteRecord& r) {
  // An index past the end of the snapshot gives {false, false}, so confirm_memory_write counts
  // such a place as differing and cannot confirm it.
  auto bit = [&](const std::vector<bool>& bits) -> std::pair<bool, bool> {
    if (r.index >= bits.size()) return {false, false};
    // Only the lowest bit of the value counts, so 1 and 3 both match a set bit and 2 matches a
    // cleared one.
    return {true, bits[r.index] == ((r.value & 1) != 0)};
  };
  auto word = [&](const std::vector<std::int16_t>& words) -> std::pair<bool, bool> {
    if (r.index >= words.size()) return {false, false};
    // Both sides are cut to 16 unsigned bits before they are compared: a stored -1 becomes 0xFFFF
    // and equals a record whose low half is 0xFFFF. Without the cast its sign would be extended
    // and the two would differ.
    return {true, static_cast<std::uint16_t>(words[r.index]) == (r.value & 0xFFFF)};
  };
  switch (r.area) {
    case WriteArea::P: return bit(s.p);
    case WriteArea::M: return bit(s.m);
    case WriteArea::D: return word(s.d);
    case WriteArea::C: return word(s.c);
    case WriteArea::T: return word(s.t);
    case WriteArea::R:
      if (r.index >= s.r.size()) return {false, false};
      // Floats are compared by bit pattern, not by value: a NaN that came back unchanged matches,
      // while 0.0 and -0.0 do not.
      return {true, std::bit_cast<std::uint32_t>(s.r[r.index]) == r.value};
  }
  return {false, false};
}

}  // namespace

// An absent period and a period of 0 both keep the default timings of WriteTimings.
WriteTimings write_timings(std::optional<std::uint32_t> period_ms) {
  // The sums below run in 64 bits, since 3 * p would wrap in 32 bits for a large period.
  const std::uint64_t p = period_ms.value_or(0);
  WriteTimings t;
  if (p == 0) return t;
  // Two periods plus a margin, kept within 1 to 20 seconds: a period of 1000 gives 2500 ms, and
  // 100 gives 700, raised to 1000.
  t.first_frame_wait = milliseconds(std::clamp<std::uint64_t>(2 * p + 500, 1000, 20000));
  // Three periods leave room for the two frames that a mismatch verdict needs: 1000 gives 3500 ms,
  // 100 gives 800, raised to 1500, and from 6500 on the upper limit holds.
  t.confirm_window = milliseconds(std::clamp<std::uint64_t>(3 * p + 500, 1500, 20000));
  return t;
}

nlohmann::ordered_json write_outcome_json(const WriteOutcome& outcome) {
  nlohmann::ordered_json out;
  switch (outcome.kind) {
    case WriteOutcome::Kind::Confirmed: out["kind"] = "confirmed"; break;
    case WriteOutcome::Kind::Unconfirmed: out["kind"] = "unconfirmed"; break;
    case WriteOutcome::Kind::Mismatch: {
      out["kind"] = "mismatch";
      nlohmann::ordered_json current = nlohmann::ordered_json::array();
      // Each entry becomes a two-element array such as ["D5", "12"], so the order of the records
      // survives.
      for (const auto& [address, value] : outcome.current) current.push_back({address, value});
      out["current"] = std::move(current);
      break;
    }
  }
  return out;
}

// Waits under the monitor's mutex for a frame counted after mark_. An empty optional means that no
// such frame came; this source returns no error.
std::expected<std::optional<MonitorSnapshot>, std::string> SessionSnapshotSource::next(Clock::time_point deadline) {
  std::unique_lock lock(monitor_->mutex);
  for (;;) {
    // This test stands before the one for the end, so a frame that has already arrived is still
    // returned when the deadline has passed or the reader has stopped.
    if (monitor_->frames_received > mark_ && monitor_->latest) {
      // Frames that came between two calls count as one: with mark_ 5 and 8 frames received, the
      // latest snapshot is returned once and mark_ becomes 8.
      mark_ = monitor_->frames_received;
      return std::optional<MonitorSnapshot>(monitor_->latest->snapshot);
    }
    if (monitor_->reader_ended || Clock::now() >= deadline) return std::optional<MonitorSnapshot>();
    // The mutex is released while waiting, which lets the reader store a frame. A wake-up proves
    // nothing by itself, so the loop tests both conditions again.
    monitor_->frame_signal.wait_until(lock, deadline);
  }
}

// Reads the port itself, in the caller's thread. One read can complete several frames; they wait
// in queue_ and go out one per call, oldest first, before the deadline is looked at.
std::expected<std::optional<MonitorSnapshot>, std::string> PortReader::next(Clock::time_point deadline) {
  std::array<std::uint8_t, 1024> buffer{};
  for (;;) {
    if (!queue_.empty()) {
      MonitorSnapshot s = std::move(queue_.front());
      queue_.pop_front();
      return std::optional<MonitorSnapshot>(std::move(s));
    }
    // The deadline is tested only between reads, so a call can overrun it by about one read
    // time-out of the port.
    if (Clock::now() >= deadline) return std::optional<MonitorSnapshot>();
    auto got = port_.read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    // Zero bytes means that the read timed out, not that the port ended.
    if (*got == 0) continue;
    auto split = splitter_.feed(std::span<const std::uint8_t>(buffer.data(), *got), Clock::now());
    // Only the snapshots are kept; text the splitter finds between frames is dropped here.
    for (MonitorFrame& frame : split.frames) queue_.push_back(std::move(frame.snapshot));
  }
}

// Waits for one frame as proof that the board is running a monitored program, then checks its
// caps. Callers run this before write_frames, so a silent or unsuitable board is sent nothing.
std::expected<void, std::string> check_board_ready(SnapshotSource& source, std::span<const MemoryWriteRecord> records,
                                                   const WriteContext& context) {
  const auto deadline = Clock::now() + context.timings.first_frame_wait;
  auto got = source.next(deadline);
  if (!got) {
    return std::unexpected(fmt::format(fmt::runtime(pick(context.language, "포트를 읽을 수 없습니다: {}",
                                                          "Could not read the port: {}", "ポートを読み取れません: {}")),
                                       got.error()));
  }
  // The read worked but no frame came before the deadline, which is a different answer from the
  // port error above.
  if (!*got) return std::unexpected(no_response_text(context));
  return check_p_capability(**got, records, context.language);
}

// A snapshot that is recent enough answers at once; otherwise the call blocks in check_board_ready
// until the next frame or the end of first_frame_wait.
std::expected<void, std::string> precheck_session(const std::shared_ptr<SessionMonitor>& monitor,
                                                  std::span<const MemoryWriteRecord> records,
                                                  const WriteContext& context) {
  std::optional<MonitorSnapshot> fresh;
  std::uint64_t mark = 0;
  {
    // The lock must end with this block, because SessionSnapshotSource::next takes the same mutex
    // again.
    std::lock_guard lock(monitor->mutex);
    if (monitor->latest && Clock::now() - monitor->latest->received_at <= context.timings.fresh_snapshot_age)
      fresh = monitor->latest->snapshot;
    // Read under the same lock as the snapshot, so a frame stored right after the block already
    // counts as new and is not missed.
    mark = monitor->frames_received;
  }
  if (fresh) return check_p_capability(*fresh, records, context.language);
  SessionSnapshotSource source(monitor, mark);
  return check_board_ready(source, records, context);
}

std::expected<void, std::string> write_frames(SerialPort& writer, std::span<const std::uint8_t> frames, int language) {
  auto fail = [language](const std::string& error) {
    return std::unexpected(fmt::format(fmt::runtime(pick(language, "보드에 값을 보내지 못했습니다: {}",
                                                          "Could not send the value to the board: {}",
                                                          "ボードに値を送信できませんでした: {}")),
                                       error));
  };
  // Frames are 12 bytes each and go out one by one. The bound stops at whole frames: 24 bytes make
  // two writes, at 0 and 12. After a failed write the rest is not sent, though earlier frames may
  // have reached the board.
  for (std::size_t at = 0; at + 12 <= frames.size(); at += 12)
    if (auto w = writer.write_all(frames.subspan(at, 12)); !w) return fail(w.error());
  // Waits until the bytes have left, so that the callers begin to look for confirming frames only
  // after the sending is over.
  if (auto f = writer.flush(); !f) return fail(f.error());
  return {};
}

// Gives the text shown for a differing place; "?" stands for an index that the snapshot does not
// hold.
std::string current_value_text(const MonitorSnapshot& s, const MemoryWriteRecord& r, bool unsigned_word) {
  auto bit = [&](const std::vector<bool>& bits) -> std::string {
    if (r.index >= bits.size()) return "?";
    return bits[r.index] ? "1" : "0";
  };
  auto word = [&](const std::vector<std::int16_t>& words) -> std::string {
    if (r.index >= words.size()) return "?";
    // The same stored word reads "65535" here and "-1" below, depending on whether the program
    // treats the address as unsigned.
    if (unsigned_word) return std::to_string(static_cast<std::uint16_t>(words[r.index]));
    return std::to_string(words[r.index]);
  };
  switch (r.area) {
    case WriteArea::P: return bit(s.p);
    case WriteArea::M: return bit(s.m);
    case WriteArea::D: return word(s.d);
    case WriteArea::C: return word(s.c);
    case WriteArea::T: return word(s.t);
    case WriteArea::R: {
      if (r.index >= s.r.size()) return "?";
      std::string text = support::format_f32(s.r[r.index]);
      // Whole numbers lose their ending: "3.0" becomes "3", while "2.5" stays as it is.
      if (text.ends_with(".0")) text.resize(text.size() - 2);
      return text;
    }
  }
  return "?";
}

WriteOutcome confirm_memory_write(SnapshotSource& source, std::span<const MemoryWriteRecord> records,
                                  const std::vector<velkac::Pin>& pins, std::chrono::milliseconds window) {
  // One deadline covers all the frames together; a new frame does not extend it.
  const auto deadline = Clock::now() + window;
  // A place written twice is judged by its last record.
  std::vector<const MemoryWriteRecord*> compared;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const bool later = std::any_of(records.begin() + static_cast<std::ptrdiff_t>(i) + 1, records.end(),
                                   [&](const MemoryWriteRecord& o) {
                                     return o.area == records[i].area && o.index == records[i].index;
                                   });
    // These pointers lead into the caller's records, which must therefore outlive the loop below.
    if (!later) compared.push_back(&records[i]);
  }
  std::set<std::pair<WriteArea, std::uint32_t>> unsigned_words;
  for (const velkac::MemoryUnit& unit : velkac::collect_unsigned_word_addresses(pins)) {
    const WriteArea area = unit.area == velkac::MemoryArea::D   ? WriteArea::D
                           : unit.area == velkac::MemoryArea::C ? WriteArea::C
                                                                : WriteArea::T;
    unsigned_words.insert({area, unit.index});
  }
  int seen = 0;
  std::optional<std::vector<std::pair<std::string, std::string>>> kept;
  for (;;) {
    auto got = source.next(deadline);
    // A read error ends the wait just as the deadline does; the frames seen so far then decide the
    // outcome.
    if (!got || !*got) break;
    ++seen;
    const MonitorSnapshot& s = **got;
    std::vector<std::pair<std::string, std::string>> differing;
    for (const MemoryWriteRecord* r : compared) {
      // A place missing from the snapshot also has second false, so it is listed with the value
      // "?".
      if (compare(s, *r).second) continue;
      differing.emplace_back(fmt::format("{}{}", write_area_letter(r->area), r->index),
                             current_value_text(s, *r, unsigned_words.contains({r->area, r->index})));
    }
    // All places must match within the same frame; matches spread over several frames do not add
    // up.
    if (differing.empty()) return {WriteOutcome::Kind::Confirmed, {}};
    // Each differing frame replaces the previous list, so a mismatch reports the values seen last.
    kept = std::move(differing);
  }
  // One differing frame proves nothing: it may have left before the write arrived.
  if (seen >= 2 && kept) return {WriteOutcome::Kind::Mismatch, std::move(*kept)};
  // Reached with no frame or with a single differing one.
  return {WriteOutcome::Kind::Unconfirmed, {}};
}

std::expected<SerialPort, PortOpenFailure> open_fallback_port(const std::string& name, std::uint32_t baud,
                                                              std::chrono::milliseconds read_timeout) {
  auto port = SerialPort::open(name, baud, read_timeout);
  // Success and every failure other than NotFound go back unchanged.
  if (port || port.error().kind != PortOpenFailure::Kind::NotFound) return port;
  // Some drivers answer "no device" for a port that another program holds:
  // a port the system still lists is taken for busy.
  auto lower = [](std::string s) {
    // Folds ASCII letters only; other bytes of the name must match exactly.
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // When the ports cannot be listed, the first NotFound answer stands.
  if (auto listed = enumerate_serial_ports()) {
    for (const PortInfo& info : *listed)
      if (lower(info.name) == lower(name)) return std::unexpected(PortOpenFailure{PortOpenFailure::Kind::Busy, {}});
  }
  return port;
}

std::string fallback_open_text(const std::string& port, const PortOpenFailure& failure, int language) {
  std::string hint;
  switch (failure.kind) {
    case PortOpenFailure::Kind::Busy:
      hint = pick(language, "다른 프로그램(시리얼 모니터·업로드 등)이 포트를 쓰고 있습니다",
                  "another program (serial monitor, upload, etc.) is using the port",
                  "別のプログラム(シリアルモニタ・アップロードなど)がポートを使用しています");
      break;
    case PortOpenFailure::Kind::NotFound:
      hint = pick(language, "포트를 찾을 수 없습니다. 케이블 연결을 확인하세요",
                  "the port was not found. Check the cable connection",
                  "ポートが見つかりません。ケーブルの接続を確認してください");
      break;
    // Only this kind shows the text of the failure itself; the two above replace it with a
    // translated hint.
    case PortOpenFailure::Kind::Other: hint = failure.text; break;
  }
  return fmt::format(fmt::runtime(pick(language, "{} 를 열 수 없습니다: {}", "Could not open {}: {}", "{} を開けません: {}")),
                     port, hint);
}

}  // namespace velka::monitor
