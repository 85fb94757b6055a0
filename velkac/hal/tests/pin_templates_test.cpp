/*
 * Checks the table that gives, for a chip, area, pin kind and direction, the setup, read and write
 * code templates, and the helpers around it. The built-in table is compared with a literal copy
 * and with the config file, and its loading is tried from several threads. The remaining tests
 * cover parsing of small TOML texts, filling in template variables and sorting pins by address.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velkac/hal/pin_templates.hpp>

namespace velkac {
namespace {

using K = PinKind;
using D = PinDirection;

// The whole table, as the generated code relies on it.
TEST(PinTemplates, EmbeddedTableHoldsExactlyTheThirteenEntries) {
  struct Row {
    const char* chip;
    LdArea area;
    K kind;
    D direction;
    MappingEntry entry;
  };
  const Row rows[] = {
      {"atmega128", LdArea::P, K::DIGITAL, D::IN, {"pinMode({pin}, INPUT)", "digitalRead({pin})", ""}},
      {"atmega128", LdArea::P, K::DIGITAL, D::OUT,
       {"pinMode({pin}, OUTPUT)", "digitalRead({pin})", "digitalWrite({pin}, {value})"}},
      {"atmega128", LdArea::C, K::ANALOG, D::IN, {"", "analogRead({pin})", ""}},
      {"atmega128", LdArea::C, K::TEMPERATURE, D::IN, {"", "ntcRead({pin})", ""}},
      {"atmega128", LdArea::C, K::PULSE, D::OUT, {"", "", "analogWrite({pin}, {value})"}},
      {"atmega2560", LdArea::P, K::DIGITAL, D::IN, {"pinMode({pin}, INPUT)", "digitalRead({pin})", ""}},
      {"atmega2560", LdArea::P, K::DIGITAL, D::OUT,
       {"pinMode({pin}, OUTPUT)", "digitalRead({pin})", "digitalWrite({pin}, {value})"}},
      {"atmega2560", LdArea::C, K::ANALOG, D::IN, {"", "analogRead({pin})", ""}},
      {"atmega2560", LdArea::C, K::TEMPERATURE, D::IN, {"", "ntcRead({pin})", ""}},
      {"atmega2560", LdArea::C, K::ANALOG, D::OUT, {"", "", "analogWrite({pin}, {value})"}},
      {"atmega2560", LdArea::C, K::PULSE, D::OUT, {"", "", "analogWrite({pin}, {value})"}},
      {"atmega2560s", LdArea::P, K::DIGITAL, D::IN, {"", "digitalRead({pin})", ""}},
      {"atmega2560s", LdArea::P, K::DIGITAL, D::OUT, {"", "", "digitalWrite({pin}, {value})"}},
  };
  std::size_t found = 0;
  // Tries 5 * 6 * 4 * 2 = 240 combinations, of which 13 must be found and the rest must give a
  // null pointer. ATMEGA2560 and atmega328p have no rows, so the lookup has to be case-sensitive
  // and must not fall back to a similar chip.
  for (const char* chip : {"atmega128", "atmega2560", "atmega2560s", "ATMEGA2560", "atmega328p"}) {
    for (LdArea area : {LdArea::P, LdArea::M, LdArea::D, LdArea::C, LdArea::T, LdArea::R}) {
      for (K kind : {K::DIGITAL, K::ANALOG, K::TEMPERATURE, K::PULSE}) {
        for (D direction : {D::IN, D::OUT}) {
          const MappingEntry* entry = lookup_pin_template(chip, area, kind, direction);
          const Row* row = nullptr;
          for (const Row& r : rows) {
            if (r.chip == std::string_view(chip) && r.area == area && r.kind == kind &&
                r.direction == direction) {
              row = &r;
            }
          }
          if (row == nullptr) {
            EXPECT_EQ(entry, nullptr) << chip << " " << ld_area_letter(area);
            continue;
          }
          ASSERT_NE(entry, nullptr) << chip << " " << ld_area_letter(area);
          EXPECT_EQ(*entry, row->entry) << chip;
          ++found;
        }
      }
    }
  }
  EXPECT_EQ(found, std::size(rows));
  // Counts the entries in the table itself, since the loops above cannot notice one stored under a
  // chip or kind they never ask for.
  const PrefixMapping& table = load_prefix_mapping();
  std::size_t entries = 0;
  for (const auto& [chip, prefixes] : table)
    for (const auto& [prefix, kinds] : prefixes)
      for (const auto& [kind, directions] : kinds) entries += directions.size();
  EXPECT_EQ(entries, std::size(rows));
}

TEST(PinTemplates, EmbeddedTextIsTheConfigFile) {
  std::ifstream in(std::string(VELKA_SOURCE_DIR) + "/velkac/config/prefix_mapping.toml",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The parsed tables are compared, not the texts, so a difference in TOML comments or spacing
  // does not matter here.
  const auto parsed = parse_prefix_mapping(text.str());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, load_prefix_mapping());
}

TEST(PinTemplates, LoadsOnceUnderRacingThreads) {
  std::array<const PrefixMapping*, 8> seen{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot, and the slots are read after the joins, so no lock is needed.
    threads.emplace_back([&seen, i] { seen[i] = &load_prefix_mapping(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* table : seen) EXPECT_EQ(table, seen[0]);
}

TEST(PinTemplates, ParseIgnoresForeignKeysAndRefusesDuplicates) {
  const auto table = parse_prefix_mapping(
      "[c.P.DIGITAL.IN]\nsetup = \"s\"\nother = \"x\"\nread = 5\n[c.P.DIGITAL]\nloose = 1\n");
  ASSERT_TRUE(table) << table.error();
  const MappingEntry* entry = lookup_pin_template(*table, "c", LdArea::P, K::DIGITAL, D::IN);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, (MappingEntry{"s", "", ""}));
  const auto duplicate = parse_prefix_mapping("[c.P.DIGITAL.IN]\nsetup = \"a\"\nsetup = \"b\"\n");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().find("TOML parse error at line 3"), std::string::npos)
      << duplicate.error();
}

TEST(PinTemplates, Rendering) {
  const std::array<TemplateVariable, 2> vars = {TemplateVariable{"pin", "A0"},
                                                TemplateVariable{"value", "HIGH"}};
  // A name runs from an opening brace to the next closing one and must match a variable exactly,
  // blanks included. Unknown names, empty braces and unpaired braces are copied through unchanged.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"digitalWrite({pin}, {value})", "digitalWrite(A0, HIGH)"},
      {"a{x}b", "a{x}b"},
      {"a{b", "a{b"},
      {"{pin}{pin}", "A0A0"},
      {"{}", "{}"},
      {"{{pin}}", "{{pin}}"},  // the name is "{pin"
      {"{ pin}", "{ pin}"},
      {"}{pin}{", "}A0{"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_pin_template(c.text, vars), c.expected) << c.text;
  // A value is not scanned again.
  const std::array<TemplateVariable, 1> self = {TemplateVariable{"pin", "{pin}"}};
  EXPECT_EQ(render_pin_template("x{pin}y", self), "x{pin}y");
}

TEST(PinTemplates, UsedPinOrder) {
  // Only the first five pins get an address; pins[5] has none and starts at the front, so the sort
  // must move it to the end. Areas come in the order P, D, C, R, and indexes compare as numbers,
  // since as text P10 would precede P2. The sort moves only the pointers, so the vector of pins
  // must stay in place.
  std::vector<Pin> pins(6);
  const LdAddress addresses[] = {{2, LdArea::C}, {10, LdArea::P}, {0, LdArea::R},
                                 {2, LdArea::P}, {5, LdArea::D}};
  for (std::size_t i = 0; i < 5; ++i) pins[i].ldindex = addresses[i];
  std::vector<const Pin*> order = {&pins[5], &pins[0], &pins[1], &pins[2], &pins[3], &pins[4]};
  sort_pins_by_ld(order);
  std::vector<std::string> texts;
  for (const Pin* pin : order) texts.push_back(pin->ldindex ? fmt_ld_address(*pin->ldindex) : "-");
  EXPECT_EQ(texts, (std::vector<std::string>{"P2", "P10", "D5", "C2", "R0", "-"}));
}

}  // namespace
}  // namespace velkac
