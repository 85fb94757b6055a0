// Expression trees of cell code, the precedence-climbing parser over the
// lexer's tokens, and the Func-cell statements built on it.
#include <velkac/parser/expr.hpp>

#include <utility>

#include <fmt/format.h>

namespace velkac {

// ---- Expr ----------------------------------------------------------------

Expr::Expr(ExprKind kind, std::string text, std::vector<Expr> children)
    : kind_(kind), text_(std::move(text)), children_(std::move(children)) {}

Expr Expr::int_lit(std::string text) { return Expr(ExprKind::IntLit, std::move(text), {}); }
Expr Expr::float_lit(std::string text) { return Expr(ExprKind::FloatLit, std::move(text), {}); }
Expr Expr::ident(std::string text) { return Expr(ExprKind::Ident, std::move(text), {}); }

Expr Expr::unary(std::string op, Expr operand) {
  std::vector<Expr> children;
  children.push_back(std::move(operand));
  return Expr(ExprKind::Unary, std::move(op), std::move(children));
}

Expr Expr::binary(std::string op, Expr lhs, Expr rhs) {
  std::vector<Expr> children;
  children.reserve(2);
  children.push_back(std::move(lhs));
  children.push_back(std::move(rhs));
  return Expr(ExprKind::Binary, std::move(op), std::move(children));
}

Expr Expr::call(std::string name, std::vector<Expr> args) {
  return Expr(ExprKind::Call, std::move(name), std::move(args));
}

// Being noexcept matters: a growing std::vector<Expr> moves its elements only then, and would
// otherwise deep-copy each subtree. The source is left with no children, so its destructor returns
// at once.
Expr::Expr(Expr&& other) noexcept
    : kind_(other.kind_), text_(std::move(other.text_)), children_(std::move(other.children_)) {
  other.children_.clear();
}

// Post-order with explicit stacks: every finished copy is pushed onto
// `done`; a node is built once its children are the last entries there.
Expr::Expr(const Expr& other) : kind_(other.kind_), text_(other.text_) {
  struct Frame {
    const Expr* node;
    bool expanded;
  };
  std::vector<Frame> todo;
  std::vector<Expr> done;
  // The seeds are this node's children, not the node itself. Pushing them right to left makes the
  // leftmost pop first, so `done` fills in source order.
  for (auto it = other.children_.rbegin(); it != other.children_.rend(); ++it)
    todo.push_back({&*it, false});
  while (!todo.empty()) {
    const Frame frame = todo.back();
    todo.pop_back();
    const Expr& node = *frame.node;
    if (node.children_.empty()) {
      done.push_back(Expr(node.kind_, node.text_, {}));
    } else if (!frame.expanded) {
      todo.push_back({&node, true});
      for (auto it = node.children_.rbegin(); it != node.children_.rend(); ++it)
        todo.push_back({&*it, false});
    } else {
      // For `a + b * c`, `done` reaches [a, b, c]; the `*` node has count 2, takes b and c, and
      // leaves [a, b * c], which becomes the child list of `+`.
      const std::size_t count = node.children_.size();
      std::vector<Expr> children;
      children.reserve(count);
      for (std::size_t i = done.size() - count; i < done.size(); ++i)
        children.push_back(std::move(done[i]));
      done.erase(done.end() - static_cast<std::ptrdiff_t>(count), done.end());
      done.push_back(Expr(node.kind_, node.text_, std::move(children)));
    }
  }
  children_ = std::move(done);
}

void Expr::swap(Expr& other) noexcept {
  std::swap(kind_, other.kind_);
  text_.swap(other.text_);
  children_.swap(other.children_);
}

Expr& Expr::operator=(const Expr& other) {
  // The copy is complete before anything changes, so a throwing allocation leaves this tree as it
  // was, and `other` may even be a node inside it. The old tree is released when `copy` goes out
  // of scope.
  if (this != &other) {
    Expr copy(other);
    swap(copy);
  }
  return *this;
}

Expr& Expr::operator=(Expr&& other) noexcept {
  if (this != &other) {
    // The source is emptied into a local first because it may be a descendant of this node;
    // releasing the old children earlier would destroy it before it was read.
    Expr taken(std::move(other));
    swap(taken);
  }
  return *this;
}

// Children are detached onto a work list before their node dies, so no
// destructor ever runs with grandchildren attached.
Expr::~Expr() {
  if (children_.empty()) return;
  std::vector<Expr> pending = std::move(children_);
  children_.clear();
  while (!pending.empty()) {
    // Moving the node out before pop_back leaves only an empty shell to destroy, so the pop cannot
    // recurse into the subtree.
    Expr node = std::move(pending.back());
    pending.pop_back();
    for (Expr& child : node.children_) pending.push_back(std::move(child));
    node.children_.clear();
  }
}

// Compares shape and spelling, not meaning: `a + b` and `b + a` differ at the first operand looked
// at. The child counts are compared before the pairs are queued, which keeps the index valid for
// both sides.
bool operator==(const Expr& a, const Expr& b) {
  std::vector<std::pair<const Expr*, const Expr*>> todo = {{&a, &b}};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    if (x->kind_ != y->kind_ || x->text_ != y->text_ || x->children_.size() != y->children_.size())
      return false;
    for (std::size_t i = 0; i < x->children_.size(); ++i)
      todo.push_back({&x->children_[i], &y->children_[i]});
  }
  return true;
}

