// The studio's entry point: start-up does everything else.
#include <span>
#include <string>
#include <vector>

#include <velka/shell/run.hpp>

std::span<const velka::platform::Asset> velka_interface_assets();

int main(int argc, char** argv) {
  velka::shell::run({std::vector<std::string>(argv, argv + argc), velka_interface_assets()});
}
