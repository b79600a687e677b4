#pragma once
// Sizing shared by the engine's rings: every ring is a power of two long and indexed with a mask.

#include <cstdint>

namespace virelane
{

// The smallest power of two that is at least n (1 for n <= 1).
constexpr int64_t puissanceDeDeux (int64_t n) noexcept
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace virelane
