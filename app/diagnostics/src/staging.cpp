// Report attachments staged ahead: the screenshot as PNG and the project's
// saved TOML, in this process's staging folder.
#include <velka/diagnostics/staging.hpp>

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <velka/diagnostics/foundations.hpp>
#include <velka/project_io/toml_writer.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/validation.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;

// Writes attachments ahead of a report, a PNG screenshot and the project as TOML, into a folder
// named after this process's pid. Both stage functions first make the folder, then write a file
// with a fresh id in its name, so repeated calls do not overwrite each other, and return its path.
// The start-up sweep reads the folder name as a pid to find the owner, so it must stay a plain
// number.
std::expected<fs::path, std::string> make_staging_folder(const fs::path& data_dir) {
  const fs::path folder = staging_dir(data_dir) / std::to_string(::getpid());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("staging 생성 실패: " + ec.message());
  return folder;
}

std::expected<void, std::string> write_png(const fs::path& file, const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // The first zero keeps the samples as 8-bit data, and the second, the row stride, means tightly
  // packed rows. The buffer must therefore hold width * height * 4 bytes; a 10 by 10 image needs
  // 400.
  if (png_image_write_to_file(&png, file.c_str(), 0, image.rgba.data(), 0, nullptr) == 0) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(message.empty() ? std::string("the PNG file cannot be written") : message);
  }
  return {};
}

std::expected<fs::path, std::string> stage_screenshot(const fs::path& data_dir, const ImageSource& capture) {
  auto folder = make_staging_folder(data_dir);
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / ("shot-" + new_report_id() + ".png");
  // An empty `capture` selects the real screen; a caller can pass its own source instead.
  auto image = capture ? capture() : capture_studio_image();
  if (!image) return std::unexpected(image.error());
  if (auto written = write_png(file, *image); !written) return std::unexpected("PNG 저장 실패: " + written.error());
  return file;
}

std::expected<fs::path, std::string> stage_project_snapshot_file(const fs::path& data_dir,
                                                                 const velkac::Project& project) {
  auto folder = make_staging_folder(data_dir);
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / ("project-" + new_report_id() + ".vk2");
  {
    // The ladder names are checked with the pin overrides applied, but the text saved below comes
    // from the project as given. The effective copy is dropped at the end of this block.
    const velkac::EffectiveProject effective = velkac::with_effective_pin_overrides(project);
    if (auto checked = velkac::check_ladder_names(*effective); !checked) {
      return std::unexpected("프로젝트 직렬화 실패: " + velkac::to_string(checked.error()));
    }
  }
  auto text = project_io::project_to_toml_string(project);
  if (!text) return std::unexpected("프로젝트 직렬화 실패: " + velkac::to_string(text.error()));
  // The atomic write means a failure leaves no half-written project under the final name.
  if (auto written = support::write_file_atomic(file, *text); !written) {
    return std::unexpected("프로젝트 직렬화 실패: I/O error: " + written.error().message());
  }
  return file;
}

}  // namespace velka::diagnostics
