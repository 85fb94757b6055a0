// Symbol tables and memory-write lists in files: read from CSV or a
// workbook's first sheet by the row rules, and written as CSV or xlsx.
#include <velka/project_io/symbol_files.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <unistd.h>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <xlsxwriter.h>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/project_io/csv_codec.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/project/validation_error.hpp>

namespace velka::project_io {

namespace {

constexpr int kKorean = 0;

std::string upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The leading fields of a row (at most three) and whether all of its
// fields are blank: all that the row rules look at.
struct RowHead {
  std::vector<std::string> fields;
  bool blank = true;
};

bool is_header(const RowHead& row) {
  if (row.fields.empty()) return false;
  const std::string_view first = support::trim(row.fields[0]);
  return first == "주소" || first == "address";
}

template <class Entry, class Make>
std::vector<Entry> entries_from_rows(const std::vector<RowHead>& rows, Make make) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 && is_header(rows[i])) continue;
    if (rows[i].blank) continue;
    out.push_back(make(rows[i].fields));
  }
  return out;
}

// The entries of a CSV file by the row rules, made one record at a time:
// besides the file's text only the entries are held.
template <class Entry, class Make>
std::expected<std::vector<Entry>, std::string> read_csv_entries(const std::string& path, std::string_view command,
                                                                Make make) {
  std::string text;
  {
    auto bytes = support::read_regular_file(path, kMaxCsvFileBytes);
    if (!bytes) return std::unexpected(fmt::format("{}: 파일 읽기 실패 ({}): {}", command, path, bytes.error().message));
    auto decoded = decode_csv_text(std::move(*bytes), command, path);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    text = std::move(*decoded);
  }
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);

  std::size_t records = 0;
  csv_for_each_record(body, [&](std::string_view) { ++records; });
  std::vector<Entry> out;
  out.reserve(records);
  std::size_t index = 0;
  csv_for_each_record(body, [&](std::string_view record) {
    RowHead row;
    row.fields = csv_split_fields(record);
    for (const auto& f : row.fields) {
      if (!support::is_blank(f)) row.blank = false;
    }
    const bool header = index == 0 && is_header(row);
    ++index;
    if (header || row.blank) return;
    if (row.fields.size() > 3) row.fields.resize(3);
    out.push_back(make(row.fields));
  });
  return out;
}

