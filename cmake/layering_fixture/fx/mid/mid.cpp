#include <fx/mid/mid.hpp>
#include <fx/low/low.hpp>