// ---- Parser --------------------------------------------------------------

namespace {

const std::string kNestingTooDeep =
    "expression nesting too deep \xE2\x80\x94 possible malformed input (max depth exceeded)";

bool is_op(const Token& token, std::string_view text) {
  return token.kind == TokenKind::Op && token.text == text;
}

// Null means the tokens are used up. The pointer aims into parser.tokens, so it stays valid while
// parsing only advances pos and leaves the vector alone.
const Token* peek(const ExprParser& parser) {
  return parser.pos < parser.tokens.size() ? &parser.tokens[parser.pos] : nullptr;
}

}  // namespace

// Larger numbers bind tighter. Unknown text falls through to 10, so callers must first pass the
// token through is_binary_operator; an operator added there needs a level here as well.
int binary_prec(std::string_view op) {
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "|") return 3;
  if (op == "^") return 4;
  if (op == "&") return 5;
  if (op == "==" || op == "!=") return 6;
  if (op == "<" || op == ">" || op == "<=" || op == ">=") return 7;
  if (op == "<<" || op == ">>") return 8;
  if (op == "+" || op == "-") return 9;
  return 10;  // * / %
}

bool is_binary_operator(const Token& token) {
  static constexpr std::string_view kOps[] = {"||", "&&", "|",  "^",  "&",  "==",
                                               "!=", "<",  ">",  "<=", ">=", "<<",
                                               ">>", "+",  "-",  "*",  "/",  "%"};
  if (token.kind != TokenKind::Op) return false;
  for (std::string_view op : kOps)
    if (token.text == op) return true;
  return false;
}

std::expected<void, std::string> expect_token(ExprParser& parser, std::string_view expected) {
  const Token* token = peek(parser);
  if (!token) return std::unexpected(fmt::format("expected `{}`, found end of expression", expected));
  ++parser.pos;
  if (!is_op(*token, expected))
    return std::unexpected(fmt::format("expected `{}`, found `{}`", expected, token->text));
  return {};
}

