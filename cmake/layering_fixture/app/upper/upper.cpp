#include <lower/core.hpp>
#include <upper/upper.hpp>
