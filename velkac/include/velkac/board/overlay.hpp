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
// not parse or lies outside its area is ignored. Never fails.
OverlaidBoard apply_board_overlay(const std::vector<ModulePinOverride>& overrides,
                                  const Board& board, const AreaSizes& sizes);

// The project's pin_overrides over the board, area sizes from the
// project's memory counts where given, else the board's defaults.
OverlaidBoard overlay_board_for_project(const Project& project, const Board& board);

}  // namespace velkac
