// The real-time guard itself: every way of reaching the heap that code on the audio thread could
// use is counted, the C functions and JUCE's HeapBlock included.

#include "support/CompteurAllocations.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
// Keeps the compiler from eliding a malloc and free pair.
void garder (void* p) { asm volatile ("" : : "g"(p) : "memory"); }

struct CasTas
{
    const char* nom;
    std::function<void()> faire;
    int64_t allocations, liberations;
};

const CasTas CAS_TAS[] = {
    { "malloc and free", [] { void* p = std::malloc (100); garder (p); std::free (p); }, 1, 1 },
    { "calloc and free", [] { void* p = std::calloc (10, 10); garder (p); std::free (p); }, 1, 1 },
    { "realloc from null, growing, then free", [] {
          void* p = std::realloc (nullptr, 16); garder (p);
          p = std::realloc (p, 4096); garder (p);
          std::free (p); }, 2, 2 },
    { "free of null", [] { void* p = nullptr; garder (&p); std::free (p); }, 0, 0 },
    { "HeapBlock allocate, grow and free", [] {
          juce::HeapBlock<float> h;
          h.allocate (256, true); garder (h.get());
          h.realloc (1024); garder (h.get()); }, 2, 2 },
};
} // namespace

TEST (CompteurAllocations, SeesTheCHeapFunctionsAndHeapBlock)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer owns malloc and free in this build";
#endif
    for (const auto& c : CAS_TAS)
    {
        SCOPED_TRACE (c.nom);
        compteur::Surveillance surveillance;
        c.faire();
        const auto bilan = surveillance.bilan();
        EXPECT_EQ (bilan.allocations, c.allocations);
        EXPECT_EQ (bilan.liberations, c.liberations);
    }
}
