/*
 * Checks the project model as plain values: what default_project fills in, that clones compare
 * equal yet share no storage, how cell kinds are classified, how pin overrides compare, and when a
 * section counts as default. full_project supplies nested data for the clone test, which calls it
 * twice, once for the source and once for an independent reference. The section checks at the end
 * lead back to the start, as a fresh project must consist of default sections.
 */
#include <gtest/gtest.h>

#include <string>

#include <velkac/project/new_project.hpp>
#include <velkac/project/project.hpp>
#include <velkac/project/validation.hpp>

namespace velkac {
namespace {

// Both time stamps are fixed to the epoch, so a new project does not depend on the clock, and the
// optional parts stay absent rather than present and empty.
TEST(NewProject, Fields) {
  const Project p = default_project("velka-mega");
  EXPECT_EQ(p.project.name, "Untitled");
  EXPECT_EQ(p.project.format_version, 2u);
  EXPECT_EQ(p.project.created, "1970-01-01T00:00:00Z");
  EXPECT_EQ(p.project.modified, "1970-01-01T00:00:00Z");
  EXPECT_FALSE(p.project.description);
  EXPECT_FALSE(p.project.saved_with);
  EXPECT_EQ(p.board.target, "velka-mega");
  EXPECT_EQ(p.memory, MemoryConfig{});
  EXPECT_EQ(p.comm, CommConfig{});
  EXPECT_EQ(p.monitoring, MonitoringConfig{});
  EXPECT_EQ(p.retain, RetainConfig{});
  EXPECT_EQ(p.serial_buffers, SerialBufferConfig{});
  EXPECT_EQ(p.timer, (TimerConfig{10, 100}));
  // ASSERT rather than EXPECT, since the next lines index element 0.
  ASSERT_EQ(p.code.size(), 1u);
  EXPECT_EQ(p.code[0].name, "main");
  EXPECT_EQ(p.code[0].language, CodeLanguage::Ino);
  ASSERT_EQ(p.ladders.size(), 1u);
  EXPECT_EQ(p.ladders[0].name, "ladderLoop");
  EXPECT_TRUE(p.ladders[0].cells.empty());
  EXPECT_FALSE(p.ladder_design || p.symbols || p.memory_writes || p.libraries || p.modules);
  EXPECT_TRUE(p.modules_memory.empty() && p.pin_overrides.empty() && p.board_pins.empty());
}

// The text calls ladderLoop(), so it depends on the default ladder keeping that name. The 165
// bytes are 113 for the four includes with their blank line and 52 for the two functions, with
// bare line feeds.
TEST(NewProject, MainTabText) {
  const Project project = default_project("b");
  const std::string& content = project.code[0].content;
  EXPECT_EQ(content.size(), 165u);
  EXPECT_EQ(content,
            "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n"
            "#include \"ino_shared.h\"\n#include \"symbols_generated.h\"\n\n"
            "void setup() {\n}\n\nvoid loop() {\n    ladderLoop();\n}\n");
  EXPECT_EQ(content.find('\r'), std::string::npos);
}

// validate_project does not refuse an empty board target.
TEST(NewProject, IsValidForAnyBoardId) {
  for (const char* id : {"velka-mega", ""}) {
    const Project p = default_project(id);
    EXPECT_EQ(p.board.target, id);
    EXPECT_TRUE(validate_project(p).has_value());
  }
}

// The clone test dereferences optionals set here without checking them and indexes first elements,
// so description, serial2, pending, the dark grid colour and the rest must stay filled. The values
// must also be fixed, because two calls have to compare equal.
Project full_project() {
  Project p = default_project("board");
  p.project.description = "d";
  p.comm.serial2 = CommChannel{CommProtocol::ModbusRtuSlave, 3, 9600, 7, 2, Parity::Even};
  p.retain.entries.push_back(RetainEntry{RetainArea::D, 0, 9, 16});
  p.ladders[0].cells.push_back(LadderCell{1, 0, CellKind::ContactA, "P0", "x", true});
  p.ladder_design = LadderDesignConfig{10, 20, 30, 12, 1.5f, LadderDesignColors{
      LadderDesignColorSet{"#000000", {}, {}, {}, {}, {}}, {}}};
  p.symbols = std::vector<Symbol>{{"D10", "speed", "c"}};
  p.memory_writes = std::vector<MemoryWrite>{{"D1", "5"}};
  p.libraries = std::vector<EmbeddedLibrary>{{"Lib", {{"src/a.h", "int a;", {}}}}};
  p.modules = ModuleConfig{1, 0, 0, 0, {{"X1.1", "in", "D5", true, {}}}};
  p.modules_memory["other"] = ModuleConfig{0, 1, 0, 0, {}};
  p.pin_overrides.push_back(ModulePinOverride{"DI0", "start", {}, {}, {}});
  p.board_pins["old"] = {BoardPinOverride{"24", "n", "P0", true, "d"}};
  return p;
}

// snapshot comes from a second full_project call and not from a clone: if clones shared storage
// with source, a cloned reference would change along with it and hide the fault.
TEST(Clone, CopyIsEqualAndSharesNothing) {
  const Project source = full_project();
  const Project snapshot = full_project();
  Project copy = clone_project(source);
  EXPECT_EQ(copy, source);

  // Change every kind of member of the copy; the source must not move.
  copy.project.name += "!";
  copy.project.description->append("x");
  copy.comm.serial2->baud = 1;
  copy.retain.entries[0].end = 99;
  copy.code[0].content.clear();
  copy.ladders[0].cells[0].code->assign("M1");
  copy.ladders[0].cells[0].pending.reset();
  copy.ladder_design->colors->dark->grid->assign("#ffffff");
  (*copy.symbols)[0].name[0] = 'S';
  copy.memory_writes->clear();
  (*copy.libraries)[0].files[0].content->append("//");
  copy.modules->pin_overrides[0].ldindex->assign("D6");
  // operator[] finds the existing "other" here, while the next line inserts a new key; neither a
  // changed value nor a grown map may reach source.
  copy.modules_memory["other"].y = 2;
  copy.modules_memory["new"] = ModuleConfig{};
  copy.pin_overrides[0].name->assign("stop");
  copy.board_pins["old"][0].arduino_pin = "25";

  EXPECT_EQ(source, snapshot);
  EXPECT_NE(copy, source);
  // Texts own their storage.
  EXPECT_NE(source.code[0].content.data(), clone_project(source).code[0].content.data());
}

// The first cell carries only code and the second only pending, so an absent text has to be copied
// as absent.
TEST(Clone, LadderCells) {
  const std::vector<LadderCell> cells = {{0, 0, CellKind::OutCoil, "M0", {}, false},
                                         {1, 2, CellKind::Func, {}, "MOV D0 D1", true}};
  std::vector<LadderCell> copy = clone_ladder_cells(cells);
  EXPECT_EQ(copy, cells);
  copy[0].code->assign("M9");
  copy[1].pending.reset();
  EXPECT_EQ(*cells[0].code, "M0");
  EXPECT_EQ(*cells[1].pending, "MOV D0 D1");
}

// In this table each output kind also needs an operand, but not the other way round: contacts and
// edges need one without being outputs.
TEST(CellKinds, OutputsAndOperands) {
  struct Case {
    CellKind kind;
    bool output;
    bool operand;
  };
  const Case cases[] = {
      {CellKind::None, false, false},       {CellKind::LineH, false, false},
      {CellKind::LineV, false, false},      {CellKind::ContactA, false, true},
      {CellKind::ContactB, false, true},    {CellKind::RisingEdge, false, true},
      {CellKind::FallingEdge, false, true}, {CellKind::OutCoil, true, true},
      {CellKind::SetCoil, true, true},      {CellKind::ResetCoil, true, true},
      {CellKind::Reverse, false, false},    {CellKind::Func, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_output_kind(c.kind), c.output) << support::enum_text(c.kind);
    EXPECT_EQ(needs_operand(c.kind), c.operand) << support::enum_text(c.kind);
  }
}

TEST(PinOverrides, Equality) {
  const ModulePinOverride a{"X1.1", "n", "D1", true, "d"};
  // Returns a one-element list that differs from {a} only by the given change, so each comparison
  // below isolates one field.
  auto with = [a](auto change) {
    ModulePinOverride b = a;
    change(b);
    return std::vector<ModulePinOverride>{b};
  };
  EXPECT_TRUE(pin_overrides_equal({a}, {a}));
  EXPECT_TRUE(pin_overrides_equal({}, {}));
  EXPECT_FALSE(pin_overrides_equal({a}, {}));
  EXPECT_FALSE(pin_overrides_equal({a}, {a, a}));
  EXPECT_FALSE(pin_overrides_equal({a}, with([](auto& b) { b.pin = "X1.2"; })));
  EXPECT_FALSE(pin_overrides_equal({a}, with([](auto& b) { b.name.reset(); })));
  EXPECT_FALSE(pin_overrides_equal({a}, with([](auto& b) { b.ldindex = ""; })));
  EXPECT_FALSE(pin_overrides_equal({a}, with([](auto& b) { b.usepin = false; })));
  EXPECT_FALSE(pin_overrides_equal({a}, with([](auto& b) { b.usepin.reset(); })));
  EXPECT_FALSE(pin_overrides_equal({a}, with([](auto& b) { b.description = "e"; })));
}

}  // namespace
}  // namespace velkac

