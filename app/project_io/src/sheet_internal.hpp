// Pieces the workbook readers share: the bounded archive reader, the XML
// parser and the per-format openers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <velka/project_io/sheet_reader.hpp>

struct zip;
struct XML_ParserStruct;

namespace velka::project_io::sheet {

template <class T>
using Result = std::expected<T, std::string>;

// The bytes of a workbook file, shared by the archive that reads them.
using FileBytes = std::shared_ptr<const std::string>;

// A zip archive opened for reading. Every entry is checked before it is
// opened (no encryption, stored or deflated only) and inflated in pieces,
// never past its declared size nor the limit.
class ZipArchive {
 public:
  static Result<ZipArchive> open(const FileBytes& file, const SheetLimits& limits);
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive();

  // True when the archive holds the entry (exact name, else ignoring case).
  [[nodiscard]] bool has(std::string_view name) const;
  // Hands the inflated bytes of an entry to `sink` piece by piece.
  Result<void> stream(std::string_view name, const std::function<Result<void>(std::string_view)>& sink) const;
  // The whole entry, at most `max_bytes` long.
  Result<std::string> read(std::string_view name, std::uint64_t max_bytes) const;

 private:
  ZipArchive(zip* archive, FileBytes file, SheetLimits limits)
      : archive_(archive), file_(std::move(file)), limits_(limits) {}
  [[nodiscard]] std::int64_t locate(std::string_view name) const;
  zip* archive_ = nullptr;
  FileBytes file_;  // outlives archive_, which reads from it
  SheetLimits limits_;
};

// A namespace-aware expat parser. Element and attribute names arrive as
// "<namespace uri>|<local name>" (the local name alone without namespace);
// local() gives the part after the bar.
class XmlParser {
 public:
  using Attributes = const char**;
  std::function<void(std::string_view name, Attributes attributes)> on_start;
  std::function<void(std::string_view name)> on_end;
  std::function<void(std::string_view text)> on_text;

  explicit XmlParser(std::string entry);
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;
  ~XmlParser();

  Result<void> feed(std::string_view bytes, bool last);
  // Stops the parse from inside a handler; feed() then returns the text.
  void fail(std::string message);

  static std::string_view local(std::string_view name);
  // The value of the attribute with this local name (and namespace, when
  // given), or nothing.
  static const char* attribute(Attributes attributes, std::string_view local_name, std::string_view ns = {});

 private:
  XML_ParserStruct* parser_ = nullptr;
  std::string entry_;
  std::string failure_;
};

// Parses a whole archive entry with the parser's handlers.
Result<void> parse_entry(const ZipArchive& archive, std::string_view name, XmlParser& parser);

// Resolves a relationship target against the folder of the part that
// holds the relationship ("xl/workbook.xml" + "worksheets/s1.xml").
std::string resolve_part(std::string_view source_part, std::string_view target);

// The relationships of a part: id -> (type, target resolved to a part name).
struct Relationship {
  std::string id, type, target;
};
Result<std::vector<Relationship>> read_relationships(const ZipArchive& archive, std::string_view part);

// A1-style reference to zero-based row and column; false when malformed.
bool parse_cell_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& col);

// The readers of each format, over the bytes of the whole file.
Result<std::unique_ptr<Workbook>> open_xlsx(const FileBytes& file, const SheetLimits& limits);
Result<std::unique_ptr<Workbook>> open_xlsb(const FileBytes& file, const SheetLimits& limits);
Result<std::unique_ptr<Workbook>> open_xls(const FileBytes& file, const SheetLimits& limits);
Result<std::unique_ptr<Workbook>> open_ods(const FileBytes& file, const SheetLimits& limits);

// Sheet limits of the Office Open XML and OpenDocument formats.
inline constexpr std::uint64_t kMaxRows = 1'048'576;
inline constexpr std::uint64_t kMaxCols = 16'384;

}  // namespace velka::project_io::sheet
