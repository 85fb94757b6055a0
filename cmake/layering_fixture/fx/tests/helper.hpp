#pragma once
#include <fx/top/top.hpp>
