// Legacy workbooks (xls, xla): the Workbook stream of a compound file,
// read as BIFF8 records (Excel 97 and later).
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include <support/text.hpp>

#include "sheet_internal.hpp"

namespace velka::project_io::sheet {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::uint16_t le16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}
std::uint32_t le32(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(le16(d, at)) | (static_cast<std::uint32_t>(le16(d, at + 2)) << 16);
}
double lef64(std::string_view d, std::size_t at) {
  const std::uint64_t bits = static_cast<std::uint64_t>(le32(d, at)) | (static_cast<std::uint64_t>(le32(d, at + 4)) << 32);
  return std::bit_cast<double>(bits);
}

double rk_number(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32);
  }
  return (rk & 1) ? value / 100 : value;
}

// ---- Compound file -------------------------------------------------------

class CompoundFile {
 public:
  static Result<std::string> workbook_stream(std::string file, std::uint64_t max_bytes) {
    CompoundFile cf(std::move(file));
    return cf.find_workbook(max_bytes);
  }

 private:
  explicit CompoundFile(std::string file) : file_(std::move(file)) {}

  Result<std::string> find_workbook(std::uint64_t max_bytes) {
    const std::string_view f = file_;
    if (f.size() < 512 || std::memcmp(f.data(), kSignature, 8) != 0) {
      return std::unexpected("not a compound file (no OLE signature)");
    }
    const std::uint16_t shift = le16(f, 0x1E);
    const std::uint16_t mini_shift = le16(f, 0x20);
    if ((shift != 9 && shift != 12) || mini_shift != 6) return std::unexpected("compound file: bad sector sizes");
    sector_ = std::size_t{1} << shift;
    mini_sector_ = std::size_t{1} << mini_shift;
    sectors_ = f.size() / sector_ > 0 ? f.size() / sector_ - 1 : 0;
    const std::uint32_t fat_count = le32(f, 0x2C);
    const std::uint32_t dir_start = le32(f, 0x30);
    cutoff_ = le32(f, 0x38);
    const std::uint32_t minifat_start = le32(f, 0x3C);
    std::uint32_t difat_sector = le32(f, 0x44);
    const std::uint32_t difat_count = le32(f, 0x48);
    if (fat_count > sectors_ || difat_count > sectors_) return std::unexpected("compound file: bad allocation table count");

    // The allocation table's own sectors: 109 in the header, the rest in a
    // chain of DIFAT sectors.
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(le32(f, 0x4C + 4 * i));
    for (std::uint32_t n = 0; n < difat_count && fat_sectors.size() < fat_count; ++n) {
      if (difat_sector >= sectors_) return std::unexpected("compound file: broken DIFAT chain");
      const std::size_t base = offset(difat_sector);
      for (std::size_t i = 0; i + 1 < sector_ / 4 && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(le32(f, base + 4 * i));
      difat_sector = le32(f, base + sector_ - 4);
    }
    if (fat_sectors.size() < fat_count) return std::unexpected("compound file: allocation table incomplete");
    fat_.reserve(fat_sectors.size() * (sector_ / 4));
    for (const std::uint32_t s : fat_sectors) {
      if (s >= sectors_) return std::unexpected("compound file: allocation table sector outside the file");
      const std::size_t base = offset(s);
      for (std::size_t i = 0; i < sector_ / 4; ++i) fat_.push_back(le32(f, base + 4 * i));
    }

    auto dir = chain(fat_, dir_start, sector_, max_bytes, true);
    if (!dir) return std::unexpected(dir.error());
    if (dir->size() < 128) return std::unexpected("compound file: no directory");
    // The root entry holds the mini stream.
    const std::string_view d = *dir;
    auto minifat_bytes = chain(fat_, minifat_start, sector_, max_bytes, true);
    if (minifat_start != kEndOfChain && !minifat_bytes) return std::unexpected(minifat_bytes.error());
    std::vector<std::uint32_t> minifat;
    if (minifat_bytes) {
      for (std::size_t i = 0; i + 4 <= minifat_bytes->size(); i += 4) minifat.push_back(le32(*minifat_bytes, i));
    }
    const std::uint32_t root_start = le32(d, 0x74);
    const std::uint64_t root_size = le32(d, 0x78);

    bool saw_book = false;
    for (std::size_t e = 0; e + 128 <= d.size(); e += 128) {
      const std::uint8_t type = static_cast<std::uint8_t>(d[e + 0x42]);
      if (type != 2) continue;
      const std::uint16_t name_bytes = le16(d, e + 0x40);
      std::string name;
      for (std::size_t i = 0; i + 2 <= std::min<std::size_t>(name_bytes, 64); i += 2) {
        const std::uint16_t u = le16(d, e + i);
        if (u == 0) break;
        name += static_cast<char>(u < 128 ? u : '?');
      }
      std::string lower;
      for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (lower == "book") saw_book = true;
      if (lower != "workbook") continue;
      const std::uint32_t start = le32(d, e + 0x74);
      const std::uint64_t size = le32(d, e + 0x78);
      if (size > max_bytes) return std::unexpected(fmt::format("compound file: workbook stream larger than {} bytes", max_bytes));
      Result<std::string> bytes;
      if (size < cutoff_) {
        auto mini_stream = chain(fat_, root_start, sector_, max_bytes, false);
        if (!mini_stream) return std::unexpected(mini_stream.error());
        if (mini_stream->size() > root_size) mini_stream->resize(root_size);
        bytes = chain(minifat, start, mini_sector_, size, false, &*mini_stream);
      } else {
        bytes = chain(fat_, start, sector_, size, false);
      }
      if (!bytes) return bytes;
      if (bytes->size() < size) return std::unexpected("compound file: workbook stream shorter than its size");
      bytes->resize(size);
      return bytes;
    }
    if (saw_book) return std::unexpected("only BIFF8 workbooks (Excel 97 and later) can be read");
    return std::unexpected("compound file holds no Workbook stream");
  }

  [[nodiscard]] std::size_t offset(std::uint32_t sector) const { return (static_cast<std::size_t>(sector) + 1) * sector_; }

  // The bytes of a sector chain, from the file or from the mini stream;
  // a chain that loops, leaves the table or runs past `max` is refused.
  Result<std::string> chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t unit,
                            std::uint64_t max, bool whole, const std::string* mini = nullptr) const {
    std::string out;
    std::vector<bool> seen(table.size());
    std::uint32_t s = start;
    while (s != kEndOfChain) {
      if (s == kFreeSector && out.empty()) break;
      if (s >= table.size() || seen[s]) return std::unexpected("compound file: broken sector chain");
      seen[s] = true;
      if (mini != nullptr) {
        const std::size_t at = static_cast<std::size_t>(s) * unit;
        if (at + unit > mini->size()) return std::unexpected("compound file: mini sector outside the mini stream");
        out.append(*mini, at, unit);
      } else {
        if (s >= sectors_) return std::unexpected("compound file: sector outside the file");
        out.append(file_, offset(s), unit);
      }
      if (!whole && out.size() >= max) break;
      if (out.size() > max + unit) return std::unexpected("compound file: stream too long");
      s = table[s];
    }
    return out;
  }

