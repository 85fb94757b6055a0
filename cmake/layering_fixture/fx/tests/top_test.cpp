#include "helper.hpp"
#include <fx/mid/mid.hpp>
