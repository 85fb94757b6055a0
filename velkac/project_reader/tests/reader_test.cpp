// The project reader on parsed documents: the root table and every
// section, read in the user's own document order.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace toml = support::toml;

// Valid `project` and `board` lines; section text goes after them.
const std::string kBase =
    "project = { name = 'p', format_version = 2, created = 'c', modified = 'm' }\n"
    "board = { target = 'b' }\n";

// Takes the text by reference and leaves it with the caller, because the Errors test later cuts
// the reported position out of that same string.
ReadResult<Project> read(const std::string& text) {
  auto doc = toml::parse(text);
  // A parse failure is recorded here, not just returned. Otherwise a typo in the TOML of an Errors
  // case could look like the read error that the case waits for.
  if (!doc) {
    ADD_FAILURE() << "test document does not parse: " << doc.error().message << "\n" << text;
    // The empty error only lets the caller carry on. ADD_FAILURE has already marked the test as
    // failed, whatever the caller checks next.
    return std::unexpected(TomlReadError{});
  }
  // Dereferencing is allowed only after the check above. The document is moved because nothing
  // here uses it again.
  return project_from_toml(std::move(*doc));
}

// Reads a section body that is expected to succeed. kBase writes `project` and `board` as inline
// tables, so no table header is open when the body starts, and a line such as `timer = [1, 10]` is
// still a root key. The body must not define `project` or `board` again, since TOML rejects
// duplicate keys; such cases call read directly.
Project read_ok(const std::string& body) {
  auto r = read(kBase + body);
  // On failure the body and the reader's message are printed and a default Project is returned, so
  // the calling test goes on and its later comparisons run against defaults.
  if (!r) {
    ADD_FAILURE() << body << "\n-> " << r.error().message;
    return {};
  }
  // Without the move the Project would be copied, as `*r` is not a plain local variable that the
  // compiler moves by itself.
  return std::move(*r);
}

// Turns a key path into one dotted string, so {"timer", "t_tick_ms"} becomes "timer.t_tick_ms". An
// empty path, which root errors have, gives an empty string.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  // The parentheses pick the separator before the key is appended: none while the result is empty,
  // a dot after that.
  for (const auto& k : keys) out += (out.empty() ? "" : ".") + k;
  return out;
}

// One failing document and the error expected from it. The fields are filled by position in the
// table below, so their order here must match the order of the strings there.
struct ErrorCase {
  std::string body;     // appended to kBase unless it starts with '!'
  // Compared as a whole, so the order of the names in an "expected one of" list is part of the
  // check.
  std::string message;
  // Empty when the span has no length, as with a field missing from the root.
  std::string at;       // the text the position covers
  // Dotted keys from the root. A bad value's path includes its own key, as in `timer.t_tick_ms`,
  // while an unknown or missing key gives the path of the table it concerns. Array positions do
  // not appear: a bad cell type is `ladders.cells.type` whichever cell it is in.
  std::string path;
};

// Tail of the message for an unknown root key. A new root section, or a change of order in the
// reader, has to be repeated here or the root cases fail.
const std::string kRootKeys =
    "expected one of `project`, `board`, `memory`, `comm`, `monitoring`, `retain`, "
    "`serial_buffers`, `timer`, `code`, `ladders`, `ladder_design`, `symbols`, "
    "`memory_writes`, `libraries`, `modules`, `modules_memory`, `pin_overrides`, `board_pins`";
// Names are matched with their case: `OutCoil` is read in SectionValues, while `OUTCOIL` is an
// error below.
const std::string kCellKinds =
    "expected one of `None`, `LineH`, `LineV`, `ContactA`, `ContactB`, `RisingEdge`, "
    "`FallingEdge`, `OutCoil`, `SetCoil`, `ResetCoil`, `Reverse`, `Func`";
// Shared by the channel's `protocol` and the one directly under `comm`, which accept the same
// names.
const std::string kProtocols =
    "expected one of `none`, `modbus`, `cnet`, `mc`, `modbus_rtu_slave`, `cnet_slave`, "
    "`modbus_rtu_master`, `modbus_tcp`";

