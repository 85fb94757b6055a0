// The bounded archive reader and the XML parser of the workbook readers.
#include "sheet_internal.hpp"

#include <algorithm>
#include <memory>

#include <expat.h>
#include <zip.h>

#include <fmt/format.h>

namespace velka::project_io::sheet {

namespace {

// Gives the workbook readers bounded access to zip entries through libzip and to XML through
// expat. stream() inflates an entry piece by piece into a sink, checking its size against the
// limit and the declared length; read() and parse_entry() are built on it. XmlParser forwards
// expat's events to callbacks set by the caller, which end a parse early with fail(). On top of
// these, read_relationships() and resolve_part() turn the links between package parts into archive
// paths, and parse_cell_reference() decodes cell addresses.
std::string zip_open_error(int code) {
  if (code == ZIP_ER_NOZIP) return "not a zip archive";
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return "zip archive: " + text;
}

// Lets unique_ptr close the entry on every return path of stream().
struct FileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

Result<ZipArchive> ZipArchive::open(const FileBytes& file, const SheetLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from these bytes, so they must
  // stay alive as long as the archive.
  zip_source_t* source = zip_source_buffer_create(file->data(), file->size(), 0, &error);
  if (source == nullptr) {
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return std::unexpected(zip_open_error(code));
  }
  // On success the archive takes over the source; on failure it still belongs to this function,
  // hence the zip_source_free below. ZIP_CHECKCONS adds stricter consistency checks to opening.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return std::unexpected(zip_open_error(code));
  }
  zip_error_fini(&error);
  // Built before the entry count is checked, so that the early return below discards the archive
  // through the destructor.
  ZipArchive result(archive, file, limits);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return std::unexpected(fmt::format("zip archive: more than {} entries", limits.max_entries));
  }
  return result;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(other.archive_), file_(std::move(other.file_)), limits_(other.limits_) {
  // Only one object may discard the handle; the moved-from one is left with null, which the
  // destructor skips.
  other.archive_ = nullptr;
}

ZipArchive::~ZipArchive() {
  // Discarding closes the archive without writing anything back.
  if (archive_ != nullptr) zip_discard(archive_);
}

// An exact match wins; only if there is none is the case ignored, as some writers spell part names
// differently. A negative result means no such entry. The copy supplies the terminating null that
// libzip needs.
std::int64_t ZipArchive::locate(std::string_view name) const {
  const std::string key(name);
  zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) index = zip_name_locate(archive_, key.c_str(), ZIP_FL_ENC_GUESS | ZIP_FL_NOCASE);
  return index;
}

bool ZipArchive::has(std::string_view name) const { return locate(name) >= 0; }

// The sink gets views into a reused buffer, valid only during each call, and an error from it is
// returned unchanged. Errors can also come after pieces were delivered, so callers must drop
// partial results on failure.
Result<void> ZipArchive::stream(std::string_view name,
                                const std::function<Result<void>(std::string_view)>& sink) const {
  const zip_int64_t index = locate(name);
  if (index < 0) return std::unexpected(fmt::format("zip archive: no entry {}", name));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return std::unexpected(fmt::format("zip archive: entry {}: {}", name, zip_strerror(archive_)));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(fmt::format("zip archive: entry {} is encrypted", name));
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
    return std::unexpected(
        fmt::format("zip archive: entry {} uses unsupported compression method {}", name, st.comp_method));
  }
  // An entry without a declared size is refused as well, because the loop below measures the
  // inflated data against it.
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > limits_.max_entry_bytes) {
    return std::unexpected(
        fmt::format("zip archive: entry {} is larger than {} bytes", name, limits_.max_entry_bytes));
  }
  std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::unexpected(fmt::format("zip archive: entry {}: {}", name, zip_strerror(archive_)));
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return std::unexpected(fmt::format("zip archive: entry {}: {}", name, zip_file_strerror(file.get())));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the sink sees the piece, so it never receives more than the declared size.
    if (total > st.size) {
      return std::unexpected(fmt::format("zip archive: entry {} is longer than its declared size", name));
    }
    if (auto r = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !r) return r;
  }
  if (total != st.size) {
    return std::unexpected(fmt::format("zip archive: entry {} is shorter than its declared size", name));
  }
  return {};
}

