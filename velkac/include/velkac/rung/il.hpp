// Instruction-list lines of rung trees and output cells, appended to a
// growing listing text. Every line ends with "\n".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <velkac/project/project.hpp>
#include <velkac/rung/bintree.hpp>

namespace velkac {

// Position of a leaf in the logic: load starts a new logic line, or and and
// combine with the current result.
enum class IlMode : std::uint8_t { Load = 0, Or = 1, And = 2 };

// The mnemonic, then " " and the operand when the trimmed code is not blank.
void write_il_line(std::string& out, std::string_view mnemonic,
                   const std::optional<std::string>& code);
// The operand text of a trimmed, non-blank code.
std::string il_operand(std::string_view trimmed_code);

bool starts_with_box_mnemonic(std::string_view text);

void emit_il_node(const BinTree& tree, IlMode mode, std::string& out);
void emit_il_block(const BinTree& tree, bool continues, std::string& out);
void emit_il_coil(const LadderCell& cell, std::string& out);

}  // namespace velkac
