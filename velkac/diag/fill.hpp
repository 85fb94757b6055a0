// Placeholder filling for the message templates of this library.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velkac::diag_detail {

using Arg = std::pair<std::string_view, std::string_view>;

// Replaces every "{key}" of the template with its value; the templates
// hold no other braces, and a value is never scanned again.
inline std::string fill(std::string_view tmpl, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      const std::size_t close = tmpl.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view key = tmpl.substr(i + 1, close - i - 1);
        bool replaced = false;
        for (const auto& [name, value] : args) {
          if (name == key) {
            out += value;
            replaced = true;
            break;
          }
        }
        if (replaced) {
          i = close + 1;
          continue;
        }
      }
    }
    out += tmpl[i];
    ++i;
  }
  return out;
}

}  // namespace velkac::diag_detail
