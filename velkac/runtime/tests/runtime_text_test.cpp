// The runtime texts: what other generated code and the board core rely on.
#include <gtest/gtest.h>

#include <velkac/runtime/runtime.hpp>

#include <string>
#include <vector>

namespace rt = velkac::runtime;

namespace {

// Collects the lines that begin with the prefix at their first column; indented ones do not count.
// A last line without a newline is included, and the order of the text is kept, so callers can
// compare order as well as content.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The search resumes one character after each hit, so overlapping matches count separately.
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(RuntimeHeader, DeclaresAreasMacrosAndHooksInOrder) {
  rt::HeaderOptions options;
  options.counts = {.p = 2, .m = 0, .d = 1, .c = 0, .t = 0, .r = 0};
  const std::string header = rt::emit_runtime_header(options);
  // The exact list shows that areas with a count of 0 get no names at all, and that the P names
  // come before the D names.
  EXPECT_EQ(lines_starting(header, "#define "),
            (std::vector<std::string>{"#define VELKA_RUNTIME_H", "#define P0 P[0]", "#define P1 P[1]",
                                      "#define D0 D[0]"}));
  // In C++ the names are references to the elements: of the arrays P, C and
  // T, and of the storage of M, D and R (declared here, defined in the
  // runtime source), each left out where a macro of that name already
  // stands; the macros above are the C tabs' names.
  EXPECT_NE(header.find("#ifdef __cplusplus\n"), std::string::npos);
  EXPECT_NE(header.find("#ifndef P1\nstatic constexpr uint8_t& P1 = P[1];\n#endif\n"), std::string::npos);
  EXPECT_NE(header.find("#ifndef D0\nextern int16_t& D0;\n#endif\n"), std::string::npos);
  // The macros must sit in the #else branch right behind the using line, and the whole block ahead
  // of the function declarations.
  EXPECT_LT(header.find("using namespace velka_memory;\n#else\n#define P0 P[0]\n"), header.find("void velka_runtime_begin"));
  EXPECT_EQ(count(header, "velka_cell"), 0);
  {
    rt::HeaderOptions wide;
    // Names run from 0 to count - 1, so 301 M points end at M300 and two timers at T1.
    wide.counts = {.p = 0, .m = 301, .d = 0, .c = 0, .t = 2, .r = 1};
    const std::string text = rt::emit_runtime_header(wide);
    EXPECT_NE(text.find("#ifndef M300\nextern bool& M300;\n#endif\n"), std::string::npos);
    EXPECT_NE(text.find("static constexpr int16_t& T1 = T[1];\n"), std::string::npos);
    EXPECT_NE(text.find("#ifndef R0\nextern float& R0;\n#endif\n"), std::string::npos);
  }
  // Areas of size 0 are still declared, with length 0, so every array name exists whatever the
  // project uses. The reference to D0 is listed too because its line also starts with extern.
  EXPECT_EQ(lines_starting(header, "extern "),
            (std::vector<std::string>{"extern uint8_t P[2];", "extern int16_t C[0];", "extern int16_t T[0];",
                                      "extern uint8_t _c_done[0];", "extern uint8_t _t_done[0];",
                                      "extern bool velka_m_storage[0];", "extern int16_t velka_d_storage[1];",
                                      "extern float velka_r_storage[0];", "extern int16_t& D0;"}));
  EXPECT_EQ(count(header, "velka_monitoring_emit"), 0);
  EXPECT_EQ(count(header, "scan_pulse"), 0);
  EXPECT_EQ(count(header, "_mem("), 0);
  // Five timers in plain and "ta" form, each with 16 and 32 bits, make 20; three counters in two
  // widths add 6. The memory-preset forms are absent until asked for.
  EXPECT_EQ(lines_starting(header, "void ladder_").size(), 26u);
  // the header ends with its guard line, which is where prototypes go in
  ASSERT_TRUE(rt::find_runtime_header_endif(header).has_value());
  // The returned offset is the start of the guard line, so text inserted there still falls inside
  // the include guard. A bare #endif is refused, since the header has many that close inner
  // blocks.
  EXPECT_EQ(header.substr(*rt::find_runtime_header_endif(header)), "#endif // VELKA_RUNTIME_H\n");
  EXPECT_FALSE(rt::find_runtime_header_endif("#endif\n").has_value());

  options.monitoring = true;
  options.scan_pulse = true;
  options.counter_memory_preset = true;
  options.t_tick_ms = 1;
  options.ta_tick_ms = 1000;
  const std::string full = rt::emit_runtime_header(options);
  EXPECT_EQ(count(full, "void velka_monitoring_emit();\n"), 1);
  EXPECT_EQ(count(full, "void velka_write_recv();\n"), 1);
  EXPECT_EQ(count(full, "bool scan_pulse(unsigned long period_ms);\n"), 1);
  EXPECT_EQ(count(full, "void ladder_ctd_mem(uint32_t idx, bool input);\n"), 1);
  EXPECT_EQ(count(full, "void ladder_ctud_dc_mem(uint32_t idx, bool enable, bool up, bool down, uint32_t preset);\n"), 1);
  // "1000ms" does not contain "1ms", so the two searches really look for two different ticks.
  EXPECT_NE(full.find("1ms"), std::string::npos);
  EXPECT_NE(full.find("1000ms"), std::string::npos);
}

TEST(MonitorLayout, BoundariesAndCountBytes) {
  // The offsets begin behind 12 count bytes. Ten P points packed as bits take 2 bytes and end at
  // 14, one C word ends at 16, two T words at 20, three D words at 26 and one R float at 30. Four
  // more bytes reach bm_end, then the C and T done bits take one byte each, and a final byte makes
  // 37.
  const rt::MonitorLayout l = rt::monitor_layout({.p = 10, .m = 0, .d = 3, .c = 1, .t = 2, .r = 1});
  EXPECT_EQ((std::vector<std::uint32_t>{l.p_end, l.m_end, l.c_end, l.t_end, l.d_end, l.r_end, l.bm_end, l.cd_end,
                                        l.tdone_end, l.len}),
            (std::vector<std::uint32_t>{14, 14, 16, 20, 26, 30, 34, 35, 36, 37}));
  velkac::MonitoringConfig monitoring;
  monitoring.enabled = true;
  const std::string text = rt::emit_monitoring_firmware({.p = 10, .m = 0, .d = 3, .c = 1, .t = 2, .r = 1}, monitoring);
  // Six 16-bit counts, low byte first, in the order P, M, C, T, D, R: 10, 0, 1, 2, 3, 1. This
  // differs from the order of the initializer, where D stands before C.
  EXPECT_NE(text.find("{ 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00 }"), std::string::npos);
  EXPECT_NE(text.find("< 100UL"), std::string::npos);
  EXPECT_EQ(text.find("__"), std::string::npos);  // every placeholder filled
  // With every area empty there remain the 12 count bytes, the 4 bytes up to bm_end and the last
  // byte.
  EXPECT_EQ(rt::monitor_layout({}).len, 17u);
}

// Whatever the protocol kind, M, D and R are static storage of the
// runtime: the core's pointers point at it from the start, nothing is
// allocated, every name's reference is defined once, and the board
// library's protocol objects learn the sizes.
TEST(RuntimeSource, MemoryIsStaticStorageForEveryProtocolKind) {
  // 200 lies far outside the run of 0 to 7, so a kind without special text must get the same
  // storage as the rest.
  for (std::uint8_t kind : {0, 1, 2, 3, 4, 5, 6, 7, 200}) {
    SCOPED_TRACE(int(kind));
    rt::SourceOptions options;
    options.protocol_kind = kind;
    options.counts = {.p = 4, .m = 7, .d = 5, .c = 2, .t = 3, .r = 6};
    const std::string source = rt::emit_runtime_source(options);
    // Matching one unbroken string also fixes the order: the arrays are defined before the
    // pointers that take their addresses.
    EXPECT_EQ(count(source, "bool velka_m_storage[7];\nint16_t velka_d_storage[5];\nfloat velka_r_storage[6];\n"
                            "bool* M = velka_m_storage;\nint16_t* D = velka_d_storage;\nfloat* R = velka_r_storage;\n"),
              1);
    EXPECT_EQ(count(source, "new "), 0);
    EXPECT_EQ(count(source, "#ifndef D4\nint16_t& D4 = velka_d_storage[4];\n#endif\n"), 1);
    EXPECT_EQ(count(source, "bool& M6 = velka_m_storage[6];\n"), 1);
    EXPECT_EQ(count(source, "float& R5 = velka_r_storage[5];\n"), 1);
    // With five D words the last name is D4; a D5 would refer past the end of the storage.
    EXPECT_EQ(count(source, "& D5 "), 0);
    EXPECT_EQ(count(source, "*m_count = 7u;\n    *d_count = 5u;\n    *r_count = 6u;\n    return true;\n"), 1);
    EXPECT_EQ(count(source, "cnet"), kind == 2 ? 1 : 0);
  }
  rt::SourceOptions large;
  // The reported count is capped at 65535; cutting 70000 to 16 bits would report 4464 instead.
  large.counts = {.p = 0, .m = 0, .d = 70000, .c = 0, .t = 0, .r = 0};
  EXPECT_EQ(count(rt::emit_runtime_source(large), "*d_count = 65535u;\n"), 1);
}

TEST(RuntimeSource, MonitoringAndScanPulseOnlyWhenAsked) {
  rt::SourceOptions options;
  const std::string plain = rt::emit_runtime_source(options);
  EXPECT_EQ(count(plain, ".begin("), 0);
  EXPECT_EQ(count(plain, "_mon_"), 0);
  EXPECT_EQ(count(plain, "_scan_now_ms"), 0);
  EXPECT_EQ(count(plain, "scan_pulse"), 0);
  // Default options have empty areas, so the loop bound is written as 0u and the loop body never
  // runs.
  EXPECT_NE(plain.find("_i < 0u"), std::string::npos);

  options.monitoring.enabled = true;
  options.monitoring.port = velkac::MonitorPort::Serial2;
  options.scan_pulse = true;
  const std::string full = rt::emit_runtime_source(options);
  EXPECT_EQ(count(full, "    Serial2.begin(115200UL);\n    _mon_last_ms = millis();\n"), 1);
  EXPECT_EQ(count(full, "bool scan_pulse(unsigned long period_ms) {"), 1);
}

}  // namespace

