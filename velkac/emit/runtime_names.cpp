// The C names of the runtime's timer and counter functions, built from a
// box mnemonic, its width and its preset kind.
#include <velkac/emit/runtime_names.hpp>

namespace velkac::emit {
namespace {

std::string lowered_name(std::string_view mnemonic) {
  std::string name = "ladder_";
  for (char c : mnemonic) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return name;
}

}  // namespace

std::string timer_function_name(std::string_view mnemonic, bool wide) {
  std::string name = lowered_name(mnemonic);
  if (wide) name += "_dt";
  return name;
}

std::string counter_function_name(std::string_view mnemonic, bool wide, bool memory_preset) {
  std::string name = lowered_name(mnemonic);
  if (wide) name += "_dc";
  if (memory_preset) name += "_mem";
  return name;
}

}  // namespace velkac::emit
