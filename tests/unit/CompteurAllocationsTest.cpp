// The real-time guard itself: every way of reaching the heap that code on the audio thread could
// use is counted (operator new in its plain, array, nothrow and aligned forms, the C functions and
// JUCE's HeapBlock), and so is a mutex lock.

#include "support/CompteurAllocations.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

namespace
{
// Keeps the compiler from eliding a pair of allocation and release.
void garder (void* p) { asm volatile ("" : : "g"(p) : "memory"); }

struct CasCompteur
{
    const char* nom;
    std::function<void()> faire;
    int64_t allocations, liberations, verrous;
    bool tasC = false; // through malloc and company, which a sanitizer build leaves to the sanitizer
};

struct alignas (64) Aligne
{
    float x[16];
};

const CasCompteur CAS_COMPTEUR[] = {
    { "new and delete", [] { auto p = std::make_unique<double> (1.0); garder (p.get()); }, 1, 1, 0 },
    { "new[] and delete[]", [] { auto p = std::make_unique<int[]> (10); garder (p.get()); }, 1, 1, 0 },
    { "nothrow new and delete", [] { std::unique_ptr<double> p (new (std::nothrow) double (1.0)); garder (p.get()); }, 1, 1, 0 },
    { "aligned new and delete", [] { auto p = std::make_unique<Aligne>(); garder (p.get()); }, 1, 1, 0 },
    { "a mutex locked and unlocked", [] { std::mutex verrou; std::lock_guard<std::mutex> garde (verrou); garder (&verrou); }, 0, 0, 1 },
    { "malloc and free", [] { void* p = std::malloc (100); garder (p); std::free (p); }, 1, 1, 0, true },
    { "calloc and free", [] { void* p = std::calloc (10, 10); garder (p); std::free (p); }, 1, 1, 0, true },
    { "realloc from null, growing, then free", [] {
          void* p = std::realloc (nullptr, 16); garder (p);
          p = std::realloc (p, 4096); garder (p);
          std::free (p); }, 2, 2, 0, true },
    { "free of null", [] { void* p = nullptr; garder (&p); std::free (p); }, 0, 0, 0, true },
    { "HeapBlock allocate, grow and free", [] {
          juce::HeapBlock<float> h;
          h.allocate (256, true); garder (h.get());
          h.realloc (1024); garder (h.get()); }, 2, 2, 0, true },
};

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool SANITISEUR = true;
#else
constexpr bool SANITISEUR = false;
#endif
} // namespace

TEST (CompteurAllocations, SeesEveryWayToTheHeapAndMutexLocks)
{
    for (const auto& c : CAS_COMPTEUR)
    {
        if (c.tasC && SANITISEUR)
            continue; // the sanitizer owns malloc and free in this build
        SCOPED_TRACE (c.nom);
        compteur::Surveillance surveillance;
        c.faire();
        const auto bilan = surveillance.bilan();
        EXPECT_EQ (bilan.allocations, c.allocations);
        EXPECT_EQ (bilan.liberations, c.liberations);
        EXPECT_EQ (bilan.verrous, c.verrous);
    }
}