namespace velkac {
namespace {

// Each refused value differs from the default in a single field. Presence alone counts: an engaged
// CommChannel{}, or a 0 where the default is absent, already makes the section non-default.
TEST(Sections, LeftOutWhenDefault) {
  EXPECT_TRUE(is_default(CommConfig{}));
  EXPECT_FALSE(is_default(CommConfig{{}, {}, CommChannel{}, CommProtocol::None}));
  EXPECT_FALSE(is_default(CommConfig{{}, {}, {}, CommProtocol::Modbus}));

  EXPECT_TRUE(is_default(MonitoringConfig{}));
  EXPECT_FALSE(is_default(MonitoringConfig{false, {}, MonitorPort::Serial1}));
  EXPECT_FALSE(is_default(MonitoringConfig{false, 100, MonitorPort::Serial}));
  EXPECT_FALSE(is_default(MonitoringConfig{true, {}, MonitorPort::Serial}));

  EXPECT_TRUE(is_default(RetainConfig{}));
  EXPECT_FALSE(is_default(RetainConfig{true, false, {}, 0, {}}));
  EXPECT_FALSE(is_default(RetainConfig{false, true, {}, 0, {}}));
  EXPECT_FALSE(is_default(RetainConfig{false, false, 0, 0, {}}));
  EXPECT_FALSE(is_default(RetainConfig{false, false, {}, 1, {}}));
  EXPECT_FALSE(is_default(RetainConfig{false, false, {}, 0, {RetainEntry{}}}));

  EXPECT_TRUE(is_default(SerialBufferConfig{}));
  EXPECT_FALSE(is_default(SerialBufferConfig{{}, {}, 64}));

  EXPECT_TRUE(is_default(TimerConfig{}));
  EXPECT_TRUE(is_default(TimerConfig{10, 100}));
  EXPECT_FALSE(is_default(TimerConfig{1, 100}));
  EXPECT_FALSE(is_default(TimerConfig{10, 1000}));

  // Ties two definitions together: the sections default_project fills in must satisfy is_default.
  const Project fresh = default_project("b");
  EXPECT_TRUE(is_default(fresh.comm) && is_default(fresh.monitoring) && is_default(fresh.retain) &&
              is_default(fresh.serial_buffers) && is_default(fresh.timer));
}

}  // namespace
}  // namespace velkac
