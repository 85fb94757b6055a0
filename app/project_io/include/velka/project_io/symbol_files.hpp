// Symbol tables and memory-write lists in files: reading them from CSV (and
// symbol tables from the first sheet of a workbook) with the row rules, and
// the bytes of the CSV and xlsx files that the exports write.
//
// Row rules, shared by every source: only the very first row may be a
// header (its first field, trimmed, exactly "주소" or "address"); a row whose
// fields are all blank is dropped; every other row gives one entry, its
// fields trimmed of Unicode white space and the address upper-cased.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <velka/project_io/sheet_reader.hpp>
#include <velkac/project/project.hpp>

namespace velka::project_io {

// The largest CSV file the imports read: over a million rows of 128 bytes,
// many times the symbols of the largest memory map. A larger file, or one
// that is not a regular file, is refused as a read failure that says so.
inline constexpr std::uint64_t kMaxCsvFileBytes = 128ull << 20;

// True when the path ends in ".csv", ASCII letters in any case.
bool is_csv_path(std::string_view path);

// address = first field trimmed and upper-cased (full Unicode mapping);
// name, comment = second and third field trimmed; missing fields are empty.
velkac::Symbol symbol_from_row(std::span<const std::string> fields);

// The body of import_symbols: CSV when the path ends in ".csv" (ASCII case
// ignored), else a workbook. The list passed validate_symbols, or the
// rejection text.
std::expected<std::vector<velkac::Symbol>, std::string> read_symbol_table_file(const std::string& path,
                                                                              const SheetLimits& limits = {});

// The body of import_memory_writes: always CSV; the list passed
// validate_memory_write_entries, or the rejection text.
std::expected<std::vector<velkac::MemoryWrite>, std::string> read_memory_write_file(const std::string& path);

// The symbols of a sheet's used range by the row rules (no validation).
std::vector<velkac::Symbol> symbols_from_sheet(const SheetTable& table);

// The files the exports write: the UTF-8 byte-order mark, the Korean header
// line and one line per entry, every line ending in CR LF.
std::string symbol_csv_bytes(const std::vector<velkac::Symbol>& symbols);
std::string memory_write_csv_bytes(const std::vector<velkac::MemoryWrite>& entries);

// The symbol workbook: one sheet "Sheet1", the header texts in row 1 and one
// row per symbol, every cell a text cell. Fails with the export's rejection
// text for a refused cell or a failed serialisation.
std::expected<std::string, std::string> symbol_xlsx_bytes(const std::vector<velkac::Symbol>& symbols);

}  // namespace velka::project_io
