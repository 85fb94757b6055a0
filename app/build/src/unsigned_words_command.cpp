// get_unsigned_word_addresses: the PLC words that hold unsigned values (the
// words of analog and pulse pins in use) for a board configuration.
#include <string>
#include <vector>

#include <velka/build/board_context.hpp>
#include <velka/project_io/arg_codecs.hpp>
#include <velka/shell/commands.hpp>
#include <velkac/checks/unsigned_words.hpp>
#include <velkac/project/ld_address.hpp>

namespace velka::build {

namespace {

using shell::Reply;

// The words collected lie in D, C or T, which both enumerations number alike.
static_assert(static_cast<int>(velkac::MemoryArea::D) == static_cast<int>(velkac::LdArea::D) &&
              static_cast<int>(velkac::MemoryArea::C) == static_cast<int>(velkac::LdArea::C) &&
              static_cast<int>(velkac::MemoryArea::T) == static_cast<int>(velkac::LdArea::T));

Reply get_unsigned_word_addresses(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(board_id, args.optional<std::string>("boardId"));
  VELKA_ARG(modules, args.optional<velkac::ModuleConfig>("modules"));
  VELKA_ARG(pin_overrides, args.optional<std::vector<velkac::ModulePinOverride>>("pinOverrides"));
  VELKA_ARG(memory, args.optional<velkac::MemoryConfig>("memory"));
  auto context = resolve_board_context(board_id, modules, pin_overrides, memory);
  if (!context) return shell::reject(std::move(context.error()));

  // Sorted by area (D, C, T), then index, each word once.
  nlohmann::ordered_json addresses = nlohmann::ordered_json::array();
  for (const velkac::MemoryUnit& unit : velkac::collect_unsigned_word_addresses(context->pins)) {
    const velkac::LdAddress address{unit.index, static_cast<velkac::LdArea>(unit.area)};
    addresses.push_back(velkac::fmt_ld_address(address));
  }
  return addresses;
}

}  // namespace

VELKA_SYNC_COMMAND(get_unsigned_word_addresses, get_unsigned_word_addresses);

}  // namespace velka::build
