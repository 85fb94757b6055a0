// The workbook readers against files written by openpyxl and by the npm
// package `xlsx`, LibreOffice's OpenDocument forms, and hostile archives
// and compound files.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <velka/project_io/sheet_reader.hpp>

#include "sheet_fixtures.hpp"

namespace velka::project_io {
namespace {

using testing::fixture;
using Rows = std::vector<std::vector<std::string>>;

// The "open: " and "read: " prefixes tell at which stage a file was refused, and the tests below
// match on them. The book is gone when the table is returned, so the table must not depend on it.
std::expected<SheetTable, std::string> read_first(const std::string& path, const SheetLimits& limits = {}) {
  auto book = open_workbook_by_name(path, limits);
  if (!book) return std::unexpected("open: " + book.error());
  if ((*book)->sheet_names().empty()) return std::unexpected("no sheet");
  auto table = (*book)->read_sheet(0);
  if (!table) return std::unexpected("read: " + table.error());
  return table;
}

// sheet.json as the cell text rule turns it into texts, from B3 on.
const Rows kTestSheet = {
    {"주소", "심볼", "코멘트"},
    {"d0", "  시작 ", "5"},
    {"100", "2.5", "true"},
    {"M7", "#N/A", "한글 주석"},
    {"", "", ""},
    {"-7", "100000000000000000000", "0.001"},
    {"0.00000015", "false", "#DIV/0!"},
    {"45306.5", "", ""},
    {"9223372036854700032", "9223372036854776000", "602000000000000000000000"},
    {"-9223372036854775808", "-9223372036854778000", "-602000000000000000000000"},
    {"1" + std::string(300, '0'), "-1" + std::string(300, '0'), "0"},
};

// One sheet saved in five formats has to give identical texts and the same position, so a
// difference between two readers shows up as a failure of one file.
TEST(SheetReader, EveryFormatGivesTheSameTexts) {
  struct Case {
    const char* file;
    bool errors_written;  // the npm writer leaves error cells out of ods
  };
  for (const Case c : {Case{"openpyxl.xlsx", true}, Case{"sheetjs.xlsx", true}, Case{"sheetjs.xlsb", true},
                       Case{"sheetjs.xls", true}, Case{"sheetjs.ods", false}}) {
    auto book = open_workbook_by_name(fixture(c.file));
    ASSERT_TRUE(book) << c.file << ": " << book.error();
    EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"Symbols", "Other"})) << c.file;
    auto table = (*book)->read_sheet(0);
    ASSERT_TRUE(table) << c.file << ": " << table.error();
    Rows expected = kTestSheet;
    // Clears "#N/A" and "#DIV/0!", the two error texts of the expected sheet, on a copy made for
    // this case so that the other formats still require them.
    if (!c.errors_written) expected[3][1] = expected[6][2] = "";
    EXPECT_EQ(table->dense_rows(), expected) << c.file;
    // Rows and columns count from zero: the data starts at B3, which is row 2 and column 1.
    EXPECT_EQ(table->first_row(), 2u) << c.file;
    EXPECT_EQ(table->first_col(), 1u) << c.file;
  }
}

// openpyxl's own reading of the files it wrote (the cells it holds, not
// the padded box, which for the sparse sheet is 1.7e10 cells): every one sits
// at the same place in our table, texts equal, numbers equal as numbers,
// booleans as "true" and "false" (dates are numbers in the file and are
// compared by place only).
TEST(SheetReader, ReadsOpenpyxlFilesAsOpenpyxlReadsThem) {
  // Compares against a second, independent reading of the same file, so an expectation shared by
  // mistake between fixture and reader cannot hide an error.
  for (const char* name : {"openpyxl.xlsx", "symbols.xlsx", "sparse.xlsx"}) {
    const std::string path = fixture(name);
    // The same file is rewritten for each workbook, so it must be read before the next round
    // starts.
    const std::string out = ::testing::TempDir() + "/openpyxl-cells.json";
    const std::string command = std::string(VELKA_FIXTURE_PYTHON) +
                                " -c \"import openpyxl,sys,json,datetime\n"
                                "ws=openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                                "cells=[]\n"
                                "for (r,col),c in sorted(ws._cells.items()):\n"
                                "  v=c.value\n"
                                "  if v is None: continue\n"
                                "  k='date' if isinstance(v,datetime.datetime) else type(v).__name__\n"
                                "  cells.append([r-1,col-1,k,str(v) if k in ('str','date') else v])\n"
                                "open(sys.argv[2],'w').write(json.dumps(cells))\" " +
                                path + " " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
    std::ifstream in(out);
    const nlohmann::json cells = nlohmann::json::parse(in);
    auto table = read_first(path);
    ASSERT_TRUE(table) << name << ": " << table.error();
    // Both lists must have the same length before they are walked side by side. The script sorts
    // by row and then column and skips empty cells, so the table has to hold its cells in that
    // order and without blanks.
    ASSERT_EQ(table->cell_count(), cells.size()) << name;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& expected = cells[i];
      const auto& cell = table->cells()[i];
      EXPECT_EQ(cell.row, expected[0].get<std::uint32_t>()) << name << " " << expected;
      EXPECT_EQ(cell.col, expected[1].get<std::uint32_t>()) << name << " " << expected;
      const std::string kind = expected[2];
      const std::string text(table->text(cell));
      if (kind == "str") {
        EXPECT_EQ(text, expected[3].get<std::string>()) << name;
      } else if (kind == "bool") {
        EXPECT_EQ(text, expected[3].get<bool>() ? "true" : "false") << name;
      } else if (kind == "int" || kind == "float") {
        // Compared as numbers because the two sides may write the same value differently, for
        // example 2 and 2.0.
        EXPECT_EQ(std::stod(text), expected[3].get<double>()) << name << " " << text;
      }
    }
  }
}

