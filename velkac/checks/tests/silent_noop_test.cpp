// Ladders never called, address-shaped globals, operand collection.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/checks/silent_noop.hpp>

namespace velkac {
namespace {

TEST(ChecksCodeCallsFunction, Table) {
  struct Case {
    const char* text;
    bool calls;
  };
  // Names are compared as whole identifiers, so `ladderLoop2` and `xladderLoop` are different
  // ones. The row with `void ladderLoop();` ahead of a real call shows that the scan goes on after
  // a declaration instead of settling on the first match.
  const Case cases[] = {
      {"void loop() { ladderLoop(); }", true},
      {"void loop() { ladderLoop (); }", true},
      {"void loop() {\n  ladderLoop\n  \t();\n}", true},
      {"void loop() { // ladderLoop();\n}", false},
      {"void loop() { /* ladderLoop(); */ }", false},
      {"void loop() { Serial.print(\"ladderLoop()\"); }", false},
      {"void loop() { char c = 'x'; ladderLoop(); }", true},
      {"void loop() { obj.ladderLoop(); }", false},
      {"void loop() { p->ladderLoop(); }", false},
      {"void ladderLoop() {}", false},
      {"void ladderLoop();\nvoid loop() { ladderLoop(); }", true},
      {"void loop() { ladderLoop2(); xladderLoop(); }", false},
      {"void loop() { int a = 1ladderLoop(); }", false},  // part of a number
      {"void loop() { ladderLoop; }", false},
      {"\"unterminated\nladderLoop();", true},  // a literal stops at the line break
      {"/* never closed ladderLoop();", false},
      {"void loop() { if (x) ladderLoop(); }", true},
      {"void loop() { f(a).ladderLoop(); }", false},
      {"void loop() { a - > ladderLoop(); }", true},  // not an arrow
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(code_calls_function(c.text, "ladderLoop"), c.calls);
  }
  // The empty name is refused although the text does contain a call.
  EXPECT_FALSE(code_calls_function("f();", ""));
}

// Takes its arguments by value and moves them in, so the tables below can pass shared tabs and
// ladders, which are copied, as well as temporaries.
Project project_with(std::vector<Code> tabs, std::vector<Ladder> ladders) {
  Project p;
  p.code = std::move(tabs);
  p.ladders = std::move(ladders);
  return p;
}

// One contact is enough to make the ladder active, which means that it must be called.
Ladder contact_ladder(std::string name) {
  return Ladder{std::move(name), {LadderCell{0, 0, CellKind::ContactA, "M0", {}, false}}};
}

TEST(ChecksCheckLaddersCalled, Table) {
  const Code loop_calls{"main", CodeLanguage::Ino, "void loop() { ladderLoop(); }"};
  const Code loop_silent{"main", CodeLanguage::Ino, "void loop() {}"};
  const Code h_calls{"util", CodeLanguage::H, "inline void run() { ladderLoop(); }"};
  const Code cpp_calls{"util", CodeLanguage::Cpp, "void run() { ladderLoop(); }"};
  // None of these three kinds is an element, so the ladder needs no call and is not reported even
  // when no tab has one.
  const Ladder wires{"ladderLoop",
                     {LadderCell{0, 0, CellKind::LineH, {}, {}, false},
                      LadderCell{0, 1, CellKind::Reverse, {}, {}, false},
                      LadderCell{1, 0, CellKind::None, {}, {}, false}}};
  struct Case {
    const char* name;
    Project project;
    std::vector<std::size_t> warned;
  };
  // In the row without an ino tab the ladder `other` is not called either; the check gives up
  // before it looks. In the last row `ladderLoop` is called and `aux` is not, so only index 1 is
  // left.
  const Case cases[] = {
      {"called", project_with({loop_calls}, {contact_ladder("ladderLoop")}), {}},
      {"not called", project_with({loop_silent}, {contact_ladder("ladderLoop")}), {0}},
      {"no ino tab", project_with({h_calls}, {contact_ladder("other")}), {}},
      {"wires only", project_with({loop_silent}, {wires}), {}},
      {"called from an h tab",
       project_with({loop_silent, h_calls}, {contact_ladder("ladderLoop")}),
       {}},
      {"called from a cpp tab",
       project_with({loop_silent, cpp_calls}, {contact_ladder("ladderLoop")}),
       {}},
      {"second ladder",
       project_with({loop_calls}, {contact_ladder("ladderLoop"), contact_ladder("aux")}),
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> warned;
    for (const auto& w : check_ladders_called(c.project)) {
      warned.push_back(w.ladder_index);
      // The name in the warning must be that of the ladder at the reported index, which ties the
      // two together.
      EXPECT_EQ(w.warning,
                Warning{Warning::LadderNotCalled{c.project.ladders[w.ladder_index].name}});
    }
    EXPECT_EQ(warned, c.warned);
  }
}

// One reading of all tabs for all ladders finds what looking for each
// ladder in each tab finds: ladders called from either tab, in any order,
// with names that repeat or that are prefixes of others.
TEST(ChecksCheckLaddersCalled, OneReadingAgreesWithEachLadderAlone) {
  // Each text serves as the ino tab and as the cpp tab, which makes 49 pairs. They mix real calls
  // with names in a comment, in a literal, behind `.` or `->`, and in declarations.
  const std::vector<std::string> texts = {
      "",
      "void loop() { ladderLoop(); aux(); }",
      "void loop() { aux (); /* ladderLoop(); */ }",
      "void loop() { obj.ladderLoop(); ladderLoop2(); }",
      "void ladderLoop(); void aux() {}",
      "void loop() { x(); \"aux()\"; ladderLoop\n(); }",
      "void loop() { p->aux(); ladderLoop2 (); x (); }",
  };
  // Has the name of an active ladder but no element: it must not be reported, and must not keep
  // the other `aux` from being reported.
  Ladder wires_only{"aux", {LadderCell{0, 0, CellKind::LineH, {}, {}, false}}};
  // `ladderLoop` is there twice, and both must be reported when it is not called. With two empty
  // texts the expected indices are 0, 1, 2, 4 and 5.
  const std::vector<Ladder> ladders = {contact_ladder("ladderLoop"), contact_ladder("aux"),
                                       contact_ladder("ladderLoop2"), wires_only,
                                       contact_ladder("x"), contact_ladder("ladderLoop")};
  for (const std::string& first : texts) {
    for (const std::string& second : texts) {
      const Project project = project_with(
          {Code{"main", CodeLanguage::Ino, first}, Code{"util", CodeLanguage::Cpp, second}}, ladders);
      std::vector<std::size_t> expected;
      for (std::size_t li = 0; li < ladders.size(); ++li) {
        if (li == 3) continue;  // no contact, coil or Func cell
        // The expected list comes from asking for each name in each tab separately, which shares
        // no set of names and no early stop with the check under test.
        if (!code_calls_function(first, ladders[li].name) &&
            !code_calls_function(second, ladders[li].name)) {
          expected.push_back(li);
        }
      }
      std::vector<std::size_t> warned;
      for (const auto& w : check_ladders_called(project)) warned.push_back(w.ladder_index);
      EXPECT_EQ(warned, expected) << first << " | " << second;
    }
  }
}

TEST(ChecksCheckSilentNoops, AddressShapedGlobals) {
  // Only the first and the last entry count: `buf` was skipped for another reason, and the third
  // has no name to look for.
  const std::vector<SkippedGlobal> skipped{
      {"main", "D10", 4, SkipReason::AddressShaped},
      {"main", "buf", 5, SkipReason::Array},
      {"aux", std::nullopt, 6, SkipReason::AddressShaped},
      {"aux", "M3", 9, SkipReason::AddressShaped},
  };
  // The cells are stored out of order on purpose. The one at row 0, column 1 has the names only
  // inside quotes, `xD10` and `D100` merely contain one, the coil in row 3 has no code, and `m3`
  // in the second ladder differs in case.
  const std::vector<Ladder> ladders{
      {"a",
       {LadderCell{2, 0, CellKind::Func, "D10.3 = D10.3 + M3", {}, false},
        LadderCell{0, 1, CellKind::ContactA, "\"D10\" == 'M3'", {}, false},
        LadderCell{0, 0, CellKind::ContactA, "D10", {}, false},
        LadderCell{1, 0, CellKind::ContactA, "xD10 + D100 + buf", {}, false},
        LadderCell{3, 0, CellKind::OutCoil, std::nullopt, "D10", false}}},
      {"b", {LadderCell{0, 0, CellKind::OutCoil, "m3", {}, false}}},
  };
  const auto found = check_silent_noops(ladders, skipped);
  EXPECT_EQ(found.address_shaped,
            (std::vector<Warning>{Warning::ArduinoVarAddressShaped{"D10", "main", 4},
                                  Warning::ArduinoVarAddressShaped{"M3", "aux", 9}}));
  const auto shadow = [](std::string name, std::uint32_t row, std::uint32_t col) {
    return CellWarning{Warning::AddressShadowsArduinoVar{std::move(name)}, 0, row, col};
  };
  // Sorted by position, then in token order within a cell. Row 2 mentions D10 twice and M3 once,
  // and gives one warning for each name.
  EXPECT_EQ(
      found.address_shadows,
      (std::vector<CellWarning>{shadow("D10", 0, 0), shadow("D10", 2, 0), shadow("M3", 2, 0)}));
  // Without an address-shaped name both lists stay empty, although the cells are the same.
  EXPECT_EQ(check_silent_noops(ladders, {{"main", "buf", 5, SkipReason::Array}}),
            SilentNoopFindings{});
}

TEST(ChecksSplitCellTokens, QuotesAndSeparators) {
  // The escaped quote keeps `D1` inside the first literal, and the second one is never closed, so
  // `D2` is swallowed up to the end of the text.
  EXPECT_EQ(split_cell_tokens("D0.3+'a\\'D1'  _x.y \"unterminated D2"),
            (std::vector<std::string_view>{"D0.3", "_x.y"}));
  EXPECT_EQ(split_cell_tokens(".5*3"), (std::vector<std::string_view>{".5", "3"}));
}

TEST(ChecksParseBlockMoveBox, Table) {
  using Kind = BoxFnError::Kind;
  // When `move` is set the row expects success, and the fields after it are fillers that are not
  // compared.
  struct Case {
    const char* text;
    std::optional<BlockMove> move;
    Kind kind;
    std::string name, message;
    std::size_t expected, got;
  };
  const Case cases[] = {
      {"GMOV D0 D10 5", BlockMove{"D0", "D10", "5", false}, {}, "", "", 0, 0},
      {"\u3000FMOV\t7 D10 3 ", BlockMove{"7", "D10", "3", true}, {}, "", "", 0, 0},
      {"GMOV D0 D10", std::nullopt, Kind::ArgCount, "GMOV",
       "box function `GMOV` expects 3 args (S D N), got 2", 3, 2},
      {"FMOV", std::nullopt, Kind::ArgCount, "FMOV",
       "box function `FMOV` expects 3 args (S D N), got 0", 3, 0},
      {"MOV D0 D1", std::nullopt, Kind::Invalid, "MOV",
       "`MOV` is not a known block-move box function (GMOV/FMOV)", 0, 0},
      {"gmov D0 D1 2", std::nullopt, Kind::Invalid, "gmov",
       "`gmov` is not a known block-move box function (GMOV/FMOV)", 0, 0},
      {"  ", std::nullopt, Kind::Invalid, "?", "empty block-move box function code", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_block_move_box(c.text);
    if (c.move) {
      // `*got` needs a value, so a refused text has to stop the test here.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.move);
    } else {
      ASSERT_FALSE(got.has_value());
      // Compares the whole error, message included. The two counts are 0 for an unknown name or an
      // empty text.
      EXPECT_EQ(got.error(), (BoxFnError{c.kind, c.name, c.message, c.expected, c.got}));
    }
  }
}

TEST(ChecksCollectAddresses, CellsAndExpressions) {
  NameContext ctx;
  ctx.aliases["level"] = DeviceAddress{MemoryArea::D, 10, AddressWidth::Word, std::nullopt};
  // An alias that is known but has no address: using it must give nothing, just like a name that
  // is not in the map.
  ctx.aliases["broken"] = std::nullopt;
  // Turns no result into an empty list, so an operand that fails to resolve shows up as a
  // difference and not as a bad dereference.
  const auto units = [](std::optional<AddressUse> use) {
    std::vector<std::pair<MemoryArea, std::uint32_t>> out;
    if (use) {
      for (const auto& u : use->units) out.emplace_back(u.area, u.index);
    }
    return out;
  };
  using V = std::vector<std::pair<MemoryArea, std::uint32_t>>;
  EXPECT_EQ(units(collect_cell_addresses("D0", ctx, 3)),
            (V{{MemoryArea::D, 0}, {MemoryArea::D, 1}, {MemoryArea::D, 2}}));
  // No count and a count of 0 are treated alike: the address keeps its own single unit instead of
  // getting an empty list.
  EXPECT_EQ(units(collect_cell_addresses("D0", ctx, std::nullopt)), (V{{MemoryArea::D, 0}}));
  EXPECT_EQ(units(collect_cell_addresses("D0", ctx, 0)), (V{{MemoryArea::D, 0}}));
  EXPECT_EQ(units(collect_cell_addresses("M0", ctx, 3)), (V{{MemoryArea::M, 0}}));
  // The alias is stored as `level`, so it has to be found whatever the case of the operand. It
  // stands for D10, and two words reach D11.
  EXPECT_EQ(units(collect_cell_addresses("LEVEL", ctx, 2)),
            (V{{MemoryArea::D, 10}, {MemoryArea::D, 11}}));
  // The second index would wrap round to 0, so the last one is repeated instead.
  EXPECT_EQ(units(collect_cell_addresses("D4294967295", ctx, 2)),
            (V{{MemoryArea::D, 4294967295u}, {MemoryArea::D, 4294967295u}}));
  EXPECT_EQ(collect_cell_addresses("D0", ctx, 100000)->units.size(), 65535u);
  EXPECT_FALSE(collect_cell_addresses("broken", ctx, 1));
  EXPECT_FALSE(collect_cell_addresses("nothing", ctx, 1));
  // The use keeps the operand as it was written, not the address D10 behind it.
  EXPECT_EQ(collect_cell_addresses("level", ctx, 1)->text, "level");

  // `'M1'` is inside quotes and `foo` is no alias, so neither is collected. D0 appears twice
  // because repeats are kept, in the order of the text.
  const auto uses = collect_expr_addresses("D0 = level + D0 * 'M1' + foo", ctx);
  std::vector<std::string> texts;
  for (const auto& u : uses) texts.push_back(u.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"D0", "level", "D0"}));
}

}  // namespace
}  // namespace velkac
