// Binary workbooks (xlsb): the records of workbook.bin, sharedStrings.bin
// and the first sheet, parsed as they are inflated.
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include <support/text.hpp>

#include "sheet_internal.hpp"

namespace velka::project_io::sheet {

namespace {

// Opens a binary workbook inside a zip archive and turns a chosen sheet into a SheetTable. Parts
// arrive in pieces: ZipArchive::stream feeds RecordReader, which joins the pieces into whole
// records and calls a handler, and the handler decodes each body with Body. load() has to run
// first, because it fills the sheet names and part paths that read_sheet() indexes. read_sheet()
// then takes in the shared strings before the cells that refer to them. An error from a handler
// travels back through the reader and ends the stream.
constexpr std::uint32_t kBundleSheet = 0x9C;
constexpr std::uint32_t kSstItem = 0x13;

// Cuts a stream into records (type and size as variable-length numbers)
// and hands each complete one to the callback.
class RecordReader {
 public:
  using Handler = std::function<Result<void>(std::uint32_t type, std::string_view body)>;
  RecordReader(std::string part, std::uint64_t max_record, Handler handler)
      : part_(std::move(part)), max_record_(max_record), handler_(std::move(handler)) {}

  // Pieces may end anywhere, even inside a type or size number. pos moves only past records that
  // were handled in full, so an incomplete one stays in buffer_ and is decoded again from its
  // first byte on the next call.
  Result<void> feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::size_t pos = 0;
    for (;;) {
      std::size_t at = pos;
      std::uint32_t type = 0, size = 0;
      // Seven bits per byte, low group first: the bytes 9C 01 give 0x1C + (1 << 7) = 0x9C, which
      // is kBundleSheet.
      const int t = varint(at, 2, type);
      if (t == 0) break;
      if (t < 0) return std::unexpected(part_ + ": bad record type");
      const int s = varint(at, 4, size);
      if (s == 0) break;
      if (s < 0) return std::unexpected(part_ + ": bad record size");
      // Checked before waiting for the body; otherwise a huge declared size would make buffer_
      // grow until the part ended.
      if (size > max_record_) return std::unexpected(fmt::format("{}: record of {} bytes", part_, size));
      if (buffer_.size() - at < size) break;
      // The body is a view into buffer_, valid only during the call. A handler that keeps text has
      // to copy it, because the erase below moves the bytes.
      if (auto r = handler_(type, std::string_view(buffer_).substr(at, size)); !r) return r;
      pos = at + size;
    }
    buffer_.erase(0, pos);
    return {};
  }
  // To be called once the whole part has been fed: bytes still buffered then belong to a record
  // that was cut short.
  Result<void> finish() const {
    if (!buffer_.empty()) return std::unexpected(part_ + ": ends inside a record");
    return {};
  }

 private:
  // 1 read, 0 needs more bytes, -1 malformed.
  int varint(std::size_t& at, int max_bytes, std::uint32_t& value) const {
    value = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (at >= buffer_.size()) return 0;
      const auto b = static_cast<unsigned char>(buffer_[at++]);
      value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return 1;
    }
    return -1;
  }

  std::string part_;
  std::uint64_t max_record_;
  Handler handler_;
  std::string buffer_;
};

// Little-endian reading inside one record body.
class Body {
 public:
  // The view is not owned, so a Body must not outlive the record handed to the handler.
  explicit Body(std::string_view data) : data_(data) {}
  bool u8(std::uint8_t& v) { return take(&v, 1); }
  bool u32(std::uint32_t& v) { return take(&v, 4); }
  bool f64(double& v) {
    std::uint64_t bits = 0;
    if (!take(&bits, 8)) return false;
    v = std::bit_cast<double>(bits);
    return true;
  }
  // XLWideString: a count of UTF-16 units, then the units.
  bool wide(std::string& out, bool nullable = false) {
    // A null string (count 0xFFFFFFFF) is accepted only if nullable and comes out empty. Without
    // nullable that count fails the length check.
    std::uint32_t count = 0;
    if (!u32(count)) return false;
    out.clear();
    if (nullable && count == 0xFFFFFFFF) return true;
    // Dividing the remaining bytes avoids doubling an untrusted 32-bit count, which could
    // overflow.
    if (count > (data_.size() - pos_) / 2) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      char32_t u = unit(pos_ + 2 * i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
        const char32_t low = unit(pos_ + 2 * (i + 1));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
          // extra ++i skips the low half.
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      // A surrogate still here has no partner and has no valid UTF-8 form, so it becomes the
      // replacement character.
      if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
      support::append_utf8(out, u);
    }
    pos_ += 2 * static_cast<std::size_t>(count);
    return true;
  }

