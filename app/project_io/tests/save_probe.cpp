// Saves one project and prints save_project's answer: "null" or the
// rejection record. Used by the tests that save as another user.
//   save_probe <target path> <file holding the project JSON>
#include <cstdio>
#include <string>

#include <support/fs.hpp>
#include <velka/project_io/project_files.hpp>
#include <velka/project_io/project_json.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: save_probe <target> <project.json>\n", stderr);
    return 2;
  }
  auto text = support::read_file(argv[2]);
  if (!text) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[2], text.error().message().c_str());
    return 2;
  }
  auto project = velka::project_io::project_from_json_text(*text);
  if (!project) {
    std::fprintf(stderr, "not a project: %s\n", project.error().c_str());
    return 2;
  }
  auto saved = velka::project_io::save_project_file(argv[1], std::move(*project));
  const std::string answer = saved ? "null" : velka::project_io::save_project_rejection(argv[1], saved.error()).dump();
  std::puts(answer.c_str());
  return 0;
}