// Checks message, path and position together for each document that must be refused. Keys are
// handled in document order and missing fields are looked for afterwards, so `baud = 'fast'`
// without a `protocol` reports the baud. When several fields are missing, the first in the
// struct's order is named: an empty symbol reports `address`, not `name`.
TEST(ProjectReader, Errors) {
  // Two rules explain the less obvious rows. A struct may be written as an array of its fields in
  // order, so `[[timer]]` is an array whose first element, a table, lands where a u32 belongs. A
  // date-time acts as a table with the single key `$__toml_private_datetime`: `timer` refuses it
  // as an unknown field, while `board`, which ignores unknown keys, reports `target` as missing.
  const ErrorCase cases[] = {
      // The root.
      {"!board = { target = 'b' }", "missing field `project`", "", ""},
      {"!project = { name = 'p', format_version = 2, created = 'c', modified = 'm' }",
       "missing field `board`", "", ""},
      {"!x = 1", "unknown field `x`, " + kRootKeys, "x", ""},
      {"!", "missing field `project`", "", ""},
      {"ladder = []", "unknown field `ladder`, " + kRootKeys, "ladder", ""},
      {"Board = 1", "unknown field `Board`, " + kRootKeys, "Board", ""},
      // A failing earlier key is met before a later unknown one, and the
      // other way round.
      {"timer = { t_tick_ms = -1 }\nzzz = 1", "invalid value: integer `-1`, expected u32", "-1",
       "timer.t_tick_ms"},
      {"zzz = 1\ntimer = { t_tick_ms = -1 }", "unknown field `zzz`, " + kRootKeys, "zzz", ""},
      // project and board.
      {"!project = { format_version = 2, name = true }\nboard = { target = 'b' }",
       "invalid type: boolean `true`, expected a string", "true", "project.name"},
      {"!project = { format_version = 2, created = 'c', modified = 'm' }\nboard = ['x']",
       "missing field `name`", "{ format_version = 2, created = 'c', modified = 'm' }", "project"},
      {"!project = { name = 'n', format_version = 2, created = 'c' }\nboard = ['x']",
       "missing field `modified`", "{ name = 'n', format_version = 2, created = 'c' }", "project"},
      {"!project = ['P', 2, 'a']\nboard = ['x']",
       "invalid length 3, expected struct ProjectMeta with 6 elements", "['P', 2, 'a']", "project"},
      {"!project = 1979-05-27T07:32:00Z\nboard = ['x']", "missing field `name`",
       "1979-05-27T07:32:00Z", "project"},
      {"!project = { name = 'n', format_version = 2, created = 1979-05-27T07:32:00Z, modified = 'm' }",
       "invalid type: map, expected a string", "1979-05-27T07:32:00Z", "project.created"},
      {"!project = { name = 'n', format_version = 2.0, created = 'c', modified = 'm' }",
       "invalid type: floating point `2.0`, expected u32", "2.0", "project.format_version"},
      {"!project = 'x'", "invalid type: string \"x\", expected struct ProjectMeta", "'x'",
       "project"},
      {"!project = ['P', 2, 'a', 'b']\nboard = []",
       "invalid length 0, expected struct BoardRef with 1 element", "[]", "board"},
      {"!project = ['P', 2, 'a', 'b']\nboard = 2000-01-01", "missing field `target`",
       "2000-01-01", "board"},
      {"!project = ['P', 2, 'a', 'b']\n[[board]]\ntarget = 'x'",
       "invalid type: map, expected a string", "[[board]]", "board"},
      // memory, serial_buffers, timer.
      {"[memory]\nx_count = 1",
       "unknown field `x_count`, expected one of `p_count`, `m_count`, `d_count`, `c_count`, "
       "`t_count`, `r_count`",
       "x_count", "memory"},
      {"memory = 5", "invalid type: integer `5`, expected struct MemoryConfig", "5", "memory"},
      {"[serial_buffers]\nserial4 = 1",
       "unknown field `serial4`, expected one of `serial1`, `serial2`, `serial3`", "serial4",
       "serial_buffers"},
      {"[timer]\ntick = 1", "unknown field `tick`, expected `t_tick_ms` or `ta_tick_ms`", "tick",
       "timer"},
      {"timer = 2000-01-01T00:00:00",
       "unknown field `$__toml_private_datetime`, expected `t_tick_ms` or `ta_tick_ms`",
       "2000-01-01T00:00:00", "timer"},
      {"[[timer]]\nt_tick_ms = 1", "invalid type: map, expected u32", "[[timer]]", "timer"},
      {"[timer]\nt_tick_ms = 4294967296", "invalid value: integer `4294967296`, expected u32",
       "4294967296", "timer.t_tick_ms"},
      {"[timer]\nt_tick_ms = 10.0", "invalid type: floating point `10.0`, expected u32", "10.0",
       "timer.t_tick_ms"},
      {"[timer]\nt_tick_ms = '10'", "invalid type: string \"10\", expected u32", "'10'",
       "timer.t_tick_ms"},
      // comm and monitoring.
      {"[comm.serial1]\nslave_id = 1\nbaud = 9600", "missing field `protocol`", "[comm.serial1]",
       "comm.serial1"},
      {"[comm.serial1]\nbaud = 'fast'", "invalid type: string \"fast\", expected u32", "'fast'",
       "comm.serial1.baud"},
      {"[comm.serial1]\nprotocol = 'modbus'\nslave_id = 256",
       "invalid value: integer `256`, expected u8", "256", "comm.serial1.slave_id"},
      {"[comm.serial1]\nprotocol = 'modbus'\nbaud = 9600.0",
       "invalid type: floating point `9600.0`, expected u32", "9600.0", "comm.serial1.baud"},
      {"[comm]\nprotocol = 'Modbus'", "unknown variant `Modbus`, " + kProtocols, "'Modbus'",
       "comm.protocol"},
      {"[comm.serial1]\nprotocol = 'modbus_rtu'", "unknown variant `modbus_rtu`, " + kProtocols,
       "'modbus_rtu'", "comm.serial1.protocol"},
      {"[comm.serial1]\nprotocol = 'none'\nparity = 'None'",
       "unknown variant `None`, expected one of `none`, `even`, `odd`", "'None'",
       "comm.serial1.parity"},
      {"[comm]\nprotocol = 1", "wanted string or table", "1", "comm.protocol"},
      {"[comm]\nserial4 = {}",
       "unknown field `serial4`, expected one of `serial1`, `serial2`, `serial3`, `protocol`",
       "serial4", "comm"},
      {"[comm.serial1]\nprotocol = 'modbus'\nslave = 1",
       "unknown field `slave`, expected one of `protocol`, `slave_id`, `baud`, `data_bits`, "
       "`stop_bits`, `parity`",
       "slave", "comm.serial1"},
      {"comm = [[]]", "invalid length 0, expected struct CommChannel with 6 elements", "[]",
       "comm"},
      {"comm = { serial1 = ['modbus', 'x'] }", "invalid type: string \"x\", expected u8", "'x'",
       "comm.serial1"},
      {"comm = 'x'", "invalid type: string \"x\", expected struct CommConfig", "'x'", "comm"},
      {"[monitoring]\nperiod = 1",
       "unknown field `period`, expected one of `enabled`, `period_ms`, `port`", "period",
       "monitoring"},
      {"[monitoring]\nenabled = 'yes'", "invalid type: string \"yes\", expected a boolean", "'yes'",
       "monitoring.enabled"},
      {"[monitoring]\nport = 'serial0'",
       "unknown variant `serial0`, expected one of `serial`, `serial1`, `serial2`, `serial3`",
       "'serial0'", "monitoring.port"},
      {"monitoring = 2000-01-01",
       "unknown field `$__toml_private_datetime`, expected one of `enabled`, `period_ms`, `port`",
       "2000-01-01", "monitoring"},
      // ladders and cells.
      {"[[ladders]]\ncells = []", "missing field `name`", "[[ladders]]", "ladders"},
      {"[[ladders]]\nname = 'a'\n[[ladders.cells]]\nrow = 0\ncol = 0\nkind = 'OutCoil'",
       "missing field `type`", "[[ladders.cells]]", "ladders.cells"},
      {"[[ladders]]\nname = 'a'\n[[ladders.cells]]\ncol = 0", "missing field `row`",
       "[[ladders.cells]]", "ladders.cells"},
      {"[[ladders]]\nname = 'a'\ncells = [{ row = 0, col = 0, type = 'OUTCOIL' }]",
       "unknown variant `OUTCOIL`, " + kCellKinds, "'OUTCOIL'", "ladders.cells.type"},
      {"[[ladders]]\nname = 'a'\ncells = [{ row = 4294967296, col = 0, type = 'LineH' }]",
       "invalid value: integer `4294967296`, expected u32", "4294967296", "ladders.cells.row"},
      {"[[ladders]]\nname = 'a'\ncells = [{ row = 3.0, col = 0, type = 'LineH' }]",
       "invalid type: floating point `3.0`, expected u32", "3.0", "ladders.cells.row"},
      {"[[ladders]]\nname = 'a'\ncells = [{ row = 0, col = 0, type = 3 }]",
       "wanted string or table", "3", "ladders.cells.type"},
      {"[[ladders]]\nname = 'a'\ncells = [[2, 3]]",
       "invalid length 2, expected struct LadderCell with 6 elements", "[2, 3]", "ladders.cells"},
      {"[[ladders]]\nname = 'a'\ncells = [5]", "invalid type: integer `5`, expected struct LadderCell",
       "5", "ladders.cells"},
      {"[[ladders]]\nname = 'a'\ncells = [2000-01-01]", "missing field `row`", "2000-01-01",
       "ladders.cells"},
      {"[[ladders]]\nname = 'a'\n[ladders.cells]", "invalid type: map, expected a sequence",
       "[ladders.cells]", "ladders.cells"},
      {"ladders = [[]]", "invalid length 0, expected struct Ladder with 2 elements", "[]",
       "ladders"},
      {"ladders = ['main']", "invalid type: string \"main\", expected struct Ladder", "'main'",
       "ladders"},
      {"[ladders]", "invalid type: map, expected a sequence", "[ladders]", "ladders"},
      // retain.
      {"[retain]\nenabled = true",
       "unknown field `enabled`, expected one of `option1`, `option2`, `power_pin`, `detect_ms`, "
       "`entries`",
       "enabled", "retain"},
      {"[retain]\npower_pin = 13.0", "invalid type: floating point `13.0`, expected u8", "13.0",
       "retain.power_pin"},
      {"[[retain.entries]]\narea = 'M'\nstart = 0\nend = 1", "missing field `eeprom_addr`",
       "[[retain.entries]]", "retain.entries"},
      {"[[retain.entries]]\narea = 'M'", "missing field `start`", "[[retain.entries]]",
       "retain.entries"},
      {"[[retain.entries]]\narea = 'M'\nlen = 1",
       "unknown field `len`, expected one of `area`, `start`, `end`, `eeprom_addr`", "len",
       "retain.entries"},
      {"retain = { entries = [{ area = 'm' }] }",
       "unknown variant `m`, expected one of `M`, `D`, `C`, `T`", "'m'", "retain.entries.area"},
      {"retain = { entries = [['D', 0, 9]] }",
       "invalid length 3, expected struct RetainEntry with 4 elements", "['D', 0, 9]",
       "retain.entries"},
      {"retain = { entries = [2000-01-01] }",
       "unknown field `$__toml_private_datetime`, expected one of `area`, `start`, `end`, "
       "`eeprom_addr`",
       "2000-01-01", "retain.entries"},
      {"retain = true", "invalid type: boolean `true`, expected struct RetainConfig", "true",
       "retain"},
      // code tabs.
      {"[code]\nname = 'a'", "invalid type: map, expected a sequence", "[code]", "code"},
      {"[[code]]\nname = 'a'\ncontent = ''", "missing field `language`", "[[code]]", "code"},
      {"[[code]]\nother = 1", "missing field `name`", "[[code]]", "code"},
      {"[[code]]\nlanguage = 'hpp'", "unknown variant `hpp`, expected one of `ino`, `h`, `cpp`, `c`",
       "'hpp'", "code.language"},
      {"code = [['main', 'ino']]", "invalid length 2, expected struct Code with 3 elements",
       "['main', 'ino']", "code"},
      {"code = [5]", "invalid type: integer `5`, expected struct Code", "5", "code"},
      {"code = [2000-01-01]", "missing field `name`", "2000-01-01", "code"},
      // ladder design.
      {"[ladder_design]\ncell_width = 120.0", "invalid type: floating point `120.0`, expected u32",
       "120.0", "ladder_design.cell_width"},
      {"[ladder_design]\nline_width = '2'", "invalid type: string \"2\", expected f32", "'2'",
       "ladder_design.line_width"},
      {"[ladder_design]\ncolors = 'x'", "invalid type: string \"x\", expected struct LadderDesignColors",
       "'x'", "ladder_design.colors"},
      {"[ladder_design.colors.dark]\ngrid = 1", "invalid type: integer `1`, expected a string", "1",
       "ladder_design.colors.dark.grid"},
      {"ladder_design = 1", "invalid type: integer `1`, expected struct LadderDesignConfig", "1",
       "ladder_design"},
      // symbols, memory writes, libraries.
      {"[[symbols]]\naddress = 'D0'", "missing field `name`", "[[symbols]]", "symbols"},
      {"[[symbols]]", "missing field `address`", "[[symbols]]", "symbols"},
      {"[[symbols]]\nAddress = 'D0'\naddress = 'D0'",
       "unknown field `Address`, expected one of `address`, `name`, `comment`", "Address",
       "symbols"},
      {"symbols = [['D0']]", "invalid length 1, expected struct Symbol with 3 elements", "['D0']",
       "symbols"},
      {"symbols = ['D0']", "invalid type: string \"D0\", expected struct Symbol", "'D0'", "symbols"},
      {"symbols = {}", "invalid type: map, expected a sequence", "{}", "symbols"},
      {"[[memory_writes]]\naddress = 'D0'\nvalue = 100",
       "invalid type: integer `100`, expected a string", "100", "memory_writes.value"},
      {"memory_writes = [2000-01-01]",
       "unknown field `$__toml_private_datetime`, expected `address` or `value`", "2000-01-01",
       "memory_writes"},
      {"memory_writes = [[]]", "invalid length 0, expected struct MemoryWrite with 2 elements",
       "[]", "memory_writes"},
      {"[[libraries]]\nname = 'L'\nfiles = {}", "invalid type: map, expected a sequence", "{}",
       "libraries.files"},
      {"[[libraries]]\nname = 'L'\nversion = 1", "unknown field `version`, expected `name` or `files`",
       "version", "libraries"},
      {"[[libraries]]\nname = 'L'\n[[libraries.files]]\ncontent = 'x'", "missing field `path`",
       "[[libraries.files]]", "libraries.files"},
      {"[[libraries]]\nname = 'L'\n[[libraries.files]]\npath = 'a'\nsize = 1",
       "unknown field `size`, expected one of `path`, `content`, `content_base64`", "size",
       "libraries.files"},
      {"libraries = [[]]", "invalid length 0, expected struct EmbeddedLibrary with 2 elements", "[]",
       "libraries"},
      {"libraries = [['L', [[]]]]", "invalid length 0, expected struct EmbeddedFile with 3 elements",
       "[]", "libraries"},
      // modules, pin overrides, board pins.
      {"[modules]\nx = 256", "invalid value: integer `256`, expected u8", "256", "modules.x"},
      {"[modules]\nx = -1", "invalid value: integer `-1`, expected u8", "-1", "modules.x"},
      {"[modules]\nx = 1.0", "invalid type: floating point `1.0`, expected u8", "1.0", "modules.x"},
      {"[modules]\nz = 1", "unknown field `z`, expected one of `x`, `y`, `f`, `k`, `pin_overrides`",
       "z", "modules"},
      {"[[modules.pin_overrides]]\nname = 'a'", "missing field `pin`", "[[modules.pin_overrides]]",
       "modules.pin_overrides"},
      {"[[pin_overrides]]\npin = 5", "invalid type: integer `5`, expected a string", "5",
       "pin_overrides.pin"},
      {"[[pin_overrides]]\npin = 'X1.1'\nusepin = 'yes'",
       "invalid type: string \"yes\", expected a boolean", "'yes'", "pin_overrides.usepin"},
      {"[[pin_overrides]]\npin = 'X1.1'\nextra = 1",
       "unknown field `extra`, expected one of `pin`, `name`, `ldindex`, `usepin`, `description`",
       "extra", "pin_overrides"},
      {"pin_overrides = [[]]", "invalid length 0, expected struct ModulePinOverride with 5 elements",
       "[]", "pin_overrides"},
      {"pin_overrides = [2000-01-01]",
       "unknown field `$__toml_private_datetime`, expected one of `pin`, `name`, `ldindex`, "
       "`usepin`, `description`",
       "2000-01-01", "pin_overrides"},
      {"modules_memory = []", "invalid type: sequence, expected a map", "[]", "modules_memory"},
      {"modules_memory = 2000-01-01",
       "invalid type: string \"2000-01-01\", expected struct ModuleConfig", "2000-01-01",
       "modules_memory.$__toml_private_datetime"},
      {"[modules_memory.b1]\nq = 1",
       "unknown field `q`, expected one of `x`, `y`, `f`, `k`, `pin_overrides`", "q",
       "modules_memory.b1"},
      {"[board_pins.A0]\narduino_pin = 'A0'", "invalid type: map, expected a sequence",
       "[board_pins.A0]", "board_pins.A0"},
      {"board_pins = 2000-01-01", "invalid type: string \"2000-01-01\", expected a sequence",
       "2000-01-01", "board_pins.$__toml_private_datetime"},
      {"board_pins = 1", "invalid type: integer `1`, expected a map", "1", "board_pins"},
      {"board_pins = { A0 = [{ arduino_pin = 0 }] }",
       "invalid type: integer `0`, expected a string", "0", "board_pins.A0.arduino_pin"},
      {"board_pins = { A0 = [[]] }",
       "invalid length 0, expected struct BoardPinOverride with 5 elements", "[]", "board_pins.A0"},
      {"board_pins = { A0 = [{ arduino_pin = 'A0', pin = 'x' }] }",
       "unknown field `pin`, expected one of `arduino_pin`, `name`, `ldindex`, `usepin`, "
       "`description`",
       "pin", "board_pins.A0"},
  };
  for (const ErrorCase& c : cases) {
    // The marker is cut off before reading: "!x = 1" is read as "x = 1", and "!" alone as an empty
    // document. Other bodies follow kBase, so their errors come from the section under test and
    // not from a missing `project`.
    const std::string text = c.body.starts_with('!') ? c.body.substr(1) : kBase + c.body;
    // Adds the full document to failures in this round of the loop, which would otherwise show
    // only the same line numbers for all cases.
    SCOPED_TRACE(text);
    auto r = read(text);
    // Must stop the test, because calling error() on a result that holds a value is undefined. An
    // ASSERT leaves the whole function, so the cases after it are not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(joined(r.error().key_path), c.path);
    // Guards the dereference below.
    ASSERT_TRUE(r.error().position.has_value());
    const auto span = *r.error().position;
    // The span is a half-open range of offsets into the whole text, kBase included, so it is cut
    // from `text` and not from `c.body`. For "x = 1" the range 0 to 1 gives "x". substr takes a
    // length, hence the subtraction.
    EXPECT_EQ(text.substr(span.start, span.end - span.start), c.at);
    // The reader is given only the parsed document, and its errors carry a position without any
    // source text.
    EXPECT_FALSE(r.error().text.has_value());
  }
}