 private:
  // On a short body nothing is copied and pos_ stays put, so the caller's variable keeps its
  // initial value. memcpy copes with fields at any alignment.
  bool take(void* out, std::size_t n) {
    if (data_.size() - pos_ < n) return false;
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  char32_t unit(std::size_t at) const {
    return static_cast<char32_t>(static_cast<unsigned char>(data_[at]) |
                                 (static_cast<unsigned char>(data_[at + 1]) << 8));
  }
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Bit 1 selects a signed 30-bit integer, otherwise the upper bits are the top of a double whose
// low 34 bits are zero; bit 0 divides by 100. For example 4939 is 1234 * 4 + 3, so it yields 1234
// / 100 = 12.34, and 0x3FF00000 yields 1.0.
double rk_number(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32);
  }
  return (rk & 1) ? value / 100 : value;
}

class XlsbWorkbook final : public Workbook {
 public:
  XlsbWorkbook(ZipArchive archive, SheetLimits limits) : archive_(std::move(archive)), limits_(limits) {}

  Result<void> load() {
    std::string workbook_part = "xl/workbook.bin";
    auto root = read_relationships(archive_, "");
    if (!root) return std::unexpected(root.error());
    for (const auto& rel : *root) {
      if (rel.type.ends_with("/officeDocument")) workbook_part = rel.target;
    }
    // Also turns away XML workbooks, whose main part does not end in .bin.
    if (!workbook_part.ends_with(".bin") || !archive_.has(workbook_part)) {
      return std::unexpected("not a binary workbook (no " + workbook_part + ")");
    }
    auto rels = read_relationships(archive_, workbook_part);
    if (!rels) return std::unexpected(rels.error());
    std::vector<std::string> ids;
    auto r = parse(workbook_part, [&](std::uint32_t type, std::string_view data) -> Result<void> {
      if (type != kBundleSheet) return {};
      Body body(data);
      std::uint32_t state = 0, tab = 0;
      std::string id, name;
      // The fields must be read in this order, since each read advances the body. state and tab
      // are read only to reach the id and the name.
      if (!body.u32(state) || !body.u32(tab) || !body.wide(id, true) || !body.wide(name)) {
        return std::unexpected(workbook_part + ": bad sheet record");
      }
      ids.push_back(std::move(id));
      names_.push_back(std::move(name));
      return {};
    });
    if (!r) return r;
    for (const auto& id : ids) {
      // An id without a relationship still adds an empty path, which keeps parts_ in step with
      // names_; read_sheet() reports it when that sheet is asked for.
      std::string target;
      for (const auto& rel : *rels) {
        if (rel.id == id) target = rel.target;
      }
      parts_.push_back(std::move(target));
    }
    for (const auto& rel : *rels) {
      if (rel.type.ends_with("/sharedStrings")) shared_part_ = rel.target;
    }
    return {};
  }

