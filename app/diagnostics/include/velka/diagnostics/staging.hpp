// Attachments staged before a report is filed: a screenshot (the studio's
// own window as it draws itself where the studio shows its windows itself;
// else the window titled "VELKA Studio", else the primary monitor) as PNG
// and the project's saved TOML, in this process's folder of
// `outbox-staging`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <velkac/project/project.hpp>

namespace velka::diagnostics {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 8 bits per channel, rows top to bottom
};

// data/outbox-staging/<pid>, created with its parents; or
// "staging 생성 실패: …".
std::expected<std::filesystem::path, std::string> make_staging_folder(const std::filesystem::path& data_dir);

// The image of the first window from the top whose title holds
// "VELKA Studio", else of the primary monitor; the texts
// "모니터 열거 실패: …", "사용 가능한 모니터가 없음", "모니터 캡처 실패: …".
std::expected<Image, std::string> capture_studio_image();

// Writes an RGBA PNG; the encoder's or the file system's text.
std::expected<void, std::string> write_png(const std::filesystem::path& file, const Image& image);

// The staged screenshot's path, or the command's rejection text: the
// image from `capture` (capture_studio_image when none is given).
using ImageSource = std::function<std::expected<Image, std::string>()>;
std::expected<std::filesystem::path, std::string> stage_screenshot(const std::filesystem::path& data_dir,
                                                                   const ImageSource& capture = {});

// The staged snapshot's path, or the rejection text ("staging 생성 실패: …",
// "프로젝트 직렬화 실패: …").
std::expected<std::filesystem::path, std::string> stage_project_snapshot_file(const std::filesystem::path& data_dir,
                                                                              const velkac::Project& project);

}  // namespace velka::diagnostics
