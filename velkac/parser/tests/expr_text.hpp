// Test helper: an expression tree written back fully parenthesised, so the
// grouping the parser chose can be read (and compiled) as text.
#pragma once

#include <string>

#include <velkac/parser/expr.hpp>

namespace velkac::testing {

inline std::string parenthesized(const Expr& expr) {
  switch (expr.kind()) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::Ident: return expr.text();
    case ExprKind::Unary: return "(" + expr.op() + " " + parenthesized(expr.operand()) + ")";
    case ExprKind::Binary:
      return "(" + parenthesized(expr.lhs()) + " " + expr.op() + " " +
             parenthesized(expr.rhs()) + ")";
    case ExprKind::Call: {
      std::string out = expr.name() + "(";
      for (std::size_t i = 0; i < expr.args().size(); ++i) {
        if (i > 0) out += ", ";
        out += parenthesized(expr.args()[i]);
      }
      return out + ")";
    }
  }
  return {};
}

}  // namespace velkac::testing
