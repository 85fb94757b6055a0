// Symbol tables and memory-write lists through files: the row rules, the
// three CSV encodings, the exported files (read back by our import and by
// openpyxl) and the validation texts.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <iconv.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <velka/project_io/json_records.hpp>
#include <velka/project_io/symbol_files.hpp>
#include <velka/project_io/symbol_json.hpp>
#include <velkac/project/schema.hpp>

#include "sheet_fixtures.hpp"

namespace velka::project_io {
namespace {

using velkac::MemoryWrite;
using velkac::Symbol;
using Symbols = std::vector<Symbol>;

// A folder of this test process's own: test programs of other runs on the
// machine use the same names.
std::string scratch_dir() {
  // The lambda runs once, on the first call, and creates the folder; later calls return the same
  // path without touching the disk.
  static const std::string dir = [] {
    const std::string path = ::testing::TempDir() + "/velka-symbol-files-" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

// Writes the bytes unchanged and returns the path. The stream is a temporary that is closed at the
// end of its statement, so the content is on file before a reader opens it. Truncating lets the
// cases of a table reuse one name.
std::string temp_file(const std::string& name, const std::string& bytes) {
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// Converts UTF-8 text to the encoding named by to. The output starts larger than needed and is cut
// to what iconv wrote: "D0" to UTF-16LE gets 2 * 4 + 16 = 24 bytes, iconv fills 4 and leaves
// out_left at 20, so 4 remain. No byte order mark is added for the LE and BE names; callers put it
// in front.
std::string convert(const std::string& text, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string out(text.size() * 4 + 16, '\0');
  // iconv takes a non-const pointer to its input but only moves the pointer along; it does not
  // write to the text.
  char* in_p = const_cast<char*>(text.data());
  char* out_p = out.data();
  std::size_t in_left = text.size(), out_left = out.size();
  // iconv reports failure as (size_t)-1, for instance when a character has no form in the target
  // encoding.
  EXPECT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<std::size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// Each case is written to a .csv file and the whole resulting list is compared, so an extra row
// fails as surely as a missing one.
TEST(SymbolCsv, RowRules) {
  struct Case {
    const char* name;
    std::string text;
    Symbols symbols;
  };
  // A header is skipped only as the first row after any blank lines. Rows whose fields are all
  // blank, such as " , ,\t", are dropped between data rows. A last line without a line end still
  // counts, as "D0,a" shows, and trimming also covers the Unicode spaces U+3000, U+00A0 and
  // U+2003.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"header only", "주소,심볼,코멘트\r\n", {}},
      {"header with spaces", " \t주소 ,심볼\r\nD0,a\r\n", {{"D0", "a", ""}}},
      {"lower-case english header", "address,name\nD0,a\n", {{"D0", "a", ""}}},
      {"blank lines before the header", "\r\n\r\n주소,심볼\r\nD0,a", {{"D0", "a", ""}}},
      {"blank, space and comma lines", "D0,a\n\n   \n,,,\n , ,\t\nD1,b\n", {{"D0", "a", ""}, {"D1", "b", ""}}},
      {"trimmed, upper-cased address", " d100 ,  이름  ,   \n", {{"D100", "이름", ""}}},
      {"fourth column ignored", "m5,Lamp,램프 출력,extra,more\n", {{"M5", "Lamp", "램프 출력"}}},
      {"quoted fields", "\"t1\",\"a,b\",\"say \"\"hi\"\"\"\r\nt2,\"x\",\"line\r\nbreak\"\r\n",
       {{"T1", "a,b", "say \"hi\""}, {"T2", "x", "line\r\nbreak"}}},
      {"utf-8 mark", "\xEF\xBB\xBF주소,심볼\r\nP1,b\r\n", {{"P1", "b", ""}}},
      {"ideographic and no-break spaces", "\u3000r2\u00A0,\u2003nm\u3000,\u00A0\n", {{"R2", "nm", ""}}},
  };
  for (const auto& c : cases) {
    auto symbols = read_symbol_table_file(temp_file("rows.csv", c.text));
    ASSERT_TRUE(symbols) << c.name << ": " << symbols.error();
    EXPECT_EQ(*symbols, c.symbols) << c.name;
  }
}

// The expected errors are complete texts with no "import_symbols: " in front, unlike the file and
// decoding errors of the same reader.
TEST(SymbolCsv, ValidationTextsWithoutCommandName) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A header that is not recognised is checked as data: "Address" is upper-cased like an address
  // and refused as 'ADDRESS'. The line ",," counts as a row and so uses up the header's place.
  // ",,just a comment" is not blank, because its third field holds text, so its empty address is
  // refused. Names are compared without regard to case, and the message quotes the later spelling,
  // `LAMP`.
  const std::vector<Case> cases = {
      {"capitalised header word", "Address,name\nD0,a\n", "심볼주소 'ADDRESS' 문법 위반"},
      {"header on a later row", "D0,a\n주소,심볼\n", "심볼주소 '주소' 문법 위반"},
      {"comma line before the header", ",,\n주소,심볼\n", "심볼주소 '주소' 문법 위반"},
      {"comment only", ",,just a comment\n", "심볼주소 '' 문법 위반"},
      {"bit suffix", "D0.3,a\n", "심볼주소 'D0.3' 문법 위반"},
      {"one column", "D0\n", "심볼명이 비어 있음"},
      {"duplicate address", "D100,a\nd100,b\n", "심볼 주소 중복 `D100`"},
      {"names differing in case", "D1,Lamp\nD2,LAMP\n", "심볼명 중복 `LAMP`"},
  };
  for (const auto& c : cases) {
    auto symbols = read_symbol_table_file(temp_file("invalid.csv", c.text));
    ASSERT_FALSE(symbols) << c.name;
    EXPECT_EQ(symbols.error(), c.error) << c.name;
  }
}

// One text in four byte forms must give one list. The two UTF-16 files carry their byte order
// marks, while the UTF-8 and CP949 files have none and must be told apart by their content.
TEST(SymbolCsv, TheThreeEncodingsReadTheSame) {
  const std::string text = "주소,심볼,코멘트\r\nD0,시작,한글 주석\r\nM1,램프,\"쉼표, 따옴표\"\"\"\r\n";
  const Symbols expected = {{"D0", "시작", "한글 주석"}, {"M1", "램프", "쉼표, 따옴표\""}};
  const std::vector<std::pair<std::string, std::string>> files = {
      {"utf8", text},
      {"utf16le", "\xFF\xFE" + convert(text, "UTF-16LE")},
      {"utf16be", "\xFE\xFF" + convert(text, "UTF-16BE")},
      {"cp949", convert(text, "CP949")},
  };
  for (const auto& [name, bytes] : files) {
    auto symbols = read_symbol_table_file(temp_file(name + ".csv", bytes));
    ASSERT_TRUE(symbols) << name << ": " << symbols.error();
    EXPECT_EQ(*symbols, expected) << name;
  }
  // 0x80 can start a character neither in UTF-8 nor in CP949, so both decodings fail and the error
  // names both. The upper-case ending still leads to the CSV reader.
  const std::string bad = temp_file("bad.CSV", "D0,\x80\xFF\n");
  auto symbols = read_symbol_table_file(bad);
  ASSERT_FALSE(symbols);
  EXPECT_EQ(symbols.error(), "import_symbols: UTF-8/CP949 디코드 실패 (" + bad + ")");
}

TEST(SymbolCsv, ExportWritesTheFrameAndReadsBack) {
  EXPECT_EQ(symbol_csv_bytes({}), "\xEF\xBB\xBF주소,심볼,코멘트\r\n");
  // Quotes are put around fields holding a quote, a comma or a line break, with inner quotes
  // doubled. Outer spaces alone do not cause quoting, so " sp " is written bare.
  EXPECT_EQ(symbol_csv_bytes({{"D0", "na\"me", "a,b"}, {"M1", " sp ", "line\nbreak"}}),
            "\xEF\xBB\xBF주소,심볼,코멘트\r\nD0,\"na\"\"me\",\"a,b\"\r\nM1, sp ,\"line\nbreak\"\r\n");
  // No field here starts or ends with a space: the import trims fields, so " sp " would come back
  // as "sp" and the lists would differ.
  const Symbols list = {{"D0", "시작", ""}, {"M10", "q\"uote", "comma, here"}, {"T3", "t", "multi\r\nline"},
                        {"C1", "c", "\"quoted\""}, {"R5", "r", "쉼표 없음"}};
  auto back = read_symbol_table_file(temp_file("round.csv", symbol_csv_bytes(list)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, list);
}

TEST(MemoryWriteCsv, RowsAndExport) {
  EXPECT_EQ(memory_write_csv_bytes({}), "\xEF\xBB\xBF주소,쓸 값\r\n");
  EXPECT_EQ(memory_write_csv_bytes({{"M5", std::nullopt}, {"D100", "1,234"}}),
            "\xEF\xBB\xBF주소,쓸 값\r\nM5,\r\nD100,\"1,234\"\r\n");
  // A lone address, or a value of spaces only, means no value at all. The third column "x" is
  // ignored, and the ",," row is dropped like a blank line.
  auto entries = read_memory_write_file(temp_file("mw.csv", "주소,쓸 값\r\nm5\r\n D100 , 1234 ,x\r\nd7,  \r\n\r\n,,\r\n"));
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (std::vector<MemoryWrite>{{"M5", std::nullopt}, {"D100", "1234"}, {"D7", std::nullopt}}));

  struct Case {
    std::string text;
    std::string error;
  };
  // Bit addresses are refused here as they are for symbols, and "d1" repeats "D1" because
  // addresses are upper-cased before the comparison.
  for (const auto& c : std::vector<Case>{{"D0.1,1\n", "메모리쓰기 주소 'D0.1' 문법 위반"},
                                         {"D1,1\nd1,2\n", "메모리쓰기 주소 중복 'D1'"}}) {
    auto r = read_memory_write_file(temp_file("mw-bad.txt", c.text));  // always CSV
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  const std::string missing = scratch_dir() + "/no-such.csv";
  auto r = read_memory_write_file(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "import_memory_writes: 파일 읽기 실패 (" + missing + "): No such file or directory");
}

// Every field of the records' descriptions reaches each form and comes
// back: a record with each described field set to a text of its own,
// through the CSV file, the workbook (symbols) and the JSON the imports
// answer.
template <class R>
std::vector<R> every_field_set(std::size_t rows) {
  std::vector<R> out(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    // The visitor is called once for each described field, and the descriptor's type carries the
    // member pointer. A field added to a description is therefore filled here without a change to
    // this test.
    support::schema::for_each_field<R>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      // The texts must pass the import's own rules: addresses need valid syntax and, like names,
      // must not repeat. Row 2 gives address "D2", value "3" and name "name_2".
      std::string text = f.key == "address" ? "D" + std::to_string(row)
                         : f.key == "value" ? std::to_string(row + 1)
                                            : std::string(f.key) + "_" + std::to_string(row);
      out[row].*F::member = std::move(text);
    });
  }
  return out;
}

// A described field that a writer or reader forgets comes back empty and breaks the equality.
TEST(SymbolFiles, EveryDescribedFieldReachesEachFormAndComesBack) {
  const auto symbols = every_field_set<Symbol>(3);
  EXPECT_EQ(read_symbol_table_file(temp_file("fields.csv", symbol_csv_bytes(symbols))), symbols);
  EXPECT_EQ(read_symbol_table_file(temp_file("fields.xlsx", symbol_xlsx_bytes(symbols).value())), symbols);
  std::string json;
  symbol_to_json(symbols, json);
  EXPECT_EQ(symbols_from_json(Json::parse(json)), symbols) << json;

  const auto writes = every_field_set<MemoryWrite>(3);
  EXPECT_EQ(read_memory_write_file(temp_file("fields-writes.csv", memory_write_csv_bytes(writes))), writes);
  // The JSON writers append to the string they are given; without this the parser would see two
  // documents one after the other.
  json.clear();
  memory_writes_to_json(writes, json);
  EXPECT_EQ(memory_writes_from_json(Json::parse(json)), writes) << json;
}

TEST(SymbolWorkbook, ImportsTheFirstSheetOfEveryFormat) {
  // The comments are expected as plain text: 2.5 stays "2.5", and the large number has all its
  // digits and no exponent.
  const Symbols expected = {{"D0", "시작", "5"},     {"M10", "Lamp", "램프 출력"},
                            {"T3", "타이머", "2.5"}, {"C1", "Count", "true"},
                            {"D1", "Avogadro", "602000000000000000000000"}};
  // A name without an ending goes to the workbook reader too, so that file's format has to be
  // found from its content.
  for (const char* name : {"symbols.xlsx", "symbols.XLSX", "symbols-noext"}) {
    auto symbols = read_symbol_table_file(testing::fixture(name));
    ASSERT_TRUE(symbols) << name << ": " << symbols.error();
    EXPECT_EQ(*symbols, expected) << name;
  }
}

// The cases follow the stages of a workbook import: opening it, finding and reading the first
// sheet, then checking the rows. Opening errors name the path, a sheet that cannot be read is
// named itself, and row errors have the same text as for CSV.
TEST(SymbolWorkbook, OpenAndSheetFailuresNameThePathOrTheSheet) {
  const std::string dir = scratch_dir();
  // The content would be valid CSV, but only the .csv ending leads to the CSV reader, so this is
  // opened as a workbook and refused.
  const std::string txt = temp_file("table.txt", "주소,심볼\nD0,a\n");
  // An old-format workbook under an .xlsx name is refused as not being a zip archive. Overwriting
  // matters when the test is repeated in one process, since copy_file otherwise throws on an
  // existing target.
  std::filesystem::copy_file(testing::fixture("sheetjs.xls"), dir + "/legacy.xlsx",
                             std::filesystem::copy_options::overwrite_existing);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {txt, "import_symbols: 워크북 열기 실패 (" + txt + "): Cannot detect file format"},
      {dir + "/legacy.xlsx", "import_symbols: 워크북 열기 실패 (" + dir + "/legacy.xlsx): not a zip archive"},
      {testing::fixture("encrypted.xlsx"),
       "import_symbols: 시트 읽기 실패 (Sheet): zip archive: entry xl/worksheets/sheet1.xml is encrypted"},
      {testing::fixture("nosheet.xlsx"), "import_symbols: 시트가 없습니다 (" + testing::fixture("nosheet.xlsx") + ")"},
      // A few kilobytes whose used range is the whole sheet: its second row
      // has an empty address.
      {testing::fixture("sparse.xlsx"), "심볼주소 '' 문법 위반"},
  };
  for (const auto& [path, error] : cases) {
    auto symbols = read_symbol_table_file(path);
    ASSERT_FALSE(symbols) << path;
    EXPECT_EQ(symbols.error(), error);
  }
}

// The exported workbook as openpyxl reads it: every cell, row by row.
std::string openpyxl_rows(const std::string& path) {
  // Python writes its result to a file next to the workbook, which is read back below.
  const std::string out = path + ".rows";
  // The script stands in double quotes for the command shell, so its own strings use single
  // quotes. Its arguments are the workbook and the result file, in that order.
  const std::string command = std::string(VELKA_FIXTURE_PYTHON) +
                              " -c \"import openpyxl,sys,json\n"
                              "wb=openpyxl.load_workbook(sys.argv[1])\n"
                              "ws=wb.worksheets[0]\n"
                              "rows=[[c.value for c in r] for r in ws.iter_rows()]\n"
                              "open(sys.argv[2],'w').write(json.dumps({'sheets':wb.sheetnames,'rows':rows},ensure_ascii=False))\" " +
                              path + " " + out;
  // The status is 0 only when the script ran to its end; an exception in Python, such as openpyxl
  // refusing the workbook, makes it non-zero.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SymbolWorkbook, ExportReadsBackInOpenpyxlAndInOurImport) {
  const Symbols list = {{"D0", "시작", "첫 줄"}, {"M10", "q\"uote", "comma, here"}, {"T3", "t", "multi\nline"},
                        {"C1", "c", ""}, {"R5", "r5", "100"}};
  auto bytes = symbol_xlsx_bytes(list);
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string path = temp_file("export.xlsx", *bytes);
  // An empty comment must leave no value in the cell, which openpyxl reports as null, and the
  // comment "100" must be stored as text, or it would appear here without quotes.
  EXPECT_EQ(openpyxl_rows(path),
            R"({"sheets": ["Sheet1"], "rows": [["주소", "심볼", "코멘트"], ["D0", "시작", "첫 줄"], )"
            R"(["M10", "q\"uote", "comma, here"], ["T3", "t", "multi\nline"], ["C1", "c", null], ["R5", "r5", "100"]]})");
  auto back = read_symbol_table_file(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, list);

  // An empty list still gives a workbook that opens, with the header as its only row.
  auto empty = symbol_xlsx_bytes({});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(openpyxl_rows(temp_file("empty.xlsx", *empty)), R"({"sheets": ["Sheet1"], "rows": [["주소", "심볼", "코멘트"]]})");
}

TEST(SymbolWorkbook, ExportRefusesRowsPastTheSheet) {
  // An xlsx sheet holds 1048576 rows and the header takes one, so this list is one symbol too
  // long. Counted from 0, the header is row 0 and the last symbol is row 1048576, the number in
  // the message. The symbols are all alike, so the writer evidently leaves duplicates to the
  // import.
  const Symbols list(1048576, Symbol{"D0", "n", ""});
  auto bytes = symbol_xlsx_bytes(list);
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().starts_with("export_symbols: xlsx 행 쓰기 실패 (row 1048576): ")) << bytes.error();
}

}  // namespace
}  // namespace velka::project_io
