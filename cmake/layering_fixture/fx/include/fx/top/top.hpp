#pragma once
#include <fx/mid/mid.hpp>
