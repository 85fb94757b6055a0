// Masking of user file paths (drive, UNC and home-folder paths) in texts
// that leave the machine in a report.
#include <velka/diagnostics/redact.hpp>

#include <support/text.hpp>

namespace velka::diagnostics {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

bool is_stop(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\r': case ' ': case '"': case '\'': case ')': case '<': case '>': case ']': case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string redact_paths(std::string_view text) {
  // Decode once into code points with their byte offsets.
  std::u32string cps;
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    const char32_t cp = support::decode_utf8(text, pos, length);
    cps.push_back(cp);
    offsets.push_back(pos);
    pos += length;
  }
  offsets.push_back(text.size());
  const std::size_t n = cps.size();
  auto starts_with_at = [&](std::size_t i, std::u32string_view what) {
    return i + what.size() <= n && std::u32string_view(cps).substr(i, what.size()) == what;
  };

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < n) {
    std::size_t prefix = 0;
    if (is_ascii_letter(cps[i]) && i + 2 < n && cps[i + 1] == ':' && (cps[i + 2] == '\\' || cps[i + 2] == '/') &&
        (i == 0 || !is_ascii_alnum(cps[i - 1]))) {
      prefix = 3;
    } else if (cps[i] == '\\' && i + 1 < n && cps[i + 1] == '\\') {
      prefix = 2;
    } else if (starts_with_at(i, U"/home/") && i + 6 < n && !is_stop(cps[i + 6]) && cps[i + 6] != '/' &&
               (i == 0 || !(is_ascii_alnum(cps[i - 1]) || cps[i - 1] == '_' || cps[i - 1] == '.' ||
                            cps[i - 1] == '-'))) {
      // A home folder: "/home/" and a user name at least.
      prefix = 7;
    }
    if (prefix == 0) {
      out.append(text.substr(offsets[i], offsets[i + 1] - offsets[i]));
      ++i;
      continue;
    }
    std::size_t j = i + prefix;
    while (j < n && !is_stop(cps[j])) ++j;
    out += "<path>";
    i = j;
  }
  return out;
}

}  // namespace velka::diagnostics
