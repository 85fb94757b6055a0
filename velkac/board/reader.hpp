// The record reader of board definition files (private to the loader).
#pragma once

#include <support/record.hpp>
#include <support/toml.hpp>
#include <velkac/board/board.hpp>

namespace velkac::board_reader {

// The Board of a document's root table, keys visited in document order;
// the first error wins and carries the document's text. No board checks.
support::record::Result<Board> read_board(support::toml::Document document);

}  // namespace velkac::board_reader
