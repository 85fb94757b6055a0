// The root table of the project file.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// The 18 sections in declaration order; the unknown-key error lists them
// in this order.
constexpr rec::RecordSpec<Project, 18> kProject{
    "Project",
    rec::UnknownKeys::Refuse,
    {
        field<&Project::project, &project_meta_from_toml>("project", Presence::Required),
        field<&Project::board, &board_ref_from_toml>("board", Presence::Required),
        field<&Project::memory, &memory_config_from_toml>("memory"),
        field<&Project::comm, &comm_config_from_toml>("comm"),
        field<&Project::monitoring, &monitoring_config_from_toml>("monitoring"),
        field<&Project::retain, &retain_config_from_toml>("retain"),
        field<&Project::serial_buffers, &serial_buffer_config_from_toml>("serial_buffers"),
        field<&Project::timer, &timer_config_from_toml>("timer"),
        field<&Project::code, &code_tabs_from_toml>("code"),
        field<&Project::ladders, &ladders_from_toml>("ladders"),
        field<&Project::ladder_design, &ladder_design_from_toml>("ladder_design"),
        field<&Project::symbols, &symbols_from_toml>("symbols"),
        field<&Project::memory_writes, &memory_writes_from_toml>("memory_writes"),
        field<&Project::libraries, &libraries_from_toml>("libraries"),
        field<&Project::modules, &module_config_from_toml>("modules"),
        field<&Project::modules_memory, &modules_memory_from_toml>("modules_memory"),
        field<&Project::pin_overrides, &module_pin_overrides_from_toml>("pin_overrides"),
        field<&Project::board_pins, &board_pins_from_toml>("board_pins"),
    },
    // The root is a table; the array form never applies to it.
    false};

}  // namespace

// Takes the document by value, so a caller that moves it in must first copy the text if it wants
// to show an error against it; the caller puts that text into the returned error before rendering.
// Pruning, syncing of module overrides and validation are separate steps that run on the result.
ReadResult<Project> project_from_toml(support::toml::Document document) {
  // Expects a tree already at the current format. A leftover version-1 key such as `ladder` is
  // refused as unknown, and a root without `board` fails with `missing field`, shown at the start
  // of the text.
  return rec::read_record(document.root, kProject);
}

}  // namespace velkac
