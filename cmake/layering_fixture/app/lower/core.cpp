#include <lower/core.hpp>