  [[nodiscard]] const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetTable> read_sheet(std::size_t index) override {
    if (index >= parts_.size()) return std::unexpected("no such sheet");
    if (parts_[index].empty() || !archive_.has(parts_[index])) {
      return std::unexpected("the sheet's part is missing from the workbook");
    }
    if (!shared_part_.empty() && archive_.has(shared_part_)) {
      std::uint64_t bytes = 0;
      auto r = parse(shared_part_, [&](std::uint32_t type, std::string_view data) -> Result<void> {
        if (type != kSstItem) return {};
        Body body(data);
        std::uint8_t flags = 0;
        std::string text;
        if (!body.u8(flags) || !body.wide(text)) return std::unexpected(shared_part_ + ": bad string record");
        // Counting the string object as well makes a long run of empty strings reach the limit
        // too.
        bytes += text.size() + sizeof(std::string);
        if (bytes > limits_.max_text_bytes) {
          return std::unexpected(fmt::format("shared strings hold more than {} bytes", limits_.max_text_bytes));
        }
        shared_.push_back(std::move(text));
        return {};
      });
      if (!r) return std::unexpected(r.error());
    }
    SheetTable table;
    table.limits = limits_;
    std::uint64_t row = 0, col = 0;
    const std::string& part = parts_[index];
    auto r = parse(part, [&](std::uint32_t type, std::string_view data) -> Result<void> {
      // 0 row header; 1..11 cells with their column; 12..18 the short
      // forms, which stand in the column after the previous cell.
      if (type > 18) return {};
      Body body(data);
      if (type == 0) {
        std::uint32_t rw = 0;
        if (!body.u32(rw)) return std::unexpected(part + ": bad row record");
        // Row numbers in the file are zero-based already; only the messages add 1.
        row = rw;
        col = UINT64_MAX;  // a short cell first in its row stands in column 0
        if (row >= kMaxRows) return std::unexpected(fmt::format("row {} lies beyond the sheet's {} rows", row + 1, kMaxRows));
        return {};
      }
      std::uint32_t style = 0;
      if (type <= 11) {
        std::uint32_t c = 0;
        if (!body.u32(c)) return std::unexpected(part + ": bad cell record");
        col = c;
      } else {
        // After a row header this wraps from UINT64_MAX to 0; after a cell in column 4 it gives 5.
        ++col;
        // For example 13 becomes 2 (packed number) and 18 becomes 7 (shared string).
        type -= 11;  // the long form's type, for the value
      }
      // The style is not used, but its four bytes have to be passed to reach the value.
      if (!body.u32(style)) return std::unexpected(part + ": bad cell record");
      if (col >= kMaxCols) return std::unexpected(fmt::format("column {} lies beyond the sheet's {} columns", col + 1, kMaxCols));
      std::string text;
      bool ok = true;
      // Types 8 to 11 start with the same kinds of value as 6, 5, 4 and 3, hence the shared cases.
      // Bytes after the value are left unread.
      switch (type) {
        case 1: return {};  // blank: formatting only
        case 2: {
          std::uint32_t rk = 0;
          ok = body.u32(rk);
          text = sheet_number_text(rk_number(rk));
          break;
        }
        case 3:
        case 11: {
          std::uint8_t code = 0;
          ok = body.u8(code);
          text = sheet_error_text(code);
          break;
        }
        case 4:
        case 10: {
          std::uint8_t b = 0;
          ok = body.u8(b);
          text = b != 0 ? "true" : "false";
          break;
        }
        case 5:
        case 9: {
          double d = 0;
          ok = body.f64(d);
          text = sheet_number_text(d);
          break;
        }
        case 6:
        case 8: ok = body.wide(text); break;
        case 7: {
          std::uint32_t isst = 0;
          ok = body.u32(isst);
          // Valid indexes run from 0 to shared_.size() - 1. A failed read is left to the common
          // check below, so that it is not reported as a missing string.
          if (ok && isst >= shared_.size()) return std::unexpected(fmt::format("shared string {} does not exist", isst));
          if (ok) text = shared_[isst];
          break;
        }
        default: return {};
      }
      if (!ok) return std::unexpected(part + ": bad cell record");
      return table.add(row, col, text);
    });
    if (!r) return std::unexpected(r.error());
    table.finish();
    return table;
  }

 private:
  // The reader and its handler live only for this call, so handlers may capture the caller's
  // locals by reference. finish() runs only after a complete stream, which keeps an earlier error
  // from being replaced.
  Result<void> parse(const std::string& part, RecordReader::Handler handler) {
    RecordReader reader(part, limits_.max_record_bytes, std::move(handler));
    auto r = archive_.stream(part, [&](std::string_view piece) { return reader.feed(piece); });
    if (!r) return r;
    return reader.finish();
  }

  ZipArchive archive_;
  SheetLimits limits_;
  // names_ and parts_ share the sheet index; shared_ is indexed by the number stored in a cell.
  std::vector<std::string> names_, parts_, shared_;
  std::string shared_part_;
};

}  // namespace

// The workbook is returned only after load() succeeds, so callers can use sheet_names() and
// read_sheet() at once.
Result<std::unique_ptr<Workbook>> open_xlsb(const FileBytes& file, const SheetLimits& limits) {
  auto archive = ZipArchive::open(file, limits);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto book = std::make_unique<XlsbWorkbook>(std::move(*archive), limits);
  if (auto r = book->load(); !r) return std::unexpected(std::move(r.error()));
  return book;
}

}  // namespace velka::project_io::sheet
