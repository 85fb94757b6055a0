// The order in which the build joins the ino tabs, and their file names.
#include <velkac/sketch/files.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include <support/fs.hpp>
#include <velkac/project/code_tab_name.hpp>
#include <velkac/sketch/tabs.hpp>

namespace velkac::sketch {

// Lists the ino tabs in build order: the project's first stays in front and the rest follow by
// file name, as pointers into the caller's vector.
std::vector<const Code*> ino_build_order(const std::vector<Code>& tabs) {
  std::vector<const Code*> ino;
  for (const auto& tab : tabs) {
    if (tab.language == CodeLanguage::Ino) ino.push_back(&tab);
  }
  if (!ino.empty()) {
    // The extension takes part in the comparison: a-b.ino sorts before a.ino, though a sorts
    // before a-b.
    std::stable_sort(ino.begin() + 1, ino.end(),
                     [](const Code* a, const Code* b) { return a->name + ".ino" < b->name + ".ino"; });
  }
  return ino;
}

std::optional<std::string> ino_file_name(const Code& tab) {
  if (code_tab_name_fault(tab.name)) return std::nullopt;
  return tab.name + ".ino";
}

}  // namespace velkac::sketch