// Covers repeated rows, spaces, tabs and line breaks within a cell, and typed values. Dates and
// durations come out as their ISO texts instead of numbers, unlike in the xlsx files.
TEST(SheetReader, ReadsLibreOfficeFormsOfOpenDocument) {
  // No extension: found after the xls, xlsx and xlsb readers refused it.
  auto book = open_workbook_by_name(fixture("libre-noext"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"첫 시트", "둘째"}));
  auto table = (*book)->read_sheet(0);
  ASSERT_TRUE(table) << table.error();
  const std::vector<std::string> dated = {"2024-01-15T12:00:00", "PT12H30M00S", "true", "true", "", "0.25"};
  EXPECT_EQ(table->dense_rows(), (Rows{{"주소", "심볼", "", "", "", ""},
                                       {"5", "a   b\tc\n둘째 줄", "#DIV/0!", "602000000000000000000000", "", ""},
                                       dated,
                                       dated}));
  // Zero-based again: row 2 and column 2 stand for the cell C3.
  EXPECT_EQ(table->first_row(), 2u);
  EXPECT_EQ(table->first_col(), 2u);
}

TEST(SheetReader, ChoosesTheReaderByExtension) {
  const std::string dir = ::testing::TempDir();
  // An xls file under an xlsx name must be refused, which shows that a known extension settles the
  // reader. An earlier run may have left the copy behind, hence the overwriting.
  std::filesystem::copy_file(fixture("sheetjs.xls"), dir + "/legacy.xlsx", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(fixture("sheetjs.xls"), dir + "/legacy.XLS", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir + "/text.txt") << "주소,심볼\nD0,x\n";
  struct Case {
    std::string path;
    std::string error;  // empty: opens
  };
  // A missing file shows the two paths: with the xlsx extension the zip reader reports it, and
  // without an extension detection gives up with its general message.
  const std::vector<Case> cases = {
      {dir + "/legacy.xlsx", "not a zip archive"},  // no other reader is tried
      {dir + "/legacy.XLS", ""},                     // upper case: detected
      {fixture("symbols.XLSX"), ""},
      {fixture("symbols-noext"), ""},
      {dir + "/text.txt", "Cannot detect file format"},
      {dir + "/missing.xlsx", "zip archive: No such file"},
      {dir + "/missing", "Cannot detect file format"},
  };
  for (const auto& c : cases) {
    auto book = open_workbook_by_name(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(book) << c.path << ": " << book.error();
    } else {
      ASSERT_FALSE(book) << c.path;
      // Only the start is compared, so the reader may add details after it.
      EXPECT_TRUE(book.error().starts_with(c.error)) << c.path << ": " << book.error();
    }
  }
}

// A dot that begins the name does not start an extension, so ".ods" has none while ".hidden.ods"
// has "ods". A dot in a folder name does not count either, and the case of the letters is kept.
TEST(SheetReader, FileExtensionIsTheTextAfterTheLastDotOfTheName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.xlsx", "xlsx"}, {"/d.ir/a.b.XLS", "XLS"}, {"/dir.x/name", ""}, {".ods", ""},
      {"/x/.hidden.ods", "ods"}, {"..", ""}, {"a.", ""}, {"", ""},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(file_extension(path), ext) << path;
}

TEST(SheetReader, NumberTexts) {
  // Numbers are written without an exponent and negative zero loses its sign. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold; the literal itself already rounds to ...992. At the
  // edge, -2^63 still fits a signed 64-bit integer and keeps all its digits, while 2^63 does not
  // and gets its shortest digits padded with zeros.
  const std::vector<std::pair<double, std::string>> cases = {
      {100.0, "100"}, {5.0, "5"}, {-7.0, "-7"}, {-0.0, "0"}, {2.5, "2.5"}, {0.001, "0.001"},
      {1.5e-7, "0.00000015"}, {123456.789, "123456.789"}, {-0.5, "-0.5"}, {9007199254740993.0, "9007199254740992"},
      {45306.5, "45306.5"}, {0.1 + 0.2, "0.30000000000000004"},
      // Whole numbers at the edge of the 64-bit range: all their digits
      // within it, the shortest digits beyond it.
      {9223372036854774784.0, "9223372036854774784"}, {9223372036854775808.0, "9223372036854776000"},
      {-9223372036854775808.0, "-9223372036854775808"}, {-9223372036854777856.0, "-9223372036854778000"},
      {1e20, "100000000000000000000"}, {-1e20, "-100000000000000000000"},
      {6.02e23, "602000000000000000000000"}, {-6.02e23, "-602000000000000000000000"},
      {1e300, "1" + std::string(300, '0')}, {-1e300, "-1" + std::string(300, '0')},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(sheet_number_text(value), text) << value;
}

// Peak memory of running `body` in a child process, above what the parent
// had resident when it forked.
long child_peak_kib(const std::function<void()>& body) {
  // statm counts in pages and ru_maxrss in KiB on Linux, so the pages are converted here: with
  // 4096-byte pages each one is 4 KiB.
  long resident = 0;
  {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    statm >> size >> resident;
    resident = resident * (sysconf(_SC_PAGESIZE) / 1024);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips the exit handlers and stream buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
  // largest of all children so far and let one case hide the next.
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child crashed";
  return usage.ru_maxrss - resident;
}

// ThreadSanitizer keeps shadow memory of several bytes for each byte the
// program touches; the bound is on the reader's own memory.
#if defined(__SANITIZE_THREAD__)
constexpr long kShadowFactor = 5;
#else
// Multiplies the memory bound of the next test: 100 MiB normally and 500 MiB under
// ThreadSanitizer.
constexpr long kShadowFactor = 1;
#endif

// Each file is read in its own child process, so that its peak memory can be measured alone and a
// crash costs one case, not the whole test.
TEST(SheetReader, HostileFilesGiveTheirErrorOrTheirTable) {
  struct Case {
    std::string file;
    std::string error;  // empty: a table
    std::size_t cells = 0;
  };
  const std::vector<Case> cases = {
      {"truncated.xlsx", "open: not a zip archive"},
      {"bomb-declared.xlsx", "read: zip archive: entry xl/worksheets/sheet1.xml is larger than 268435456 bytes"},
      {"bomb-understated.xlsx", "read: zip archive: entry xl/worksheets/sheet1.xml"},
      {"bomb-blanks.xlsx", "", 2},
      {"encrypted.xlsx", "read: zip archive: entry xl/worksheets/sheet1.xml is encrypted"},
      {"bzip2.xlsx", "read: zip archive: entry xl/worksheets/sheet1.xml uses unsupported compression method 12"},
      {"sparse.xlsx", "", 2},
      {"beyond.xlsx", "read: cell XFE1 lies beyond the sheet's 1048576 rows and 16384 columns"},
      {"repeated.ods", "read: sheet holds more than 1500000 cells"},
  };
  for (const auto& c : cases) {
    // The child is a copy of the process, so a failed EXPECT inside it is never counted in the
    // parent. The exit status set at the end of the body is what carries the failure across.
    const long peak = child_peak_kib([&] {
      auto table = read_first(fixture(c.file));
      if (c.error.empty()) {
        EXPECT_TRUE(table) << c.file << ": " << table.error();
        if (table) {
          EXPECT_EQ(table->cell_count(), c.cells) << c.file;
        }
      } else {
        EXPECT_FALSE(table) << c.file;
        if (!table) {
          EXPECT_TRUE(table.error().starts_with(c.error)) << c.file << ": " << table.error();
        }
      }
      if (::testing::Test::HasFailure()) _exit(1);
    });
    // The bound holds for refused files and for those that load: an error that comes only after
    // everything has been inflated would fail here.
    EXPECT_LT(peak, 100 * 1024 * kShadowFactor) << c.file << " peaked at " << peak << " KiB";
  }
}

// The box spans 1048576 rows by 16384 columns, about 1.7e10 places, with two cells in it. Storage
// has to follow the cells and not the box; calling dense_rows on such a table would ask for all
// those places.
TEST(SheetReader, SparseSheetKeepsTheBoxWithoutItsCells) {
  auto table = read_first(fixture("sparse.xlsx"));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->first_row(), 0u);
  EXPECT_EQ(table->first_col(), 0u);
  EXPECT_EQ(table->last_row(), 1048575u);
  EXPECT_EQ(table->last_col(), 16383u);
  EXPECT_EQ(table->cell_count(), 2u);
}

TEST(SheetReader, EntryLimitBoundsWhatIsInflated) {
  SheetLimits limits;
  // 50 << 20 is 52428800, the number in the expected message. The same file loads under the
  // default limits in the test above, so it is the limit passed in that causes the refusal.
  limits.max_entry_bytes = 50 << 20;
  auto table = read_first(fixture("bomb-blanks.xlsx"), limits);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), "read: zip archive: entry xl/worksheets/sheet1.xml is larger than 52428800 bytes");
}

