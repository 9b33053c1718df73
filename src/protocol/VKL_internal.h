// Helpers shared by the legacy protocol's sources (not part of the public
// interface).
#pragma once

#include <stdint.h>

namespace vkl_detail {

// The record fields marked atomic are shared between the reader thread and
// the GUI thread.
inline int ld(const int *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void st(int *p, int v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

inline int16_t rd_i16(const unsigned char *p)
{
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}
inline uint16_t rd_u16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline int32_t rd_i32(const unsigned char *p)
{
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

} // namespace vkl_detail
