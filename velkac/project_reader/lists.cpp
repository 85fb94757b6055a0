// Symbols, memory writes and embedded libraries. Every record here refuses
// keys it does not know.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// Leaving out comment is fine, but misspelling it is not, since the unknown key is refused.
constexpr rec::RecordSpec<Symbol, 3> kSymbol{
    "Symbol",
    rec::UnknownKeys::Refuse,
    {
        field<&Symbol::address, &rec::read_string>("address", Presence::Required),
        field<&Symbol::name, &rec::read_string>("name", Presence::Required),
        field<&Symbol::comment, &rec::read_string>("comment"),
    }};

// Only the address is required, so an entry without a value is not refused by this table.
constexpr rec::RecordSpec<MemoryWrite, 2> kMemoryWrite{
    "MemoryWrite",
    rec::UnknownKeys::Refuse,
    {
        field<&MemoryWrite::address, &rec::read_string>("address", Presence::Required),
        field<&MemoryWrite::value, &rec::read_string>("value"),
    }};

// The two content keys are independent here: an entry with both, or with neither, passes this
// table. A rule about the pair has to be enforced elsewhere.
constexpr rec::RecordSpec<EmbeddedFile, 3> kEmbeddedFile{
    "EmbeddedFile",
    rec::UnknownKeys::Refuse,
    {
        field<&EmbeddedFile::path, &rec::read_string>("path", Presence::Required),
        field<&EmbeddedFile::content, &rec::read_string>("content"),
        field<&EmbeddedFile::content_base64, &rec::read_string>("content_base64"),
    }};

// The reader for files is defined further down, outside the unnamed namespace, and can be named
// here because the header declares it.
constexpr rec::RecordSpec<EmbeddedLibrary, 2> kEmbeddedLibrary{
    "EmbeddedLibrary",
    rec::UnknownKeys::Refuse,
    {
        field<&EmbeddedLibrary::name, &rec::read_string>("name", Presence::Required),
        field<&EmbeddedLibrary::files, &embedded_files_from_toml>("files"),
    }};

// This and the next three readers are local to the file. They stand before the list readers
// because those take their addresses.
ReadResult<Symbol> symbol_from_toml(TomlValue& value) { return rec::read_record(value, kSymbol); }
ReadResult<MemoryWrite> memory_write_from_toml(TomlValue& value) {
  return rec::read_record(value, kMemoryWrite);
}
ReadResult<EmbeddedFile> embedded_file_from_toml(TomlValue& value) {
  return rec::read_record(value, kEmbeddedFile);
}
ReadResult<EmbeddedLibrary> library_from_toml(TomlValue& value) {
  return rec::read_record(value, kEmbeddedLibrary);
}

}  // namespace

ReadResult<std::vector<Symbol>> symbols_from_toml(TomlValue& value) {
  return rec::read_list(value, &symbol_from_toml);
}
ReadResult<std::vector<MemoryWrite>> memory_writes_from_toml(TomlValue& value) {
  return rec::read_list(value, &memory_write_from_toml);
}
ReadResult<std::vector<EmbeddedLibrary>> libraries_from_toml(TomlValue& value) {
  return rec::read_list(value, &library_from_toml);
}
// Also the field reader for files in kEmbeddedLibrary, so libraries are read as a list of records
// that each may hold another list of records. It has to stay outside the unnamed namespace to be
// the function the header declares.
ReadResult<std::vector<EmbeddedFile>> embedded_files_from_toml(TomlValue& value) {
  return rec::read_list(value, &embedded_file_from_toml);
}

}  // namespace velkac
