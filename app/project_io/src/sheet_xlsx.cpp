// Office Open XML workbooks (xlsx, xlsm, xlam): the workbook part, its
// shared strings and the first worksheet, over libzip and expat.
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "sheet_internal.hpp"

namespace velka::project_io::sheet {

namespace {

// Opens an XML workbook inside a zip archive and turns a chosen sheet into a SheetTable. load()
// follows the package relationships to the workbook part, lists its sheets and pairs each with the
// path of its part. read_sheet() then loads the shared strings and runs the sheet through
// XmlParser, whose callbacks track the current row, column and cell in local state. A cell is
// converted and added when its end tag arrives, because its type comes with the start tag and its
// value only afterwards. Failures inside callbacks go through parser.fail(), which stops the
// parse.
constexpr std::string_view kRelNs = "relationships";

// Compares only the last path segment, so relationship types match under both the transitional and
// the strict base address.
bool type_is(std::string_view type, std::string_view suffix) { return type.ends_with("/" + std::string(suffix)); }

// The text of an <si> or <is>: every <t> outside phonetic runs.
class RichText {
 public:
  void start(std::string_view local) {
    // A depth rather than a flag; while it is above zero a <t> is a reading aid, not part of the
    // text.
    if (local == "rPh") ++phonetic_;
    if (local == "t" && phonetic_ == 0) in_t_ = true;
  }
  void end(std::string_view local) {
    if (local == "rPh") --phonetic_;
    if (local == "t") in_t_ = false;
  }
  // False means the text would exceed max and nothing was appended. Text outside a counted <t>,
  // such as indentation, is ignored and gives true.
  bool text(std::string_view piece, std::uint64_t max) {
    if (!in_t_) return true;
    if (value_.size() + piece.size() > max) return false;
    value_.append(piece);
    return true;
  }
  // Moves the text out, so clear() has to come before the next item is collected; callers do that
  // at the start tag.
  std::string take() {
    in_t_ = false;
    phonetic_ = 0;
    return std::move(value_);
  }
  void clear() {
    value_.clear();
    in_t_ = false;
    phonetic_ = 0;
  }

 private:
  std::string value_;
  bool in_t_ = false;
  int phonetic_ = 0;
};

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(ZipArchive archive, SheetLimits limits) : archive_(std::move(archive)), limits_(limits) {}

  Result<void> load() {
    std::string workbook_part = "xl/workbook.xml";
    auto root = read_relationships(archive_, "");
    if (!root) return std::unexpected(root.error());
    for (const auto& rel : *root) {
      if (type_is(rel.type, "officeDocument")) workbook_part = rel.target;
    }
    if (!workbook_part.ends_with(".xml") || !archive_.has(workbook_part)) {
      return std::unexpected("not an Office Open XML workbook (no " + workbook_part + ")");
    }
    auto rels = read_relationships(archive_, workbook_part);
    if (!rels) return std::unexpected(rels.error());

    XmlParser parser(workbook_part);
    std::vector<std::string> ids;
    parser.on_start = [&](std::string_view name, XmlParser::Attributes attributes) {
      if (XmlParser::local(name) != "sheet") return;
      const char* sheet_name = XmlParser::attribute(attributes, "name");
      // The id has to come from the relationships namespace, since it is the key into the
      // workbook's relationship list.
      const char* id = XmlParser::attribute(attributes, "id", kRelNs);
      // A missing name or id is stored as empty text, so both lists stay aligned with the order of
      // the sheets.
      names_.emplace_back(sheet_name == nullptr ? "" : sheet_name);
      ids.emplace_back(id == nullptr ? "" : id);
    };
    if (auto r = parse_entry(archive_, workbook_part, parser); !r) return r;
    for (const auto& id : ids) {
      std::string target;
      for (const auto& rel : *rels) {
        // An id that matches nothing leaves the path empty, and read_sheet() reports the missing
        // part.
        if (rel.id == id) target = rel.target;
      }
      parts_.push_back(target);
    }
    for (const auto& rel : *rels) {
      if (type_is(rel.type, "sharedStrings")) shared_part_ = rel.target;
    }
    if (shared_part_.empty()) {
      const std::string guess = resolve_part(workbook_part, "sharedStrings.xml");
      if (archive_.has(guess)) shared_part_ = guess;
    }
    return {};
  }

