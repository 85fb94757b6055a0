// Symbol tables and memory-write lists in files: read from CSV or a
// workbook's first sheet by the row rules, and written as CSV or xlsx.
#include <velka/project_io/symbol_files.hpp>

#include <algorithm>
#include <array>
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
#include <velkac/project/schema.hpp>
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

namespace schema = support::schema;

// The columns of the files: one per field of the record's description, in
// field order, under its header text. A field added to Symbol or
// MemoryWrite needs its header here; the count is checked.
template <class R>
struct Columns;
template <>
struct Columns<velkac::Symbol> {
  static constexpr std::array<std::string_view, 3> headers = {"주소", "심볼", "코멘트"};
};
template <>
struct Columns<velkac::MemoryWrite> {
  static constexpr std::array<std::string_view, 2> headers = {"주소", "쓸 값"};
};
static_assert(Columns<velkac::Symbol>::headers.size() == schema::field_count<velkac::Symbol>(),
              "every field of Symbol has its column");
static_assert(Columns<velkac::MemoryWrite>::headers.size() == schema::field_count<velkac::MemoryWrite>(),
              "every field of MemoryWrite has its column");

// The most fields of a row that any record reads.
constexpr std::size_t kRowFields =
    std::max(Columns<velkac::Symbol>::headers.size(), Columns<velkac::MemoryWrite>::headers.size());

// Calls f(field, index) for each field of R in order.
template <class R, class F>
void for_each_column(F&& f) {
  std::size_t index = 0;
  schema::for_each_field<R>([&](const auto& field) { f(field, index++); });
}

// A record from a row's fields, one per column: each text trimmed, the
// address upper-cased; a blank or missing field leaves an optional member
// unset and a text member empty.
template <class R>
R record_from_row(std::span<const std::string> fields) {
  R record{};
  for_each_column<R>([&](const auto& f, std::size_t i) {
    using F = std::remove_cvref_t<decltype(f)>;
    static_assert(std::is_same_v<typename F::codec, schema::Text>, "the files hold texts");
    const std::string_view text = i < fields.size() ? support::trim(fields[i]) : std::string_view();
    auto& member = record.*F::member;
    if constexpr (schema::is_optional<typename F::type>::value) {
      if (!text.empty()) member = std::string(text);
    } else if (f.key == "address") {
      member = upper(text);
    } else {
      member = std::string(text);
    }
  });
  return record;
}

// The cell texts of a record, one per column; an unset optional member is
// an empty cell. Each text's data ends in U+0000, as the workbook writer
// takes it.
template <class R>
std::array<std::string_view, Columns<R>::headers.size()> row_cells(const R& record) {
  std::array<std::string_view, Columns<R>::headers.size()> cells{};
  for_each_column<R>([&](const auto& f, std::size_t i) {
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& member = record.*F::member;
    if constexpr (schema::is_optional<typename F::type>::value) {
      cells[i] = member ? std::string_view(*member) : std::string_view("");
    } else {
      cells[i] = member;
    }
  });
  return cells;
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
    if (row.fields.size() > kRowFields) row.fields.resize(kRowFields);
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
    row.fields.assign(std::min(width, kRowFields), std::string());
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
  return record_from_row<velkac::MemoryWrite>(fields);
}

template <std::size_t N, class Cell>
void append_line(std::string& out, const std::array<Cell, N>& cells) {
  bool first = true;
  for (const std::string_view cell : cells) {
    if (!first) out += ',';
    first = false;
    out += csv_quote_field(cell);
  }
  out += "\r\n";
}

// The CSV file of a list: the byte-order mark, the header line and a line
// per record.
template <class R>
std::string csv_bytes(const std::vector<R>& records) {
  std::string out = "\xEF\xBB\xBF";
  append_line(out, Columns<R>::headers);
  for (const R& record : records) append_line(out, row_cells(record));
  return out;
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
  return record_from_row<velkac::Symbol>(fields);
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

std::string symbol_csv_bytes(const std::vector<velkac::Symbol>& symbols) { return csv_bytes(symbols); }

std::string memory_write_csv_bytes(const std::vector<velkac::MemoryWrite>& entries) { return csv_bytes(entries); }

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
  constexpr auto& header = Columns<velkac::Symbol>::headers;
  constexpr lxw_col_t kColumns = header.size();
  for (lxw_col_t c = 0; c < kColumns && !failure; ++c) {
    // The header texts are literals, which end in U+0000.
    const lxw_error e = worksheet_write_string(sheet, 0, c, header[c].data(), nullptr);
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
    const auto cells = row_cells(symbols[i]);
    for (lxw_col_t c = 0; c < kColumns && !failure; ++c) {
      const lxw_error e = worksheet_write_string(sheet, static_cast<lxw_row_t>(row), c, cells[c].data(), nullptr);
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
