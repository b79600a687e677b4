#pragma once
// The small building blocks shared by the detector, the listener and the engine: ring sizing and
// copies, sums of squares, the biquad low-pass, pitch classes and clamping. Bodies inline and
// audio-safe: no allocation, no lock, no system call.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace virelane
{

// A check of the engine's own bookkeeping (state that a step defers and another reads), on in debug
// builds and in the sanitizer builds (TESSALINE_VERIFICATIONS), where a failed one names itself and
// stops the program; compiled out of a release build.
#if ! defined(NDEBUG) || defined(TESSALINE_VERIFICATIONS)
    #define TESSALINE_VERIFIER(condition) \
        ((condition) ? static_cast<void> (0) : ::virelane::verificationEchouee (#condition, __FILE__, __LINE__))
#else
    #define TESSALINE_VERIFIER(condition) static_cast<void> (0)
#endif
[[noreturn]] inline void verificationEchouee (const char* condition, const char* fichier, int ligne) noexcept
{
    std::fprintf (stderr, "%s:%d: check failed: %s\n", fichier, ligne, condition);
    std::abort();
}

// A hot kernel marked so is compiled twice, for the x86-64 baseline and for AVX2, and the loader
// picks the one the processor runs (Linux, GCC or Clang). Both copies do the same operations in
// the same order (AVX2 without FMA), so they give the same bits; only the vector width differs.
// Everything such a kernel calls is inlined into it, so that it too runs at the chosen width: GCC is
// told so (TESSALINE_APLATI, flatten); Clang refuses flatten on a function compiled twice, and
// inlines the kernels' small callees into each copy on its own.
// Not under ThreadSanitizer: the loader runs the choosing function while it relocates the program,
// before the sanitizer's runtime is up, and GCC instruments that function too, so the program would
// crash before main.
#if defined(__SANITIZE_THREAD__)
    #define TESSALINE_SOUS_TSAN 1
#elif defined(__has_feature)
    #if __has_feature(thread_sanitizer)
        #define TESSALINE_SOUS_TSAN 1
    #endif
#endif
#if defined(__x86_64__) && defined(__linux__) && defined(__has_attribute) && ! defined(TESSALINE_SANS_AVX2) \
    && ! defined(TESSALINE_SOUS_TSAN)
    #if __has_attribute(target_clones)
        #if defined(__clang__)
            #define TESSALINE_APLATI
        #else
            #define TESSALINE_APLATI __attribute__ ((flatten))
        #endif
        #define TESSALINE_NOYAU __attribute__ ((target_clones ("avx2", "default"))) TESSALINE_APLATI
        #define TESSALINE_NOYAUX_AVX2 1
    #endif
#endif
#ifndef TESSALINE_NOYAU
    #define TESSALINE_NOYAU
    #define TESSALINE_APLATI
    #define TESSALINE_NOYAUX_AVX2 0
#endif
// Around functions written out in an AVX2 and a default version (target ("avx2") / target
// ("default")): Clang counts the calls to the set of versions, not to each, and would report the
// AVX2 version of such a file-local function as unused.
#if defined(__clang__)
    #define TESSALINE_VERSIONS_DEBUT _Pragma ("clang diagnostic push") _Pragma ("clang diagnostic ignored \"-Wunused-function\"")
    #define TESSALINE_VERSIONS_FIN _Pragma ("clang diagnostic pop")
#else
    #define TESSALINE_VERSIONS_DEBUT
    #define TESSALINE_VERSIONS_FIN
#endif

// The smallest power of two that is at least n (1 for n <= 1): every ring is this long and is
// indexed with a mask.
constexpr int64_t puissanceDeDeux (int64_t n) noexcept
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The sample rate every part of the engine works at: a rate that is not a positive finite number is
// taken as 48 kHz, and absurd rates are limited to 1 kHz..768 kHz so that rings stay of a sane
// size. The detector, the listener and the engine all use this one rule, so they never disagree.
inline double frequenceSure (double sr) noexcept
{
    if (! (std::isfinite (sr) && sr > 0.0))
        return 48000.0;
    return sr < 1000.0 ? 1000.0 : (sr > 768000.0 ? 768000.0 : sr);
}

// Running numbers (marks, segments) that may wrap after years of audio: the next number, and the
// distance from b to a, both in two's complement without signed overflow.
constexpr int32_t suivant (int32_t n) noexcept
{
    return static_cast<int32_t> (static_cast<uint32_t> (n) + 1u);
}
constexpr int32_t ecartNumeros (int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t> (static_cast<uint32_t> (a) - static_cast<uint32_t> (b));
}

// Pitch class 0..11 of a MIDI note (or of any integer, negative ones included).
constexpr int classeDe (int note) noexcept { return ((note % 12) + 12) % 12; }

// x limited to [bas, haut]; a NaN goes to the lower bound, so a bad setting never leaks further.
constexpr double borne (double x, double bas, double haut) noexcept
{
    return x > bas ? (x < haut ? x : haut) : bas;
}
constexpr int borne (int x, int bas, int haut) noexcept
{
    return x > bas ? (x < haut ? x : haut) : bas;
}

// Sum of the squares of n samples, in double, over eight partial sums: the additions do not form
// one dependent chain and the loop vectorises (only the rounding differs from a running sum).
template <typename T>
double sommeCarres (const T* x, int64_t n) noexcept
{
    double acc[8] = {};
    int64_t j = 0;
    for (; j + 8 <= n; j += 8)
        for (int64_t q = 0; q < 8; ++q)
        {
            const double v = x[j + q];
            acc[q] += v * v;
        }
    for (; j < n; ++j)
    {
        const double v = x[j];
        acc[0] += v * v;
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Copies n ring samples from sample `debut` on, oldest first, in at most two runs (up to the end
// of the ring, then from its start). The ring is masque + 1 long.
template <typename T>
void copierAnneau (const float* anneau, int64_t masque, int64_t debut, int64_t n, T* vers) noexcept
{
    int64_t fait = 0;
    while (fait < n)
    {
        const int64_t pos = (debut + fait) & masque;
        const int64_t run = n - fait < masque + 1 - pos ? n - fait : masque + 1 - pos;
        const float* const src = anneau + pos;
        for (int64_t i = 0; i < run; ++i)
            vers[fait + i] = static_cast<T> (src[i]);
        fait += run;
    }
}

// The reverse: n samples into the ring from its sample `debut` on, in at most two runs.
template <typename T>
void versAnneau (const T* de, int64_t n, T* anneau, int64_t masque, int64_t debut) noexcept
{
    int64_t fait = 0;
    while (fait < n)
    {
        const int64_t pos = (debut + fait) & masque;
        const int64_t run = n - fait < masque + 1 - pos ? n - fait : masque + 1 - pos;
        std::copy (de + fait, de + fait + run, anneau + pos);
        fait += run;
    }
}

// The same sum of squares over n ring samples from sample `debut` on.
inline double sommeCarresAnneau (const float* anneau, int64_t masque, int64_t debut, int64_t n) noexcept
{
    double somme = 0.0;
    int64_t fait = 0;
    while (fait < n)
    {
        const int64_t pos = (debut + fait) & masque;
        const int64_t run = n - fait < masque + 1 - pos ? n - fait : masque + 1 - pos;
        somme += sommeCarres (anneau + pos, run);
        fait += run;
    }
    return somme;
}

// One second-order section in transposed direct form II, in double precision.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};

// Designs a Butterworth-type low-pass section (bilinear transform) with cut-off `coupure` Hz and
// quality q at `frequence` Hz, and clears its state.
inline void reglerPasseBas (Biquad& f, double frequence, double coupure, double q) noexcept
{
    const double k = std::tan (std::numbers::pi * coupure / frequence);
    const double k2 = k * k;
    const double d = k2 + k / q + 1.0;
    f.b0 = k2 / d;
    f.b1 = 2.0 * k2 / d;
    f.b2 = k2 / d;
    f.a1 = (2.0 * k2 - 2.0) / d;
    f.a2 = (k2 - k / q + 1.0) / d;
    f.s1 = f.s2 = 0.0;
}

// Steps the section by one sample. A state below 1e-30 in magnitude is flushed to 0, so a decaying
// tail never turns into denormals. That almost never happens while there is sound, so the test is one
// well-predicted branch rather than selects that would lengthen the recursion from sample to sample.
inline double filtrer (Biquad& f, double u) noexcept
{
    const double y = f.b0 * u + f.s1;
    double s1 = f.b1 * u - f.a1 * y + f.s2;
    double s2 = f.b2 * u - f.a2 * y;
    if ((static_cast<int> (std::abs (s1) < 1e-30) | static_cast<int> (std::abs (s2) < 1e-30)) != 0) [[unlikely]]
    {
        if (std::abs (s1) < 1e-30)
            s1 = 0.0;
        if (std::abs (s2) < 1e-30)
            s2 = 0.0;
    }
    f.s1 = s1;
    f.s2 = s2;
    return y;
}

// Modified Bessel function of order zero, for Kaiser windows, as its power series: 1 plus 29
// terms, each the previous one times (x / 2k)^2. For the window shapes used here (x up to 8) the
// terms left out are far below double precision.
inline double besselI0 (double x) noexcept
{
    double terme = 1.0;
    double somme = 1.0;
    for (int k = 1; k <= 29; ++k)
    {
        const double f = x / (2.0 * k);
        terme *= f * f;
        somme += terme;
    }
    return somme;
}

} // namespace virelane