// Reads one operand, then folds operators of at least min_prec into it. In `a - b * c`, `-` has
// level 9, so the right side is read with min_prec 10; `*` is 10 and is taken there, giving a - (b
// * c).
std::expected<Expr, std::string> parse_binary_expression(ExprParser& parser, int min_prec,
                                                         std::size_t depth) {
  // The limit bounds recursion, not tree height: a long `a + a + a` is folded by the loop at one
  // depth yet grows a deep left spine, so copying, comparing and destroying an Expr must not
  // recurse.
  if (depth > kMaxExprDepth) return std::unexpected(kNestingTooDeep);
  auto lhs = parse_unary_expression(parser, depth);
  if (!lhs) return lhs;
  while (const Token* token = peek(parser)) {
    if (!is_binary_operator(*token)) break;
    const int prec = binary_prec(token->text);
    if (prec < min_prec) break;
    std::string op = token->text;
    ++parser.pos;
    // Asking for prec + 1 makes operators group to the left: in `a - b - c` the right side stops
    // at the second `-` since 9 < 10, and the loop then builds (a - b) - c.
    auto rhs = parse_binary_expression(parser, prec + 1, depth + 1);
    if (!rhs) return rhs;
    lhs = Expr::binary(std::move(op), std::move(*lhs), std::move(*rhs));
  }
  return lhs;
}

// Prefix operators bind tighter than any binary one because their operand is read here again, so
// `-a * b` is (-a) * b. Each prefix in a row costs one level of depth.
std::expected<Expr, std::string> parse_unary_expression(ExprParser& parser, std::size_t depth) {
  if (depth > kMaxExprDepth) return std::unexpected(kNestingTooDeep);
  const Token* token = peek(parser);
  if (!token) return std::unexpected(std::string("unexpected end of expression (expected operand)"));
  if (is_op(*token, "!") || is_op(*token, "-") || is_op(*token, "~")) {
    std::string op = token->text;
    ++parser.pos;
    auto operand = parse_unary_expression(parser, depth + 1);
    if (!operand) return operand;
    return Expr::unary(std::move(op), std::move(*operand));
  }
  ++parser.pos;
  switch (token->kind) {
    case TokenKind::Int: return Expr::int_lit(token->text);
    case TokenKind::Float: return Expr::float_lit(token->text);
    case TokenKind::Op: {
      if (token->text != "(")
        return std::unexpected(fmt::format(
            "unexpected token `{}` (expected literal, identifier, or `(`)", token->text));
      // Precedence starts over at 0 inside parentheses. They add no node of their own; the
      // grouping survives only as the shape of the tree.
      auto inner = parse_binary_expression(parser, 0, depth + 1);
      if (!inner) return inner;
      if (auto closed = expect_token(parser, ")"); !closed) return std::unexpected(closed.error());
      return inner;
    }
    case TokenKind::Ident: break;
  }
  const std::string& name = token->text;
  const Token* next = peek(parser);
  // Only a name directly followed by `(` is a call; `(f)(x)` yields f and leaves the second `(` to
  // the caller.
  if (!next || !is_op(*next, "(")) return Expr::ident(name);
  ++parser.pos;
  std::vector<Expr> args;
  if (const Token* first = peek(parser); first && !is_op(*first, ")")) {
    while (true) {
      auto arg = parse_binary_expression(parser, 0, depth + 1);
      if (!arg) return arg;
      args.push_back(std::move(*arg));
      const Token* separator = peek(parser);
      if (!separator || !is_op(*separator, ",")) break;
      ++parser.pos;
    }
  }
  if (auto closed = expect_token(parser, ")"); !closed) return std::unexpected(closed.error());
  return Expr::call(name, std::move(args));
}

