// The panic hook: terminate handler, task and job panic observer and fatal
// signal handlers, each writing a report, a breadcrumb and a log line.
#include <velka/diagnostics/panic_hook.hpp>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include <velka/diagnostics/redact.hpp>
#include <velka/diagnostics/report.hpp>
#include <velka/diagnostics/session.hpp>
#include <velka/platform/runtime.hpp>
#include <velka/shell/log.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;

// Takes at most 64 frames of the calling thread and returns one numbered line per frame, with no
// newline after the last. It allocates memory, so the signal path calls backtrace() directly and
// leaves this function to on_terminate and on_job_panic.
std::string capture_backtrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    // When backtrace_symbols gives null, for instance for lack of memory, the line falls back to
    // the bare frame address.
    std::string line = symbols ? symbols.get()[i] : fmt::format("{}", frames[i]);
    // program(mangled+0x12) [0x...]: the name demangled where it can be.
    const auto open = line.find('(');
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // In "prog(_Z3foov+0x12)" the parenthesis is at 4 and the plus at 12, which leaves the 7
    // characters of the mangled name. "prog(+0x12)" has nothing between the two and stays as it
    // is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      const std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                        &std::free);
      // Swaps just the name and keeps the program before it and the offset after it. A name that
      // is not a mangled C++ one gives a non-zero status and stays unchanged.
      if (status == 0 && plain) line = line.substr(0, open + 1) + plain.get() + line.substr(plus);
    }
    out += fmt::format("{:>4}: {}\n", i, line);
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Rethrows the exception being handled, since an exception_ptr gives no access to its type. It has
// to run while that exception is current; with none, or with one not derived from std::exception,
// the fixed text comes back.
std::string current_exception_message() {
  std::exception_ptr error = std::current_exception();
  if (!error) return "unknown panic payload";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown panic payload";
}

// Stores and logs one panic and returns the report id, or nullopt when reports are held back. The
// results of the file and breadcrumb writes are dropped, so the log line follows and the id is
// returned in either case. This is ordinary allocating code; signal_report does the same work
// inside a signal handler.
std::optional<std::string> report_panic(const PanicHookContext& context, const PanicInfo& panic,
                                        const std::string& backtrace) {
  const std::string location = panic.location.value_or("<unknown>");
  // In this mode neither the outbox nor the session folder is touched; the log line is the whole
  // trace of the panic.
  if (context.mode == ReportMode::DevSuppressed) {
    log::error(kPanicTarget, "thread panicked at {}: {} ({})", location, panic.message, kDevHeldBack);
    return std::nullopt;
  }
  Report report;
  report.id = new_report_id();
  report.kind = ReportKind::Panic;
  report.created_at = format_iso_utc_ms(now_unix_ms());
  report.app = context.app;
  report.install_id = context.install_id;
  // Home folders and drive paths in the message and the stack stay here.
  report.summary = redact_paths(panic.location ? fmt::format("panic at {}: {}", *panic.location, panic.message)
                                               : fmt::format("panic: {}", panic.message));
  report.detail = redact_paths(backtrace);
  report.consent = Consent{true, false, false, false};
  (void)write_report_json(context.outbox, report, {});
  (void)record_panic_breadcrumb(context.sessions, report.id, report.created_at, report.summary);
  // The log line takes the message as it came, while the report and the breadcrumb got the
  // redacted summary.
  log::error(kPanicTarget, "thread panicked at {}: {} (report_id={})", location, panic.message, report.id);
  return report.id;
}

