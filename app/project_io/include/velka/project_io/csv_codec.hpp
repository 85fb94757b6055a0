// The CSV text of symbol tables and memory-write lists: decoding the bytes
// of a file, cutting decoded text into records and fields, and quoting a
// field for writing. The splitters work on code points of UTF-8 text and
// keep no state between calls.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::project_io {

// Bytes of a CSV file to UTF-8 text. Valid UTF-8 is taken unchanged (a
// leading byte-order mark stays). Otherwise the first bytes choose: EF BB BF
// UTF-8, FF FE UTF-16 little-endian, FE FF UTF-16 big-endian (each over the
// bytes after the mark); anything else the Korean code page 949 (EUC-KR with
// the unified Hangul extension) over all bytes. A malformed sequence gives
// "<command>: UTF-8/CP949 디코드 실패 (<path>)".
std::expected<std::string, std::string> decode_csv_text(std::string_view bytes, std::string_view command,
                                                         std::string_view path);
// The same, taking valid UTF-8 over without a copy.
std::expected<std::string, std::string> decode_csv_text(std::string&& bytes, std::string_view command,
                                                         std::string_view path);

// Records: the text cut at every CR and LF outside double quotes (every
// double quote flips quoting); empty records are dropped; a quote still
// open at the end keeps the rest as the last record.
std::vector<std::string> csv_split_records(std::string_view text);
// The same records handed to `visit` one by one, as pieces of `text`.
void csv_for_each_record(std::string_view text, const std::function<void(std::string_view)>& visit);

// Fields of one record: cut at commas outside quotes; a double quote opens
// or closes quoting wherever it stands, two inside quotes give one. Always
// at least one field.
std::vector<std::string> csv_split_fields(std::string_view record);

// A value holding a comma, double quote, CR or LF between double quotes
// with its quotes doubled; any other value (the empty one too) unchanged.
std::string csv_quote_field(std::string_view value);

}  // namespace velka::project_io
