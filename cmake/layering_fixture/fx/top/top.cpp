#include <fx/top/top.hpp>
#include <fmt/format.h>
#include <fx/low/low.hpp>
#include <fx/stray/stray.hpp>
