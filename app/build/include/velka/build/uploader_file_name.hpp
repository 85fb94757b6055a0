// The file name of a project's standalone uploader: the project name made
// safe as a Windows file name (trimmed, control and reserved characters as
// '_', no trailing dots or white space, "project" when nothing is left, a
// '_' after a device name), then "_uploader.exe". Shared by
// uploader_output_path and the uploader export, so both name one file.
#pragma once

#include <string>
#include <string_view>

namespace velka::build {

std::string uploader_file_name(std::string_view project_name);

}  // namespace velka::build
