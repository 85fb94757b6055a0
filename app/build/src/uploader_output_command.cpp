// uploader_output_path: where the standalone uploader of a project would be
// written, so that the interface can show it and ask before overwriting.
// Touches no file.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <support/text.hpp>
#include <velka/build/uploader_file_name.hpp>
#include <velka/shell/commands.hpp>

namespace velka::build {

namespace {

// The C0 range below 0x20, DEL at 0x7F and the C1 range up to 0x9F; tab and newline inside a name
// therefore count too.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Compares the whole name, with ASCII letters folded to upper case: "com1" matches, while "COM0",
// "COM10" and "CON.x" do not.
bool is_device_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view plain : kPlain) {
    if (upper == plain) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

// Cleans the name first and tests for empty and device names last, since the cleaning can produce
// either. " a/b. . " is trimmed to "a/b. .", becomes "a_b. ." and then "a_b", giving
// "a_b_uploader.exe".
std::string uploader_file_name(std::string_view project_name) {
  const std::string_view trimmed = support::trim(project_name);
  std::string safe;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    std::size_t length = 1;
    const char32_t cp = support::decode_utf8(trimmed, pos, length);
    const bool reserved = length == 1 && std::string_view("\"*/:<>?\\|").find(trimmed[pos]) != std::string_view::npos;
    if (reserved || is_control(cp)) {
      safe += '_';
    } else {
      safe.append(trimmed.substr(pos, length));
    }
    pos += length;
  }
  // Trailing white space and dots go, in any mix.
  for (;;) {
    // One pass removes white space and then dots, which can uncover more white space, so passes
    // repeat until the length stays the same.
    const std::string_view kept = support::trim_end(safe);
    std::size_t end = kept.size();
    while (end > 0 && kept[end - 1] == '.') --end;
    if (end == safe.size()) break;
    safe.resize(end);
  }
  // A name of dots alone, such as "...", arrives here empty.
  if (safe.empty()) safe = "project";
  if (is_device_name(safe)) safe += '_';
  return safe + "_uploader.exe";
}

namespace {

shell::Reply uploader_output_path(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(out_dir, args.required_path("outDir"));
  VELKA_ARG(project_name, args.required<std::string>("projectName"));
  // Joining an empty folder would yield a bare relative file name.
  if (support::is_blank(out_dir)) return shell::reject("out_dir is empty");
  const std::filesystem::path path = std::filesystem::path(out_dir) / uploader_file_name(project_name);
  return support::utf8_lossy(path.string());
}

}  // namespace

VELKA_SYNC_COMMAND(uploader_output_path, uploader_output_path);

}  // namespace velka::build