// Damaged copies of every valid fixture: bytes overwritten, runs zeroed,
// the file cut. Each read ends with a table or an error, never a crash
// (the sanitizers watch every access).
TEST(SheetReader, DamagedFilesNeverCrash) {
  // A fixed seed makes the damage the same on each run, so a crash can be repeated.
  std::mt19937 random(21);
  const std::string dir = ::testing::TempDir();
  for (const char* name : {"sheetjs.xls", "sheetjs.xlsb", "sheetjs.ods", "openpyxl.xlsx", "sheetjs.xlsx"}) {
    std::ifstream in(fixture(name), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(original.empty()) << name;
    const std::string ext = file_extension(name).data();
    int errors = 0;
    for (int round = 0; round < 120; ++round) {
      std::string bytes = original;
      // The three kinds of damage take turns, 40 rounds each for every file.
      const int kind = round % 3;
      if (kind == 0) {
        // Overwrites from 1 to 8 bytes at random places; two of them may fall on the same byte.
        for (int i = 0; i < 1 + round % 8; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
      } else if (kind == 1) {
        const std::size_t at = random() % bytes.size();
        // Fills a run of 1 to 64 bytes, cut off at the end of the file. Bit 2 of the round number
        // chooses between 0xFF and zero bytes, so both extremes reach the length and offset
        // fields.
        for (std::size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 64); ++i) bytes[i] = (round & 4) ? '\xFF' : '\0';
      } else {
        // The new length lies between 0 and one less than the old, so the file always becomes
        // shorter and may become empty.
        bytes.resize(random() % bytes.size());
      }
      const std::string path = dir + "/damaged." + ext;
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      auto table = read_first(path);
      if (!table) ++errors;
    }
    // A damaged file may still load, so no single round has to fail. But if none of the 120 did,
    // the damage would not be reaching the reader.
    EXPECT_GT(errors, 0) << name;
  }
}

// An xls whose compound file is broken in its header fields.
TEST(SheetReader, BrokenCompoundFilesAreRefused) {
  std::ifstream in(fixture("sheetjs.xls"), std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes sure that the offsets patched below lie inside the file.
  ASSERT_GE(original.size(), 1024u);
  // Returns a changed copy, so each case has exactly one broken place. The four bytes are written
  // in the machine's own order, which matches the file format on little-endian machines; patching
  // 10 at 0x1E sets bytes 0x1E to 0x21 to 0A 00 00 00.
  auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string bytes = original;
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {original.substr(0, 300), "open: not a compound file"},
      {patched(0x1E, 10), "open: compound file: bad sector sizes"},
      {patched(0x2C, 0x7FFFFFFF), "open: compound file: bad allocation table count"},
      {patched(0x30, 0x00FFFFFF), "open: compound file: broken sector chain"},
      {patched(0x4C, 0x00FFFFFF), "open: compound file: allocation table sector outside the file"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0'), "open: compound file: bad sector sizes"},
  };
  const std::string path = ::testing::TempDir() + "/broken.xls";
  for (const auto& c : cases) {
    // The path is reused, so the old content is truncated first; the read that follows must see
    // these bytes alone.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    auto table = read_first(path);
    ASSERT_FALSE(table) << c.error;
    EXPECT_TRUE(table.error().starts_with(c.error)) << c.error << " <- " << table.error();
  }
}

}  // namespace
}  // namespace velka::project_io
