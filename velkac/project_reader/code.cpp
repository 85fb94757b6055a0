// Code tabs.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// The 3 is the number of field lines below and changes with them. All of them are required, while
// a key outside the list is skipped.
constexpr rec::RecordSpec<Code, 3> kCode{
    "Code",
    rec::UnknownKeys::Ignore,
    {
        field<&Code::name, &rec::read_string>("name", Presence::Required),
        field<&Code::language, &code_language_from_toml>("language", Presence::Required),
        field<&Code::content, &rec::read_string>("content", Presence::Required),
    }};

}  // namespace

ReadResult<std::vector<Code>> code_tabs_from_toml(TomlValue& value) {
  return rec::read_list(value, &code_tab_from_toml);
}
ReadResult<Code> code_tab_from_toml(TomlValue& value) { return rec::read_record(value, kCode); }
// Serves as the reader of the language key in kCode, which can take its address before this
// definition because the header declares it.
ReadResult<CodeLanguage> code_language_from_toml(TomlValue& value) {
  return rec::read_enum<CodeLanguage>(value);
}

}  // namespace velkac
