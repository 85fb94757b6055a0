// Expression trees of cell code and the precedence-climbing parser, and
// the Func-cell statements built on it. Literals and names stay texts;
// giving them meaning is the code generator's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <velkac/lexer/lexer.hpp>

namespace velkac {

enum class ExprKind : std::uint8_t { IntLit, FloatLit, Ident, Unary, Binary, Call };

// One node of an expression tree; each node owns its children. Copying
// copies the whole tree. Copy, comparison and destruction do not recurse,
// so the long left-leaning chains of 'a + b + c + ...' are safe at any
// length.
class Expr {
 public:
  static Expr int_lit(std::string text);
  static Expr float_lit(std::string text);
  static Expr ident(std::string text);
  static Expr unary(std::string op, Expr operand);
  static Expr binary(std::string op, Expr lhs, Expr rhs);
  static Expr call(std::string name, std::vector<Expr> args);

  Expr(const Expr& other);
  Expr(Expr&& other) noexcept;
  Expr& operator=(const Expr& other);
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();

  ExprKind kind() const noexcept { return kind_; }
  // IntLit, FloatLit, Ident: the token text as written.
  const std::string& text() const noexcept { return text_; }
  // Unary ("!", "-", "~") and Binary: the operator.
  const std::string& op() const noexcept { return text_; }
  // Call: the function name.
  const std::string& name() const noexcept { return text_; }
  // Unary: the operand.
  const Expr& operand() const { return children_.front(); }
  // Binary: the two operands.
  const Expr& lhs() const { return children_.front(); }
  const Expr& rhs() const { return children_.back(); }
  // Call: the arguments, possibly none.
  const std::vector<Expr>& args() const noexcept { return children_; }
  // The owned sub-trees in order: the operand, lhs and rhs, or the arguments.
  const std::vector<Expr>& children() const noexcept { return children_; }

  friend bool operator==(const Expr& a, const Expr& b);

 private:
  Expr(ExprKind kind, std::string text, std::vector<Expr> children);
  void swap(Expr& other) noexcept;

  ExprKind kind_;
  std::string text_;
  std::vector<Expr> children_;
};

// The deepest nesting the parser accepts (parentheses, prefix operators,
// call arguments and right operands each add one level).
inline constexpr std::size_t kMaxExprDepth = 256;

// Parsing state: the tokens and the index of the next unread token.
struct ExprParser {
  std::vector<Token> tokens;
  std::size_t pos = 0;
};

// True for an Op token whose text is one of the eighteen binary operators.
bool is_binary_operator(const Token& token);

// 1 (||) to 10 (* / %). Only defined for the eighteen binary operators.
int binary_prec(std::string_view op);

// A whole text as one expression.
std::expected<Expr, std::string> parse_expression(std::string_view text);

// An expression whose top-level operators all have at least min_prec.
std::expected<Expr, std::string> parse_binary_expression(ExprParser& parser, int min_prec,
                                                         std::size_t depth);

// A prefix-operator expression or a primary.
std::expected<Expr, std::string> parse_unary_expression(ExprParser& parser, std::size_t depth);

// Consumes the next token, which must be the Op `expected`.
std::expected<void, std::string> expect_token(ExprParser& parser, std::string_view expected);

// The statement of a Func cell: an assignment or a call.
struct FuncStmt {
  struct Assign {
    std::string op;  // = += -= *= /= %= &= |= ^= <<= >>=
    Expr target;
    Expr value;
    friend bool operator==(const Assign&, const Assign&) = default;
  };
  struct Call {
    Expr call;  // always of kind Call
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::variant<Assign, Call> stmt;
  friend bool operator==(const FuncStmt&, const FuncStmt&) = default;
};

// True for the eleven assignment operators.
bool is_assignment_operator(std::string_view op);

std::expected<FuncStmt, std::string> parse_func_statement(std::string_view text);

// Like parse_func_statement, but only an assignment is accepted.
std::expected<FuncStmt::Assign, std::string> parse_assignment_statement(std::string_view text);

// Names of every function called in the tree, added to `names`.
void collect_call_names(const Expr& expr, std::set<std::string>& names);

}  // namespace velkac