  [[nodiscard]] const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetTable> read_sheet(std::size_t index) override {
    if (index >= parts_.size()) return std::unexpected("no such sheet");
    if (parts_[index].empty() || !archive_.has(parts_[index])) {
      return std::unexpected("the sheet's part is missing from the workbook");
    }
    if (auto r = load_shared_strings(); !r) return std::unexpected(r.error());
    SheetTable table;
    table.limits = limits_;
    if (auto r = read_cells(parts_[index], table); !r) return std::unexpected(r.error());
    table.finish();
    return table;
  }

 private:
  // A workbook without shared strings is no error here; a cell that refers to one fails later in
  // cell_text().
  Result<void> load_shared_strings() {
    if (shared_part_.empty() || shared_loaded_) return {};
    shared_loaded_ = true;
    XmlParser parser(shared_part_);
    RichText text;
    std::uint64_t bytes = 0;
    bool in_si = false;
    parser.on_start = [&](std::string_view name, XmlParser::Attributes) {
      const auto local = XmlParser::local(name);
      if (local == "si") {
        in_si = true;
        text.clear();
      } else if (in_si) {
        text.start(local);
      }
    };
    parser.on_end = [&](std::string_view name) {
      const auto local = XmlParser::local(name);
      if (local == "si") {
        in_si = false;
        // An empty <si> is stored too, because cells refer to strings by position and skipping one
        // would shift all that follow.
        shared_.push_back(text.take());
        bytes += shared_.back().size() + sizeof(std::string);
        if (bytes > limits_.max_text_bytes) {
          parser.fail(fmt::format("shared strings hold more than {} bytes", limits_.max_text_bytes));
        }
      } else if (in_si) {
        text.end(local);
      }
    };
    parser.on_text = [&](std::string_view piece) {
      if (in_si && !text.text(piece, limits_.max_text_bytes)) parser.fail("a shared string is too long");
    };
    return parse_entry(archive_, shared_part_, parser);
  }

