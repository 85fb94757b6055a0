// OpenDocument spreadsheets (ods): the first table of content.xml, with
// repeated rows and cells expanded only where they hold values.
#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "sheet_internal.hpp"

namespace velka::project_io::sheet {

namespace {

// Reads the first table of content.xml into a SheetTable while the XML streams by, without
// building a document tree. open_ods creates the workbook and calls load, whose parser handlers
// share one State: start opens rows and cells, end settles a cell's value, buffers it with its row
// and copies the row into first_ once per repeat. Faults in the archive or its structure make
// open_ods fail, while faults in a cell or row wait in first_error_ until read_sheet is called.
constexpr std::string_view kMime = "application/vnd.oasis.opendocument.spreadsheet";

// A count that is missing, zero, malformed or too large for 64 bits reads as 1: "3" gives 3, but
// "0" and "3x" give 1.
std::uint64_t repeat_count(XmlParser::Attributes attributes, std::string_view name) {
  const char* r = XmlParser::attribute(attributes, name);
  if (r == nullptr) return 1;
  std::uint64_t n = 0;
  const std::string_view s(r);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n == 0) return 1;
  // Far beyond any sheet; keeps the position arithmetic from wrapping.
  return std::min<std::uint64_t>(n, 1ull << 32);
}

class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(ZipArchive archive, SheetLimits limits) : archive_(std::move(archive)), limits_(limits) {
    first_.limits = limits;
  }

  Result<void> load() {
    if (!archive_.has("content.xml")) return std::unexpected("not an OpenDocument file (no content.xml)");
    // The mimetype entry may be absent, but when present it must match kMime byte for byte.
    if (archive_.has("mimetype")) {
      auto mime = archive_.read("mimetype", 256);
      if (!mime) return std::unexpected(mime.error());
      if (*mime != kMime) return std::unexpected("not an OpenDocument spreadsheet (" + *mime + ")");
    }
    XmlParser parser("content.xml");
    State st;
    parser.on_start = [&](std::string_view name, XmlParser::Attributes a) { start(st, name, a); };
    parser.on_end = [&](std::string_view name) { end(st, name); };
    parser.on_text = [&](std::string_view text) { if (st.collecting()) append(st, text); };
    if (auto r = parse_entry(archive_, "content.xml", parser); !r) return r;
    if (!st.spreadsheet) return std::unexpected("not an OpenDocument spreadsheet (no spreadsheet body)");
    first_.finish();
    return {};
  }

  [[nodiscard]] const std::vector<std::string>& sheet_names() const override { return names_; }

  // Hands the table over by move, so its contents can be taken only once. A stored error is
  // checked first, which keeps a partly filled table from being returned.
  Result<SheetTable> read_sheet(std::size_t index) override {
    if (index != 0 || names_.empty()) return std::unexpected("only the first sheet is kept");
    if (!first_error_.empty()) return std::unexpected(first_error_);
    return std::move(first_);
  }

 private:
  // Parse position and the cell being built, alive for one load. row and col are zero-based and
  // advance at end tags by the repeat count, so during a cell they name its first copy.
  struct State {
    bool spreadsheet = false;
    int table_depth = 0;      // nesting of table:table elements
    bool in_first = false;    // inside the first top-level table
    int annotation = 0;       // inside office:annotation (cell comments)
    std::uint64_t row = 0, col = 0, row_repeat = 1, col_repeat = 1;
    bool in_cell = false;
    int paragraph = 0;        // depth inside text:p / text:h
    int paragraphs = 0;       // paragraphs met in the current cell
    std::optional<std::string> fixed;  // a value given by attributes
    bool text_valued = false;          // string or error: the paragraphs
    std::string text;
    // Held back until the row's end tag, since a repeated row writes the same cells several times.
    std::vector<std::pair<std::uint64_t, std::string>> row_cells;
    bool collecting() const { return in_cell && paragraph > 0 && annotation == 0 && table_depth == 1; }
  };

  // Keeps the first message only and does not stop the parser, so names_ still receives the tables
  // that follow.
  void fail(std::string message) {
    if (first_error_.empty()) first_error_ = std::move(message);
  }

  // Expat may deliver one text in several pieces, so the limit applies to the sum; a piece that
  // would pass it is not added.
  void append(State& st, std::string_view text) {
    if (st.text.size() + text.size() > limits_.max_text_bytes) return fail("a cell's text is too long");
    st.text.append(text);
  }

