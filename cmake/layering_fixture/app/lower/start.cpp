#include <upper/upper.hpp>
