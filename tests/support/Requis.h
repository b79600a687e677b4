#pragma once
// Tests that need something of the machine beyond the build (an X display, fluidsynth and its sound
// font, xdotool, xwd, ImageMagick) skip when it is missing, so that a developer without them still
// runs the rest. The test command (scripts/run-tests.sh) always provides them and sets
// TESSALINE_ESSAIS_COMPLETS=1: there the same absence fails the test, since a skip would let a
// broken set-up pass unseen.
//
//     if (! r.erreur.empty())
//         ESSAI_ABSENT (r.erreur);   // skips, or fails under the test command
//
// Free of JUCE, so that any test program can use it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace essai
{

// Any thread. True when the run must have everything: TESSALINE_ESSAIS_COMPLETS set, and not to
// "" or "0".
inline bool essaisComplets()
{
    const char* v = std::getenv ("TESSALINE_ESSAIS_COMPLETS");
    return v != nullptr && *v != '\0' && std::strcmp (v, "0") != 0;
}

} // namespace essai

// In a test body: the test cannot run here for the reason given (anything GoogleTest can print).
#define ESSAI_ABSENT(raison)                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (::essai::essaisComplets())                                                                                 \
            GTEST_FAIL() << (raison) << " (TESSALINE_ESSAIS_COMPLETS: this run must have it)";                         \
        else                                                                                                           \
            GTEST_SKIP() << (raison);                                                                                  \
    } while (false)