std::expected<Expr, std::string> parse_expression(std::string_view text) {
  auto tokens = tokenize_expression(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  if (tokens->empty()) return std::unexpected(std::string("empty expression"));
  ExprParser parser{std::move(*tokens), 0};
  auto expr = parse_binary_expression(parser, 0, 0);
  if (!expr) return expr;
  // The parser stops at the first token it cannot use, so `a b` reaches here with b left over;
  // without this check it would pass as `a`.
  if (const Token* left = peek(parser))
    return std::unexpected(
        fmt::format("unexpected trailing token `{}` after expression", left->text));
  return expr;
}

// ---- Func statements -----------------------------------------------------

namespace {

// The parser must stand on the assignment operator; the index is not checked here, and both
// callers test at_assignment_operator first. A chained `a = b = c` fails because the second `=` is
// left over after b.
std::expected<FuncStmt::Assign, std::string> finish_assignment(ExprParser& parser, Expr target) {
  std::string op = parser.tokens[parser.pos].text;
  ++parser.pos;
  auto value = parse_binary_expression(parser, 0, 0);
  if (!value) return std::unexpected(std::move(value.error()));
  if (const Token* left = peek(parser))
    return std::unexpected(
        fmt::format("unexpected trailing token `{}` after assignment", left->text));
  return FuncStmt::Assign{std::move(op), std::move(target), std::move(*value)};
}

// Steps shared by both statement parsers: tokens and the left side.
std::expected<std::pair<ExprParser, Expr>, std::string> parse_left_side(std::string_view text) {
  auto tokens = tokenize_expression(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  if (tokens->empty()) return std::unexpected(std::string("empty Func expression"));
  ExprParser parser{std::move(*tokens), 0};
  auto lhs = parse_binary_expression(parser, 0, 0);
  if (!lhs) return std::unexpected(std::move(lhs.error()));
  return std::pair<ExprParser, Expr>(std::move(parser), std::move(*lhs));
}

bool at_assignment_operator(const ExprParser& parser) {
  const Token* token = peek(parser);
  return token && token->kind == TokenKind::Op && is_assignment_operator(token->text);
}

}  // namespace

bool is_assignment_operator(std::string_view op) {
  static constexpr std::string_view kOps[] = {"=",  "+=", "-=", "*=", "/=", "%=",
                                              "&=", "|=", "^=", "<<=", ">>="};
  for (std::string_view candidate : kOps)
    if (op == candidate) return true;
  return false;
}

std::expected<FuncStmt, std::string> parse_func_statement(std::string_view text) {
  auto left = parse_left_side(text);
  if (!left) return std::unexpected(std::move(left.error()));
  auto& [parser, lhs] = *left;
  if (at_assignment_operator(parser)) {
    auto assign = finish_assignment(parser, std::move(lhs));
    if (!assign) return std::unexpected(std::move(assign.error()));
    return FuncStmt{std::move(*assign)};
  }
  if (const Token* rest = peek(parser))
    return std::unexpected(
        fmt::format("unexpected trailing token `{}` after expression", rest->text));
  // Only the root counts: `f(x)` is accepted, while `f(x) + 1` has a binary root and is refused.
  if (lhs.kind() != ExprKind::Call)
    return std::unexpected(std::string(
        "bare expression with no effect \xE2\x80\x94 only assignments or function calls are "
        "allowed"));
  return FuncStmt{FuncStmt::Call{std::move(lhs)}};
}

std::expected<FuncStmt::Assign, std::string> parse_assignment_statement(std::string_view text) {
  auto left = parse_left_side(text);
  if (!left) return std::unexpected(std::move(left.error()));
  auto& [parser, lhs] = *left;
  // A call such as `f(x)` is refused here, although parse_func_statement accepts it.
  if (!at_assignment_operator(parser)) {
    const Token* token = peek(parser);
    if (!token)
      return std::unexpected(std::string(
          "expected assignment operator (= += -= ...), found end of expression (phase 1 "
          "supports assignments only)"));
    return std::unexpected(fmt::format(
        "expected assignment operator (= += -= ...), found `{}` (phase 1 supports assignments "
        "only)",
        token->text));
  }
  return finish_assignment(parser, std::move(lhs));
}

// Names are added to what the set already holds, so one set can gather over several expressions.
// Nested calls count too: `f(g(1))` adds f and g.
void collect_call_names(const Expr& expr, std::set<std::string>& names) {
  // Pre-order, arguments left to right; the order matters only for the
  // reader, the set sorts.
  std::vector<const Expr*> todo = {&expr};
  while (!todo.empty()) {
    const Expr* node = todo.back();
    todo.pop_back();
    if (node->kind() == ExprKind::Call) names.insert(node->name());
    for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
      todo.push_back(&*it);
  }
}

}  // namespace velkac
