// Reading the first sheet of a spreadsheet workbook: xlsx (and xlsm, xlam),
// xlsb, xls (and xla) and OpenDocument spreadsheets.
//
// A sheet comes back as its used range, the bounding box of the cells that
// hold a value, each cell already turned into its text (numbers in their
// shortest decimal form, whole numbers as integers, booleans "true" and
// "false", errors by their code such as "#N/A"). Rows are kept sparse: only
// cells with a value are stored, so memory follows the cells that exist and
// not the size of the box.
//
// Everything in a file is outside input. Archive entries are inflated in
// bounded pieces; encrypted entries, unknown compression methods, too many
// entries, cells beyond the sheet's limits and more cells or text than a
// symbol table can plausibly hold are refused with a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velka::project_io {

enum class SheetFormat : std::uint8_t { Xls, Xlsx, Xlsb, Ods };

// Limits of what one sheet may hold.
struct SheetLimits {
  std::uint64_t max_cells = 1'500'000;
  std::uint64_t max_text_bytes = 48ull << 20;
  // Bytes that one archive entry may inflate to.
  std::uint64_t max_entry_bytes = 256ull << 20;
  std::uint64_t max_entries = 65'536;
  // Bytes of a workbook file, which is read into memory whole.
  std::uint64_t max_file_bytes = 64ull << 20;
  // Bytes of one binary record (xls, xlsb).
  std::uint64_t max_record_bytes = 16ull << 20;
};

// The cells of a sheet's used range, rows in order, cells within a row in
// column order.
class SheetTable {
 public:
  struct Cell {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::uint32_t offset = 0;  // into the text arena
    std::uint32_t length = 0;
  };

  // Adds one cell with a value; a later cell at the same place replaces an
  // earlier one. Fails when a limit is exceeded.
  std::expected<void, std::string> add(std::uint64_t row, std::uint64_t col, std::string_view text);
  // Orders the cells and drops replaced ones; call once after the last add.
  void finish();

  [[nodiscard]] bool empty() const { return cells_.empty(); }
  [[nodiscard]] std::uint32_t first_col() const { return first_col_; }
  [[nodiscard]] std::uint32_t last_col() const { return last_col_; }
  [[nodiscard]] std::uint32_t first_row() const { return first_row_; }
  [[nodiscard]] std::uint32_t last_row() const { return last_row_; }
  [[nodiscard]] std::size_t cell_count() const { return cells_.size(); }
  [[nodiscard]] const std::vector<Cell>& cells() const { return cells_; }
  [[nodiscard]] std::string_view text(const Cell& cell) const {
    return std::string_view(arena_).substr(cell.offset, cell.length);
  }

  // The full rows of the range, every empty cell an empty text (for tests
  // and small sheets; the row rules walk cells() instead).
  [[nodiscard]] std::vector<std::vector<std::string>> dense_rows() const;

  SheetLimits limits;

 private:
  std::vector<Cell> cells_;
  std::string arena_;
  std::uint32_t first_col_ = UINT32_MAX, last_col_ = 0, first_row_ = UINT32_MAX, last_row_ = 0;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Sheet names in workbook order.
  [[nodiscard]] virtual const std::vector<std::string>& sheet_names() const = 0;
  // The sheet at `index` of sheet_names(), or the reader's error text.
  virtual std::expected<SheetTable, std::string> read_sheet(std::size_t index) = 0;
};

// Opens a workbook in the given format, or gives the reader's error text.
// The file is read whole first (support::read_regular_file): one that is
// not a regular file or holds more than max_file_bytes is refused with
// that text, whatever the format.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::string& path, SheetFormat format,
                                                                    const SheetLimits& limits = {});

// Opens a workbook in the format its extension names ("xlsx", "xlsm",
// "xlam", "xlsb", "xls", "xla", "ods", compared exactly); with any other
// extension, or none, tries xls, xlsx, xlsb and ods in turn and fails with
// "Cannot detect file format" when none opens it.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_by_name(const std::string& path,
                                                                            const SheetLimits& limits = {});

// The extension of the last path component: the text after its last dot,
// where a dot at the start of the name does not count; empty for none.
std::string_view file_extension(std::string_view path);

// Cell texts of the typed values that readers meet.
std::string sheet_number_text(double value);
std::string sheet_error_text(std::uint8_t code);  // the BIFF error codes

}  // namespace velka::project_io
