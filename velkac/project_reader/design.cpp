// The ladder design section. Every field is optional and unknown keys are
// skipped at all three levels.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;

// Colors are read as plain strings; this table puts no rule on their format.
constexpr rec::RecordSpec<LadderDesignColorSet, 6> kColorSet{
    "LadderDesignColorSet",
    rec::UnknownKeys::Ignore,
    {
        field<&LadderDesignColorSet::grid, &rec::read_string>("grid"),
        field<&LadderDesignColorSet::cell_selected, &rec::read_string>("cell_selected"),
        field<&LadderDesignColorSet::diagram, &rec::read_string>("diagram"),
        field<&LadderDesignColorSet::text, &rec::read_string>("text"),
        field<&LadderDesignColorSet::symbol, &rec::read_string>("symbol"),
        field<&LadderDesignColorSet::monitor, &rec::read_string>("monitor"),
    }};

// Both themes go through the same reader, so a key added to kColorSet is accepted under dark and
// light alike.
constexpr rec::RecordSpec<LadderDesignColors, 2> kColors{
    "LadderDesignColors",
    rec::UnknownKeys::Ignore,
    {
        field<&LadderDesignColors::dark, &color_set_from_toml>("dark"),
        field<&LadderDesignColors::light, &color_set_from_toml>("light"),
    }};

// The sizes are unsigned whole numbers, so a negative one does not fit; line_width alone may have
// a fraction. The colors key leads down through design_colors_from_toml and kColors to
// color_set_from_toml and kColorSet.
constexpr rec::RecordSpec<LadderDesignConfig, 6> kDesign{
    "LadderDesignConfig",
    rec::UnknownKeys::Ignore,
    {
        field<&LadderDesignConfig::cell_width, &rec::read_u32>("cell_width"),
        field<&LadderDesignConfig::cell_height, &rec::read_u32>("cell_height"),
        field<&LadderDesignConfig::cell_cols, &rec::read_u32>("cell_cols"),
        field<&LadderDesignConfig::text_size, &rec::read_u32>("text_size"),
        field<&LadderDesignConfig::line_width, &rec::read_f32>("line_width"),
        field<&LadderDesignConfig::colors, &design_colors_from_toml>("colors"),
    }};

}  // namespace

// Because unknown keys are skipped, a misspelt "cell_widht" raises no error, and cell_width is
// treated as if it had not been written.
ReadResult<LadderDesignConfig> ladder_design_from_toml(TomlValue& value) {
  return rec::read_record(value, kDesign);
}
ReadResult<LadderDesignColors> design_colors_from_toml(TomlValue& value) {
  return rec::read_record(value, kColors);
}
ReadResult<LadderDesignColorSet> color_set_from_toml(TomlValue& value) {
  return rec::read_record(value, kColorSet);
}

}  // namespace velkac
