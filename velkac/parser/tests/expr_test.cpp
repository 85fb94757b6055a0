/*
 * Parses expression text and checks either the resulting tree, written back by parenthesized so
 * its grouping is visible, or the exact error message. Fixed tables pin precedence, node kinds and
 * error wording; further tests push nesting depth, very long input and random token mixes. The
 * tests share no mutable state, and the random one runs from a fixed seed. Message texts are
 * compared in full, so rewording one in the parser means editing the tables here too.
 */
#include <velkac/parser/expr.hpp>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_text.hpp"

namespace velkac {
namespace {

using testing::parenthesized;

struct Case {
  std::string text;
  std::string expected;  // the parenthesised tree, or the error message
};

// The bytes E2 80 94 are an em dash in UTF-8, written as escapes so the comparison does not depend
// on how this source is encoded. The space after \x94 also ends the escape, since a hex escape
// swallows every hex digit that follows it.
const std::string kTooDeep =
    "expression nesting too deep \xE2\x80\x94 possible malformed input (max depth exceeded)";

// An n of 0 gives an empty string, and repeat("a+", 3) gives "a+a+a+".
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Operators of equal rank group to the left, so a - b - c becomes ((a - b) - c). As in C,
// comparison binds tighter than &, which is why a & b == c groups as (a & (b == c)). Source
// brackets leave no node of their own: ((a)) reads back as plain a. Literals keep their spelling,
// so 007 stays 007.
TEST(ParserExpr, Grouping) {
  const std::vector<Case> cases = {
      {"a + b * c", "(a + (b * c))"},
      {"a * b + c", "((a * b) + c)"},
      {"a - b - c", "((a - b) - c)"},
      {"a / b % c * d", "(((a / b) % c) * d)"},
      {"a < b == c", "((a < b) == c)"},
      {"a & b == c", "(a & (b == c))"},
      {"a || b && c", "(a || (b && c))"},
      {"a | b ^ c & d", "(a | (b ^ (c & d)))"},
      {"a << b + c", "(a << (b + c))"},
      {"a < b << c", "(a < (b << c))"},
      {"a >= b != c <= d", "((a >= b) != (c <= d))"},
      {"a && b || c && d", "((a && b) || (c && d))"},
      {"-x * y", "((- x) * y)"},
      {"!!a", "(! (! a))"},
      {"~-!a", "(~ (- (! a)))"},
      {"-(a + b)", "(- (a + b))"},
      {"(a)", "a"},
      {"((a))", "a"},
      {"(a + b) * c", "((a + b) * c)"},
      {"f()", "f()"},
      {"f(a, b + 1)", "f(a, (b + 1))"},
      {"f(g(x), -y)", "f(g(x), (- y))"},
      {"UW(D0) >> 1", "(UW(D0) >> 1)"},
      {"M10.3 && D0.15", "(M10.3 && D0.15)"},
      {"3.14 * R0", "(3.14 * R0)"},
      {"007", "007"},
      {"D100 >= 5", "(D100 >= 5)"},
  };
  for (const Case& c : cases) {
    const auto expr = parse_expression(c.text);
    // ASSERT leaves the test at once, because the next line dereferences expr and that needs a
    // value. The streamed error() is evaluated only when the assertion fails, which is when there
    // is an error to read.
    ASSERT_TRUE(expr.has_value()) << c.text << ": " << expr.error();
    EXPECT_EQ(parenthesized(*expr), c.expected) << c.text;
  }
}

TEST(ParserExpr, NodeKinds) {
  // The minus takes only x, so the root is the multiplication, with the unary node on its left and
  // the call on its right.
  const auto expr = parse_expression("-x * f(1, 2.5)");
  ASSERT_TRUE(expr.has_value());
  EXPECT_EQ(expr->kind(), ExprKind::Binary);
  EXPECT_EQ(expr->op(), "*");
  EXPECT_EQ(expr->lhs().kind(), ExprKind::Unary);
  EXPECT_EQ(expr->lhs().operand().kind(), ExprKind::Ident);
  EXPECT_EQ(expr->rhs().kind(), ExprKind::Call);
  EXPECT_EQ(expr->rhs().name(), "f");
  // The size has to be asserted before the two index accesses below, which would otherwise read
  // past the end of a shorter list.
  ASSERT_EQ(expr->rhs().args().size(), 2u);
  EXPECT_EQ(expr->rhs().args()[0], Expr::int_lit("1"));
  EXPECT_EQ(expr->rhs().args()[1], Expr::float_lit("2.5"));
  // Equality covers the whole tree, so this one comparison also catches a wrong operator, name or
  // argument order at any level.
  EXPECT_EQ(*expr, Expr::binary("*", Expr::unary("-", Expr::ident("x")),
                                Expr::call("f", [] {
                                  std::vector<Expr> args;
                                  args.push_back(Expr::int_lit("1"));
                                  args.push_back(Expr::float_lit("2.5"));
                                  return args;
                                }())));
  // Both literals have the text 1 and differ in kind alone, so equality must look at the kind as
  // well as the text.
  EXPECT_FALSE(Expr::int_lit("1") == Expr::float_lit("1"));
  EXPECT_FALSE(Expr::ident("a") == Expr::ident("b"));
}

// The wording depends on where parsing stops. A missing operand at the end (a +) and a wrong token
// in operand position (a * / b) have separate messages, while a finished expression with something
// left over (a b) reports the trailing token. An open call with nothing after it, f(, asks for the
// closing bracket, but f(a,) asks for an operand because the comma promised one.
TEST(ParserExpr, Errors) {
  // The bytes E3 80 80 are the ideographic space U+3000, which counts as blank just like space and
  // tab.
  const std::vector<Case> cases = {
      {"", "empty expression"},
      {" \t\xE3\x80\x80", "empty expression"},
      {"+5", "unexpected token `+` (expected literal, identifier, or `(`)"},
      {"a +", "unexpected end of expression (expected operand)"},
      {"-", "unexpected end of expression (expected operand)"},
      {"a * / b", "unexpected token `/` (expected literal, identifier, or `(`)"},
      {"f(a,)", "unexpected token `)` (expected literal, identifier, or `(`)"},
      {"f(,a)", "unexpected token `,` (expected literal, identifier, or `(`)"},
      {"f(a", "expected `)`, found end of expression"},
      {"f(a b)", "expected `)`, found `b`"},
      {"f(", "expected `)`, found end of expression"},
      {"(a", "expected `)`, found end of expression"},
      {"(a b", "expected `)`, found `b`"},
      {"()", "unexpected token `)` (expected literal, identifier, or `(`)"},
      {"a)", "unexpected trailing token `)` after expression"},
      {"a = 1", "unexpected trailing token `=` after expression"},
      {"a += 1", "unexpected trailing token `+=` after expression"},
      {"a b", "unexpected trailing token `b` after expression"},
      {"a, b", "unexpected trailing token `,` after expression"},
      {"a ! b", "unexpected trailing token `!` after expression"},
      {"a ~ b", "unexpected trailing token `~` after expression"},
      {"3.", "malformed float literal near `3.` (expected digit after `.`)"},
      {"x;", "unexpected character `;` in expression"},
  };
  for (const Case& c : cases) {
    const auto expr = parse_expression(c.text);
    ASSERT_FALSE(expr.has_value()) << c.text;
    EXPECT_EQ(expr.error(), c.expected) << c.text;
  }
}

// The deepest accepted nesting and the first refused, for every construct
// that adds a level.
TEST(ParserExpr, NestingLimit) {
  struct Nest {
    std::string open, close;
    std::size_t levels;  // nesting levels each piece adds
  };
  const std::vector<Nest> nests = {
      {"(", ")", 1}, {"-", "", 1}, {"!", "", 1}, {"~", "", 1}, {"f(", ")", 1}, {"(-", ")", 2},
  };
  for (const Nest& nest : nests) {
    // The division turns a limit in levels into a number of pieces. A remainder does no harm: were
    // the limit 9, the two-level piece "(-" would fit 4 times (8 levels), and a fifth would reach
    // 10 and still be refused.
    const std::size_t deepest = kMaxExprDepth / nest.levels;
    const std::string leaf = "a";
    const std::string ok = repeat(nest.open, deepest) + leaf + repeat(nest.close, deepest);
    EXPECT_TRUE(parse_expression(ok).has_value()) << nest.open << " x" << deepest;
    const std::string deep =
        repeat(nest.open, deepest + 1) + leaf + repeat(nest.close, deepest + 1);
    const auto refused = parse_expression(deep);
    ASSERT_FALSE(refused.has_value()) << nest.open;
    EXPECT_EQ(refused.error(), kTooDeep) << nest.open;
  }
  // A right operand sits one level below its operator; a left operand and
  // further operands of a flat chain do not.
  const std::size_t inner = kMaxExprDepth - 1;
  // The right operand of + has already used one level, so kMaxExprDepth - 1 brackets land exactly
  // on the limit and one more crosses it.
  EXPECT_TRUE(parse_expression("a + " + repeat("(", inner) + "b" + repeat(")", inner)));
  EXPECT_EQ(parse_expression("a + " + repeat("(", inner + 1) + "b" + repeat(")", inner + 1))
                .error(),
            kTooDeep);
  // Here the brackets sit in the leftmost operand, which starts at level 0, so the full
  // kMaxExprDepth of them fit. The two operands after it add no level.
  EXPECT_TRUE(parse_expression(repeat("(", kMaxExprDepth) + "b" + repeat(")", kMaxExprDepth) +
                               " + a + a"));
}

// Hostile texts: long, deep or broken input ends in a value or a message.
TEST(ParserExpr, HostileInput) {
  // A flat chain stays at depth 1 however long it is, and its left-leaning
  // tree survives copy, comparison and destruction.
  const std::string chain = repeat("a+", 50000) + "a";
  // The tree is 50000 operators deep on its left side, so code that recursed once per left operand
  // could run out of stack. For that reason parenthesized, which does recurse there, must not be
  // called on it.
  auto expr = parse_expression(chain);
  ASSERT_TRUE(expr.has_value());
  Expr copy = *expr;
  EXPECT_EQ(copy, *expr);
  Expr moved = std::move(copy);
  EXPECT_EQ(moved, *expr);
  std::set<std::string> names;
  collect_call_names(moved, names);
  // The chain holds no call, so the set stays empty. That matters below, where the same set is
  // filled again and compared.
  EXPECT_TRUE(names.empty());

  // This is one call to f whose single argument multiplies 20000 calls to g, so the collector must
  // walk into arguments and down a long left chain. The set keeps each name once.
  const std::string calls = "f(" + repeat("g(1)*", 20000) + "1)";
  auto call = parse_expression(calls);
  ASSERT_TRUE(call.has_value());
  collect_call_names(*call, names);
  EXPECT_EQ(names, (std::set<std::string>{"f", "g"}));

  // Either outcome is accepted; what counts is that the parser returns and that a refusal carries
  // a message.
  for (const std::string& text :
       {std::string(100000, '('), repeat("-", 100000) + "a", repeat("f(", 100000),
        std::string(100000, ')'), repeat("a ", 50000), std::string(100000, '\0'),
        std::string(100000, '\xFF'), std::string(100000, 'x')}) {
    const auto result = parse_expression(text);
    if (!result) {
      EXPECT_FALSE(result.error().empty());
    }
  }
  // The depth limit is hit long before the end of the text, so the nesting message wins over the
  // one about a missing closing bracket.
  EXPECT_EQ(parse_expression(std::string(100000, '(')).error(), kTooDeep);
}

// Random token soup: the parser answers with a tree or a message, and every
// tree it builds reads back unchanged from its parenthesised form.
TEST(ParserExpr, RandomTextsRoundTrip) {
  // Pieces are joined without separators, so neighbours can merge: < followed by <= reads as <<=.
  // Each bracket is listed twice and so drawn twice as often as other pieces. The last piece needs
  // the count form, because a plain "\0" literal would turn into an empty string.
  const std::vector<std::string> pieces = {
      "a", "D0", "M10.3", "f", "g", "1", "2.5", "(", "(", ")", ")", ",", "+", "-", "*", "/",
      "%", "<<", ">>", "<", "<=", "==", "!=", "&", "^", "|", "&&", "||", "!", "~", "=", "+=",
      " ", ".", ";", "\xC3\xA9", "\xFF", std::string(1, '\0')};
  // The standard fixes the output of mt19937 for a given seed but not the algorithm of
  // uniform_int_distribution, so the texts repeat with one standard library and may differ with
  // another.
  std::mt19937 rng(7);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 14)(rng);
    for (int i = 0; i < length; ++i)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    const auto expr = parse_expression(text);
    if (!expr) {
      EXPECT_FALSE(expr.error().empty()) << text;
      continue;
    }
    ++parsed;
    // Brackets add no node, so reparsing the grouped text must give an equal tree: a+1*b is
    // written as (a + (1 * b)) and has to read back the same.
    const std::string grouped = parenthesized(*expr);
    const auto again = parse_expression(grouped);
    ASSERT_TRUE(again.has_value()) << text << " -> " << grouped << ": " << again.error();
    EXPECT_EQ(*again, *expr) << text << " -> " << grouped;
  }
  // Without this floor the test could pass while nearly every text was refused and the round trip
  // hardly ran.
  EXPECT_GT(parsed, 200);
}

