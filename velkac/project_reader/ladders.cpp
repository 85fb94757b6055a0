// Ladders and their cells.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// Both records skip keys they do not know.
constexpr rec::RecordSpec<LadderCell, 6> kLadderCell{
    "LadderCell",
    rec::UnknownKeys::Ignore,
    {
        field<&LadderCell::row, &rec::read_u32>("row", Presence::Required),
        field<&LadderCell::col, &rec::read_u32>("col", Presence::Required),
        field<&LadderCell::type, &cell_kind_from_toml>("type", Presence::Required),
        field<&LadderCell::code, &rec::read_string>("code"),
        field<&LadderCell::pending, &rec::read_string>("pending"),
        field<&LadderCell::link_to_below, &rec::read_bool>("link_to_below"),
    }};

// A ladder may leave out its cells but not its name. A migrated version 1 tree meets this because
// migrate_v1_to_v2 puts the old cells into a single ladder and names it "ladderLoop".
constexpr rec::RecordSpec<Ladder, 2> kLadder{
    "Ladder",
    rec::UnknownKeys::Ignore,
    {
        field<&Ladder::name, &rec::read_string>("name", Presence::Required),
        field<&Ladder::cells, &ladder_cells_from_toml>("cells"),
    }};

}  // namespace

ReadResult<std::vector<Ladder>> ladders_from_toml(TomlValue& value) {
  return rec::read_list(value, &ladder_from_toml);
}
ReadResult<Ladder> ladder_from_toml(TomlValue& value) { return rec::read_record(value, kLadder); }
// Reads the cells key of kLadder. The array can be empty: a version 1 file without a "ladder" key
// is migrated to a ladder with no cells.
ReadResult<std::vector<LadderCell>> ladder_cells_from_toml(TomlValue& value) {
  return rec::read_list(value, &ladder_cell_from_toml);
}
// A cell with just row, col and type is complete; code, pending and link_to_below may be missing.
ReadResult<LadderCell> ladder_cell_from_toml(TomlValue& value) {
  return rec::read_record(value, kLadderCell);
}
ReadResult<CellKind> cell_kind_from_toml(TomlValue& value) {
  return rec::read_enum<CellKind>(value);
}

}  // namespace velkac
