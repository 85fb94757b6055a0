// CSV text of symbol tables and memory-write lists: bytes decoded (UTF-8,
// UTF-16, CP949), records and fields split, fields quoted.
#include <velka/project_io/csv_codec.hpp>

#include <memory>

#include <unicode/ucnv.h>

#include <support/text.hpp>

namespace velka::project_io {

namespace {

std::string decode_failure(std::string_view command, std::string_view path) {
  std::string out(command);
  out += ": UTF-8/CP949 디코드 실패 (";
  out += path;
  out += ')';
  return out;
}

// Strict UTF-16: an odd byte count or an unpaired surrogate is malformed.
std::expected<std::string, bool> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::unexpected(false);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t i) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<char32_t>((b0 << 8) | b1) : static_cast<char32_t>((b1 << 8) | b0);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::unexpected(false);
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(false);
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::unexpected(false);
    }
    support::append_utf8(out, u);
  }
  return out;
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Code page 949 through ICU's converter, stopping at the first byte
// sequence it has no mapping for.
std::expected<std::string, bool> decode_cp949(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> cnv(ucnv_open("windows-949", &status));
  if (U_FAILURE(status)) return std::unexpected(false);
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::unexpected(false);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const char* source = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  UChar buffer[4096];
  for (;;) {
    UChar* target = buffer;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, buffer + std::size(buffer), &source, end, nullptr, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::unexpected(false);
    for (const UChar* p = buffer; p < target; ++p) {
      char32_t u = *p;
      if (u >= 0xD800 && u <= 0xDBFF && p + 1 < target && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        return std::unexpected(false);
      }
      // ICU gives the user-defined rows (lead bytes C9 and FE) private-use
      // characters; the code page has no characters there.
      if (u >= 0xE000 && u <= 0xF8FF) return std::unexpected(false);
      // Nor is a single byte above 0x7F a character (ICU passes 0x80
      // through as U+0080).
      if (u >= 0x80 && u <= 0x9F) return std::unexpected(false);
      support::append_utf8(out, u);
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> decode_csv_text(std::string&& bytes, std::string_view command,
                                                         std::string_view path) {
  if (support::is_valid_utf8(bytes)) return std::move(bytes);
  return decode_csv_text(std::string_view(bytes), command, path);
}

std::expected<std::string, std::string> decode_csv_text(std::string_view bytes, std::string_view command,
                                                         std::string_view path) {
  if (support::is_valid_utf8(bytes)) return std::string(bytes);
  std::expected<std::string, bool> text = std::unexpected(false);
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // Valid UTF-8 was taken above, so the rest is malformed.
  } else if (bytes.starts_with("\xFF\xFE")) {
    text = decode_utf16(bytes.substr(2), false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    text = decode_utf16(bytes.substr(2), true);
  } else {
    text = decode_cp949(bytes);
  }
  if (!text) return std::unexpected(decode_failure(command, path));
  return std::move(*text);
}

void csv_for_each_record(std::string_view text, const std::function<void(std::string_view)>& visit) {
  // CR, LF and the double quote are ASCII, and ASCII bytes never occur
  // inside a multi-byte UTF-8 sequence, so bytes may be examined directly.
  // A record is the stretch between two cuts, quotes included.
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == '\r' || c == '\n') && !quoted) {
      if (i > start) visit(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (text.size() > start) visit(text.substr(start));
}

std::vector<std::string> csv_split_records(std::string_view text) {
  std::vector<std::string> records;
  csv_for_each_record(text, [&](std::string_view record) { records.emplace_back(record); });
  return records;
}

std::vector<std::string> csv_split_fields(std::string_view record) {
  std::vector<std::string> fields;
  std::string buffer;
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < record.size() && record[i + 1] == '"') {
          buffer += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        buffer += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(buffer));
      buffer.clear();
    } else {
      buffer += c;
    }
  }
  fields.push_back(std::move(buffer));
  return fields;
}

std::string csv_quote_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace velka::project_io
