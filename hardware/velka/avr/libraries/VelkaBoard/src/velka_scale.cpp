// Scale functions of the SCALE box.
#include "VelkaBoard.h"

// Maps a value linearly from one range to another and clamps it to the output limits, which may
// run downwards; an empty input range gives out_min, avoiding a division by zero.
int32_t Kscale(int32_t in, int32_t in_min, int32_t in_max, int32_t out_min, int32_t out_max)
{
    if (in_min == in_max) {
        return out_min;
    }
    // Limits can lie further apart than 32 bits hold, hence int64_t. Division drops the fraction:
    // 512 from 0..1023 to 0..100 gives 51200 / 1023 = 50.
    int64_t out = (int64_t)(in - (int64_t)in_min) * ((int64_t)out_max - out_min) / ((int64_t)in_max - in_min) + out_min;
    int32_t low = out_min < out_max ? out_min : out_max;
    int32_t high = out_min < out_max ? out_max : out_min;
    if (out < low) {
        return low;
    }
    if (out > high) {
        return high;
    }
    return (int32_t)out;
}

float Kscalef(float in, float in_min, float in_max, float out_min, float out_max)
{
    if (in_min == in_max) {
        return out_min;
    }
    float out = (in - in_min) * (out_max - out_min) / (in_max - in_min) + out_min;
    float low = out_min < out_max ? out_min : out_max;
    float high = out_min < out_max ? out_max : out_min;
    if (out < low) {
        return low;
    }
    if (out > high) {
        return high;
    }
    return out;
}