// Compares a document that has only the required sections with a default Project, then checks how
// empty sections differ from absent ones.
TEST(ProjectReader, DefaultsOfAbsentSections) {
  const Project p = read_ok("");
  // Starts from the struct's own defaults and fills in just what kBase sets, so this comparison
  // follows a changed default without failing.
  Project expected;
  expected.project = {"p", 2, "c", "m", std::nullopt, std::nullopt};
  expected.board.target = "b";
  EXPECT_EQ(p, expected);
  // Pins the timer defaults as numbers, which the comparison above cannot do because both of its
  // sides take them from the same struct.
  EXPECT_EQ(p.timer, (TimerConfig{10, 100}));
  // True for any section that is set, so one check covers all five optionals.
  EXPECT_FALSE(p.symbols || p.memory_writes || p.libraries || p.modules || p.ladder_design);
  // An empty table or array gives what an absent section gives.
  const char* empties[] = {"memory = {}\ncomm = {}\nmonitoring = {}\nretain = {}\n"
                           "serial_buffers = {}\ntimer = {}\ncode = []\nladders = []\n"
                           "modules_memory = {}\npin_overrides = []\nboard_pins = {}",
                           "memory = []\ncomm = []\nmonitoring = []\nretain = []\n"
                           "serial_buffers = []\ntimer = []"};
  // The second body writes structs as empty arrays. That works only where all fields have a
  // default; `board = []` is an error because `target` is required.
  for (const char* body : empties) EXPECT_EQ(read_ok(body), expected) << body;
  // Present optional sections are set even when empty.
  const Project set = read_ok(
      "ladder_design = {}\nsymbols = []\nmemory_writes = []\nlibraries = []\nmodules = {}");
  // Comparing an optional with a plain value is false when the optional is unset, so this line
  // proves both that the section is present and that it holds defaults.
  EXPECT_EQ(set.ladder_design, LadderDesignConfig{});
  EXPECT_EQ(set.symbols, std::vector<Symbol>{});
  EXPECT_EQ(set.memory_writes, std::vector<MemoryWrite>{});
  EXPECT_EQ(set.libraries, std::vector<EmbeddedLibrary>{});
  EXPECT_EQ(set.modules, ModuleConfig{});
  // The array form with no elements also counts as present.
  EXPECT_EQ(read_ok("modules = []").modules, ModuleConfig{});
}