#include <velkac/runtime/comm.hpp>

namespace {

// Parity and extra stop bits lengthen each character, so the limit depends on the framing as well
// as the baud. The row with baud 0 demands a finite result, which rules out a plain division by
// the baud. In each row the Cnet limit is the longer one.
TEST(SlaveFrameLimits, FollowTheChannelFraming) {
  struct Case {
    std::uint32_t baud;
    velkac::Parity parity;
    std::uint8_t stop_bits;
    std::uint32_t modbus, cnet;
  };
  for (const Case& c : {Case{9600, velkac::Parity::None, 1, 411, 437}, Case{115200, velkac::Parity::None, 1, 50, 65},
                        Case{19200, velkac::Parity::Even, 1, 231, 254}, Case{0, velkac::Parity::Odd, 2, 4608010, 4680030}}) {
    SCOPED_TRACE(c.baud);
    velkac::CommChannel channel;
    channel.baud = c.baud;
    channel.parity = c.parity;
    channel.stop_bits = c.stop_bits;
    EXPECT_EQ(rt::modbus_frame_limit_ms(channel), c.modbus);
    EXPECT_EQ(rt::cnet_frame_limit_ms(channel), c.cnet);
  }
  velkac::CommChannel channel;
  channel.slave_id = 9;
  const std::string body = rt::emit_modbus_rtu_slave(2, channel, {});
  EXPECT_EQ(body.rfind("// Modbus RTU Slave — Serial2 (slave id=9, baud=115200)\n", 0), 0u);
  EXPECT_EQ(body.find('@'), std::string::npos);
  // The port number is part of the generated names, so slaves on two ports can stand in one sketch
  // without clashing.
  EXPECT_EQ(body.find("_mb1"), std::string::npos);
}

}  // namespace
