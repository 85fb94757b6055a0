// The studio's entry point: start-up does everything else.
#include <malloc.h>

#include <span>
#include <string>
#include <vector>

#include <velka/startup/run.hpp>

std::span<const velka::platform::Asset> velka_interface_assets();

int main(int argc, char** argv) {
  // The pages' assets and their copies for the web view are large blocks
  // that live for a moment: each in a mapping of its own, given back when
  // it is freed (a fixed threshold, which malloc would otherwise raise to
  // the largest block freed so far), and free memory at the top of the
  // heap returned early. One arena for all threads (each keeps its own
  // cache of small blocks): set before any thread starts.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  velka::startup::run({std::vector<std::string>(argv, argv + argc), velka_interface_assets()});
}
