// How system errors and paths appear inside the library subsystem's texts.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace velka::libraries {

// The system's message, then " (os error <code>)".
std::string os_error_text(const std::error_code& error);

// A path as text, invalid UTF-8 as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace velka::libraries