  std::string file_;
  std::size_t sector_ = 512, mini_sector_ = 64, sectors_ = 0;
  std::uint32_t cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
};

// ---- BIFF8 ---------------------------------------------------------------

struct Record {
  std::uint16_t type;
  std::string_view data;
};

// The record at `pos`, or nothing at the end or on a cut record.
bool next_record(std::string_view stream, std::size_t& pos, Record& record) {
  if (stream.size() - pos < 4) return false;
  record.type = le16(stream, pos);
  const std::uint16_t length = le16(stream, pos + 2);
  if (stream.size() - pos - 4 < length) return false;
  record.data = stream.substr(pos + 4, length);
  pos += 4 + static_cast<std::size_t>(length);
  return true;
}

// Characters of a BIFF8 string: compressed (one byte each, Latin-1) or
// UTF-16 little-endian.
void append_chars(std::string& out, std::string_view bytes, bool wide) {
  if (!wide) {
    for (const char c : bytes) support::append_utf8(out, static_cast<unsigned char>(c));
    return;
  }
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = le16(bytes, i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = le16(bytes, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    support::append_utf8(out, u);
  }
}

// Reads across an SST record and its CONTINUE records.
class Segments {
 public:
  explicit Segments(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
  bool bytes(std::size_t n, std::string* out) {
    while (n > 0) {
      if (!ensure()) return false;
      const std::size_t take = std::min(n, parts_[i_].size() - pos_);
      if (out != nullptr) out->append(parts_[i_].substr(pos_, take));
      pos_ += take;
      n -= take;
    }
    return true;
  }
  bool u8(std::uint8_t& v) {
    std::string b;
    if (!bytes(1, &b)) return false;
    v = static_cast<std::uint8_t>(b[0]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    std::string b;
    if (!bytes(2, &b)) return false;
    v = le16(b, 0);
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::string b;
    if (!bytes(4, &b)) return false;
    v = le32(b, 0);
    return true;
  }
  // `count` characters; at a record boundary the next record starts with
  // a new flags byte that says whether the rest is wide.
  bool chars(std::size_t count, bool wide, std::string& out) {
    while (count > 0) {
      if (pos_ == parts_[i_].size()) {
        if (i_ + 1 >= parts_.size()) return false;
        ++i_;
        pos_ = 0;
        std::uint8_t flags = 0;
        if (!u8(flags)) return false;
        wide = (flags & 1) != 0;
      }
      const std::size_t width = wide ? 2 : 1;
      const std::size_t fit = std::min(count, (parts_[i_].size() - pos_) / width);
      if (fit == 0) return false;
      append_chars(out, parts_[i_].substr(pos_, fit * width), wide);
      pos_ += fit * width;
      count -= fit;
    }
    return true;
  }

 private:
  bool ensure() {
    while (i_ < parts_.size() && pos_ == parts_[i_].size()) {
      if (i_ + 1 >= parts_.size()) return false;
      ++i_;
      pos_ = 0;
    }
    return i_ < parts_.size();
  }
  std::vector<std::string_view> parts_;
  std::size_t i_ = 0, pos_ = 0;
};

// XLUnicodeString inside one record: cch u16, flags, characters.
bool unicode_string(std::string_view data, std::size_t at, std::string& out) {
  if (data.size() < at + 3) return false;
  const std::uint16_t cch = le16(data, at);
  const bool wide = (static_cast<unsigned char>(data[at + 2]) & 1) != 0;
  const std::size_t n = static_cast<std::size_t>(cch) * (wide ? 2 : 1);
  if (data.size() < at + 3 + n) return false;
  append_chars(out, data.substr(at + 3, n), wide);
  return true;
}

class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(std::string stream, SheetLimits limits) : stream_(std::move(stream)), limits_(limits) {}

  Result<void> load() {
    std::size_t pos = 0;
    Record rec{};
    if (!next_record(stream_, pos, rec) || rec.type != 0x0809 || rec.data.size() < 4) {
      return std::unexpected("workbook stream does not start with a BOF record");
    }
    if (le16(rec.data, 0) != 0x0600) return std::unexpected("only BIFF8 workbooks (Excel 97 and later) can be read");
    while (next_record(stream_, pos, rec)) {
      if (rec.type == 0x000A) return {};  // EOF of the globals
      if (rec.type == 0x002F) return std::unexpected("encrypted workbook");
      if (rec.type == 0x0085) {
        if (rec.data.size() < 8) return std::unexpected("bad BOUNDSHEET record");
        const std::uint32_t at = le32(rec.data, 0);
        const std::uint8_t cch = static_cast<std::uint8_t>(rec.data[6]);
        const bool wide = (static_cast<unsigned char>(rec.data[7]) & 1) != 0;
        const std::size_t n = static_cast<std::size_t>(cch) * (wide ? 2 : 1);
        if (rec.data.size() < 8 + n) return std::unexpected("bad BOUNDSHEET record");
        std::string name;
        append_chars(name, rec.data.substr(8, n), wide);
        names_.push_back(std::move(name));
        offsets_.push_back(at);
      } else if (rec.type == 0x00FC) {
        std::vector<std::string_view> parts{rec.data};
        std::size_t look = pos;
        Record more{};
        while (look < stream_.size()) {
          std::size_t probe = look;
          if (!next_record(stream_, probe, more) || more.type != 0x003C) break;
          parts.push_back(more.data);
          look = probe;
        }
        pos = look;
        if (auto r = read_sst(std::move(parts)); !r) return r;
      }
    }
    return std::unexpected("workbook globals end without an EOF record");
  }

  [[nodiscard]] const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetTable> read_sheet(std::size_t index) override {
    if (index >= offsets_.size()) return std::unexpected("no such sheet");
    std::size_t pos = offsets_[index];
    if (pos >= stream_.size()) return std::unexpected("the sheet lies outside the workbook stream");
    Record rec{};
    if (!next_record(stream_, pos, rec) || rec.type != 0x0809) return std::unexpected("the sheet does not start with a BOF record");
    SheetTable table;
    table.limits = limits_;
    std::uint16_t formula_row = 0, formula_col = 0;
    bool string_pending = false;
    auto add = [&](std::uint16_t row, std::uint16_t col, std::string_view text) { return table.add(row, col, text); };
    while (next_record(stream_, pos, rec)) {
      const std::string_view d = rec.data;
      Result<void> r;
      switch (rec.type) {
        case 0x000A: table.finish(); return table;  // EOF
        case 0x00FD:  // LABELSST
          if (d.size() < 10) return std::unexpected("bad LABELSST record");
          if (le32(d, 6) >= sst_.size()) return std::unexpected(fmt::format("shared string {} does not exist", le32(d, 6)));
          r = add(le16(d, 0), le16(d, 2), sst_[le32(d, 6)]);
          break;
        case 0x0204:    // LABEL
        case 0x00D6: {  // RSTRING
          std::string text;
          if (!unicode_string(d, 6, text)) return std::unexpected("bad LABEL record");
          r = add(le16(d, 0), le16(d, 2), text);
          break;
        }
        case 0x0203:  // NUMBER
          if (d.size() < 14) return std::unexpected("bad NUMBER record");
          r = add(le16(d, 0), le16(d, 2), sheet_number_text(lef64(d, 6)));
          break;
        case 0x027E:  // RK
          if (d.size() < 10) return std::unexpected("bad RK record");
          r = add(le16(d, 0), le16(d, 2), sheet_number_text(rk_number(le32(d, 6))));
          break;
        case 0x00BD: {  // MULRK
          if (d.size() < 6 || (d.size() - 6) % 6 != 0) return std::unexpected("bad MULRK record");
          const std::uint16_t row = le16(d, 0);
          const std::uint16_t first = le16(d, 2);
          for (std::size_t i = 0; 4 + 6 * i + 6 <= d.size() - 2 && r; ++i) {
            r = add(row, static_cast<std::uint16_t>(first + i), sheet_number_text(rk_number(le32(d, 4 + 6 * i + 2))));
          }
          break;
        }
        case 0x0205:  // BOOLERR
          if (d.size() < 8) return std::unexpected("bad BOOLERR record");
          r = add(le16(d, 0), le16(d, 2),
                  d[7] != 0 ? sheet_error_text(static_cast<std::uint8_t>(d[6])) : std::string(d[6] != 0 ? "true" : "false"));
          break;
        case 0x0006: {  // FORMULA: its cached result
          if (d.size() < 14) return std::unexpected("bad FORMULA record");
          const std::uint16_t row = le16(d, 0), col = le16(d, 2);
          if (le16(d, 12) != 0xFFFF) {
            r = add(row, col, sheet_number_text(lef64(d, 6)));
            break;
          }
          switch (static_cast<std::uint8_t>(d[6])) {
            case 0: string_pending = true; formula_row = row; formula_col = col; break;
            case 1: r = add(row, col, d[8] != 0 ? "true" : "false"); break;
            case 2: r = add(row, col, sheet_error_text(static_cast<std::uint8_t>(d[8]))); break;
            case 3: r = add(row, col, ""); break;
            default: break;
          }
          break;
        }
        case 0x0207: {  // STRING: the text result of the formula before it
          if (!string_pending) break;
          string_pending = false;
          std::string text;
          if (!unicode_string(d, 0, text)) return std::unexpected("bad STRING record");
          r = add(formula_row, formula_col, text);
          break;
        }
        default: break;
      }
      if (!r) return std::unexpected(r.error());
    }
    return std::unexpected("the sheet ends without an EOF record");
  }

 private:
  Result<void> read_sst(std::vector<std::string_view> parts) {
    Segments in(std::move(parts));
    std::uint32_t total = 0, unique = 0;
    if (!in.u32(total) || !in.u32(unique)) return std::unexpected("bad SST record");
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < unique; ++i) {
      std::uint16_t cch = 0;
      std::uint8_t flags = 0;
      if (!in.u16(cch) || !in.u8(flags)) return std::unexpected("bad SST record");
      std::uint16_t runs = 0;
      std::uint32_t ext = 0;
      if ((flags & 0x08) && !in.u16(runs)) return std::unexpected("bad SST record");
      if ((flags & 0x04) && !in.u32(ext)) return std::unexpected("bad SST record");
      std::string text;
      if (!in.chars(cch, (flags & 1) != 0, text)) return std::unexpected("bad SST record");
      if (!in.bytes(static_cast<std::size_t>(runs) * 4, nullptr) || !in.bytes(ext, nullptr)) {
        return std::unexpected("bad SST record");
      }
      bytes += text.size() + sizeof(std::string);
      if (bytes > limits_.max_text_bytes) {
        return std::unexpected(fmt::format("shared strings hold more than {} bytes", limits_.max_text_bytes));
      }
      sst_.push_back(std::move(text));
    }
    return {};
  }

  std::string stream_;
  SheetLimits limits_;
  std::vector<std::string> names_, sst_;
  std::vector<std::uint32_t> offsets_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const FileBytes& bytes, const SheetLimits& limits) {
  if (bytes->size() > limits.max_file_bytes) {
    return std::unexpected(fmt::format("file larger than {} bytes", limits.max_file_bytes));
  }
  std::string file = *bytes;
  auto stream = CompoundFile::workbook_stream(std::move(file), limits.max_file_bytes);
  if (!stream) return std::unexpected(std::move(stream.error()));
  auto book = std::make_unique<XlsWorkbook>(std::move(*stream), limits);
  if (auto r = book->load(); !r) return std::unexpected(std::move(r.error()));
  return book;
}

}  // namespace velka::project_io::sheet
