/*
 * Parses statements, which are either an assignment with target, operator and value or a single
 * function call, and checks that other expressions are refused. Accepted results are flattened by
 * show into one line that reveals both the alternative chosen and the grouping of each side. The
 * remaining tests cover the stricter entry point that takes assignments only, the depth count on
 * each side of an assignment, and the gathering of called names from a parsed tree.
 */
#include <velkac/parser/expr.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_text.hpp"

namespace velkac {
namespace {

using testing::parenthesized;

// An assignment shown as "target OP value", a call statement as "call: ...".
std::string show(const FuncStmt& stmt) {
  // get_if gives null when another alternative is held. The std::get after it then expects a call
  // and throws std::bad_variant_access for anything else, so a new kind of statement needs its own
  // branch here.
  if (const auto* assign = std::get_if<FuncStmt::Assign>(&stmt.stmt))
    return parenthesized(assign->target) + " " + assign->op + " " + parenthesized(assign->value);
  return "call: " + parenthesized(std::get<FuncStmt::Call>(stmt.stmt).call);
}

// In tables of accepted input, expected holds the line produced by show; in tables of refused
// input it holds the full error message.
struct Case {
  std::string text;
  std::string expected;
};

// The escaped bytes are an em dash in UTF-8 and must match the parser's message byte for byte.
const std::string kBare =
    "bare expression with no effect \xE2\x80\x94 only assignments or function calls are allowed";

TEST(ParserFuncStmt, Accepted) {
  // Compound operators stay as written and are not expanded into a plain assignment. The target
  // may be any expression at this stage, as a + b = 3 and foo(1) = 3 show. Brackets leave no node,
  // so (foo(1)) still counts as a bare call.
  const std::vector<Case> cases = {
      {"D0 = D1 + 1", "D0 = (D1 + 1)"},
      {"D0 += 5", "D0 += 5"},
      {"x <<= 2", "x <<= 2"},
      {"x >>= 2", "x >>= 2"},
      {"a -= b * c", "a -= (b * c)"},
      {"a *= 2", "a *= 2"},
      {"a /= 2", "a /= 2"},
      {"a %= 2", "a %= 2"},
      {"a &= 2", "a &= 2"},
      {"a |= 2", "a |= 2"},
      {"a ^= 2", "a ^= 2"},
      {"foo(1, 2)", "call: foo(1, 2)"},
      {"foo()", "call: foo()"},
      {"(foo(1))", "call: foo(1)"},
      {"a + b = 3", "(a + b) = 3"},
      {"foo(1) = 3", "foo(1) = 3"},
      {"M0 = !M1 && M2", "M0 = ((! M1) && M2)"},
  };
  for (const Case& c : cases) {
    const auto stmt = parse_func_statement(c.text);
    ASSERT_TRUE(stmt.has_value()) << c.text << ": " << stmt.error();
    EXPECT_EQ(show(*stmt), c.expected) << c.text;
  }
  // The result is used without a check because the same text has already passed as the first row
  // above. The reference taken next points into stmt, which must therefore stay alive.
  const auto stmt = parse_func_statement("D0 = D1 + 1");
  const auto& assign = std::get<FuncStmt::Assign>(stmt->stmt);
  EXPECT_EQ(assign.target.kind(), ExprKind::Ident);
  EXPECT_EQ(assign.value.kind(), ExprKind::Binary);
}

TEST(ParserFuncStmt, Errors) {
  // The bytes C2 A0 are a no-break space and count as blank. A call has to be the root of the
  // tree: foo(1) + 1 has a binary root and -foo(1) a unary one, so both are refused. Assignment
  // does not chain, and once its operator has been read, leftovers are reported as trailing "after
  // assignment" instead of "after expression".
  const std::vector<Case> cases = {
      {"", "empty Func expression"},
      {"  \xC2\xA0", "empty Func expression"},
      {"foo(1) + 1", kBare},
      {"D0", kBare},
      {"-foo(1)", kBare},
      {"a = b = c", "unexpected trailing token `=` after assignment"},
      {"a = b c", "unexpected trailing token `c` after assignment"},
      {"a = ", "unexpected end of expression (expected operand)"},
      {"a b", "unexpected trailing token `b` after expression"},
      {"a ! b", "unexpected trailing token `!` after expression"},
      {"foo(1) ,", "unexpected trailing token `,` after expression"},
      {"= 1", "unexpected token `=` (expected literal, identifier, or `(`)"},
      {"a = 3.", "malformed float literal near `3.` (expected digit after `.`)"},
      {"a = b;", "unexpected character `;` in expression"},
  };
  for (const Case& c : cases) {
    const auto stmt = parse_func_statement(c.text);
    ASSERT_FALSE(stmt.has_value()) << c.text;
    EXPECT_EQ(stmt.error(), c.expected) << c.text;
  }
}

TEST(ParserFuncStmt, AssignmentOnly) {
  const std::vector<Case> accepted = {{"D0 = D1 + 1", "D0 = (D1 + 1)"},
                                      {"a <<= 1", "a <<= 1"}};
  for (const Case& c : accepted) {
    const auto assign = parse_assignment_statement(c.text);
    ASSERT_TRUE(assign.has_value()) << c.text << ": " << assign.error();
    // Wrapping the bare assignment in a FuncStmt lets show print it in the same form as before.
    EXPECT_EQ(show(FuncStmt{*assign}), c.expected);
  }
  // A lone call passes parse_func_statement but is refused here, and a b now complains about the
  // missing operator rather than a trailing token.
  const std::vector<Case> refused = {
      {"foo(1)",
       "expected assignment operator (= += -= ...), found end of expression (phase 1 supports "
       "assignments only)"},
      {"a b",
       "expected assignment operator (= += -= ...), found `b` (phase 1 supports assignments "
       "only)"},
      {"", "empty Func expression"},
      {"a = b = c", "unexpected trailing token `=` after assignment"},
      {"a =", "unexpected end of expression (expected operand)"},
  };
  for (const Case& c : refused) {
    const auto assign = parse_assignment_statement(c.text);
    ASSERT_FALSE(assign.has_value()) << c.text;
    EXPECT_EQ(assign.error(), c.expected) << c.text;
  }
}

// The right side starts counting depth again at 0.
TEST(ParserFuncStmt, DepthPerSide) {
  // This text uses the limit exactly. Placed on both sides it is accepted, so the depths are not
  // added together, while one more pair of brackets around it goes a single level over and is
  // refused.
  const std::string deep = std::string(kMaxExprDepth, '(') + "b" + std::string(kMaxExprDepth, ')');
  EXPECT_TRUE(parse_func_statement(deep + " = " + deep).has_value());
  EXPECT_FALSE(parse_func_statement("a = (" + deep + ")").has_value());
}

TEST(ParserFuncStmt, CollectCallNames) {
  // The entry zz is there beforehand to show that collecting adds to the set and does not clear
  // it. The names g and h are found inside the arguments of f, and the second call to f adds
  // nothing new.
  std::set<std::string> names = {"zz"};
  const auto stmt = parse_func_statement("a = f(g(1), h(2)) + f(3)");
  collect_call_names(std::get<FuncStmt::Assign>(stmt->stmt).value, names);
  EXPECT_EQ(names, (std::set<std::string>{"f", "g", "h", "zz"}));
  std::set<std::string> none;
  // The bracket after * has no name in front of it, so it is a group and not a call.
  collect_call_names(*parse_expression("a + -b * (c - 1)"), none);
  EXPECT_TRUE(none.empty());
  std::set<std::string> ordered;
  // The set sorts by byte value: capitals come before the underscore, which comes before small
  // letters, and a2 precedes ab because digits sort before letters. Copying into a vector makes
  // that order part of the check.
  collect_call_names(*parse_expression("ab(a(1), B(2), _x(3), a2())"), ordered);
  EXPECT_EQ(std::vector<std::string>(ordered.begin(), ordered.end()),
            (std::vector<std::string>{"B", "_x", "a", "a2", "ab"}));
}

}  // namespace
}  // namespace velkac
