/*
 * Checks the readers that turn parsed JSON into project records, both for the values they give and
 * for the exact wording of their refusals. JSON text goes through `parse` into a reader, which is
 * either a named `..._from_json` function or `Described<C>::read` fixed to one type. The answer is
 * then compared with a plain value, or its error with a full message. Refusals sit in one table
 * that a single loop runs, while accepted input has tests of its own. The last test takes the same
 * readers through `shell::Arguments`, where the message gets a prefix. The tests share no state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <velka/project_io/arg_codecs.hpp>
#include <velka/project_io/json_records.hpp>
#include <velkac/project/schema.hpp>

namespace velka::project_io {
namespace {

using namespace velkac;

namespace schema = support::schema;

Json parse(const char* text) { return Json::parse(text); }

// The kit's reader of a record or list that no command takes alone (each
// is read inside the project).
template <class C>
auto described(const Json& value) {
  return Described<C>::read(value);
}
// These are constant function pointers, which is what lets them serve as template arguments of
// `failure` as well as be called directly in the later tests.
constexpr auto comm_channel = &described<schema::Record<CommChannel>>;
constexpr auto ladder_cells = &described<schema::List<schema::Record<LadderCell>>>;
constexpr auto retain_entries = &described<schema::List<schema::Record<RetainEntry>>>;
constexpr auto embedded_files = &described<schema::List<schema::Record<EmbeddedFile>>>;
constexpr auto board_pins_map = &described<schema::Map<schema::List<schema::Record<BoardPinOverride>>>>;

// The message of a reader that must fail, or a note that it did not.
template <auto Reader>
std::string failure(const char* text) {
  // `Reader` is a template argument and not a parameter, so every `failure<...>` has the same
  // signature, text in and message out, although the readers return different types. That is what
  // lets them share one table.
  auto r = Reader(parse(text));
  // `error()` is asked only of a failed result. The note matches no expected message, so a reader
  // that accepts bad input shows up as an ordinary mismatch.
  if (r) return "(read without error)";
  return r.error();
}

// One row of the table: which reader, what it is given, and the whole message it must answer. The
// two pointers refer to string literals, which outlive the table, so nothing needs copying.
struct Refusal {
  std::function<std::string(const char*)> reader;
  const char* input;
  const char* message;
};

TEST(JsonRecordReaders, RefuseWithTheExactMessage) {
  // In array form a `Symbol` needs its first two elements. `["M0"]` is refused as length 1, yet
  // the message names all 3 elements, although the defaults test accepts `["P1","stop"]`. Elements
  // are read before surplus ones are counted: `[5,"a","c","d"]` fails on the 5 and not on its
  // length of 4.
  const auto symbols = &failure<&symbols_from_json>;
  const auto writes = &failure<&memory_writes_from_json>;
  // The channel rows separate a wrong kind from a wrong range. 256 is an integer too large for u8,
  // so it is an invalid value; 9600.0 and 1e2 are floating point, so they are an invalid type even
  // though they are whole numbers. 18446744073709551616 is 2^64, beyond 64-bit integers, so it too
  // is reported as floating point, whereas 4294967296 (2^32) is still an integer and fails u32 by
  // range.
  const auto channel = &failure<comm_channel>;
  const auto cells = &failure<ladder_cells>;
  // The rows with two faults fix the byte order of keys. `usepin` comes before `zz`, so the
  // boolean fault is reported, but after `aa`, so there the unknown field wins. `Zpin` comes
  // before `pin` because capitals have lower byte values, and a key starting with byte C3 comes
  // after every ASCII key.
  const auto overrides = &failure<&module_pin_override_from_json>;
  const auto retain = &failure<retain_entries>;
  // An enumeration value may be a string or a map with a single key whose value is null.
  // `{"ContactA":1}` therefore fails on the 1, while an empty map and a map of two keys fail on
  // their size. Names are matched with case, so `contacta` is unknown.
  const auto cell_kind = &failure<&read_enum<CellKind>>;
  // A module configuration has five fields, so the sixth element of `[0,0,0,0,[],0]` is one too
  // many. The timer row with three elements for two fields fails the same way.
  const auto modules = &failure<&module_config_from_json>;
  const auto board_pins = &failure<board_pins_map>;
  const auto libraries = &failure<&embedded_library_from_json>;
  const auto memory = &failure<&memory_config_from_json>;
  const auto timer = &failure<&timer_config_from_json>;

  // Messages are compared whole, so a change in wording, in the order of the listed field names or
  // in the way a number is printed breaks a row. Each row is independent and can be added or moved
  // freely.
  const std::vector<Refusal> cases = {
      // Defaults that are not optional refuse null.
      {symbols, R"([{"address":"M0","name":"a","comment":null}])", "invalid type: null, expected a string"},
      {cells, R"([{"row":0,"col":0,"type":"None","link_to_below":null}])",
       "invalid type: null, expected a boolean"},
      {modules, R"({"pin_overrides":null})", "invalid type: null, expected a sequence"},
      {libraries, R"([{"name":"L","files":null}])", "invalid type: null, expected a sequence"},
      {writes, R"([{"address":"D0","value":5}])", "invalid type: integer `5`, expected a string"},
      // Serial channels.
      {channel, "{}", "missing field `protocol`"},
      {channel, R"({"protocol":"modbus","slave_id":256})", "invalid value: integer `256`, expected u8"},
      {channel, R"({"protocol":"modbus","slave_id":-1})", "invalid value: integer `-1`, expected u8"},
      {channel, R"({"protocol":"modbus","baud":9600.0})", "invalid type: floating point `9600.0`, expected u32"},
      {channel, R"({"protocol":"modbus","baud":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {channel, R"({"protocol":"modbus","baud":0.5})", "invalid type: floating point `0.5`, expected u32"},
      {channel, R"({"protocol":"modbus","baud":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {channel, R"({"protocol":"modbus","baud":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {channel, R"({"protocol":"modbus","baud":"9600"})", "invalid type: string \"9600\", expected u32"},
      {channel, R"({"protocol":"modbus","parity":"Even"})",
       "unknown variant `Even`, expected one of `none`, `even`, `odd`"},
      {channel, R"("modbus")", "invalid type: string \"modbus\", expected struct CommChannel"},
      {channel, R"({"protocol":"modbus","speed":1})",
       "unknown field `speed`, expected one of `protocol`, `slave_id`, `baud`, `data_bits`, `stop_bits`, `parity`"},
      // Undeclared keys.
      {symbols, R"([{"address":"M0","name":"a","selected":true}])",
       "unknown field `selected`, expected one of `address`, `name`, `comment`"},
      {writes, R"([{"address":"D0","val":"1"}])", "unknown field `val`, expected `address` or `value`"},
      {memory, R"({"x_count":1})",
       "unknown field `x_count`, expected one of `p_count`, `m_count`, `d_count`, `c_count`, `t_count`, `r_count`"},
      {timer, R"({"tick":1})", "unknown field `tick`, expected `t_tick_ms` or `ta_tick_ms`"},
      // The fault whose key sorts first (bytes) is the one reported; a
      // missing key only when no present key failed.
      {overrides, R"([{"pin":"P0","usepin":"yes","zz":1}])", "invalid type: string \"yes\", expected a boolean"},
      {overrides, R"([{"pin":"P0","usepin":"yes","aa":1}])",
       "unknown field `aa`, expected one of `pin`, `name`, `ldindex`, `usepin`, `description`"},
      {overrides, R"([{"pin":5,"Zpin":1}])",
       "unknown field `Zpin`, expected one of `pin`, `name`, `ldindex`, `usepin`, `description`"},
      {overrides, "[{\"usepin\":\"x\",\"\xC3\xA9\":1}]", "invalid type: string \"x\", expected a boolean"},
      {overrides, R"([{"usepin":"x"}])", "invalid type: string \"x\", expected a boolean"},
      {overrides, R"([{"usepin":true}])", "missing field `pin`"},
      {overrides, R"([{"pin":"P0"},{"pin":1}])", "invalid type: integer `1`, expected a string"},
      {overrides, R"([{"pin":"P0","usepin":"a\"b\\\n\u0001"}])",
       R"(invalid type: string "a\"b\\\n\u{1}", expected a boolean)"},
      // Enumerations.
      {retain, R"([{"area":"m","start":0,"end":1,"eeprom_addr":0}])",
       "unknown variant `m`, expected one of `M`, `D`, `C`, `T`"},
      {cell_kind, R"({"ContactA":1})", "invalid type: integer `1`, expected unit"},
      {cell_kind, R"({"Nope":1})",
       "unknown variant `Nope`, expected one of `None`, `LineH`, `LineV`, `ContactA`, `ContactB`, `RisingEdge`, "
       "`FallingEdge`, `OutCoil`, `SetCoil`, `ResetCoil`, `Reverse`, `Func`"},
      {cell_kind, "{}", "invalid value: map, expected map with a single key"},
      {cell_kind, R"({"ContactA":null,"ContactB":null})", "invalid value: map, expected map with a single key"},
      {cell_kind, "3", "invalid type: integer `3`, expected string or map"},
      {cell_kind, "null", "invalid type: null, expected string or map"},
      {cell_kind, R"(["ContactA"])", "invalid type: sequence, expected string or map"},
      {cell_kind, R"("contacta")",
       "unknown variant `contacta`, expected one of `None`, `LineH`, `LineV`, `ContactA`, `ContactB`, "
       "`RisingEdge`, `FallingEdge`, `OutCoil`, `SetCoil`, `ResetCoil`, `Reverse`, `Func`"},
      {&failure<&read_enum<CodeLanguage>>, R"("INO")", "unknown variant `INO`, expected one of `ino`, `h`, `cpp`, `c`"},
      {&failure<&read_enum<MonitorPort>>, "true", "invalid type: boolean `true`, expected string or map"},
      {&failure<&read_enum<CommProtocol>>, R"("modbus rtu")",
       "unknown variant `modbus rtu`, expected one of `none`, `modbus`, `cnet`, `mc`, `modbus_rtu_slave`, "
       "`cnet_slave`, `modbus_rtu_master`, `modbus_tcp`"},
      // Array forms.
      {symbols, R"([["M0"]])", "invalid length 1, expected struct Symbol with 3 elements"},
      {symbols, R"([["M0","a","c","d"]])", "invalid length 4, expected fewer elements in array"},
      {symbols, R"([[5,"a","c","d"]])", "invalid type: integer `5`, expected a string"},
      {symbols, R"([[]])", "invalid length 0, expected struct Symbol with 3 elements"},
      {retain, R"([["M",0,1]])", "invalid length 3, expected struct RetainEntry with 4 elements"},
      {overrides, R"([[]])", "invalid length 0, expected struct ModulePinOverride with 5 elements"},
      {cells, R"([[0,0]])", "invalid length 2, expected struct LadderCell with 6 elements"},
      {modules, "[0,0,0,0,[],0]", "invalid length 6, expected fewer elements in array"},
      {timer, "[10,100,1]", "invalid length 3, expected fewer elements in array"},
      // Lists, maps and records of the wrong kind.
      {symbols, R"({"address":"M0","name":"a"})", "invalid type: map, expected a sequence"},
      {symbols, R"(["x"])", "invalid type: string \"x\", expected struct Symbol"},
      {symbols, "null", "invalid type: null, expected a sequence"},
      {modules, R"("x")", "invalid type: string \"x\", expected struct ModuleConfig"},
      {modules, R"({"x":8.0})", "invalid type: floating point `8.0`, expected u8"},
      {timer, "null", "invalid type: null, expected struct TimerConfig"},
      {memory, R"({"d_count":-5})", "invalid value: integer `-5`, expected u32"},
      {board_pins, "[]", "invalid type: sequence, expected a map"},
      {board_pins, R"({"a":{"arduino_pin":"1"}})", "invalid type: map, expected a sequence"},
      {board_pins, R"({"a":[{"arduino_pin":"1","usepin":1}]})", "invalid type: integer `1`, expected a boolean"},
      // A fault deep inside fails the whole reading.
      {libraries, R"([{"name":"L","files":[{"path":"a.h","content":"x"},{"content":"y"}]}])",
       "missing field `path`"},
      {modules, R"({"x":1,"pin_overrides":[{"pin":"X1.1","ldindex":7}]})",
       "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    // `EXPECT_EQ` lets the loop go on after a mismatch, so one run shows every broken row. The
    // input is printed because rows have no names.
    EXPECT_EQ(c.reader(c.input), c.message) << c.input;
  }
}

// The results are compared straight with plain lists. A result that holds an error equals no list,
// so a refusal fails here too, without a separate check.
TEST(JsonRecordReaders, EmptyArraysGiveEmptyLists) {
  EXPECT_EQ(module_pin_override_from_json(parse("[]")), std::vector<ModulePinOverride>{});
  EXPECT_EQ(symbols_from_json(parse("[]")), std::vector<Symbol>{});
  EXPECT_EQ(memory_writes_from_json(parse("[]")), std::vector<MemoryWrite>{});
  EXPECT_EQ(embedded_library_from_json(parse("[]")), std::vector<EmbeddedLibrary>{});
  EXPECT_EQ(embedded_files(parse("[]")), std::vector<EmbeddedFile>{});
  EXPECT_EQ(ladder_cells(parse("[]")), std::vector<LadderCell>{});
  EXPECT_EQ(retain_entries(parse("[]")), std::vector<RetainEntry>{});
  // The map reader takes `{}` where the list readers take `[]`. The extra parentheses keep the
  // comma between the template arguments from splitting the macro's arguments, as in the
  // comparisons further down.
  EXPECT_EQ(board_pins_map(parse("{}")), (std::map<std::string, std::vector<BoardPinOverride>>{}));
}

TEST(JsonRecordReaders, ModuleConfigFromObjectOrArray) {
  EXPECT_EQ(module_config_from_json(parse("{}")), ModuleConfig{});
  EXPECT_EQ(module_config_from_json(parse("[]")), ModuleConfig{});
  // The object form below leaves one number out, which gives the 0 in third place, next to the 255
  // given as `k`.
  const ModuleConfig expected{2, 1, 0, 255, {ModulePinOverride{"X1.1", "level", std::nullopt, true, std::nullopt}}};
  EXPECT_EQ(module_config_from_json(parse(R"({"x":2,"y":1,"k":255,"pin_overrides":[{"pin":"X1.1","name":"level","usepin":true}]})")),
            expected);
  // The same value by position, with the override inside also written as an array. There `null`
  // holds the place of the absent `ldindex`, and the fifth element is simply left off.
  EXPECT_EQ(module_config_from_json(parse(R"([2,1,0,255,[["X1.1","level",null,true]]])")), expected);
  // Elements missing at the end take their defaults: `[3]` sets only the first number.
  EXPECT_EQ(module_config_from_json(parse(R"([3])")), (ModuleConfig{3, 0, 0, 0, {}}));
}

TEST(JsonRecordReaders, DefaultsAndNullsOfOptionalFields) {
  // Keys may come in any order, and a missing comment becomes an empty string in both forms. An
  // explicit null for it is refused, as the table of refusals shows.
  EXPECT_EQ(symbols_from_json(parse(R"([{"name":"start","address":"M0"},["P1","stop"]])")),
            (std::vector<Symbol>{{"M0", "start", ""}, {"P1", "stop", ""}}));
  // Unlike the comment of a symbol, this value is optional, so null is accepted and read as no
  // value.
  EXPECT_EQ(memory_writes_from_json(parse(R"([{"address":"D0","value":null},{"address":"D1","value":"7"}])")),
            (std::vector<MemoryWrite>{{"D0", std::nullopt}, {"D1", "7"}}));
  EXPECT_EQ(read_described<CommConfig>(parse(R"({"serial1":null})")).value().serial1, std::nullopt);
  // With the protocol alone, the other fields take their defaults: slave 1, 115200 baud, 8 data
  // bits, 1 stop bit and no parity.
  EXPECT_EQ(comm_channel(parse(R"({"protocol":"modbus_rtu_slave"})")).value(),
            (CommChannel{CommProtocol::ModbusRtuSlave, 1, 115200, 8, 1, Parity::None}));
  // The parity is given here in the map form, `{"even":null}`, which means the same as the string
  // `even`.
  EXPECT_EQ(comm_channel(parse(R"(["cnet_slave",3,9600,7,2,{"even":null}])")).value(),
            (CommChannel{CommProtocol::CnetSlave, 3, 9600, 7, 2, Parity::Even}));
  EXPECT_EQ(embedded_library_from_json(parse(R"([{"name":"Lib"},["Two",[["a.h",null,"QQ=="]]]])")),
            (std::vector<EmbeddedLibrary>{{"Lib", {}}, {"Two", {{"a.h", std::nullopt, "QQ=="}}}}));
  // The array lists area, start, end and EEPROM address in that order; the object beside it gives
  // the same fields in reverse.
  EXPECT_EQ(retain_entries(parse(R"([["D",0,9,100],{"eeprom_addr":4,"end":2,"start":1,"area":"T"}])")),
            (std::vector<RetainEntry>{{RetainArea::D, 0, 9, 100}, {RetainArea::T, 1, 2, 4}}));
}

// Ladder cells differ from the other records: an undeclared key such as `selected` is skipped
// whatever its value, even a nested one, whereas a symbol with that key is refused.
TEST(JsonRecordReaders, LadderCellsPassOverUndeclaredKeys) {
  const auto cells = ladder_cells(parse(R"([
      {"row":0,"col":1,"type":"ContactA","selected":{"anything":[1,null]},"code":"P0"},
      {"row":4294967295,"col":0,"type":{"OutCoil":null},"link_to_below":true,"pending":"M1"},
      [2,3,"Func",null,null,false]])"));
  // The assertion ends the test on a refusal and prints the message, so the result below is
  // dereferenced only when it holds cells.
  ASSERT_TRUE(cells) << cells.error();
  // By position a cell is row, column, type, code, pending and link, so the two nulls of the third
  // cell are its code and pending. The row 4294967295 is the largest u32.
  EXPECT_EQ(*cells, (std::vector<LadderCell>{
                        {0, 1, CellKind::ContactA, "P0", std::nullopt, false},
                        {4294967295u, 0, CellKind::OutCoil, std::nullopt, "M1", true},
                        {2, 3, CellKind::Func, std::nullopt, std::nullopt, false},
                    }));
}

TEST(JsonRecordReaders, IntegerBounds) {
  // 255 is the largest u8. The minus sign of `-0` does no harm, since the value is zero, while -1
  // is refused in the table above.
  EXPECT_EQ(module_config_from_json(parse(R"({"x":255,"y":0,"f":-0})")), (ModuleConfig{255, 0, 0, 0, {}}));
  // Counts that are not given stay empty and do not become 0, so a reader of the record can tell
  // "not set" from "zero".
  EXPECT_EQ(memory_config_from_json(parse(R"({"d_count":300})")),
            (MemoryConfig{std::nullopt, std::nullopt, 300, std::nullopt, std::nullopt, std::nullopt}));
  // A null inside the array keeps its place, so the 4 lands in `c_count` and not in `d_count`.
  EXPECT_EQ(memory_config_from_json(parse(R"([1,2,null,4])")),
            (MemoryConfig{1, 2, std::nullopt, 4, std::nullopt, std::nullopt}));
  EXPECT_EQ(timer_config_from_json(parse("{}")), (TimerConfig{10, 100}));
  // Each tick has its own default: giving one leaves the other at 10 or 100.
  EXPECT_EQ(timer_config_from_json(parse(R"({"t_tick_ms":1})")), (TimerConfig{1, 100}));
  EXPECT_EQ(timer_config_from_json(parse(R"({"ta_tick_ms":4294967295})")), (TimerConfig{10, 4294967295u}));
}

TEST(JsonRecordReaders, BoardPinMapKeepsEveryKey) {
  const auto pins = board_pins_map(parse(R"({"zeta":[],"":[{"arduino_pin":"A0","ldindex":"D3"}],"alpha":[["13","led"]]})"));
  ASSERT_TRUE(pins) << pins.error();
  // The empty key and the key with an empty list are both kept. The order of keys in the input
  // does not matter, because `std::map` sorts them.
  const std::map<std::string, std::vector<BoardPinOverride>> expected{
      {"", {{"A0", std::nullopt, "D3", std::nullopt, std::nullopt}}},
      {"alpha", {{"13", "led", std::nullopt, std::nullopt, std::nullopt}}},
      {"zeta", {}},
  };
  EXPECT_EQ(*pins, expected);
}

TEST(JsonRecordReaders, TextsAreTakenUnchanged) {
  const auto overrides = module_pin_override_from_json(parse(R"([{"pin":" DI0 ","description":"온도 \"A\"\n"}])"));
  ASSERT_TRUE(overrides);
  ASSERT_EQ(overrides->size(), 1u);
  // The spaces around the name are part of the text; nothing is trimmed on reading.
  EXPECT_EQ((*overrides)[0].pin, " DI0 ");
  // The escapes in the raw string are JSON escapes, so the record holds a real quotation mark and
  // a real line break.
  EXPECT_EQ((*overrides)[0].description, "온도 \"A\"\n");
}

// The command layer hands the readers' messages on inside its own wording.
TEST(JsonRecordArguments, DecodeThroughTheRecordReaders) {
  const shell::Arguments args("get_unsigned_word_addresses",
                              nlohmann::json::parse(R"({"pinOverrides":[{"pin":"DI0","usepin":false}],
                                  "modules":{"x":1,"pin_overrides":[]},"memory":{"d_count":10},"timer":null,
                                  "symbols":[["M0"]]})"));
  const auto overrides = args.optional<std::vector<ModulePinOverride>>("pinOverrides");
  // There are two layers here: the outer result says whether decoding worked, the inner optional
  // whether the argument was given. Both must hold before the double dereference below.
  ASSERT_TRUE(overrides && *overrides);
  EXPECT_EQ(**overrides, (std::vector<ModulePinOverride>{{"DI0", std::nullopt, std::nullopt, false, std::nullopt}}));
  EXPECT_EQ(args.optional<ModuleConfig>("modules").value(), (ModuleConfig{1, 0, 0, 0, {}}));
  EXPECT_EQ(args.optional<MemoryConfig>("memory")->value().d_count, 10u);
  // A null argument counts as not given, so the timer reader's own refusal of null never shows
  // here.
  EXPECT_EQ(args.optional<TimerConfig>("timer").value(), std::nullopt);
  // The reader's message is kept word for word after a prefix naming the argument and the command.
  EXPECT_EQ(args.optional<std::vector<Symbol>>("symbols").error(),
            "invalid args `symbols` for command `get_unsigned_word_addresses`: invalid length 1, expected struct "
            "Symbol with 3 elements");
  // A missing required key gives an error of its own kind, which names the command twice: once in
  // the prefix and once in the message.
  EXPECT_EQ(args.required<std::vector<MemoryWrite>>("memoryWrites").error(),
            "invalid args `memoryWrites` for command `get_unsigned_word_addresses`: command "
            "get_unsigned_word_addresses missing required key memoryWrites");
}

}  // namespace
}  // namespace velka::project_io
