// Errors of loading a project file and a board definition file, with their
// messages in Korean, English and Japanese.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <support/message_variant.hpp>
#include <velkac/project/validation_error.hpp>

namespace velkac {

struct ProjectFileErrorAlternatives {
  // The operating system's error text (the load itself takes text; the
  // caller that reads the file raises this).
  struct Io {
    std::string message;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // A TOML syntax error or an error of the project reader, rendered with
  // its line and column.
  struct TomlParse {
    std::string message;
    friend bool operator==(const TomlParse&, const TomlParse&) = default;
  };
  struct TomlSerialize {
    std::string message;
    friend bool operator==(const TomlSerialize&, const TomlSerialize&) = default;
  };
  struct Migration {
    std::string message;
    friend bool operator==(const Migration&, const Migration&) = default;
  };
  struct Validation {
    ValidationError error;
    friend bool operator==(const Validation&, const Validation&) = default;
  };
  struct FormatVersionTooNew {
    std::uint32_t found = 0;
    std::uint32_t supported = 0;
    friend bool operator==(const FormatVersionTooNew&, const FormatVersionTooNew&) = default;
  };

  using Variant = std::variant<Io, TomlParse, TomlSerialize, Migration, Validation,
                               FormatVersionTooNew>;
};

struct ProjectFileError : support::MessageVariant<ProjectFileErrorAlternatives> {
  using MessageVariant::MessageVariant;
};

// The error of loading a board definition file.
struct ModelErrorAlternatives {
  // The operating system's error text (also a file that is not UTF-8).
  struct Io {
    std::string message;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct TomlParse {
    std::string message;
    friend bool operator==(const TomlParse&, const TomlParse&) = default;
  };
  // A board check's text.
  struct Validation {
    std::string message;
    friend bool operator==(const Validation&, const Validation&) = default;
  };

  using Variant = std::variant<Io, TomlParse, Validation>;
};

struct ModelError : support::MessageVariant<ModelErrorAlternatives> {
  using MessageVariant::MessageVariant;
};

// Messages in the language; a message index reads 0 Korean, 1 English,
// any other value Japanese. The inner texts of Io, TomlParse and
// TomlSerialize are not translated; the inner text of Validation is the
// ValidationError message in the same language.
std::string localize_project_file_error(const ProjectFileError& error, support::Language language);
std::string localize_model_error(const ModelError& error, support::Language language);
inline std::string localize_project_file_error(const ProjectFileError& error, int language) {
  return localize_project_file_error(error, support::message_language(language));
}
inline std::string localize_model_error(const ModelError& error, int language) {
  return localize_model_error(error, support::message_language(language));
}

// Plain text forms: the English messages.
std::string to_string(const ProjectFileError& error);
std::string to_string(const ModelError& error);
// The English text of a ModelError (the same as to_string).
std::string fmt_model_error(const ModelError& error);

}  // namespace velkac
