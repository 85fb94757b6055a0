// Constants beyond 16 bits that meet the 16-bit words of D, C and T:
// stored into a word, used in a calculation stored into one, compared with
// one, or dividing one. Each place becomes a WordConstant warning at its
// cell; the check never stops a build and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/checks/silent_noop.hpp>
#include <velkac/names/names.hpp>
#include <velkac/parser/expr.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// What one cell shows: the word as written, the constant's text, the kind.
struct WordConstantFinding {
  std::string word;
  std::string constant;
  WordConstantKind kind;
  friend bool operator==(const WordConstantFinding&, const WordConstantFinding&) = default;
};

enum class ExpressionClass : std::uint8_t { Plain, Arithmetic, Unknown };

// The context of one check: symbol aliases and Arduino globals, and the
// words that hold unsigned values (the LD addresses of analog and pulse
// outputs in use), as texts such as "D12".
struct WordConstantContext {
  NameContext names;
  std::set<std::string> unsigned_words;
};

// The warnings of every Func and contact cell of the project, by ladder,
// then by cell (row, then column), then in finding order. `board` is the
// board with the project's pin overrides applied; `globals` the scan of
// the project's code tabs.
std::vector<CellWarning> check_word_literals(const Project& project, const Board& board,
                                             const ArduinoGlobalsReport& globals);

// The findings of one cell (its code, its kind), duplicates removed.
std::vector<WordConstantFinding> word_constant_findings(const LadderCell& cell,
                                                        const WordConstantContext& context);

// Appends the comparison and division findings of the tree, pre-order.
void scan_word_operations(const Expr& expr, const NameContext& names,
                          std::vector<WordConstantFinding>& findings);

ExpressionClass classify_word_expression(const Expr& expr, const NameContext& names);

// A constant of an expression: a decimal literal or a minus applied
// directly to one.
struct ExprConstant {
  __int128 value = 0;
  std::string text;
};

std::optional<ExprConstant> const_eval_expression(const Expr& expr);

// Appends every constant of the tree outside [low, high], left to right;
// call arguments are not visited.
void collect_wide_constants(const Expr& expr, __int128 low, __int128 high,
                            std::vector<ExprConstant>& out);

// The address a cell identifier stands for when it is a plain 16-bit word
// of D, C or T (an Arduino global of that name never is).
std::optional<DeviceAddress> word_operand_address(std::string_view text, const NameContext& names);

// "/", "%", "<", ">", "==", "!=", "<=", ">=" as texts of static storage.
std::string_view static_op(std::string_view op);

}  // namespace velkac
