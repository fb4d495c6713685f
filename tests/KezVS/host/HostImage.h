/* The image descriptor of the library's exported routines as a host
 * written in C lays it out: thirteen 64-bit fields, the order a 32-bit
 * value in the low half of its field. */
#pragma once

#include <stdint.h>

struct image_descriptor {
    uint64_t ulSize;
    void* lpImage;
    int64_t lXpos;
    int64_t lYpos;
    int64_t lWidth;
    int64_t lHeight;
    int64_t lSync;
    uint64_t tImageSize;
    int64_t lBps;
    int64_t lSpp;
    uint32_t dwRGBOrder;
    uint32_t dwRGBOrderHigh;
    int64_t lXResolution;
    int64_t lYResolution;
};
_Static_assert(sizeof(struct image_descriptor) == 104, "descriptor is 104 bytes");
