// System error texts and displayable paths for the library subsystem's
// messages.
#include <velka/libraries/os_error.hpp>

#include <fmt/format.h>

#include <support/text.hpp>

namespace velka::libraries {

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

std::string display_path(const std::filesystem::path& path) { return support::utf8_lossy(path.native()); }

}  // namespace velka::libraries
