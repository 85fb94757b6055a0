// The sheet table, the cell texts of typed values and the choice of reader.
#include <velka/project_io/sheet_reader.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/numbers.hpp>

#include "sheet_internal.hpp"

namespace velka::project_io {

std::expected<void, std::string> SheetTable::add(std::uint64_t row, std::uint64_t col, std::string_view text) {
  if (row >= UINT32_MAX || col >= UINT32_MAX) {
    return std::unexpected(fmt::format("cell at row {}, column {} lies beyond the sheet", row + 1, col + 1));
  }
  if (cells_.size() >= limits.max_cells) {
    return std::unexpected(fmt::format("sheet holds more than {} cells", limits.max_cells));
  }
  if (arena_.size() + text.size() > limits.max_text_bytes) {
    return std::unexpected(fmt::format("sheet holds more than {} bytes of text", limits.max_text_bytes));
  }
  const auto r = static_cast<std::uint32_t>(row);
  const auto c = static_cast<std::uint32_t>(col);
  cells_.push_back({r, c, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())});
  arena_.append(text);
  first_row_ = std::min(first_row_, r);
  last_row_ = std::max(last_row_, r);
  first_col_ = std::min(first_col_, c);
  last_col_ = std::max(last_col_, c);
  return {};
}

void SheetTable::finish() {
  auto before = [](const Cell& a, const Cell& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.col != b.col) return a.col < b.col;
    return a.offset < b.offset;
  };
  if (!std::is_sorted(cells_.begin(), cells_.end(), before)) std::sort(cells_.begin(), cells_.end(), before);
  // Of cells at the same place the last one written stays.
  std::size_t out = 0;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (i + 1 < cells_.size() && cells_[i + 1].row == cells_[i].row && cells_[i + 1].col == cells_[i].col) continue;
    cells_[out++] = cells_[i];
  }
  cells_.resize(out);
  cells_.shrink_to_fit();
}

std::vector<std::vector<std::string>> SheetTable::dense_rows() const {
  std::vector<std::vector<std::string>> rows;
  if (cells_.empty()) return rows;
  rows.assign(last_row_ - first_row_ + 1, std::vector<std::string>(last_col_ - first_col_ + 1));
  for (const Cell& cell : cells_) rows[cell.row - first_row_][cell.col - first_col_] = std::string(text(cell));
  return rows;
}

std::string sheet_number_text(double value) {
  // A whole number that a 64-bit integer holds is written with all its
  // digits (-0.0 as 0); any other finite number, a whole one beyond that
  // range included, with the shortest digits that read back as it.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value == std::trunc(value) && value < kLimit && value >= -kLimit) {
    return fmt::format("{}", static_cast<std::int64_t>(value));
  }
  const auto digits = support::shortest_digits(value);
  if (!digits) return support::format_f64(value);  // inf, -inf, NaN
  std::string out = digits->negative ? "-" : "";
  const int point = digits->point;
  const std::string& d = digits->digits;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d;
  } else if (static_cast<std::size_t>(point) >= d.size()) {
    out += d;
    out.append(static_cast<std::size_t>(point) - d.size(), '0');
  } else {
    out += d.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string sheet_error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
    default: return fmt::format("#ERR{}", code);
  }
}

std::string_view file_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

namespace {

using sheet::FileBytes;

std::expected<std::unique_ptr<Workbook>, std::string> open_bytes(const FileBytes& file, SheetFormat format,
                                                                 const SheetLimits& limits) {
  switch (format) {
    case SheetFormat::Xls: return sheet::open_xls(file, limits);
    case SheetFormat::Xlsx: return sheet::open_xlsx(file, limits);
    case SheetFormat::Xlsb: return sheet::open_xlsb(file, limits);
    case SheetFormat::Ods: return sheet::open_ods(file, limits);
  }
  return std::unexpected("unknown workbook format");
}

// The whole file, read once for every reader that tries it. A file that is
// not a regular file or is too large is refused with that text; a failure
// of the file system gives the text each format gives it.
std::expected<FileBytes, support::ReadFault> read_workbook_file(const std::string& path, const SheetLimits& limits) {
  auto bytes = support::read_regular_file(path, limits.max_file_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::make_shared<const std::string>(std::move(*bytes));
}

std::string unreadable_text(const support::ReadFault& fault, SheetFormat format) {
  if (fault.refused) return fault.message;
  return format == SheetFormat::Xls ? "cannot open the file" : "zip archive: " + fault.message;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::string& path, SheetFormat format,
                                                                    const SheetLimits& limits) {
  auto file = read_workbook_file(path, limits);
  if (!file) return std::unexpected(unreadable_text(file.error(), format));
  return open_bytes(*file, format, limits);
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_by_name(const std::string& path,
                                                                            const SheetLimits& limits) {
  const std::string_view ext = file_extension(path);
  std::optional<SheetFormat> named;
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") named = SheetFormat::Xlsx;
  if (ext == "xlsb") named = SheetFormat::Xlsb;
  if (ext == "xls" || ext == "xla") named = SheetFormat::Xls;
  if (ext == "ods") named = SheetFormat::Ods;
  auto file = read_workbook_file(path, limits);
  if (!file) {
    if (named || file.error().refused) return std::unexpected(unreadable_text(file.error(), named.value_or(SheetFormat::Xlsx)));
    return std::unexpected("Cannot detect file format");
  }
  if (named) return open_bytes(*file, *named, limits);
  for (const SheetFormat format : {SheetFormat::Xls, SheetFormat::Xlsx, SheetFormat::Xlsb, SheetFormat::Ods}) {
    if (auto book = open_bytes(*file, format, limits)) return book;
  }
  return std::unexpected("Cannot detect file format");
}

}  // namespace velka::project_io