TEST(ParserExpr, BinaryPrecedenceTable) {
  // A higher number binds tighter, in the same order as C's binary operators. The groupings
  // expected in the first test follow from these ranks.
  const std::vector<std::pair<std::string, int>> table = {
      {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5},  {"==", 6}, {"!=", 6},
      {"<", 7},  {">", 7},  {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
      {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
  for (const auto& [op, prec] : table) {
    EXPECT_TRUE(is_binary_operator(Token{TokenKind::Op, op})) << op;
    EXPECT_EQ(binary_prec(op), prec) << op;
  }
  // These are operator tokens too, yet none may continue an expression: assignments, the
  // unary-only ! and ~, and punctuation.
  for (const std::string op : {"=", "+=", "<<=", "!", "~", "(", ")", ","})
    EXPECT_FALSE(is_binary_operator(Token{TokenKind::Op, op})) << op;
  // The token kind decides along with the text, so an identifier token spelled + is refused.
  EXPECT_FALSE(is_binary_operator(Token{TokenKind::Ident, "+"}));
}

TEST(ParserExpr, ExpectTokenAdvancesOnMismatch) {
  // The parser is built directly from a token list and a start position. With one token, a
  // position of 1 afterwards means the mismatched token was consumed, so a caller cannot read it
  // again after the failure.
  ExprParser parser{{Token{TokenKind::Ident, "b"}}, 0};
  const auto result = expect_token(parser, ")");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "expected `)`, found `b`");
  EXPECT_EQ(parser.pos, 1u);
}

}  // namespace
}  // namespace velkac