namespace {

// ---- What the hook keeps, made once at installation. ----

struct Installed {
  PanicHookContext context;
  std::terminate_handler previous_terminate = nullptr;
  platform::PanicObserver previous_observer = nullptr;
  // Indexed by the signal number itself, such as 11 for SIGSEGV on Linux, so a signal added to
  // kSignals must have a number below 32.
  struct sigaction previous[32];
  // Stays -1 without a log file or when opening it failed; write_log_line then writes to standard
  // error alone.
  int log_fd = -1;
  // The signal path's texts: its report id, the paths it writes, and the
  // fixed members of its record, already quoted.
  std::string signal_id;
  // Joining paths allocates memory, which a signal handler must not do, so the finished strings
  // wait here and the handler just reads them.
  std::string outbox;
  std::string folder;
  std::string report_tmp;
  std::string report_file;
  std::string marker;
  std::string marker_tmp;
  std::string app_json;      // the "app" object's members, pretty, indent 4
  std::string install_json;  // quoted
};

// Set once, before the handlers are registered, and not freed afterwards. The handlers use it
// without a null check, so that order must be kept.
Installed* g_installed = nullptr;
std::atomic<bool> g_fatal{false};       // a fatal panic (terminate, signal) is being reported
// Counts the entries into on_fatal_signal. It is not reset, so one entry gets to report and the
// later ones wait.
std::atomic<int> g_signal_entries{0};
// Tells the waiting threads that the first entry has finished its report, or had none to write.
std::atomic<bool> g_signal_done{false};

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// ---- Async-signal-safe pieces. ----

// Appends into a fixed buffer; silently stops at its end.
struct Buffer {
  // Borrowed storage, not freed here. size stays at or below capacity, and size equal to capacity
  // means that text may have been dropped.
  char* data;
  std::size_t capacity;
  std::size_t size = 0;
  void put(char c) {
    if (size < capacity) data[size++] = c;
  }
  void put(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(text[i]);
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void put(const std::string& text) { put(text.data(), text.size()); }
  // Collects the digits from the lowest up and puts them out in reverse. With min_digits 3, the
  // value 7 is stored as 7, 0, 0 and comes out as "007". A 64-bit value has at most 20 digits, and
  // min_digits must not exceed the array's 24.
  void put_unsigned(unsigned long long v, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < min_digits) digits[n++] = '0';
    while (n > 0) put(digits[--n]);
  }
  void put_hex(std::uintptr_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    put("0x");
    // Starts at the top four bits and keeps leading zeros, so a 64-bit address always takes 16
    // digits after "0x".
    for (int shift = static_cast<int>(sizeof v * 8) - 4; shift >= 0; shift -= 4) put(kHex[(v >> shift) & 15]);
  }
  // A JSON string of ASCII text.
  void put_quoted(const char* text, std::size_t n) {
    put('"');
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text[i];
      if (c == '"' || c == '\\') {
        put('\\');
        put(c);
      } else if (c == '\n') {
        put("\\n");
      } else {
        put(c);
      }
    }
    put('"');
  }
};

// Carries on after a partial write and repeats one interrupted by a signal. Any other error ends
// the loop without a message, as a dying process has nobody to report it to.
void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Writes `data` to `tmp`, flushes it to disk and renames it to `target`.
bool replace_file(const char* tmp, const char* target, const char* data, std::size_t n) {
  const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  write_all(fd, data, n);
  ::fsync(fd);
  ::close(fd);
  // The rename puts the new file in place in one step. If it fails, the temporary file is removed
  // and the target keeps its old content.
  if (::rename(tmp, target) != 0) {
    ::unlink(tmp);
    return false;
  }
  return true;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

struct Clock {
  std::uint64_t ms;
  unsigned micros_rest;  // the three digits after the milliseconds
};

Clock clock_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return {0, 0};
  // 1 s and 234567890 ns make 1234567 microseconds, which the return splits into 1234 ms and a
  // rest of 567. A time before 1970 has already been turned into zero, so the cast to unsigned
  // cannot wrap.
  const std::uint64_t micros = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
  return {micros / 1000u, static_cast<unsigned>(micros % 1000u)};
}

// The message of a fatal signal: "fatal signal SIGSEGV (11)".
void put_signal_message(Buffer& b, int sig) {
  b.put("fatal signal ");
  b.put(signal_name(sig));
  b.put(" (");
  b.put_unsigned(static_cast<unsigned>(sig));
  b.put(")");
}

