// Stable pin keys and the board overlay: a project's pin overrides laid
// over a loaded board.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// Kind code (DI, DO, AI, AO, TI, PO) and the number of earlier pins with
// the same kind and direction; nothing for TEMPERATURE OUT, PULSE IN and a
// position past the list.
std::optional<std::string> pin_stable_key(const std::vector<Pin>& pins, std::size_t position);

// The board as given (borrowed) or a changed deep copy (owned). A borrowed
// result must not outlive the board it was made from.
class OverlaidBoard {
 public:
  explicit OverlaidBoard(const Board& borrowed) : borrowed_(&borrowed) {}
  explicit OverlaidBoard(Board&& owned) : owned_(std::move(owned)) {}
  const Board& get() const { return owned_ ? *owned_ : *borrowed_; }
  const Board& operator*() const { return get(); }
  const Board* operator->() const { return &get(); }
  bool is_copy() const { return owned_.has_value(); }

 private:
  const Board* borrowed_ = nullptr;
  std::optional<Board> owned_;
};

// Applies the entries in order (name, description, usepin, ldindex each);
// keys holding '.' and keys no pin has are skipped; an ldindex that does
// not parse is ignored. An ldindex past its area's size is taken: the
// sizes the program allocates cover the pins in use (project_area_sizes).
// Never fails.
OverlaidBoard apply_board_overlay(const std::vector<ModulePinOverride>& overrides,
                                  const Board& board, const AreaSizes& sizes);

// The project's pin_overrides over the board, area sizes from the
// project's memory counts where given, else the board's defaults.
OverlaidBoard overlay_board_for_project(const Project& project, const Board& board);

// The words and bits that the generated code reads and writes for the
// pins in use: every used board pin and used option-module pin with an LD
// address outside M, area by area. `least` is one more than the highest
// index (0 when the area has no such pin); `pins` are the LD addresses
// that need the area, in ascending index (C80, C81, ...).
struct AreaNeed {
  std::uint32_t least = 0;
  std::vector<LdAddress> pins;
};
struct AreaNeeds {
  AreaNeed p, m, d, c, t, r;
  AreaNeed& of(LdArea area);
  const AreaNeed& of(LdArea area) const;
};
AreaNeeds pin_area_needs(const std::vector<Pin>& board_pins, const std::vector<Pin>& module_pins);

// The sizes raised to cover the needs: each area max(size, least); the
// counters stay those of the sizes given (a raised C area's new words are
// plain words).
AreaSizes cover_area_needs(const AreaSizes& sizes, const AreaNeeds& needs);

// What the project needs of each area on this board: the board given as
// loaded (the project's overlay is laid over it here) and the project's
// option modules.
AreaNeeds project_area_needs(const Project& project, const Board& board);

// The sizes the generated program allocates and addresses: the project's
// counts (else the board's defaults) raised, where a count is smaller, to
// cover the words and bits of the pins in use, so that no pin's word lies
// outside its array. The board is the loaded one; when it is the overlaid
// board already, the overlay laid again changes nothing.
AreaSizes project_area_sizes(const Project& project, const Board& board);

}  // namespace velkac