  Result<void> read_cells(const std::string& part, SheetTable& table) {
    XmlParser parser(part);
    std::uint64_t row = 0, col = 0;
    bool row_seen = false, cell_seen = false;
    bool in_cell = false, in_v = false, in_is = false;
    std::string type, value;
    RichText inline_text;
    auto fail = [&](std::string message) { parser.fail(std::move(message)); };

    parser.on_start = [&](std::string_view name, XmlParser::Attributes attributes) {
      const auto local = XmlParser::local(name);
      // Inside <is> the elements belong to the rich text alone, so none of them can start a row,
      // cell or value.
      if (in_is) {
        inline_text.start(local);
        return;
      }
      if (local == "row") {
        const char* r = XmlParser::attribute(attributes, "r");
        // A row without a number follows the previous one: after r="5", held as 4, it becomes 5.
        // The first such row is 0.
        std::uint64_t n = row_seen ? row + 1 : 0;
        if (r != nullptr) {
          std::uint64_t parsed = 0;
          const std::string_view s(r);
          auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
          // The whole attribute must be digits and at least 1, as the file counts rows from 1.
          if (ec != std::errc() || end != s.data() + s.size() || parsed == 0) return fail(fmt::format("bad row number {}", s));
          n = parsed - 1;
        }
        row = n;
        row_seen = true;
        cell_seen = false;
        if (row >= kMaxRows) return fail(fmt::format("row {} lies beyond the sheet's {} rows", row + 1, kMaxRows));
      } else if (local == "c") {
        const char* r = XmlParser::attribute(attributes, "r");
        if (r != nullptr) {
          std::uint64_t cr = 0, cc = 0;
          if (!parse_cell_reference(r, cr, cc)) return fail(fmt::format("bad cell reference {}", r));
          // The cell's own reference overrides the row element, and later unnumbered rows count on
          // from it.
          row = cr;
          col = cc;
        } else {
          // A cell without a reference stands right of the previous one: after C3, column 2, it
          // gets column 3. The first in a row gets 0.
          col = cell_seen ? col + 1 : 0;
        }
        cell_seen = true;
        // parse_cell_reference() only guards against overflow, so the sheet's real bounds are
        // enforced here.
        if (row >= kMaxRows || col >= kMaxCols) {
          return fail(fmt::format("cell {} lies beyond the sheet's {} rows and {} columns", r == nullptr ? "" : r,
                                  kMaxRows, kMaxCols));
        }
        const char* t = XmlParser::attribute(attributes, "t");
        type = t == nullptr ? "n" : t;
        // Both buffers are emptied for each cell; otherwise one without a value would take over
        // the text of the cell before it.
        value.clear();
        inline_text.clear();
        in_cell = true;
      } else if (in_cell && local == "v") {
        in_v = true;
      } else if (in_cell && local == "is") {
        in_is = true;
      }
    };
    parser.on_end = [&](std::string_view name) {
      const auto local = XmlParser::local(name);
      if (in_is) {
        if (local == "is") {
          in_is = false;
          value = inline_text.take();
        } else {
          inline_text.end(local);
        }
        return;
      }
      if (local == "v") {
        in_v = false;
      } else if (local == "c" && in_cell) {
        in_cell = false;
        auto text = cell_text(type, value);
        if (!text) return fail(std::move(text.error()));
        // A cell without a value leaves no entry in the table, unlike one that holds empty text.
        if (!*text) return;
        if (auto r = table.add(row, col, **text); !r) return fail(std::move(r.error()));
      }
    };
    parser.on_text = [&](std::string_view piece) {
      if (in_is) {
        if (!inline_text.text(piece, limits_.max_text_bytes)) fail("a cell's text is too long");
      } else if (in_v) {
        if (value.size() + piece.size() > limits_.max_text_bytes) return fail("a cell's value is too long");
        // Expat may deliver one value in several pieces, so they are appended and converted only
        // at the end of the cell.
        value.append(piece);
      }
    };
    return parse_entry(archive_, part, parser);
  }

  // The text of a finished cell; nothing for a cell without a value.
  Result<std::optional<std::string>> cell_text(const std::string& type, const std::string& value) {
    // Comes before the empty check, so an inline string may be empty and still count as a cell.
    if (type == "inlineStr") return value;
    if (type == "s") {
      std::uint64_t index = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
      // The index must fill the whole value: "12" is accepted, while "12x", "-1" and an empty
      // value are errors.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || index >= shared_.size()) {
        return std::unexpected(fmt::format("shared string {} does not exist", value));
      }
      return shared_[index];
    }
    if (value.empty()) {
      // A text-typed cell may hold the empty text; other kinds without a
      // value are formatting only.
      if (type == "str") return std::string();
      return std::optional<std::string>();
    }
    // Error codes and ISO dates are kept as the text that the file holds.
    if (type == "str" || type == "e" || type == "d") return value;
    // Only "1" and "true" count as true; other non-empty values become false.
    if (type == "b") return std::string(value == "1" || value == "true" ? "true" : "false");
    // A number.
    double number = 0;
    // from_chars ignores the locale, so the decimal separator is always a point. Type n and
    // unknown types end here, and leftover characters such as in "1.5x" are an error.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end != value.data() + value.size()) {
      return std::unexpected(fmt::format("bad number {}", value));
    }
    return sheet_number_text(number);
  }

  ZipArchive archive_;
  SheetLimits limits_;
  // names_ and parts_ share the sheet index; shared_ follows the order of the <si> elements.
  std::vector<std::string> names_, parts_, shared_;
  std::string shared_part_;
  bool shared_loaded_ = false;
};

}  // namespace

// load() runs before the workbook is handed out, so a broken package is reported at opening and
// not at the first read.
Result<std::unique_ptr<Workbook>> open_xlsx(const FileBytes& file, const SheetLimits& limits) {
  auto archive = ZipArchive::open(file, limits);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto book = std::make_unique<XlsxWorkbook>(std::move(*archive), limits);
  if (auto r = book->load(); !r) return std::unexpected(std::move(r.error()));
  return book;
}

}  // namespace velka::project_io::sheet
