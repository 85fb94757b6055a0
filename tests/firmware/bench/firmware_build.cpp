// firmware-build: compiles a sketch folder for a VELKA board.
//
//   firmware-build [--warnings LEVEL] [--prefs KEY=VALUE]... [--no-cache] <sketch folder> <fqbn>
//
// Prints "elf <path>" and "hex <path>" on success; on failure the tools'
// output goes to standard error and the exit status is 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "firmware_bench/bench.hpp"

int main(int argc, char** argv)
{
    namespace bench = velka::firmware_bench;
    bench::BuildRequest request;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "--warnings" || arg == "--prefs") && i + 1 < argc) {
            if (arg == "--warnings") {
                request.warnings = argv[++i];
            } else {
                request.prefs.emplace_back(argv[++i]);
            }
        } else if (arg == "--no-cache") {
            request.use_cache = false;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "firmware-build: unknown option %s\n", argv[i]);
            return 2;
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: firmware-build [--warnings LEVEL] [--prefs KEY=VALUE]... [--no-cache] <sketch folder> <fqbn>\n");
        return 2;
    }
    request.sketch_dir = positional[0];
    request.fqbn = positional[1];
    auto built = bench::build_sketch(request);
    if (!built) {
        std::fprintf(stderr, "%s\n%s", built.error().message.c_str(), built.error().messages.c_str());
        return 1;
    }
    std::printf("elf %s\nhex %s\n", built->elf.c_str(), built->hex.c_str());
    return 0;
}
