#pragma once
// A time limit for test steps that could hang (a restore of a hostile block, a host call). A hung
// step cannot be cancelled from outside, and waiting for CI's own timeout costs the whole run, so a
// step that overruns ends the test program at once, naming the step.

#include <chrono>
#include <cstdint>

namespace delai
{
// Test thread. Runs `etape` on the calling thread while a watchdog thread watches the clock. When
// it has not returned after `limite`, the process prints "quoi" (with `numero` when not negative)
// and exits with status 3. Cheap enough to wrap each of a hundred thousand short steps.
template <typename Etape>
void borne (const char* quoi, int64_t numero, std::chrono::milliseconds limite, Etape&& etape);

// Start and end of one guarded step; borne() pairs them. Steps do not nest.
void armer (const char* quoi, int64_t numero, std::chrono::milliseconds limite);
void desarmer();

template <typename Etape>
void borne (const char* quoi, int64_t numero, std::chrono::milliseconds limite, Etape&& etape)
{
    armer (quoi, numero, limite);
    etape();
    desarmer();
}
} // namespace delai
