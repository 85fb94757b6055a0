// The directives of a code tab that other files take over: its #define
// blocks, the shared directives of ino_shared.h and the headers it includes.
#include <velkac/sketch/files.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include <support/fs.hpp>
#include <velkac/sketch/tabs.hpp>

#include "directive_scan.hpp"

namespace velkac::sketch {

std::vector<std::string> collect_define_blocks(std::string_view text) {
  std::vector<std::string> out;
  for_each_directive(text, [&](const DirectiveLine& d) {
    if (d.name == "define" && d.depth == 0) out.emplace_back(d.block);
  });
  return out;
}

std::vector<std::string> collect_shared_directives(std::string_view text) {
  // Every top-level #define, #undef and #include (but of the generated
  // headers) with the conditionals around them, kept balanced; an include
  // stands under a test that the header exists, so that a header missing
  // is told where the tab includes it and nowhere else.
  std::vector<std::string> out;
  std::size_t open = 0;  // #if lines not yet closed
  bool any = false;
  for_each_directive(text, [&](const DirectiveLine& d) {
    if (d.depth != 0) return;
    const std::string_view name = d.name;
    if (name == "if" || name == "ifdef" || name == "ifndef") {
      ++open;
      out.emplace_back(d.block);
    } else if (name == "elif" || name == "else") {
      if (open > 0) out.emplace_back(d.block);
    } else if (name == "endif") {
      if (open == 0) return;
      --open;
      out.emplace_back(d.block);
    } else if (name == "define" || name == "undef") {
      any = true;
      out.emplace_back(d.block);
    } else if (name == "include") {
      const std::string_view header = included_header(d.rest);
      if (header.empty()) return;
      const std::string_view inner = header.substr(1, header.size() - 2);
      if (header.front() == '"' && (inner == "ino_shared.h" || inner == "velka_runtime.h" ||
                                    inner == "ladder_generated.h" || inner == "symbols_generated.h")) {
        return;
      }
      any = true;
      out.emplace_back("#if __has_include(" + std::string(header) + ")");
      out.emplace_back(d.block);
      out.emplace_back("#endif");
    }
  });
  if (!any) return {};
  for (; open > 0; --open) out.emplace_back("#endif");
  return out;
}

std::vector<std::pair<std::string, std::size_t>> collect_included_headers_at(std::string_view text) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for_each_directive(text, [&](const DirectiveLine& d) {
    if (d.name != "include" || d.depth != 0) return;
    const std::string_view header = included_header(d.rest);
    if (header.empty()) return;
    // The line of the directive's #: its name stands on that logical line.
    const auto hash = static_cast<std::size_t>(d.name.data() - text.data());
    out.emplace_back(header, hash);
  });
  return out;
}

std::vector<std::string> collect_included_headers(std::string_view text) {
  std::vector<std::string> out;
  for (auto& [header, offset] : collect_included_headers_at(text)) out.push_back(std::move(header));
  return out;
}

}  // namespace velkac::sketch