Result<std::string> ZipArchive::read(std::string_view name, std::uint64_t max_bytes) const {
  std::string out;
  auto r = stream(name, [&](std::string_view piece) -> Result<void> {
    // max_bytes applies on top of the archive's own entry limit, so the smaller of the two
    // decides.
    if (out.size() + piece.size() > max_bytes) {
      return std::unexpected(fmt::format("zip archive: entry {} is larger than {} bytes", name, max_bytes));
    }
    out.append(piece);
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// ---- XML -----------------------------------------------------------------

XmlParser::XmlParser(std::string entry) : entry_(std::move(entry)) {
  // With this separator expat reports names as "namespace|local"; names without a namespace carry
  // no bar. local() and attribute() rely on that form.
  parser_ = XML_ParserCreateNS(nullptr, '|');
  // Expat keeps this address for its handlers, so the object must stay where it is while it
  // parses.
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(
      parser_,
      [](void* self, const XML_Char* name, const XML_Char** attributes) {
        auto* p = static_cast<XmlParser*>(self);
        if (p->on_start) p->on_start(name, attributes);
      },
      [](void* self, const XML_Char* name) {
        auto* p = static_cast<XmlParser*>(self);
        if (p->on_end) p->on_end(name);
      });
  XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* text, int length) {
    auto* p = static_cast<XmlParser*>(self);
    if (p->on_text) p->on_text(std::string_view(text, static_cast<std::size_t>(length)));
  });
}

XmlParser::~XmlParser() { XML_ParserFree(parser_); }

void XmlParser::fail(std::string message) {
  // The first message is kept: expat may still deliver a few events after a stop, and these could
  // fail again.
  if (failure_.empty()) failure_ = std::move(message);
  XML_StopParser(parser_, XML_FALSE);
}

Result<void> XmlParser::feed(std::string_view bytes, bool last) {
  // Expat takes int lengths: hand large pieces over in parts.
  do {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 20);
    // Only the last part may be marked final: 2.5 MiB with last set goes out as 1, 1 and 0.5 MiB,
    // and just the third ends the document.
    const bool final_piece = last && n == bytes.size();
    const XML_Status status = XML_Parse(parser_, bytes.data(), static_cast<int>(n), final_piece);
    // Comes before the status check, because a stop by fail() also makes XML_Parse report an
    // error, and the callback's message says more.
    if (!failure_.empty()) return std::unexpected(failure_);
    if (status != XML_STATUS_OK) {
      return std::unexpected(fmt::format("{}: XML error at line {}: {}", entry_, XML_GetCurrentLineNumber(parser_),
                                         XML_ErrorString(XML_GetErrorCode(parser_))));
    }
    bytes.remove_prefix(n);
  } while (!bytes.empty());
  return {};
}

std::string_view XmlParser::local(std::string_view name) {
  const auto bar = name.rfind('|');
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

const char* XmlParser::attribute(Attributes attributes, std::string_view local_name, std::string_view ns) {
  // Expat passes names and values alternately, ended by a null. ns needs only to occur within the
  // namespace, and an empty ns accepts any. The returned value belongs to expat and must be copied
  // to outlast the callback.
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    const std::string_view name(a[0]);
    if (local(name) != local_name) continue;
    if (!ns.empty()) {
      const auto bar = name.rfind('|');
      if (bar == std::string_view::npos || name.substr(0, bar).find(ns) == std::string_view::npos) continue;
    }
    return a[1];
  }
  return nullptr;
}

Result<void> parse_entry(const ZipArchive& archive, std::string_view name, XmlParser& parser) {
  auto r = archive.stream(name, [&](std::string_view piece) { return parser.feed(piece, false); });
  if (!r) return r;
  // The closing feed is what exposes a document that stops before its root element is closed.
  return parser.feed({}, true);
}

// A leading slash means the archive root, otherwise the target is relative to the folder of
// source_part. From xl/worksheets/sheet1.xml, "../media/a.png" becomes xl/media/a.png.
std::string resolve_part(std::string_view source_part, std::string_view target) {
  std::string path;
  if (target.starts_with('/')) {
    path = std::string(target.substr(1));
  } else {
    const auto slash = source_part.rfind('/');
    path = (slash == std::string_view::npos ? std::string() : std::string(source_part.substr(0, slash + 1))) +
           std::string(target);
  }
  // Fold "." and ".." segments.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      // A ".." above the root is dropped, so the result cannot climb out of the archive.
      if (!parts.empty()) parts.pop_back();
    } else if (!segment.empty() && segment != ".") {
      parts.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

Result<std::vector<Relationship>> read_relationships(const ZipArchive& archive, std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string folder = slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
  const std::string file = std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
  // xl/workbook.xml gives xl/_rels/workbook.xml.rels, and the empty part gives _rels/.rels, the
  // package's own list.
  const std::string rels = folder + "_rels/" + file + ".rels";
  std::vector<Relationship> out;
  // Having no relationships is normal for a part, so this is an empty list and not an error.
  if (!archive.has(rels)) return out;
  XmlParser parser(rels);
  parser.on_start = [&](std::string_view name, XmlParser::Attributes attributes) {
    if (XmlParser::local(name) != "Relationship") return;
    const char* id = XmlParser::attribute(attributes, "Id");
    const char* type = XmlParser::attribute(attributes, "Type");
    const char* target = XmlParser::attribute(attributes, "Target");
    const char* mode = XmlParser::attribute(attributes, "TargetMode");
    if (id == nullptr || target == nullptr) return;
    // External targets lie outside the archive and have no part to resolve to.
    if (mode != nullptr && std::string_view(mode) == "External") return;
    out.push_back({id, type == nullptr ? "" : type, resolve_part(part, target)});
  };
  if (auto r = parse_entry(archive, rels, parser); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// AB12 gives column 1 * 26 + 2 - 1 = 27 and row 11, both zero-based. row and col are written only
// on success.
bool parse_cell_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char ch = static_cast<char>(ref[i] & ~0x20);
    c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
    // Stops long inputs before the sum can overflow; the caller applies the sheet's real limits.
    if (c > (1u << 24)) return false;
    ++i;
  }
  // Letters and digits are both required, so "AB" and "12" fail.
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > (1u << 24)) return false;
  }
  if (r == 0) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

}  // namespace velka::project_io::sheet
