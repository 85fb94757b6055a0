// The project a board starts with.
#pragma once

#include <string_view>

#include <velkac/project/project.hpp>

namespace velkac {

// "Untitled", format version 2, one main code tab and one empty ladder
// named ladderLoop; every other section at its default.
Project default_project(std::string_view board_id);

// The content of the main tab of a new project.
inline constexpr std::string_view kDefaultMainTab =
    "#include \"velka_runtime.h\"\n"
    "#include \"ladder_generated.h\"\n"
    "#include \"ino_shared.h\"\n"
    "#include \"symbols_generated.h\"\n"
    "\n"
    "void setup() {\n"
    "}\n"
    "\n"
    "void loop() {\n"
    "    ladderLoop();\n"
    "}\n";

}  // namespace velkac
