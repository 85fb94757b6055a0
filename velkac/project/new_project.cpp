// The project a new board starts with: untitled, default ticks, the main
// code tab and one empty ladder, ladderLoop.
#include "velkac/project/new_project.hpp"

#include <string>

namespace velkac {

Project default_project(std::string_view board_id) {
  Project project;
  project.project.name = "Untitled";
  project.project.format_version = kCurrentFormatVersion;
  project.project.created = "1970-01-01T00:00:00Z";
  project.project.modified = "1970-01-01T00:00:00Z";
  project.board.target = std::string(board_id);
  project.timer = TimerConfig{10, 100};
  project.code.push_back(Code{"main", CodeLanguage::Ino, std::string(kDefaultMainTab)});
  project.ladders.push_back(Ladder{"ladderLoop", {}});
  return project;
}

}  // namespace velkac
