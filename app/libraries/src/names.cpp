// Library folder names: the check every name passes, the reserved device
// names, and the case-blind ASCII comparison of the library subsystem.
#include <velka/libraries/names.hpp>

#include <array>

#include <support/text.hpp>

namespace velka::libraries {

namespace {

// Decides which texts may serve as library or board folder names and compares names without regard
// to ASCII case. Upper-casing one byte at a time is the base for both the comparison and the
// device-name check, which validation applies after trimming.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The explicit length of 10 keeps the closing NUL in the set; built from the literal alone, the
// view would end before it.
constexpr std::string_view kRefused = std::string_view("/\\:*?\"<>|\0", 10);

}  // namespace

// Bytes outside a to z must match exactly, so accented or Korean letters get no case folding.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// "com1" is reserved, "COM0" and "COM10" are not.
bool is_reserved_device_name(std::string_view text) {
  if (text.empty()) return false;
  std::string upper(text);
  for (char& c : upper) c = ascii_upper(c);
  if (upper.size() == 3) return upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL";
  if (upper.size() == 4) {
    const std::string_view stem = std::string_view(upper).substr(0, 3);
    return (stem == "COM" || stem == "LPT") && upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

// Returns the trimmed name, which callers should use in place of their input.
std::expected<std::string, std::string> validate_library_name(std::string_view name) {
  const std::string trimmed(support::trim(name));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") {
    return std::unexpected("라이브러리 이름이 비어 있거나 유효하지 않습니다.");
  }
  if (trimmed.find_first_of(kRefused) != std::string::npos) {
    return std::unexpected("이름에 사용할 수 없는 문자가 있습니다: " + trimmed);
  }
  if (trimmed.back() == '.' || trimmed.back() == ' ') {
    return std::unexpected("라이브러리 이름은 점/공백으로 끝날 수 없습니다: " + trimmed);
  }
  // The part before the first dot is tested, so "nul.txt" is refused as well; without a dot the
  // whole name is tested.
  const std::string_view stem = std::string_view(trimmed).substr(0, trimmed.find('.'));
  if (is_reserved_device_name(stem)) {
    return std::unexpected("'" + trimmed + "'은(는) Windows 예약 디바이스명으로 라이브러리 이름으로 사용할 수 없습니다.");
  }
  return trimmed;
}

// A separator would make the id more than one path component below the maker folder.
bool board_id_fits_folder(std::string_view board_id) {
  if (board_id.empty() || board_id == "." || board_id == "..") return false;
  return board_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace velka::libraries
