#pragma once
#include <vector>
#include <fx/mid/mid.hpp>
