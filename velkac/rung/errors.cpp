// Rung errors: their codes, the grid position they point at, and their
// messages in Korean, English and Japanese.
#include <array>
#include <string_view>

#include <fmt/format.h>

#include <support/language.hpp>

#include <velkac/rung/analysis.hpp>

namespace velkac {

// Turns a RungError into what a user sees: a fixed code string, a grid position and a message in
// one of three languages. Each function dispatches on error.kind by itself, so they can be called
// in any order and share nothing but the constant message tables. The placeholders in those tables
// are filled by position, so the arguments in localize_rung_error have to follow the order of
// every translation.
std::string_view rung_error_code(const RungError& error) {
  switch (error.kind) {
    case RungErrorKind::TooLarge: return "rung-too-large";
    case RungErrorKind::TooComplex: return "rung-too-complex";
    case RungErrorKind::Malformed: return "rung-malformed";
  }
  return "rung-malformed";
}

// TooComplex concerns one output, so it points at that output's cell; the other kinds point at the
// rung's own position.
Pos rung_error_position(const RungError& error) {
  if (error.kind == RungErrorKind::TooComplex) return Pos{error.output_row, error.output_col};
  return Pos{error.rung_row, error.rung_col};
}

namespace {

// Korean, English, Japanese; arguments: ladder, rung row, rows, columns,
// the bounds of rows and columns.
constexpr std::array<std::string_view, 3> kTooLarge = {
    "래더 `{}` {}행 렁: 렁이 {}행 {}열에 걸쳐 있습니다. 컴파일할 수 있는 크기는 최대 {}행 {}열입니다. 더 작은 "
    "렁으로 나누세요",
    "ladder `{}`, rung at row {}: the rung spans {} rows and {} columns; at most {} rows and {} "
    "columns can be compiled. Split it into smaller rungs",
    "ラダー `{}` の {} 行のラング: ラングが {} 行 {} 列にわたっています。コンパイルできるのは最大 {} 行 {} "
    "列です。より小さいラングに分けてください",
};

// Arguments: ladder, rung row, output row and column, terms, the bound.
constexpr std::array<std::string_view, 3> kTooManyTerms = {
    "래더 `{}` {}행 렁: {}행 {}열 출력까지의 조건이 읽는 접점이 모두 {}개로, 한 렁에서 컴파일할 수 있는 "
    "{}개를 넘습니다. 더 작은 렁으로 나누세요",
    "ladder `{}`, rung at row {}: the conditions of the outputs up to the one at row {}, col {} "
    "read {} contacts together, more than the {} one rung can compile to. Split it into smaller rungs",
    "ラダー `{}` の {} 行のラング: {} 行 {} 列の出力までの条件が読む接点は合わせて {} 個で、1 つのラングで"
    "コンパイルできる {} 個を超えています。より小さいラングに分けてください",
};

// Arguments: ladder, rung row, output row and column, the bound.
constexpr std::array<std::string_view, 3> kTooManyPaths = {
    "래더 `{}` {}행 렁: {}행 {}열 출력의 배선은 접점 경로가 {}개를 넘어 그려진 그대로 컴파일할 수 없습니다. 더 "
    "단순한 렁으로 나누세요",
    "ladder `{}`, rung at row {}: the wiring of the output at row {}, col {} has more than {} contact "
    "paths and cannot be compiled as drawn. Split it into simpler rungs",
    "ラダー `{}` の {} 行のラング: {} 行 {} 列の出力の配線は接点経路が {} 個を超え、描かれたとおりに"
    "コンパイルできません。より単純なラングに分けてください",
};

// Arguments: ladder, rung row.
constexpr std::array<std::string_view, 3> kMalformed = {
    "래더 `{}` {}행 렁: 렁의 셀이 행과 맞지 않습니다",
    "ladder `{}`, rung at row {}: the cells of the rung contradict their rows",
    "ラダー `{}` の {} 行のラング: ラングのセルが行と一致しません",
};

}  // namespace

std::string localize_rung_error(const RungError& e, support::Language language) {
  switch (e.kind) {
    case RungErrorKind::TooLarge:
      // fmt::runtime moves the check of the format string to run time: a translation with more
      // placeholders than arguments would still compile, but would throw when formatted.
      return fmt::format(fmt::runtime(support::pick(kTooLarge, language)), e.ladder, e.rung_row, e.rows, e.cols,
                         MAX_RUNG_ROWS, MAX_RUNG_COLUMNS);
    case RungErrorKind::TooComplex:
      // One kind carries two causes. With terms at 0 the message names only the path bound; with a
      // count above 0 it quotes that count beside the bound on terms.
      if (e.terms > 0)
        return fmt::format(fmt::runtime(support::pick(kTooManyTerms, language)), e.ladder, e.rung_row, e.output_row,
                           e.output_col, e.terms, MAX_RUNG_TERMS);
      return fmt::format(fmt::runtime(support::pick(kTooManyPaths, language)), e.ladder, e.rung_row, e.output_row,
                         e.output_col, MAX_RUNG_PATHS);
    case RungErrorKind::Malformed:
      // Leaves the switch for the last return, which also serves a kind value outside the
      // enumeration.
      break;
  }
  return fmt::format(fmt::runtime(support::pick(kMalformed, language)), e.ladder, e.rung_row);
}

}  // namespace velkac