std::vector<RowHead> sheet_rows(const SheetTable& table) {
  // Rows without any cell are blank and would be dropped; the first row of
  // the range always has one, so it stays the header candidate.
  std::vector<RowHead> rows;
  const auto& cells = table.cells();
  const std::uint32_t first_col = table.first_col();
  const std::size_t width = table.empty() ? 0 : table.last_col() - first_col + 1;
  for (std::size_t i = 0; i < cells.size();) {
    const std::uint32_t row_index = cells[i].row;
    RowHead row;
    row.fields.assign(std::min<std::size_t>(width, 3), std::string());
    for (; i < cells.size() && cells[i].row == row_index; ++i) {
      const std::string_view text = table.text(cells[i]);
      const std::uint32_t at = cells[i].col - first_col;
      if (at < row.fields.size()) row.fields[at] = std::string(text);
      if (!support::is_blank(text)) row.blank = false;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

velkac::MemoryWrite memory_write_from_row(std::span<const std::string> fields) {
  velkac::MemoryWrite entry;
  entry.address = upper(support::trim(fields.empty() ? std::string_view() : std::string_view(fields[0])));
  if (fields.size() > 1) {
    const std::string_view value = support::trim(fields[1]);
    if (!value.empty()) entry.value = std::string(value);
  }
  return entry;
}

void append_line(std::string& out, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (const std::string_view cell : cells) {
    if (!first) out += ',';
    first = false;
    out += csv_quote_field(cell);
  }
  out += "\r\n";
}

}  // namespace

bool is_csv_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return tail == ".csv";
}

velkac::Symbol symbol_from_row(std::span<const std::string> fields) {
  auto field = [&](std::size_t i) {
    return i < fields.size() ? support::trim(fields[i]) : std::string_view();
  };
  return {upper(field(0)), std::string(field(1)), std::string(field(2))};
}

std::vector<velkac::Symbol> symbols_from_sheet(const SheetTable& table) {
  return entries_from_rows<velkac::Symbol>(sheet_rows(table), [](const auto& f) { return symbol_from_row(f); });
}

std::expected<std::vector<velkac::Symbol>, std::string> read_symbol_table_file(const std::string& path,
                                                                              const SheetLimits& limits) {
  std::vector<velkac::Symbol> symbols;
  if (is_csv_path(path)) {
    auto read = read_csv_entries<velkac::Symbol>(path, "import_symbols", [](const auto& f) { return symbol_from_row(f); });
    if (!read) return std::unexpected(std::move(read.error()));
    symbols = std::move(*read);
  } else {
    auto book = open_workbook_by_name(path, limits);
    if (!book) return std::unexpected(fmt::format("import_symbols: 워크북 열기 실패 ({}): {}", path, book.error()));
    const auto& names = (*book)->sheet_names();
    if (names.empty()) return std::unexpected(fmt::format("import_symbols: 시트가 없습니다 ({})", path));
    auto table = (*book)->read_sheet(0);
    if (!table) return std::unexpected(fmt::format("import_symbols: 시트 읽기 실패 ({}): {}", names[0], table.error()));
    symbols = symbols_from_sheet(*table);
  }
  if (auto ok = velkac::validate_symbols(symbols); !ok) {
    return std::unexpected(velkac::localize_validation_error(ok.error(), kKorean));
  }
  return symbols;
}

std::expected<std::vector<velkac::MemoryWrite>, std::string> read_memory_write_file(const std::string& path) {
  auto read = read_csv_entries<velkac::MemoryWrite>(path, "import_memory_writes",
                                                    [](const auto& f) { return memory_write_from_row(f); });
  if (!read) return std::unexpected(std::move(read.error()));
  auto& entries = *read;
  if (auto ok = velkac::validate_memory_write_entries(entries); !ok) {
    return std::unexpected(velkac::localize_validation_error(ok.error(), kKorean));
  }
  return std::move(entries);
}

std::string symbol_csv_bytes(const std::vector<velkac::Symbol>& symbols) {
  std::string out = "\xEF\xBB\xBF";
  append_line(out, {"주소", "심볼", "코멘트"});
  for (const auto& s : symbols) append_line(out, {s.address, s.name, s.comment});
  return out;
}

std::string memory_write_csv_bytes(const std::vector<velkac::MemoryWrite>& entries) {
  std::string out = "\xEF\xBB\xBF";
  append_line(out, {"주소", "쓸 값"});
  for (const auto& e : entries) append_line(out, {e.address, e.value ? std::string_view(*e.value) : std::string_view()});
  return out;
}

std::expected<std::string, std::string> symbol_xlsx_bytes(const std::vector<velkac::Symbol>& symbols) {
  // The writer serialises to a file only: a private temporary file, read
  // back and removed.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(fmt::format("export_symbols: xlsx 직렬화 실패: {}", ec.message()));
  std::string name = (folder / "velka-symbols-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::unexpected(fmt::format("export_symbols: xlsx 직렬화 실패: {}", std::strerror(errno)));
  close(fd);
  struct Remove {
    std::string path;
    ~Remove() { std::remove(path.c_str()); }
  } remove{name};

  lxw_workbook* workbook = workbook_new(name.c_str());
  if (workbook == nullptr) return std::unexpected("export_symbols: xlsx 직렬화 실패: cannot create the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  std::optional<std::string> failure;
  if (sheet == nullptr) failure = "export_symbols: xlsx 헤더 쓰기 실패: cannot add the worksheet";
  const char* header[3] = {"주소", "심볼", "코멘트"};
  for (lxw_col_t c = 0; c < 3 && !failure; ++c) {
    const lxw_error e = worksheet_write_string(sheet, 0, c, header[c], nullptr);
    if (e != LXW_NO_ERROR) failure = fmt::format("export_symbols: xlsx 헤더 쓰기 실패: {}", lxw_strerror(e));
  }
  // A sheet has LXW_ROW_MAX rows, the header in the first: the symbol that
  // would land past the last row fails as the writer fails it, before
  // a million rows are written for nothing.
  if (!failure && symbols.size() >= LXW_ROW_MAX) {
    failure = fmt::format("export_symbols: xlsx 행 쓰기 실패 (row {}): {}", LXW_ROW_MAX,
                          lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
  }
  for (std::size_t i = 0; i < symbols.size() && !failure; ++i) {
    const std::size_t row = i + 1;
    const std::string* cells[3] = {&symbols[i].address, &symbols[i].name, &symbols[i].comment};
    for (lxw_col_t c = 0; c < 3 && !failure; ++c) {
      const lxw_error e = worksheet_write_string(sheet, static_cast<lxw_row_t>(row), c, cells[c]->c_str(), nullptr);
      if (e != LXW_NO_ERROR) failure = fmt::format("export_symbols: xlsx 행 쓰기 실패 (row {}): {}", row, lxw_strerror(e));
    }
  }
  if (failure) {
    // Closing writes the file, which is thrown away.
    workbook_close(workbook);
    return std::unexpected(std::move(*failure));
  }
  if (const lxw_error e = workbook_close(workbook); e != LXW_NO_ERROR) {
    return std::unexpected(fmt::format("export_symbols: xlsx 직렬화 실패: {}", lxw_strerror(e)));
  }
  auto bytes = support::read_file(name);
  if (!bytes) return std::unexpected(fmt::format("export_symbols: xlsx 직렬화 실패: {}", bytes.error().message()));
  return std::move(*bytes);
}

}  // namespace velka::project_io