  void start(State& st, std::string_view name, XmlParser::Attributes a) {
    const auto local = XmlParser::local(name);
    if (local == "spreadsheet") st.spreadsheet = true;
    if (!st.spreadsheet) return;
    if (local == "table") {
      ++st.table_depth;
      if (st.table_depth == 1) {
        const char* table_name = XmlParser::attribute(a, "name");
        names_.emplace_back(table_name == nullptr ? "" : table_name);
        // The name was added just above, so a size of 1 marks the first top-level table. Nested
        // tables add no name and their cells are skipped.
        st.in_first = names_.size() == 1;
        st.row = 0;
      }
      return;
    }
    if (!st.in_first || st.table_depth != 1) return;
    if (local == "annotation") {
      ++st.annotation;
      return;
    }
    // Paragraphs of a cell comment must not enter the cell's text. end skips them too, which keeps
    // the paragraph depth balanced.
    if (st.annotation > 0) return;
    if (local == "table-row") {
      st.row_repeat = repeat_count(a, "number-rows-repeated");
      st.col = 0;
      st.row_cells.clear();
    } else if (local == "table-cell" || local == "covered-table-cell") {
      st.col_repeat = repeat_count(a, "number-columns-repeated");
      st.in_cell = true;
      st.paragraphs = 0;
      st.text.clear();
      st.fixed.reset();
      st.text_valued = false;
      const char* calc_type = XmlParser::attribute(a, "value-type", "calcext");
      const char* type = XmlParser::attribute(a, "value-type", "office");
      const std::string_view t = type == nullptr ? "" : type;
      // Asked before the office type, so a cell marked as an error here shows its paragraphs
      // whatever that type says.
      if (calc_type != nullptr && std::string_view(calc_type) == "error") {
        st.text_valued = true;
      } else if (t == "float" || t == "percentage" || t == "currency") {
        const char* v = XmlParser::attribute(a, "value", "office");
        double number = 0;
        const std::string_view s = v == nullptr ? "" : v;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
        // The whole text must be a number: "1.5" passes, while "1,5" and a missing value
        // attribute, read as empty text, are refused.
        if (ec != std::errc() || end != s.data() + s.size()) return fail(fmt::format("bad number {}", s));
        st.fixed = sheet_number_text(number);
      } else if (t == "boolean") {
        const char* v = XmlParser::attribute(a, "boolean-value", "office");
        st.fixed = std::string(v != nullptr && std::string_view(v) == "true" ? "true" : "false");
      } else if (t == "date") {
        const char* v = XmlParser::attribute(a, "date-value", "office");
        st.fixed = std::string(v == nullptr ? "" : v);
      } else if (t == "time") {
        const char* v = XmlParser::attribute(a, "time-value", "office");
        st.fixed = std::string(v == nullptr ? "" : v);
      } else if (t == "string") {
        const char* v = XmlParser::attribute(a, "string-value", "office");
        if (v != nullptr) {
          st.fixed = std::string(v);
        } else {
          st.text_valued = true;
        }
      }
    } else if (st.in_cell) {
      if (local == "p" || local == "h") {
        // Paragraphs are joined by line breaks: "a" and "b" give "a\nb". The break goes before
        // each outermost paragraph but the first, so none trails.
        if (st.paragraph == 0 && st.paragraphs++ > 0) append(st, "\n");
        ++st.paragraph;
      } else if (st.paragraph > 0) {
        if (local == "s") {
          const std::uint64_t n = repeat_count(a, "c");
          // Checked before the string is built, as a count can be as large as 2^32 and would
          // allocate that many bytes.
          if (n > limits_.max_text_bytes) return fail("a cell's text is too long");
          append(st, std::string(static_cast<std::size_t>(n), ' '));
        } else if (local == "tab") {
          append(st, "\t");
        } else if (local == "line-break") {
          append(st, "\n");
        }
      }
    }
  }

  void end(State& st, std::string_view name) {
    const auto local = XmlParser::local(name);
    if (!st.spreadsheet) return;
    if (local == "table") {
      if (st.table_depth == 1) st.in_first = false;
      --st.table_depth;
      return;
    }
    if (!st.in_first || st.table_depth != 1) return;
    if (local == "annotation") {
      --st.annotation;
      return;
    }
    if (st.annotation > 0) return;
    if (local == "p" || local == "h") {
      if (st.paragraph > 0) --st.paragraph;
    } else if (local == "table-cell" || local == "covered-table-cell") {
      if (!st.in_cell) return;
      st.in_cell = false;
      // A value from the attributes wins over the paragraphs, whose text is then dropped. With
      // neither, the cell is empty and only moves the column on.
      std::optional<std::string> value = st.fixed;
      if (!value && st.text_valued) value = st.text;
      if (value) {
        // Only cells with a value are checked, so empty padding may run past the edge. From col
        // 16380, a repeat of 5 ends at column 16385 and fails; a repeat of 4 just fits.
        if (st.col + st.col_repeat > kMaxCols) {
          return fail(fmt::format("cell at row {}, column {} lies beyond the sheet's {} columns", st.row + 1,
                                  st.col + st.col_repeat, kMaxCols));
        }
        for (std::uint64_t i = 0; i < st.col_repeat; ++i) {
          // Bounds the row buffer while it grows, before first_ has seen any of these cells.
          if (st.row_cells.size() >= limits_.max_cells) return fail(fmt::format("sheet holds more than {} cells", limits_.max_cells));
          st.row_cells.emplace_back(st.col + i, *value);
        }
      }
      st.col += st.col_repeat;
    } else if (local == "table-row") {
      // Empty rows are not expanded, so a huge repeat of them costs one addition. With row 2 and a
      // repeat of 3, a filled row lands on rows 2, 3 and 4, and the next one starts at 5.
      if (!st.row_cells.empty()) {
        if (st.row + st.row_repeat > kMaxRows) {
          return fail(fmt::format("row {} lies beyond the sheet's {} rows", st.row + st.row_repeat, kMaxRows));
        }
        // After an error the table will not be returned, so copying further rows would be wasted
        // work.
        for (std::uint64_t r = 0; r < st.row_repeat && first_error_.empty(); ++r) {
          for (const auto& [col, text] : st.row_cells) {
            if (auto ok = first_.add(st.row + r, col, text); !ok) return fail(std::move(ok.error()));
          }
        }
      }
      st.row += st.row_repeat;
      st.row_cells.clear();
    }
  }

  ZipArchive archive_;
  SheetLimits limits_;
  std::vector<std::string> names_;
  SheetTable first_;
  std::string first_error_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(const FileBytes& file, const SheetLimits& limits) {
  auto archive = ZipArchive::open(file, limits);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto book = std::make_unique<OdsWorkbook>(std::move(*archive), limits);
  if (auto r = book->load(); !r) return std::unexpected(std::move(r.error()));
  return book;
}

}  // namespace velka::project_io::sheet
