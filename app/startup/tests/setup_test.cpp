/*
 * Tests how the first language is settled: the installer's install-locale file decides what goes
 * into settings.toml, unless a usable language is already stored there. Each case starts from an
 * empty directory, writes the files it needs, runs settle_first_language and reads the result back
 * through the settings loader and as plain text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <support/fs.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/startup/setup.hpp>

namespace velka::startup {

using namespace shell;
namespace {

namespace fs = std::filesystem;

TEST(FirstLanguage, ComesFromTheInstallerOnlyWhileNoneIsStored) {
  const fs::path dir = fs::temp_directory_path() / ("velka-setup-" + std::to_string(::getpid()));
  struct Case {
    std::optional<std::string> install_locale;
    std::optional<std::string> settings;
    std::string expected_language;
    bool rewritten;
  };
  // Blanks and line ends around the code are dropped, but "EN", UTF-16 text and a leading byte
  // order mark do not match and give "ko". A stored "ja" wins over the installer, while a stored
  // "fr" is replaced by "en". The UTF-16 text needs its length of 6 because it contains zero
  // bytes, and its literal is split so that the "e" is not read as a hex digit.
  const std::vector<Case> cases = {
      {"en\n", std::nullopt, "en", true},
      {" ja ", std::nullopt, "ja", true},
      {"EN", std::nullopt, "ko", true},
      {"", std::nullopt, "ko", true},
      {std::string("\xff\xfe" "e\0n\0", 6), std::nullopt, "ko", true},
      {"\xef\xbb\xbf" "en", std::nullopt, "ko", true},
      {std::nullopt, std::nullopt, "ko", true},
      {"en", "[app]\nlanguage = \"ja\"\n", "ja", false},
      {"en", "[app]\nlanguage = \"fr\"\n[other]\nx = 1\n", "en", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    const fs::path program = dir / "program";
    const fs::path config = dir / "config";
    fs::create_directories(program);
    if (c.install_locale) std::ofstream(program / "install-locale", std::ios::binary) << *c.install_locale;
    if (c.settings) {
      fs::create_directories(config);
      std::ofstream(config / "settings.toml", std::ios::binary) << *c.settings;
    }
    settle_first_language(program, config);
    EXPECT_EQ(settings::load_app_language(config), c.expected_language) << c.install_locale.value_or("(none)");
    const std::string text = *support::read_file(config / "settings.toml");
    if (!c.rewritten) {
      // A usable stored language means the file stays the same byte for byte.
      EXPECT_EQ(text, *c.settings);
    } else if (c.settings && c.settings->find("[other]") != std::string::npos) {
      // Replacing the language must keep the other sections of the file.
      EXPECT_NE(text.find("[other]"), std::string::npos) << text;
    }
  }
  // No program or configuration folder: the step is skipped.
  fs::remove_all(dir);
  settle_first_language(std::unexpected(std::string("none")), dir / "config");
  settle_first_language(dir / "program", std::unexpected(std::string("none")));
  // The folder was removed just above, so finding it here would mean that one of the two calls had
  // written settings after all.
  EXPECT_FALSE(fs::exists(dir / "config"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velka::startup
