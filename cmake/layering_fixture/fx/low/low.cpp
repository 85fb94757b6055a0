#include <fx/low/low.hpp>
#include "../tests/helper.hpp"
