// Frame scanning and snapshot decoding against the line rate of 115200
// baud (11,520 bytes/s), the session's CPU use while the line is idle, and
// a long run of a scripted peer at the full line rate that counts lost
// frames (VELKA_LINE_RATE_SECONDS, ten minutes by default).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <velka/monitor/session.hpp>

#include "../tests/frame_bytes.hpp"

// Measures decoding in memory and a live session over pseudo-terminals. The in-memory benchmarks
// build boards with default_board, encode them as frames with the test helpers and time the
// splitter, the scanner or the decoder. The session benchmarks need a Pair first, because
// open_session opens its studio end; the bench stays silent on the peer end or writes paced frames
// to it. Session events arrive on the reader thread, so results shared with it sit behind a mutex
// and are judged after close_session has joined that thread.
extern char** environ;

namespace {

using namespace velka::monitor;
using testing::Bytes;
// One byte takes ten bit times on the line: a start bit, eight data bits and a stop bit, so 115200
// / 10 = 11520. The x_line_rate counters divide by this: 1,152,000 bytes handled in one second
// give 100.
constexpr double kLineRate = 11520.0;

// A frame of a board with the default areas: 64 P, 1024 M, 100 C, 128 T,
// 200 D and 50 R, 1,245 bytes on the line.
MonitorSnapshot default_board(int k) {
  MonitorSnapshot s;
  s.p.assign(64, false);
  s.m.assign(1024, false);
  s.c.assign(100, 0);
  s.t.assign(128, 0);
  s.d.assign(200, 0);
  s.r.assign(50, 0.0f);
  // The decoder takes the number of done bits from the counter and timer counts, so these lengths
  // must match c and t. The payload is 12 + 8 + 128 + 200 + 256 + 400 + 200 = 1204 bytes up to the
  // floats, then 4 for the time, 13 + 16 for the done bits and 1 for caps: 1238, plus 7 of
  // framing.
  s.c_done.assign(100, false);
  s.t_done.assign(128, false);
  // The words change with k, so successive frames differ; large products wrap into the signed
  // 16-bit range, as 199 * 165 = 32835 becomes -32701.
  for (int i = 0; i < 200; ++i) s.d[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * k);
  for (int i = 0; i < 64; i += 3) s.p[static_cast<std::size_t>(i)] = true;
  s.board_millis = static_cast<std::uint32_t>(k * 100);
  s.caps = 1;
  return s;
}

// Frames with text and broken frame starts between some of them.
Bytes line_stream(int frames) {
  // The fixed seed gives the same noise in every run, which keeps results comparable.
  std::mt19937 random(3);
  Bytes out;
  for (int k = 0; k < frames; ++k) {
    const Bytes f = testing::frame_bytes(static_cast<std::uint8_t>(k + 1), testing::snapshot_payload(default_board(k)));
    out.insert(out.end(), f.begin(), f.end());
    if (k % 4 == 0) {
      for (int n = 0; n < 30; ++n) out.push_back(static_cast<std::uint8_t>(random()));
      // A start without a body. The following frame's AA lands in the high length byte, giving
      // 0xAA10 = 43536, which is over kMaxPayload, so the scanner drops one byte and finds the
      // real frame behind it.
      out.insert(out.end(), {0xAA, 0x55, 0x01, 0x10});
    }
  }
  return out;
}

void BM_SplitStream(benchmark::State& state) {
  const Bytes stream = line_stream(64);
  std::size_t frames = 0;
  for (auto _ : state) {
    // Opened one second in the past, beyond the 500 ms of kReleaseAfter, so the hold on early text
    // is already over at the first feed.
    MonitorStreamSplitter splitter(Clock::now() - std::chrono::seconds(1));
    // A 1,245-byte frame never fits into one 1024-byte piece, so the splitter has to carry partial
    // frames from feed to feed.
    for (std::size_t at = 0; at < stream.size(); at += 1024) {
      auto split = splitter.feed(
          std::span<const std::uint8_t>(stream).subspan(at, std::min<std::size_t>(1024, stream.size() - at)),
          Clock::now());
      frames += split.frames.size();
      benchmark::DoNotOptimize(split);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["x_line_rate"] = benchmark::Counter(static_cast<double>(state.iterations() * stream.size()) / kLineRate,
                                                     benchmark::Counter::kIsRate);
  // A total over all iterations, not a count per pass.
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_SplitStream);

void BM_ScanFrame(benchmark::State& state) {
  const Bytes frame = testing::frame_bytes(1, testing::snapshot_payload(default_board(1)));
  // The scan includes the checksum and the decoding, so the gap to BM_DecodeSnapshot is the cost
  // of the framing.
  for (auto _ : state) benchmark::DoNotOptimize(scan_monitor_frame(frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["x_line_rate"] = benchmark::Counter(static_cast<double>(state.iterations() * frame.size()) / kLineRate,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanFrame);

void BM_DecodeSnapshot(benchmark::State& state) {
  const Bytes payload = testing::snapshot_payload(default_board(1));
  for (auto _ : state) benchmark::DoNotOptimize(decode_monitor_snapshot(payload));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
  state.counters["x_line_rate"] = benchmark::Counter(
      static_cast<double>(state.iterations() * payload.size()) / kLineRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSnapshot);

// socat joining two pseudo-terminals; the far end is written by the bench.
struct Pair {
  std::filesystem::path dir;
  std::string studio, peer;
  pid_t pid = -1;
  int peer_fd = -1;
  explicit Pair(const std::string& name) {
    // The process id and the name keep the links of parallel runs and of the two session
    // benchmarks apart.
    dir = std::filesystem::temp_directory_path() / ("velka-bench-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir);
    studio = (dir / "studio").string();
    peer = (dir / "peer").string();
    const std::string a = "pty,raw,echo=0,link=" + studio, b = "pty,raw,echo=0,link=" + peer;
    const char* argv[] = {VELKA_SOCAT, a.c_str(), b.c_str(), nullptr};
    ::posix_spawn(&pid, VELKA_SOCAT, nullptr, nullptr, const_cast<char**>(argv), environ);
    // The links appear only once socat is running; this waits for both, for about 5 seconds at the
    // least before giving up.
    for (int i = 0; i < 1000 && !(std::filesystem::exists(studio) && std::filesystem::exists(peer)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    peer_fd = ::open(peer.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(peer_fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(peer_fd, TCSANOW, &tio);
  }
  ~Pair() {
    ::close(peer_fd);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Comes after the child has been killed and reaped, since SIGKILL leaves it no chance to
    // remove its links itself.
    std::filesystem::remove_all(dir);
  }
};

// Counts all threads of this process, so the session's reader is included, but socat, a process of
// its own, is not.
double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An open session on a silent line: the reader's share of one core.
void BM_SessionIdleCpu(benchmark::State& state) {
  Pair pair("idle");
  auto session = open_session(pair.studio, 115200, [](std::string_view, const nlohmann::ordered_json&) {});
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the held-text release
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    // This thread sleeps, so what the process clock gains comes almost wholly from the reader.
    // 0.03 s of CPU over 3 s would show as 1 percent.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu += process_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  close_session(std::move(*session));
}
// One iteration is fixed because the body already lasts three seconds and averages over them.
BENCHMARK(BM_SessionIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// A scripted peer at the full line rate with garbage between some frames;
// every sequence number must come once and in order.
void BM_LineRateNoLoss(benchmark::State& state) {
  const char* env = std::getenv("VELKA_LINE_RATE_SECONDS");
  const double seconds = env ? std::atof(env) : 600.0;
  Pair pair("rate");
  std::mutex mutex;
  std::vector<std::uint8_t> seen;
  auto session = open_session(pair.studio, 115200, [&](std::string_view event, const nlohmann::ordered_json& p) {
    if (event != "ladder:monitoring") return;
    // The callback runs on the reader thread while this function still owns the vector.
    std::lock_guard lock(mutex);
    seen.push_back(p["frame"]["seq"].get<std::uint8_t>());
  });
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  std::size_t sent_frames = 0, lost = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    std::mt19937 random(9);
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes_sent = 0;
    Bytes pending;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
      // The next frame is built only when the last one, with its garbage, has been written
      // completely, so frames never interleave.
      if (pending.empty()) {
        ++sent_frames;
        MonitorSnapshot s = default_board(static_cast<int>(sent_frames));
        s.d.resize(20);  // a smaller board: more frames per second
        s.m.resize(64);
        pending = testing::frame_bytes(static_cast<std::uint8_t>(sent_frames), testing::snapshot_payload(s));
        // The set high bit rules out 0x55, so the garbage can never contain the AA 55 that starts
        // a frame and swallow a real one.
        if (sent_frames % 5 == 0)
          for (int n = 0; n < 16; ++n) pending.push_back(static_cast<std::uint8_t>(random() | 0x80));
      }
      // The bytes the line would have carried by now: 1152 after 0.1 s. Working from the start
      // time rather than per pass keeps sleep errors from adding up.
      const auto due = static_cast<std::size_t>(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * kLineRate);
      if (due > bytes_sent) {
        const std::size_t n = std::min(due - bytes_sent, pending.size());
        if (::write(pair.peer_fd, pending.data(), n) > 0) {
          bytes_sent += n;
          pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!pending.empty()) --sent_frames;  // the last frame was cut off
    // Gives the last bytes time to pass through socat and the reader before the session closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu = process_cpu_seconds() - c0;
  }
  // Must come before the lock: a reader waiting in the callback for this mutex could not be
  // joined. Afterwards no more frames are added.
  close_session(std::move(*session));
  std::lock_guard lock(mutex);
  // Compares by position, with sequence numbers wrapping at 256 (frame 300 carries 44). A missing
  // frame shifts all that follow: losing the third of ten counts 8, not 1.
  for (std::size_t k = 0; k < sent_frames; ++k)
    if (k >= seen.size() || seen[k] != static_cast<std::uint8_t>(k + 1)) ++lost;
  state.counters["frames_sent"] = static_cast<double>(sent_frames);
  state.counters["frames_seen"] = static_cast<double>(seen.size());
  state.counters["out_of_place"] = static_cast<double>(lost);
  // Includes the cost of building and writing the frames, which happens in this same process.
  state.counters["cpu_percent"] = 100.0 * cpu / seconds;
}
BENCHMARK(BM_LineRateNoLoss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