// Checks accepted values: array and table forms, defaults for what is left out, ignored extras,
// and edge values that the reader keeps as written.
TEST(ProjectReader, SectionValues) {
  {
    // Uses read because kBase would define both keys a second time. Four elements are enough for
    // `project`, as its last two fields are optional, and the surplus 'y' in `board` is dropped.
    auto r = read("project = ['P', 2, 'a', 'b']\nboard = ['x', 'y']");
    // Stops here on failure, since the lines below use `r->`.
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->project, (ProjectMeta{"P", 2, "a", "b", std::nullopt, std::nullopt}));
    EXPECT_EQ(r->board.target, "x");
  }
  // A key that is given leaves the default of the other alone: 1 is read and 100 stays.
  EXPECT_EQ(read_ok("[timer]\nt_tick_ms = 1").timer, (TimerConfig{1, 100}));
  EXPECT_EQ(read_ok("[timer]\nta_tick_ms = 1000").timer, (TimerConfig{10, 1000}));
  // Array elements fill the fields in order, so 1 and 10 are taken and 1000 has no field left to
  // go to.
  EXPECT_EQ(read_ok("timer = [1, 10, 1000]").timer, (TimerConfig{1, 10}));
  // Zero is a value like any other and is not replaced by the default of 10.
  EXPECT_EQ(read_ok("timer = { t_tick_ms = 0, ta_tick_ms = 7 }").timer, (TimerConfig{0, 7}));
  EXPECT_EQ(read_ok("memory = [64, 32]").memory,
            (MemoryConfig{64, 32, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok("memory = { p_count = 0 }").memory.p_count, 0u);

  // Two `[[comm]]` headers make an array, and `comm` read as an array fills its fields in order:
  // the first table becomes serial1, the second serial2.
  const Project comm = read_ok("[[comm]]\nprotocol = 'modbus'\n[[comm]]\nprotocol = 'cnet'");
  // Only the protocol was given, so the other five values are the channel defaults.
  EXPECT_EQ(comm.comm.serial1, (CommChannel{CommProtocol::Modbus, 1, 115200, 8, 1, Parity::None}));
  EXPECT_EQ(comm.comm.serial2->protocol, CommProtocol::Cnet);
  EXPECT_FALSE(comm.comm.serial3.has_value());
  // The protocol directly under `comm` is a field of its own, fourth in the order. Two elements do
  // not reach it, and the channels' protocols do not change it.
  EXPECT_EQ(comm.comm.protocol, CommProtocol::None);
  // Types are checked here but not sense: 2 data bits and 3 stop bits are accepted. Code that
  // needs real serial settings has to check them itself.
  EXPECT_EQ(read_ok("comm = { serial1 = ['modbus', 5, 1, 2, 3, 'odd', 'surplus'] }").comm.serial1,
            (CommChannel{CommProtocol::Modbus, 5, 1, 2, 3, Parity::Odd}));
  // An enum value may also be a table whose single key is the variant's name, which is why a
  // number in that place fails with "wanted string or table".
  EXPECT_EQ(read_ok("comm.protocol = { modbus = {} }").comm.protocol, CommProtocol::Modbus);
  EXPECT_EQ(read_ok("monitoring = [true]").monitoring,
            (MonitoringConfig{true, std::nullopt, MonitorPort::Serial}));
  // A period of 0 is kept as 0 and stays distinct from an unset one.
  EXPECT_EQ(read_ok("monitoring = { period_ms = 0 }").monitoring,
            (MonitoringConfig{false, 0u, MonitorPort::Serial}));

  EXPECT_EQ(read_ok("retain = [true]").retain, (RetainConfig{true, false, std::nullopt, 0, {}}));
  EXPECT_EQ(read_ok("retain = { power_pin = 0 }").retain.power_pin, 0);
  // Array and table entries may be mixed in one list. The second entry runs from 9 to 0 and is
  // still read, so the order of `start` and `end` is not checked here.
  EXPECT_EQ(read_ok("retain = { entries = [['D', 0, 9, 0], { area = 'M', start = 9, end = 0, "
                    "eeprom_addr = 1 }] }")
                .retain.entries,
            (std::vector<RetainEntry>{{RetainArea::D, 0, 9, 0}, {RetainArea::M, 9, 0, 1}}));

  // Covers an empty name, an unknown key in a ladder, which is ignored, and cells of three, four
  // and seven values. In the array form row comes first, so `[2, 3, 'OutCoil']` is row 2, column
  // 3.
  const Project cells = read_ok(
      "[[ladders]]\nname = ''\nextra = { a = [1] }\n"
      "cells = [[2, 3, 'OutCoil'], { row = 0, col = 0, type = 'None', code = '' }, "
      "[0, 0, 'LineV', 'c', 'p', true, 'surplus']]\n"
      "[[ladders]]\nname = 'b'");
  // Must stop the test on a wrong count, because the lines below index the vector.
  ASSERT_EQ(cells.ladders.size(), 2u);
  EXPECT_EQ(cells.ladders[0].name, "");
  // The second cell's `code` is an empty string while the first cell's is unset; the two must not
  // be merged. The seventh value of the last cell is dropped.
  EXPECT_EQ(cells.ladders[0].cells,
            (std::vector<LadderCell>{{2, 3, CellKind::OutCoil, std::nullopt, std::nullopt, false},
                                     {0, 0, CellKind::None, "", std::nullopt, false},
                                     {0, 0, CellKind::LineV, "c", "p", true}}));
  // A ladder without `cells` is valid and has none.
  EXPECT_TRUE(cells.ladders[1].cells.empty());

  // `[code.sub]` belongs to the latest `[[code]]` element, the tab named 'a'. Like `x = 1` in the
  // first tab, it is an unknown key that code tabs ignore.
  const Project code = read_ok(
      "[[code]]\nname = 'b'\nlanguage = { cpp = {} }\ncontent = ''\nx = 1\n"
      "[[code]]\nname = 'main'\nlanguage = 'ino'\ncontent = \"\"\"\nline\n\"\"\"\n"
      "[[code]]\nname = 'a'\nlanguage = 'c'\ncontent = 'x'\n[code.sub]\n");
  ASSERT_EQ(code.code.size(), 3u);
  EXPECT_EQ(code.code[0], (Code{"b", CodeLanguage::Cpp, ""}));
  // TOML drops a newline that directly follows the opening quotes and keeps the one before the
  // closing quotes.
  EXPECT_EQ(code.code[1].content, "line\n");
  // Tabs stay in document order, b, main, a, and are not sorted by name.
  EXPECT_EQ(code.code[2].name, "a");

  // The integer 2 is accepted for the float `line_width`. The reverse does not hold: 120.0 for
  // `cell_width` is an error in the table above.
  const auto design = read_ok("[ladder_design]\ncell_width = 120\nline_width = 2\nx = 1").ladder_design;
  EXPECT_EQ(design, (LadderDesignConfig{120u, std::nullopt, std::nullopt, std::nullopt, 2.0f,
                                        std::nullopt}));
  EXPECT_EQ(read_ok("ladder_design = [100, 40]").ladder_design->cell_height, 40u);
  // The date-time's single key is unknown to `ladder_design`, which ignores unknown keys, so the
  // section is set with nothing but defaults. The same value for `timer` is an error.
  EXPECT_EQ(read_ok("ladder_design = 2000-01-01T00:00:00Z").ladder_design, LadderDesignConfig{});
  // 1e300 is beyond the range of a float and turns into infinity without an error, whereas an
  // integer that is too large for its field is refused. Users of `line_width` must expect a value
  // that is not finite.
  EXPECT_TRUE(std::isinf(*read_ok("ladder_design.line_width = 1e300").ladder_design->line_width));
  EXPECT_EQ(read_ok("ladder_design.colors.dark = { grid = 'red', other = 1 }")
                .ladder_design->colors->dark->grid,
            "red");

  const Project lists = read_ok(
      "symbols = [['D0', 'start', 'c', 'surplus'], { address = 'M0', name = 'n' }]\n"
      "memory_writes = [{ address = 'D0' }, ['D1', '100']]\n"
      "libraries = [{ name = 'L' }, ['M', [{ path = 'p', content = 'a', content_base64 = 'b' }]]]");
  // A symbol's missing comment becomes an empty string, so it cannot be told from one written as
  // ''. A memory write's missing value stays unset, as the next check shows.
  EXPECT_EQ(lists.symbols, (std::vector<Symbol>{{"D0", "start", "c"}, {"M0", "n", ""}}));
  EXPECT_EQ(lists.memory_writes, (std::vector<MemoryWrite>{{"D0", std::nullopt}, {"D1", "100"}}));
  // A file may carry both `content` and `content_base64`. Both are kept as written, with no choice
  // made between them and no decoding at this stage.
  EXPECT_EQ(lists.libraries,
            (std::vector<EmbeddedLibrary>{{"L", {}}, {"M", {{"p", "a", "b"}}}}));

  // The keyed sections list b before a and z before the empty key on purpose, so that the checks
  // on the first element below can tell sorted order from document order.
  const Project modules = read_ok(
      "modules = [1, 2, 0, 6, [], 'surplus']\n"
      "pin_overrides = [['DO1', 'Valve'], { pin = 'X1.1', usepin = false }]\n"
      "[modules_memory.b]\nx = 1\n[modules_memory.a]\ny = 1\n"
      "[board_pins]\nz = []\n\"\" = [['24', 'n']]");
  EXPECT_EQ(modules.modules, (ModuleConfig{1, 2, 0, 6, {}}));
  // `usepin = false` is stored as a set value, distinct from the unset `usepin` of the first
  // entry.
  EXPECT_EQ(modules.pin_overrides,
            (std::vector<ModulePinOverride>{
                {"DO1", "Valve", std::nullopt, std::nullopt, std::nullopt},
                {"X1.1", std::nullopt, std::nullopt, false, std::nullopt}}));
  ASSERT_EQ(modules.modules_memory.size(), 2u);
  // Sections keyed by name come out sorted by key, so a is first although b was written first.
  // Arrays such as `code` keep the document's order.
  EXPECT_EQ(modules.modules_memory.begin()->first, "a");
  // An empty key is valid and sorts before z.
  EXPECT_EQ(modules.board_pins.begin()->first, "");
  // The inner array is read in field order, so '24' is the `arduino_pin` and 'n' the name.
  EXPECT_EQ(modules.board_pins.at("").front().name, "n");
}

}  // namespace
}  // namespace velkac
