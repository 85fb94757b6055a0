// Rewrites table `gen` of settings.toml in the folder given, without end,
// switching between two large contents; the kill test ends it with SIGKILL.
#include <cstdio>

#include <velka/settings/settings_file.hpp>

#include "writer_contents.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: settings_writer_loop <configuration folder>\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (unsigned round = 0;; ++round) {
    auto saved = velka::settings::save_settings_section_locked(folder, "gen",
                                                               velka::settings::testing::generation(1 + round % 2));
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
  }
}
