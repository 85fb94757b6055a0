#include "velkac/project/errors.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace velkac {

namespace {

std::size_t language_column(int language) {
  if (language == 0) return 0;
  if (language == 1) return 1;
  return 2;
}

// Korean, English, Japanese.
using Texts = std::array<std::string_view, 3>;

constexpr Texts kIo = {"입출력 오류: ", "I/O error: ", "入出力エラー: "};
constexpr Texts kTomlParse = {"TOML 파싱 오류: ", "TOML parse error: ", "TOML 解析エラー: "};
constexpr Texts kTomlSerialize = {"TOML 직렬화 오류: ", "TOML serialize error: ",
                                  "TOML シリアライズエラー: "};
constexpr Texts kMigration = {"마이그레이션 오류: ", "migration error: ",
                              "マイグレーションエラー: "};
constexpr Texts kValidation = {"모델 검증 오류: ", "validation error: ", "モデル検証エラー: "};

constexpr Texts kModelIo = {"입출력 오류: ", "I/O error: ", "入出力エラー: "};
constexpr Texts kModelTomlParse = {"TOML 파싱 오류: ", "TOML parse: ", "TOML 解析エラー: "};
constexpr Texts kModelValidation = {"보드 검증 오류: ", "validation: ", "ボード検証エラー: "};

std::string prefixed(const Texts& prefix, std::size_t column, std::string_view message) {
  std::string out(prefix[column]);
  out += message;
  return out;
}

std::string too_new(std::size_t column, std::uint32_t found, std::uint32_t supported) {
  switch (column) {
    case 0:
      return fmt::format(
          "이 파일의 format_version({})이 지원 버전({})보다 높습니다 — VELKA Studio 를 "
          "업데이트하세요",
          found, supported);
    case 1:
      return fmt::format(
          "format_version {} is newer than the supported version {}; update VELKA Studio", found,
          supported);
    default:
      return fmt::format(
          "このファイルの format_version({}) はサポートされているバージョン({})より新しいです — "
          "VELKA Studio を更新してください",
          found, supported);
  }
}

}  // namespace

std::string localize_project_file_error(const ProjectFileError& error, int language) {
  const std::size_t column = language_column(language);
  using E = ProjectFileError;
  if (const auto* e = error.get_if<E::Io>()) return prefixed(kIo, column, e->message);
  if (const auto* e = error.get_if<E::TomlParse>()) return prefixed(kTomlParse, column, e->message);
  if (const auto* e = error.get_if<E::TomlSerialize>()) {
    return prefixed(kTomlSerialize, column, e->message);
  }
  if (const auto* e = error.get_if<E::Migration>()) return prefixed(kMigration, column, e->message);
  if (const auto* e = error.get_if<E::Validation>()) {
    return prefixed(kValidation, column, localize_validation_error(e->error, language));
  }
  const auto& e = std::get<E::FormatVersionTooNew>(error.value);
  return too_new(column, e.found, e.supported);
}

std::string localize_model_error(const ModelError& error, int language) {
  const std::size_t column = language_column(language);
  using E = ModelError;
  if (const auto* e = error.get_if<E::Io>()) return prefixed(kModelIo, column, e->message);
  if (const auto* e = error.get_if<E::TomlParse>()) {
    return prefixed(kModelTomlParse, column, e->message);
  }
  const auto& e = std::get<E::Validation>(error.value);
  return prefixed(kModelValidation, column, e.message);
}

std::string to_string(const ProjectFileError& error) {
  return localize_project_file_error(error, 1);
}

std::string to_string(const ModelError& error) { return localize_model_error(error, 1); }

std::string fmt_model_error(const ModelError& error) { return localize_model_error(error, 1); }

}  // namespace velkac
