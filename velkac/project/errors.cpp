// The messages of project-file and board-file errors in Korean, English
// and Japanese.
#include "velkac/project/errors.hpp"

#include <string_view>

#include <fmt/format.h>

namespace velkac {

namespace {

using support::kLangEn;
using support::Texts;

// Each prefix ends in a colon and a space because prefixed() appends the message directly. The
// texts stand in the order Korean, English, Japanese.
constexpr Texts kIo = {"입출력 오류: ", "I/O error: ", "入出力エラー: "};
constexpr Texts kTomlParse = {"TOML 파싱 오류: ", "TOML parse error: ", "TOML 解析エラー: "};
constexpr Texts kTomlSerialize = {"TOML 직렬화 오류: ", "TOML serialize error: ",
                                  "TOML シリアライズエラー: "};
constexpr Texts kMigration = {"마이그레이션 오류: ", "migration error: ",
                              "マイグレーションエラー: "};
constexpr Texts kValidation = {"모델 검증 오류: ", "validation error: ", "モデル検証エラー: "};
// Not a prefix but a whole format string: the first {} takes the version found, the second the
// supported one. A translation must keep that order; 5 and 3 give "format_version 5 is newer than
// the supported version 3".
constexpr Texts kTooNew = {
    "이 파일의 format_version({})이 지원 버전({})보다 높습니다 — VELKA Studio 를 업데이트하세요",
    "format_version {} is newer than the supported version {}; update VELKA Studio",
    "このファイルの format_version({}) はサポートされているバージョン({})より新しいです — "
    "VELKA Studio を更新してください"};

// Kept apart from the project-file prefixes because the wording differs, as in "TOML parse: "
// against "TOML parse error: ".
constexpr Texts kModelIo = {"입출력 오류: ", "I/O error: ", "入出力エラー: "};
constexpr Texts kModelTomlParse = {"TOML 파싱 오류: ", "TOML parse: ", "TOML 解析エラー: "};
constexpr Texts kModelValidation = {"보드 검증 오류: ", "validation: ", "ボード検証エラー: "};

// Only the prefix depends on the language; the message is appended as it comes.
std::string prefixed(const Texts& prefix, support::Language language, std::string_view message) {
  std::string out(prefix.in(language));
  out += message;
  return out;
}

}  // namespace

// Tries the alternatives one by one and leaves FormatVersionTooNew for last. The closing std::get
// throws std::bad_variant_access for anything else, so a new alternative needs its own branch
// above it.
std::string localize_project_file_error(const ProjectFileError& error, support::Language language) {
  using E = ProjectFileError;
  if (const auto* e = error.get_if<E::Io>()) return prefixed(kIo, language, e->message);
  if (const auto* e = error.get_if<E::TomlParse>()) return prefixed(kTomlParse, language, e->message);
  if (const auto* e = error.get_if<E::TomlSerialize>()) {
    return prefixed(kTomlSerialize, language, e->message);
  }
  if (const auto* e = error.get_if<E::Migration>()) return prefixed(kMigration, language, e->message);
  if (const auto* e = error.get_if<E::Validation>()) {
    // The nested error is put into the same language first, so prefix and detail match.
    return prefixed(kValidation, language, localize_validation_error(e->error, language));
  }
  const auto& e = std::get<E::FormatVersionTooNew>(error.value);
  // The format string is picked at run time, which fmt can't check while compiling, hence
  // fmt::runtime. A malformed placeholder in a translation would show up only as an exception
  // here.
  return fmt::format(fmt::runtime(kTooNew.in(language)), e.found, e.supported);
}

// Works like localize_project_file_error, but a validation error here already holds its message as
// text, so only its prefix is translated.
std::string localize_model_error(const ModelError& error, support::Language language) {
  using E = ModelError;
  if (const auto* e = error.get_if<E::Io>()) return prefixed(kModelIo, language, e->message);
  if (const auto* e = error.get_if<E::TomlParse>()) {
    return prefixed(kModelTomlParse, language, e->message);
  }
  const auto& e = std::get<E::Validation>(error.value);
  return prefixed(kModelValidation, language, e.message);
}

// Fixed to English, whatever language the user interface has.
std::string to_string(const ProjectFileError& error) {
  return localize_project_file_error(error, kLangEn);
}

std::string to_string(const ModelError& error) { return localize_model_error(error, kLangEn); }

std::string fmt_model_error(const ModelError& error) { return localize_model_error(error, kLangEn); }

}  // namespace velkac