// One log line in the application log's layout.
void write_log_line(const Clock& now, int sig, const char* tail) {
  // The line is built on the stack and cut at 512 bytes, so no memory is allocated in the handler.
  // `tail` must end with a NUL, since its length is taken with strlen.
  char line[512];
  Buffer b{line, sizeof line};
  char stamp[40];
  const std::size_t n = format_iso_utc_ms_to(now.ms, stamp);
  b.put(stamp, n - 1);  // without the Z
  // The padding to three digits matters: a rest of 7 has to follow the milliseconds as "007" to
  // keep its place value.
  b.put_unsigned(now.micros_rest, 3);
  b.put("Z ERROR ");
  b.put(kPanicTarget.data(), kPanicTarget.size());
  b.put(": thread panicked at <unknown>: ");
  put_signal_message(b, sig);
  b.put(tail);
  b.put('\n');
  if (g_installed->log_fd >= 0) write_all(g_installed->log_fd, line, b.size);
  write_all(STDERR_FILENO, line, b.size);
}

// Skips one JSON value starting at text[i] (after blanks); the index after
// it, or npos.
std::size_t skip_blanks(const char* t, std::size_t n, std::size_t i) {
  while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}
constexpr std::size_t kBad = static_cast<std::size_t>(-1);
// Expects the opening quote at i and returns the index after the closing one, or kBad. A backslash
// also skips the character behind it, so an escaped quote does not end the string: the six
// characters "a\"b" starting at 0 give 6.
std::size_t skip_string(const char* t, std::size_t n, std::size_t i) {
  if (i >= n || t[i] != '"') return kBad;
  for (++i; i < n; ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return kBad;
}
// Walks over one value of any JSON type without building anything, calling itself for nested ones.
// Numbers and literals are passed over up to the next delimiter without a check of their spelling,
// so a good index does not prove valid JSON.
std::size_t skip_value(const char* t, std::size_t n, std::size_t i, int depth = 0) {
  i = skip_blanks(t, n, i);
  // The depth limit bounds the recursion, which may be running on the 64 KiB alternate stack.
  if (i >= n || depth > 32) return kBad;
  if (t[i] == '"') return skip_string(t, n, i);
  if (t[i] == '{' || t[i] == '[') {
    const char close = t[i] == '{' ? '}' : ']';
    i = skip_blanks(t, n, i + 1);
    if (i < n && t[i] == close) return i + 1;
    for (;;) {
      // Objects and lists share this loop; an object additionally has a key and a colon before
      // each value.
      if (close == '}') {
        i = skip_string(t, n, skip_blanks(t, n, i));
        if (i == kBad) return kBad;
        i = skip_blanks(t, n, i);
        if (i >= n || t[i] != ':') return kBad;
        ++i;
      }
      i = skip_value(t, n, i, depth + 1);
      if (i == kBad) return kBad;
      i = skip_blanks(t, n, i);
      if (i < n && t[i] == ',') {
        ++i;
        continue;
      }
      if (i < n && t[i] == close) return i + 1;
      return kBad;
    }
  }
  while (i < n && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' && t[i] != '\r' &&
         t[i] != '\t') {
    ++i;
  }
  return i;
}

// Finds member `key` of the object at t[i]: sets the value's span.
bool find_member(const char* t, std::size_t n, std::size_t i, const char* key, std::size_t& value_start,
                 std::size_t& value_end, std::size_t& object_end) {
  i = skip_blanks(t, n, i);
  if (i >= n || t[i] != '{') return false;
  // The walk continues to the closing brace even after a match. So object_end is set whenever the
  // object could be read through, found or not, and of two equal keys the last one wins.
  const std::size_t key_length = std::strlen(key);
  bool found = false;
  i = skip_blanks(t, n, i + 1);
  if (i < n && t[i] == '}') {
    object_end = i;
    return false;
  }
  for (;;) {
    const std::size_t key_start = skip_blanks(t, n, i);
    const std::size_t key_end = skip_string(t, n, key_start);
    if (key_end == kBad) return false;
    i = skip_blanks(t, n, key_end);
    if (i >= n || t[i] != ':') return false;
    const std::size_t v_start = skip_blanks(t, n, i + 1);
    const std::size_t v_end = skip_value(t, n, v_start);
    if (v_end == kBad) return false;
    // The span includes both quotes, hence the minus 2. Keys are compared as raw bytes, with
    // escapes left undecoded.
    if (key_end - key_start - 2 == key_length && std::memcmp(t + key_start + 1, key, key_length) == 0) {
      value_start = v_start;
      value_end = v_end;
      found = true;
    }
    i = skip_blanks(t, n, v_end);
    if (i < n && t[i] == ',') {
      ++i;
      continue;
    }
    if (i < n && t[i] == '}') {
      object_end = i;
      return found;
    }
    return false;
  }
}

// The three work buffers are static because they would not fit on the 64 KiB alternate stack. They
// are shared, which holds as long as one signal entry alone does the reporting. The marker output
// has 8 KiB more than the input, as room for a new crumb.
char g_report_buffer[96 * 1024];
char g_marker_in[64 * 1024];
char g_marker_out[72 * 1024];

// Edits the session marker as text, as a JSON library would allocate: it finds the span of
// "last_panic" and copies everything around it byte for byte. If the marker is missing, empty, too
// large or unreadable, it is left alone.
void signal_breadcrumb(const Installed& s, const char* at, std::size_t at_length, const char* summary,
                       std::size_t summary_length) {
  const int fd = ::open(s.marker.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t n = 0;
  for (;;) {
    const ssize_t r = ::read(fd, g_marker_in + n, sizeof g_marker_in - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<std::size_t>(r);
    if (n == sizeof g_marker_in) break;
  }
  ::close(fd);
  // A completely filled buffer may hold just the first part of the file, and writing that back
  // would cut the marker.
  if (n == 0 || n == sizeof g_marker_in) return;
  std::size_t start = 0, end = 0, object_end = 0;
  const bool has = find_member(g_marker_in, n, 0, "last_panic", start, end, object_end);
  // object_end can be 0 only when the object was not read to its end, because index 0 can at most
  // be the opening brace.
  if (!has && object_end == 0) return;  // not an object we can read
  Buffer out{g_marker_out, sizeof g_marker_out};
  auto put_crumb = [&] {
    out.put("{\n    \"report_id\": ");
    out.put_quoted(s.signal_id.data(), s.signal_id.size());
    out.put(",\n    \"at\": ");
    out.put_quoted(at, at_length);
    out.put(",\n    \"summary\": ");
    out.put_quoted(summary, summary_length);  // short ASCII: never cut
    out.put(",\n    \"count\": 1\n  }");
  };
  // No panic recorded so far: the four characters of null are replaced by a full crumb with a
  // count of 1.
  if (has && end - start == 4 && std::memcmp(g_marker_in + start, "null", 4) == 0) {
    out.put(g_marker_in, start);
    put_crumb();
    out.put(g_marker_in + end, n - end);
  } else if (has && g_marker_in[start] == '{') {
    std::size_t c_start = 0, c_end = 0, c_object_end = 0;
    // A crumb exists already: its id, time and summary stay, and just the count goes up.
    if (!find_member(g_marker_in, end, start, "count", c_start, c_end, c_object_end)) return;
    unsigned long long count = 0;
    for (std::size_t i = c_start; i < c_end; ++i) {
      if (g_marker_in[i] < '0' || g_marker_in[i] > '9') return;
      count = count * 10 + static_cast<unsigned>(g_marker_in[i] - '0');
      // Checking after every digit keeps the 64-bit sum far from overflow, however long the number
      // in the file is.
      if (count > UINT32_MAX) return;
    }
    // The count stops at the 32-bit maximum and does not wrap to 0.
    if (count < UINT32_MAX) ++count;
    out.put(g_marker_in, c_start);
    // The text is spliced and not overwritten in place, since the count can grow by a digit, as
    // from 9 to 10.
    out.put_unsigned(count);
    out.put(g_marker_in + c_end, n - c_end);
  } else if (!has) {
    // No member yet: add it before the closing brace.
    std::size_t before = object_end;
    while (before > 0 && (g_marker_in[before - 1] == ' ' || g_marker_in[before - 1] == '\n' ||
                          g_marker_in[before - 1] == '\r' || g_marker_in[before - 1] == '\t')) {
      --before;
    }
    out.put(g_marker_in, before);
    out.put(",\n  \"last_panic\": ");
    put_crumb();
    out.put("\n");
    out.put(g_marker_in + object_end, n - object_end);
  } else {
    return;
  }
  // A full buffer may have lost its end, so the marker on disk stays as it was.
  if (out.size >= out.capacity) return;
  replace_file(s.marker_tmp.c_str(), s.marker.c_str(), g_marker_out, out.size);
}

// The signal-time counterpart of report_panic: same file, breadcrumb and log line, but from fixed
// buffers and prepared strings. The JSON is laid out by hand to match serialize_report, so a
// change of the record's format has to be made in both places.
void signal_report(const Installed& s, int sig) {
  const Clock now = clock_now();
  if (s.context.mode == ReportMode::DevSuppressed) {
    char tail[96];
    // One byte is held back for the NUL that write_log_line depends on.
    Buffer t{tail, sizeof tail - 1};
    t.put(" (");
    t.put(kDevHeldBack.data(), kDevHeldBack.size());
    t.put(")");
    tail[t.size] = '\0';
    write_log_line(now, sig, tail);
    return;
  }
  char created[40];
  const std::size_t created_length = format_iso_utc_ms_to(now.ms, created);
  char summary[96];
  Buffer sb{summary, sizeof summary};
  sb.put("panic: ");
  put_signal_message(sb, sig);

  Buffer b{g_report_buffer, sizeof g_report_buffer};
  b.put("{\n  \"schema_version\": 1,\n  \"id\": ");
  b.put_quoted(s.signal_id.data(), s.signal_id.size());
  b.put(",\n  \"kind\": \"panic\",\n  \"created_at\": ");
  b.put_quoted(created, created_length);
  b.put(",\n  \"app\": {\n");
  // app_json ends with a newline after its last member, so the closing brace can follow directly.
  b.put(s.app_json);
  b.put("  },\n  \"install_id\": ");
  b.put(s.install_json);
  b.put(",\n  \"summary\": ");
  b.put_quoted(summary, sb.size);
  b.put(",\n  \"detail\": \"");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    // Puts a backslash and an n, the JSON escape, because this string is written without
    // put_quoted.
    if (i > 0) b.put("\\n");
    b.put_unsigned(static_cast<unsigned>(i));
    b.put(": ");
    // Bare addresses go into the report, as looking up names with backtrace_symbols would
    // allocate.
    b.put_hex(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  b.put("\",\n  \"consent\": {\n    \"diagnostics\": true,\n    \"project_vk2\": false,\n    \"screenshot\": false,\n"
        "    \"contact\": false\n  },\n  \"contact\": null,\n  \"attachments\": []\n}");
  ::mkdir(s.outbox.c_str(), 0755);
  ::mkdir(s.folder.c_str(), 0755);
  replace_file(s.report_tmp.c_str(), s.report_file.c_str(), g_report_buffer, b.size);
  // The frames with their symbols, for whoever watches standard error.
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);

  signal_breadcrumb(s, created, created_length, summary, sb.size);

  char tail[80];
  Buffer t{tail, sizeof tail - 1};
  t.put(" (report_id=");
  t.put(s.signal_id);
  t.put(")");
  tail[t.size] = '\0';
  write_log_line(now, sig, tail);
}

// Hands the signal to the handler that was there before, then restores the default action and
// raises the signal again. The previous handler may well not return, so the report has to be
// finished before this call.
void chain_signal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_installed->previous[sig];
  // The two handler pointers may share storage, and SA_SIGINFO tells which of them is in use.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(sig);
  }
  // Die of the signal: the default action, raised again (a fault also
  // repeats when the handler returns).
  struct sigaction dfl {};
  // The signal is blocked while its own handler runs, so the raise below normally stays pending
  // and ends the process once on_fatal_signal returns.
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Runs for the signals in kSignals, possibly in several threads at once. The first entry reports,
// the others wait for it, and each then goes on to chain_signal.
void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (g_signal_entries.fetch_add(1) == 0) {
    // The first fatal signal; after a terminate that was reported already
    // (its abort lands here), only the dying is left.
    if (!g_fatal.exchange(true)) signal_report(*g_installed, sig);
    g_signal_done.store(true);
  } else {
    // Another thread reports; give it time to finish before dying.
    for (int i = 0; i < 500 && !g_signal_done.load(); ++i) {
      struct timespec pause {0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  errno = saved_errno;
  chain_signal(sig, info, context);
}

// ---- terminate and job failures: ordinary context. ----

void on_terminate() {
  // Setting g_fatal here makes the SIGABRT that follows from abort() skip its own report, so one
  // terminate gives one report.
  if (!g_fatal.exchange(true)) {
    PanicInfo panic{current_exception_message(), std::nullopt};
    (void)report_panic(g_installed->context, panic, capture_backtrace());
  }
  if (g_installed->previous_terminate != nullptr) g_installed->previous_terminate();
  // A terminate handler must not return, so this ends the process if the previous one did.
  std::abort();
}

// Leaves g_fatal alone, because the process lives on: each failed job gets its own report, and a
// later crash is still reported. The message comes from the current exception, so the observer has
// to be called while that is being handled.
void on_job_panic() {
  PanicInfo panic{current_exception_message(), std::nullopt};
  (void)report_panic(g_installed->context, panic, capture_backtrace());
  if (g_installed->previous_observer != nullptr) g_installed->previous_observer();
}

}  // namespace

// Gathers whatever the handlers will need, publishes it in g_installed and then registers them. It
// returns false, with nothing changed, on a second call; otherwise the hook would record itself as
// the previous handler and call itself.
bool install_panic_hook(PanicHookContext context, const std::optional<fs::path>& log_file) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;
  // Not deleted anywhere, since a handler can run up to the last moment of the process.
  auto* s = new Installed{};
  s->context = std::move(context);
  if (log_file) s->log_fd = ::open(log_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // One id made in advance is enough, because on_fatal_signal writes at most one report per
  // process.
  s->signal_id = new_report_id();
  s->outbox = s->context.outbox.string();
  s->folder = (s->context.outbox / s->signal_id).string();
  s->report_tmp = (s->context.outbox / s->signal_id / ".tmp-signal").string();
  s->report_file = (s->context.outbox / s->signal_id / "report.json").string();
  s->marker = session_marker_path(s->context.sessions, static_cast<std::uint32_t>(::getpid())).string();
  // Lies next to the marker, so the rename stays within one file system.
  s->marker_tmp = s->marker + ".tmp-signal";
  const std::pair<const char*, const std::string*> app[] = {{"version", &s->context.app.version},
                                                            {"os", &s->context.app.os},
                                                            {"os_version", &s->context.app.os_version},
                                                            {"arch", &s->context.app.arch}};
  for (std::size_t i = 0; i < 4; ++i) {
    // Gives lines such as `    "arch": "x86_64",` with the comma left out after the fourth, the
    // way serialize_report lays them out.
    s->app_json += fmt::format("    \"{}\": {}{}\n", app[i].first, json_quote(*app[i].second), i < 3 ? "," : "");
  }
  s->install_json = json_quote(s->context.install_id);
  // backtrace() loads its unwinder on first use; do that now, not in a
  // signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  g_installed = s;

  s->previous_terminate = std::set_terminate(on_terminate);
  s->previous_observer = platform::panic_observer();
  platform::set_panic_observer(on_job_panic);

  // A stack of its own, so that a stack overflow is reported too.
  static char alternate[64 * 1024];
  // An alternate stack belongs to a single thread; this one serves the thread that installs the
  // hook.
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  for (int sig : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK switches to the alternate stack, and SA_SIGINFO selects the three-argument
    // handler, whose arguments chain_signal passes on.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &s->previous[sig]);
  }
  return true;
}

}  // namespace velka::diagnostics
