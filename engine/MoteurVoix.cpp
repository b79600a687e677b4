// Harmony voices: the note each voice aims for (a scale step, a chord tone or a held MIDI chord), its
// glide, the share of the singer's intonation it keeps, its detune and humanize drift, and the
// pitch-synchronous grains (TD-PSOLA) that render it from the sung lead. Audio thread only: nothing
// here allocates, locks or calls the system.

#include "engine/Moteur.h"
#include "engine/Primitives.h"
#include "engine/Theorie.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if TESSALINE_NOYAUX_AVX2
#include <immintrin.h>
#endif

namespace virelane
{
namespace
{
// What a chord tone is measured against for each interval index, in semitones.
constexpr double NOMINAL[11] = { -12.0, -8.5, -7.2, -5.0, -3.5, 0.0, 3.5, 5.0, 7.2, 8.5, 12.0 };

// Per-voice noise seeds are multiples of xxHash64's second prime.
constexpr uint64_t GRAINE = 0xc2b2ae3d27d4eb4fULL;

constexpr double SANS_LIMITE = std::numeric_limits<double>::infinity();

// A voiced grain reads two marks when the sung period exceeds the grain spacing by this ratio:
// sixths and octaves up, where each mark would otherwise feed two grains or nearly. Below it (a
// fifth is 1.498) the leakage of the single nearest mark stays under -30 dB even on an ensemble
// voice, and one mark halves the cost of a grain.
constexpr double RAPPORT_DEUX_MARQUES = 1.55;

inline double finiOu (double x, double defaut) noexcept { return std::isfinite (x) ? x : defaut; }

// Lattice hash in [-1, 1): splitmix64's increment and multipliers with shifts of our own.
inline double hachage (int64_t k, uint64_t graine) noexcept
{
    uint64_t z = static_cast<uint64_t> (k) * 0x9e3779b97f4a7c15ULL + graine;
    z = (z ^ (z >> 29)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 32)) * 0x94d049bb133111ebULL;
    return static_cast<double> ((z ^ (z >> 31)) >> 11) * 0x1p-52 - 1.0;
}

// Smooth value noise through the lattice: the same x always gives the same value.
inline double bruit (double x, uint64_t graine) noexcept
{
    x = borne (finiOu (x, 0.0), -1.0e15, 1.0e15);
    const double k = std::floor (x);
    const double f = x - k;
    const double s = f * f * (3.0 - 2.0 * f);
    const auto ki = static_cast<int64_t> (k);
    return (1.0 - s) * hachage (ki, graine) + s * hachage (ki + 1, graine);
}

// Interpolated sinc table reading; taps outside the table are 0.
inline float sincA (const float* table, double phi) noexcept
{
    if (! (phi > 0.0 && phi < 8192.0))
        return 0.0f;
    const auto j = static_cast<int> (phi);
    const auto fr = static_cast<float> (phi - j);
    return table[j] + fr * (table[j + 1] - table[j]);
}

// Half raised-cosine grain window read at y = 1024 u for u in 0..1: 1 at y = 0, 0 at y = 1024.
inline float fenetreY (const float* w, double y) noexcept
{
    const int j = std::clamp (static_cast<int> (y), 0, 1024);
    const auto fr = static_cast<float> (y - j);
    return w[j] + fr * (w[j + 1] - w[j]);
}

// fen[j] for j in [a, b): the window at y = max(0, s x ((t0 + j) - centre)) x k, with s = -1
// for the rising half (montee) and +1 for the falling one. With AVX2 four samples per register (the
// same operations, lane by lane: the same bits), two registers at a time. w holds 1026 values, so
// w[i + 1] exists for i <= 1024.
TESSALINE_VERSIONS_DEBUT
#if TESSALINE_NOYAUX_AVX2
// The window at four samples from j: the age and table position per lane, then each lane's pair of
// table entries (w[i], w[i + 1]) as one 64-bit load, the w[i] apart from the w[i + 1].
struct ConstantesFenetre
{
    __m256d debut, milieu, k, zero, signe;
};
// Four linear readings of a table: table[i] + fr x (table[i + 1] - table[i]) lane by lane, each lane's
// two entries read as one 64-bit load (cheaper here than a gather), then the table[i] apart from the
// table[i + 1]. A pair starts at any float, so it is loaded as unaligned 64-bit integer data, never
// through a double pointer (a double must be 8-byte aligned).
__attribute__ ((target ("avx2"), always_inline)) inline __m128 interpolerQuatre (const float* table, __m128i i, __m128 fr) noexcept
{
    const auto i01 = static_cast<uint64_t> (_mm_cvtsi128_si64 (i)), i23 = static_cast<uint64_t> (_mm_extract_epi64 (i, 1));
    auto paire = [table] (uint64_t indice) { return _mm_loadu_si64 (table + static_cast<uint32_t> (indice)); };
    const __m128 p01 = _mm_castsi128_ps (_mm_unpacklo_epi64 (paire (i01), paire (i01 >> 32)));
    const __m128 p23 = _mm_castsi128_ps (_mm_unpacklo_epi64 (paire (i23), paire (i23 >> 32)));
    const __m128 t0 = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0)), t1 = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (t0, _mm_mul_ps (fr, _mm_sub_ps (t1, t0)));
}
template <bool simple>
__attribute__ ((target ("avx2"), always_inline)) inline __m128 quatreFenetres (const float* w, const ConstantesFenetre& c, int j) noexcept
{
    const __m256d age = _mm256_sub_pd (_mm256_add_pd (c.debut, _mm256_cvtepi32_pd (_mm_setr_epi32 (j, j + 1, j + 2, j + 3))), c.milieu);
    // (When every age lies on its own side, -age and age are never below 0 there, and (-age) x k is
    // age x (-k): c.k then carries the sign.)
    const __m256d y = simple ? _mm256_mul_pd (age, c.k)
                             : _mm256_mul_pd (_mm256_max_pd (_mm256_xor_pd (age, c.signe), c.zero), c.k);
    const __m128i i = _mm_min_epi32 (_mm_max_epi32 (_mm256_cvttpd_epi32 (y), _mm_setzero_si128()), _mm_set1_epi32 (1024));
    const __m128 fr = _mm256_cvtpd_ps (_mm256_sub_pd (y, _mm256_cvtepi32_pd (i)));
    return interpolerQuatre (w, i, fr);
}
template <bool simple>
__attribute__ ((target ("avx2"), always_inline)) inline void fenetresParHuit (const float* w, const ConstantesFenetre& c, float* fen, int& j,
                                                                             int b) noexcept
{
    for (; j + 8 <= b; j += 8)
    {
        const __m128 premiers = quatreFenetres<simple> (w, c, j), suivants = quatreFenetres<simple> (w, c, j + 4);
        _mm_storeu_ps (fen + j, premiers);
        _mm_storeu_ps (fen + j + 4, suivants);
    }
    for (; j + 4 <= b; j += 4)
        _mm_storeu_ps (fen + j, quatreFenetres<simple> (w, c, j));
    if (j < b)
    {
        // The last samples in a full register: the lanes past b read the table at clamped positions
        // and are dropped.
        float reste[4];
        _mm_storeu_ps (reste, quatreFenetres<simple> (w, c, j));
        std::memcpy (fen + j, reste, static_cast<size_t> (b - j) * sizeof (float));
        j = b;
    }
}
__attribute__ ((target ("avx2"))) void remplirFenetre (const float* w, double t0, double centre, bool montee, double k, float* fen,
                                                       int a, int b) noexcept
{
    // Ages grow with j, so the two ends of the span tell its side.
    const bool simple = a < b && (montee ? (t0 + (b - 1)) - centre < 0.0 : (t0 + a) - centre >= 0.0);
    const ConstantesFenetre c { _mm256_set1_pd (t0), _mm256_set1_pd (centre),
                                _mm256_set1_pd (simple && montee ? -k : k), _mm256_setzero_pd(),
                                _mm256_set1_pd (montee ? -0.0 : 0.0) };
    int j = a;
    if (simple)
        fenetresParHuit<true> (w, c, fen, j, b);
    else
        fenetresParHuit<false> (w, c, fen, j, b);
}
__attribute__ ((target ("default"))) void remplirFenetre (const float* w, double t0, double centre, bool montee, double k, float* fen,
                                                          int a, int b) noexcept
#else
void remplirFenetre (const float* w, double t0, double centre, bool montee, double k, float* fen, int a, int b) noexcept
#endif
{
    for (int j = a; j < b; ++j)
    {
        const double age = (t0 + j) - centre;
        fen[j] = fenetreY (w, std::max (0.0, montee ? -age : age) * k);
    }
}

// The flattened window of a grain below the sung pitch over fen[j], j in [a, b), for the half of
// length `demi` on the side `montee` says: with h the raised-cosine half and u = |age| / demi,
//   w(u) = aplat/2 + (1 - aplat) h(u) + aplat/2 (h(u / e) - h((1 - u) / e)),   e = creux / demi (at most 0.15),
// so that w(u) + w(1 - u) = 1 for every u, as for the raised cosine (aplat 0). The last term is 0
// but within e of the centre and of the end: elsewhere the window is the raised cosine's, scaled and
// raised (the same value to the bit, the term adding an exact 0). The raised cosine comes from the
// kernels, which give the same bits at either width, and the rest runs once, in double.
void remplirFenetreAplatie (const float* w, double t0, double centre, bool montee, double demi, double aplat, double creux,
                            float* fen, int a, int b) noexcept
{
    if (a >= b)
        return;
    const double parDemi = 1024.0 / demi;
    remplirFenetre (w, t0, centre, montee, parDemi, fen, a, b);
    for (int j = a; j < b; ++j)
        fen[j] = static_cast<float> (0.5 * aplat + (1.0 - aplat) * static_cast<double> (fen[j]));

    const double e = std::min (0.15, creux / demi), pres = e * demi, parCreux = 1.0 / e;
    auto complet = [&] (int j) {
        const double age = (t0 + j) - centre;
        const double y = std::clamp ((montee ? -age : age) * parDemi, 0.0, 1024.0);
        const double pointes = fenetreY (w, std::min (1024.0, y * parCreux)) - fenetreY (w, std::min (1024.0, (1024.0 - y) * parCreux));
        fen[j] = static_cast<float> (0.5 * aplat + (1.0 - aplat) * fenetreY (w, y) + 0.5 * aplat * pointes);
    };
    // The samples whose age lies within `pres` of the centre or of the end, one more either side.
    auto indice = [&] (double x) { return static_cast<int> (std::clamp (std::floor (x), static_cast<double> (a) - 2.0, static_cast<double> (b) + 2.0)); };
    const double c = centre - t0;
    const int centreDe = montee ? indice (c - pres) - 1 : a, centreA = montee ? b : indice (c + pres) + 2;
    const int finDe = montee ? a : indice (c + demi - pres) - 1, finA = montee ? indice (c - demi + pres) + 2 : b;
    for (int j = std::max (a, centreDe); j < std::min (b, centreA); ++j)
        complet (j);
    for (int j = std::max (a, finDe); j < std::min (b, finA); ++j)
        complet (j);
}

// s[j] += gain x fen[j] x val[j] for j in [a, b).
TESSALINE_NOYAU void accumuler (float* s, const float* fen, const float* val, float gain, int a, int b) noexcept
{
    for (int j = a; j < b; ++j)
        s[j] += gain * fen[j] * val[j];
}

// s[j] += gain x fen[j] x val[j] for j in [j1, j2), where val[j] is a formant-shifted grain's reading
// formed from its marks' tap sums as the sample-by-sample reading forms it in double: each sum times
// `echelle` (0.5 or 1, exact), weighted 1 - p2 and p2 when there are two (b not null), rounded to float.
TESSALINE_NOYAU void accumulerLus (float* s, const float* fen, const float* a, const float* b, double p2, double echelle,
                                   float gain, int j1, int j2) noexcept
{
    if (b == nullptr)
        for (int j = j1; j < j2; ++j)
        {
            const auto val = static_cast<float> (static_cast<double> (a[j]) * echelle);
            s[j] += gain * fen[j] * val;
        }
    else
        for (int j = j1; j < j2; ++j)
        {
            const auto val = static_cast<float> ((1.0 - p2) * (static_cast<double> (a[j]) * echelle) + p2 * (static_cast<double> (b[j]) * echelle));
            s[j] += gain * fen[j] * val;
        }
}

// First index in [lo, hi) at which a predicate that turns from false to true holds; hi when none.
template <typename Predicat>
inline int premierVrai (int lo, int hi, Predicat vrai) noexcept
{
    while (lo < hi)
    {
        const int milieu = lo + (hi - lo) / 2;
        if (vrai (milieu))
            hi = milieu;
        else
            lo = milieu + 1;
    }
    return lo;
}

// The same index, for a predicate whose turning point lies near chunk sample `pres` (a real number,
// rounded up): when the predicate turns exactly there (checked at that sample and the one before),
// that is the answer; otherwise, the estimate off by rounding or not finite, the bisection.
template <typename Predicat>
inline int premierVraiPres (int lo, int hi, double pres, Predicat vrai) noexcept
{
    if (lo >= hi)
        return lo;
    const double c = std::ceil (pres);
    const int j = ! (c > lo) ? lo : ! (c < hi) ? hi : static_cast<int> (c); // NaN: lo, then checked
    if ((j == lo || ! vrai (j - 1)) && (j == hi || vrai (j)))
        return j;
    return premierVrai (lo, hi, vrai);
}

// Four or eight floats side by side: lane-wise IEEE operations (no reassociation), one SSE2 or one
// AVX register.
using Quatre = float __attribute__ ((vector_size (16)));
using Huit = float __attribute__ ((vector_size (32)));

// y[t] = sum over k < N of h[k] x(k)[t] for t in 0..n-1, where x(k)[t] is x[t + k] (S = 1: a filter
// along the ring) or, for S = 2, pairs[t + k/2] for even k and impairs[t + k/2] for odd k (the ring
// read two samples per output, split into its even and odd samples). Each sum is formed in four
// partial sums (taps k, k + 4, k + 8, ... in partial sum k mod 4, the first a plain product) added
// as (0 + 1) + (2 + 3): the order of produitN, so both give the same bits. Neighbouring outputs are
// computed side by side, one per lane. A lane's sum never depends on its neighbours, so the last
// outputs are computed as one register ending at n, overlapping outputs already written with the
// same values; shorter than a register, they are computed in a full one and the first n kept when
// `marge` says the sources hold a register's worth of readable samples past them (their values are
// then never used), else one by one.
template <typename V, int N, int S, bool marge>
inline void filtreVoies (const float* h, const float* pairs, const float* impairs, float* y, int n) noexcept
{
    constexpr int voies = static_cast<int> (sizeof (V) / sizeof (float));
    auto source = [&] (int k) { return S == 1 ? pairs + k : ((k & 1) != 0 ? impairs : pairs) + k / 2; };
    // (Lambdas that take and give registers by reference: a vector return value would change the ABI.)
    auto produit = [&] (int k, int t, V& p) {
        V x;
        std::memcpy (&x, source (k) + t, sizeof x);
        p = h[k] * x;
    };
    auto registre = [&] (int t, V& s) {
        V a[4], p;
        for (int l = 0; l < 4; ++l)
            produit (l, t, a[l]);
        _Pragma ("GCC unroll 8")
        for (int k = 4; k < N; k += 4)
            for (int l = 0; l < 4; ++l)
            {
                produit (k + l, t, p);
                a[l] += p;
            }
        s = (a[0] + a[1]) + (a[2] + a[3]);
    };
    int t = 0;
    for (; t + voies <= n; t += voies)
    {
        V somme;
        registre (t, somme);
        std::memcpy (y + t, &somme, sizeof somme);
    }
    if (t == n)
        return;
    if (n >= voies)
    {
        V s;
        registre (n - voies, s);
        std::memcpy (y + n - voies, &s, sizeof s);
        return;
    }
    if constexpr (marge)
    {
        V s;
        registre (0, s);
        std::memcpy (y, &s, static_cast<size_t> (n) * sizeof (float));
        return;
    }
    for (; t < n; ++t)
    {
        float a[4];
        for (int l = 0; l < 4; ++l)
            a[l] = h[l] * source (l)[t];
        _Pragma ("GCC unroll 8")
        for (int k = 4; k < N; k += 4)
            for (int l = 0; l < 4; ++l)
                a[l] += h[k + l] * source (k + l)[t];
        y[t] = (a[0] + a[1]) + (a[2] + a[3]);
    }
}

// The kernels, built for AVX2 (eight lanes, no FMA) and for the x86-64 baseline (four); the loader
// picks one. Both give the same bits.
#if TESSALINE_NOYAUX_AVX2
__attribute__ ((target ("avx2"))) TESSALINE_APLATI void filtre16 (const float* h, const float* x, float* y, int n) noexcept
{
    filtreVoies<Huit, 16, 1, false> (h, x, nullptr, y, n);
}
__attribute__ ((target ("default"))) TESSALINE_APLATI void filtre16 (const float* h, const float* x, float* y, int n) noexcept
{
    filtreVoies<Quatre, 16, 1, false> (h, x, nullptr, y, n);
}
__attribute__ ((target ("avx2"))) TESSALINE_APLATI void filtre32Pas2 (const float* h, const float* pairs, const float* impairs, float* y,
                                                               int n) noexcept
{
    filtreVoies<Huit, 32, 2, true> (h, pairs, impairs, y, n);
}
__attribute__ ((target ("default"))) TESSALINE_APLATI void filtre32Pas2 (const float* h, const float* pairs, const float* impairs,
                                                                  float* y, int n) noexcept
{
    filtreVoies<Quatre, 32, 2, true> (h, pairs, impairs, y, n);
}
#else
void filtre16 (const float* h, const float* x, float* y, int n) noexcept
{
    filtreVoies<Quatre, 16, 1, false> (h, x, nullptr, y, n);
}
void filtre32Pas2 (const float* h, const float* pairs, const float* impairs, float* y, int n) noexcept
{
    filtreVoies<Quatre, 32, 2, true> (h, pairs, impairs, y, n);
}
#endif

// Splits 2n consecutive samples into their even and odd ones.
TESSALINE_NOYAU void separer (const float* x, float* pairs, float* impairs, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        pairs[i] = x[2 * i];
        impairs[i] = x[2 * i + 1];
    }
}

// N taps (16 or 32, zero beyond the kernel's own length) against N consecutive samples, in four
// partial sums (one per lane), added as (0 + 1) + (2 + 3).
template <int N>
inline float produitN (const float* h, const float* x) noexcept
{
#if defined(__SSE2__)
    __m128 a = _mm_mul_ps (_mm_loadu_ps (h), _mm_loadu_ps (x));
    for (int k = 4; k < N; k += 4)
        a = _mm_add_ps (a, _mm_mul_ps (_mm_loadu_ps (h + k), _mm_loadu_ps (x + k)));
    float l[4];
    _mm_storeu_ps (l, a);
    return (l[0] + l[1]) + (l[2] + l[3]);
#else
    float a0 = h[0] * x[0], a1 = h[1] * x[1], a2 = h[2] * x[2], a3 = h[3] * x[3];
    for (int k = 4; k < N; k += 4)
    {
        a0 += h[k] * x[k];
        a1 += h[k + 1] * x[k + 1];
        a2 += h[k + 2] * x[k + 2];
        a3 += h[k + 3] * x[k + 3];
    }
    return (a0 + a1) + (a2 + a3);
#endif
}

// The n = 2K taps of a band-limited reading whose first tap lies ecart0 samples from the reading
// point: the sinc table stretched by r = max(ratio, 1), which lowers the cutoff in proportion when a
// grain is read faster than real time. Only the taps inside the table count (the table position
// grows with k, so they are one run k0..k1 - 1); the others, up to 32, are 0, so that the product
// runs over a fixed length (16 or 32) without tests. With AVX2 four taps at a time (the same steps,
// lane by lane).
inline void bornesTaps (double ecart0, double echelle, int n, int& k0, int& k1) noexcept
{
    auto position = [&] (int k) { return (ecart0 + k) * echelle + 4096.0; };
    k0 = 0;
    k1 = n;
    while (k0 < n && ! (position (k0) > 0.0))
        ++k0;
    while (k1 > k0 && ! (position (k1 - 1) < 8192.0))
        --k1;
}
inline void tapsScalaires (const float* table, double ecart0, double echelle, int k, int k1, float* h) noexcept
{
    for (; k < k1; ++k)
    {
        const double phi = (ecart0 + k) * echelle + 4096.0;
        const auto j = static_cast<int> (phi);
        const auto fr = static_cast<float> (phi - j);
        h[k] = table[j] + fr * (table[j + 1] - table[j]);
    }
}
#if TESSALINE_NOYAUX_AVX2
__attribute__ ((target ("avx2"))) void calculerTaps (const float* table, double ecart0, double r, int n, float* h) noexcept
{
    const double echelle = 512.0 / r;
    int k0 = 0, k1 = 0;
    bornesTaps (ecart0, echelle, n, k0, k1);
    for (int k = 0; k < 32; ++k)
        h[k] = 0.0f;
    const __m256d e = _mm256_set1_pd (ecart0), s = _mm256_set1_pd (echelle), milieu = _mm256_set1_pd (4096.0);
    int k = k0;
    for (; k + 4 <= k1; k += 4)
    {
        const __m256d phi = _mm256_add_pd (_mm256_mul_pd (_mm256_add_pd (e, _mm256_cvtepi32_pd (_mm_setr_epi32 (k, k + 1, k + 2, k + 3))), s), milieu);
        const __m128i j = _mm256_cvttpd_epi32 (phi);
        const __m128 fr = _mm256_cvtpd_ps (_mm256_sub_pd (phi, _mm256_cvtepi32_pd (j)));
        _mm_storeu_ps (h + k, interpolerQuatre (table, j, fr)); // as the window reads
    }
    tapsScalaires (table, ecart0, echelle, k, k1, h);
}
__attribute__ ((target ("default"))) void calculerTaps (const float* table, double ecart0, double r, int n, float* h) noexcept
#else
void calculerTaps (const float* table, double ecart0, double r, int n, float* h) noexcept
#endif
{
    const double echelle = 512.0 / r;
    int k0 = 0, k1 = 0;
    bornesTaps (ecart0, echelle, n, k0, k1);
    for (int k = 0; k < 32; ++k)
        h[k] = 0.0f;
    tapsScalaires (table, ecart0, echelle, k0, k1, h);
}

// coefs[k] = poids x h((k - 7 + phi0) x 512 + 4096) for k = 0..15, 0 outside the table. With AVX2
// four taps at a time (the same steps, lane by lane), the lanes outside the table set to 0.
#if TESSALINE_NOYAUX_AVX2
__attribute__ ((target ("avx2"))) void seizeTaps (const float* table, double phi0, float poids, float* coefs) noexcept
{
    const __m256d decalage = _mm256_set1_pd (phi0), pas = _mm256_set1_pd (512.0), milieu = _mm256_set1_pd (4096.0),
                  zero = _mm256_setzero_pd(), fin = _mm256_set1_pd (8192.0);
    const __m128 p = _mm_set1_ps (poids);
    for (int k = 0; k < 16; k += 4)
    {
        const __m256d rang = _mm256_cvtepi32_pd (_mm_setr_epi32 (k - 7, k - 6, k - 5, k - 4));
        const __m256d phi = _mm256_add_pd (_mm256_mul_pd (_mm256_add_pd (rang, decalage), pas), milieu);
        const __m256d dedans = _mm256_and_pd (_mm256_cmp_pd (phi, zero, _CMP_GT_OQ), _mm256_cmp_pd (phi, fin, _CMP_LT_OQ));
        const __m128i j = _mm_min_epi32 (_mm_max_epi32 (_mm256_cvttpd_epi32 (_mm256_and_pd (phi, dedans)), _mm_setzero_si128()),
                                         _mm_set1_epi32 (8191));
        const __m128 fr = _mm256_cvtpd_ps (_mm256_sub_pd (phi, _mm256_cvtepi32_pd (j)));
        // The lanes' masks from 64 to 32 bits (each half of a 64-bit mask is the whole mask).
        const __m128 garde = _mm_shuffle_ps (_mm256_castps256_ps128 (_mm256_castpd_ps (dedans)),
                                             _mm256_extractf128_ps (_mm256_castpd_ps (dedans), 1), _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 h = _mm_and_ps (interpolerQuatre (table, j, fr), garde);
        _mm_storeu_ps (coefs + k, _mm_mul_ps (p, h));
    }
}
__attribute__ ((target ("default"))) void seizeTaps (const float* table, double phi0, float poids, float* coefs) noexcept
#else
void seizeTaps (const float* table, double phi0, float poids, float* coefs) noexcept
#endif
{
    for (int k = 0; k < 16; ++k)
        coefs[k] = poids * sincA (table, (k - 7 + phi0) * 512.0 + 4096.0);
}
TESSALINE_VERSIONS_FIN

// The 16 fixed taps, scaled by `poids`, that read the lead at `source` for a grain centred on
// `centre`: the first tap applies to ring sample now + `base`.
inline void tapsLecture (const float* table, double source, double centre, float poids, int64_t& base, float* coefs) noexcept
{
    const double delta = source - centre;
    const double entier = std::floor (delta);
    base = static_cast<int64_t> (entier) - 7;
    seizeTaps (table, entier - delta, poids, coefs);
}

// The voice's glide at time t: a raised cosine from `depart` to `cible`, then the target itself.
inline double glisseA (const Moteur::Voix& voix, double t) noexcept
{
    if (voix.dureeGlisse > 0.0 && t < voix.debutGlisse + voix.dureeGlisse)
    {
        const double x = std::max (0.0, (t - voix.debutGlisse) / voix.dureeGlisse);
        return voix.depart + (voix.cible - voix.depart) * (0.5 - 0.5 * std::cos (std::numbers::pi * x));
    }
    return voix.cible;
}
} // namespace

namespace
{
// The voicing under way: each voice's note and whether it is settled.
struct Voicing
{
    int notes[4] = {};
    bool fixe[4] = {};

    // Another settled voice already sings `note`.
    bool tenue (int note, int saufVoix) const noexcept
    {
        for (int w = 0; w < 4; ++w)
            if (w != saufVoix && fixe[w] && notes[w] == note)
                return true;
        return false;
    }
};

int intervalleDe (const int32_t intervalles[4], int v) noexcept { return std::clamp (static_cast<int> (intervalles[v]), 0, 10); }

// Unison and octave voices double the sung note, chord tone or not.
void doublerOctaves (int chantee, const int32_t intervalles[4], const bool allumees[4], Voicing& voicing) noexcept
{
    for (int v = 0; v < 4; ++v)
    {
        if (! allumees[v])
            continue;
        const int iv = intervalleDe (intervalles, v);
        if (iv == 0 || iv == 5 || iv == 10)
        {
            voicing.notes[v] = chantee + (iv == 0 ? -12 : iv == 10 ? 12 : 0);
            voicing.fixe[v] = true;
        }
    }
}

// On the root, a third and a fifth voice take the chord's own third and fifth.
void tierceEtQuinte (int chantee, const int* tons, const int32_t intervalles[4], const bool allumees[4], Voicing& voicing) noexcept
{
    for (int v = 0; v < 4; ++v)
    {
        if (! allumees[v] || voicing.fixe[v])
            continue;
        const int iv = intervalleDe (intervalles, v);
        int proposition;
        if (iv == 6)
            proposition = chantee + tons[1];
        else if (iv == 8)
            proposition = chantee + (tons[2] > 0 ? tons[2] : tons[1]);
        else
            continue;
        if (! voicing.tenue (proposition, v))
        {
            voicing.notes[v] = proposition;
            voicing.fixe[v] = true;
        }
    }
}

// The chord tone nearest interval iv in its direction, avoiding notes that another voice already
// sings when it can, with a penalty on the two steps closest to the sung note; the sung note when
// the chord has no tone within 18 steps.
int tonLePlusProche (int chantee, unsigned tonsAccord, int iv, int v, const Voicing& voicing) noexcept
{
    const int sens = iv >= 6 ? 1 : -1;
    const double nominal = NOMINAL[iv];
    for (int passe = 0; passe < 2; ++passe)
    {
        double meilleurCout = std::numeric_limits<double>::infinity();
        int meilleure = 0;
        for (int s = 1; s <= 18; ++s)
        {
            const int candidate = chantee + sens * s;
            if ((tonsAccord & (1u << classeDe (candidate))) == 0)
                continue;
            if (passe == 0 && voicing.tenue (candidate, v))
                continue;
            const double cout = std::abs (sens * s - nominal) + (s <= 2 ? 2.2 : 0.0);
            if (cout < meilleurCout)
            {
                meilleurCout = cout;
                meilleure = candidate;
            }
        }
        if (meilleurCout < std::numeric_limits<double>::infinity())
            return meilleure;
    }
    return chantee;
}
} // namespace

void notesAccord (int chantee, uint16_t accord, const int32_t intervalles[4], const bool allumees[4], int notes[4])
{
    for (int v = 0; v < 4; ++v)
        notes[v] = chantee;
    if (! estAccord (accord))
        return;

    const int racine = (accord - 2) % 12;
    const int* tons = NOTES_TYPES[(accord - 2) / 12];
    unsigned tonsAccord = 1u << racine;
    for (int i = 1; i < 4; ++i)
        if (tons[i] >= 0)
            tonsAccord |= 1u << classeDe (racine + tons[i]);

    Voicing voicing;
    for (int v = 0; v < 4; ++v)
        voicing.notes[v] = chantee;
    doublerOctaves (chantee, intervalles, allumees, voicing);
    if (classeDe (chantee) == racine)
        tierceEtQuinte (chantee, tons, intervalles, allumees, voicing);
    for (int v = 0; v < 4; ++v)
    {
        if (! allumees[v] || voicing.fixe[v])
            continue;
        voicing.notes[v] = tonLePlusProche (chantee, tonsAccord, intervalleDe (intervalles, v), v, voicing);
        voicing.fixe[v] = true;
    }
    for (int v = 0; v < 4; ++v)
        notes[v] = voicing.notes[v];
}

int64_t Moteur::instantAnneau (double t) const noexcept
{
    const int64_t c = ecoute.compteur;
    const int64_t haut = std::max<int64_t> (0, c - 1);
    const int64_t bas = std::max<int64_t> (0, c - 1 - masque);
    if (! (t < static_cast<double> (haut)))
        return haut; // also NaN
    if (! (t > static_cast<double> (bas)))
        return bas;
    return static_cast<int64_t> (std::floor (t));
}

// In Scale mode only a MIDI chord counts, and none stored in the samples the ring holds reads as
// none: then no reading of the chord ring can find one.
bool Moteur::aucunAccordALire() const noexcept
{
    return ! reglages.enAccords() && dernierAccordMidi < std::max<int64_t> (0, ecoute.compteur - 1 - masque);
}

uint16_t Moteur::accordA (double a) const noexcept
{
    if (anneauAccords.empty() || anneauCases.empty())
        return 0;
    if (aucunAccordALire())
        return 0;
    const int64_t instant = instantAnneau (a);
    TESSALINE_VERIFIER (anneauxTiennent (instant));
    const auto i = static_cast<size_t> (instant & masque);
    const uint16_t midi = anneauAccords[i];
    if (estAccord (midi))
        return midi;
    if (! reglages.enAccords())
        return 0;
    const int cellule = celluleSansMarque (anneauCases[i]);
    if (cellule < 0 || nbCasesCarte <= 0)
        return 0;
    const uint16_t code = carte[std::min ({ cellule, nbCasesCarte - 1, 255 })];
    return estAccord (code) ? code : 0;
}

// The position ring holds the song position of samples taken while the transport played; a sample
// taken while it was stopped (its cell carries the stopped mark) is two quarter notes per second of
// listener time, computed here as the frame would have stored it.
double Moteur::bruitPosition (double t, uint64_t graine) const noexcept
{
    double position = 0.0;
    if (! anneauPositions.empty())
    {
        const int64_t instant = instantAnneau (t);
        TESSALINE_VERIFIER (anneauxTiennent (instant));
        const auto i = static_cast<size_t> (instant & masque);
        position = anneauCases[i] >= CELLULE_ARRET ? positionArret (instant) : anneauPositions[i];
    }
    return bruit (0.8 * position, graine);
}

double Moteur::retardDe (const ReglagesVoix& voixReglages, int v, double t) const noexcept
{
    const double ms = voixReglages.delai > 0.0f ? std::min (40.0, static_cast<double> (voixReglages.delai)) : 0.0;
    const double base = latence + ms * frequence / 1000.0;
    const double h = reglages.humanize > 0.0f ? std::min (100.0, static_cast<double> (reglages.humanize)) / 100.0 : 0.0;
    if (h <= 0.0)
        return base;
    const uint64_t graine = static_cast<uint64_t> (7 * v + 2) * GRAINE;
    return base + h * 0.012 * frequence * (0.5 + 0.5 * bruitPosition (t - latence, graine));
}

bool Moteur::cibleVoix (int v, const Ecoute::Marque& m, uint16_t accord, int& cible, int& chantee, double& dev) noexcept
{
    Voix& voixV = voix[v];
    if (reglages.enAccords() && accord == 0)
        return false;

    const double tau = borne (reglages.tune, 0.0, 100.0) / 100.0;
    const double nu = borne (reglages.vibrato, 0.0, 100.0) / 100.0;
    const int iv = intervallesVoix[v];

    // Octaves and unison double the sung pitch class as it is; scale steps follow the note snapped
    // to the scale. A chord is measured from the chromatic note.
    const bool chromatique = accord != 0 || iv == 0 || iv == 5 || iv == 10;
    const int n = chromatique ? m.noteChromatique : m.noteEchelle;
    const double lent = chromatique ? m.lentChromatique : m.lentEchelle;
    const double rapide = chromatique ? m.rapideChromatique : m.rapideEchelle;

    if (voixV.cacheChantee == n && voixV.cacheAccord == accord && voixV.cacheSignature == signature)
    {
        cible = voixV.cacheCible;
    }
    else
    {
        if (accord == 0)
        {
            const int tonique = classeDe (reglages.tonique);
            const int gamme = std::clamp (static_cast<int> (reglages.gamme), 0, 9);
            cible = noteGamme (n, tonique, gamme, iv);
        }
        else
        {
            int notes[4];
            notesAccord (n, accord, intervallesVoix, voixAllumees, notes);
            // A voice fading out after being switched off keeps what it sang.
            cible = voixAllumees[v] ? notes[v] : (voixV.noteValide ? voixV.cible : n);
        }
        voixV.cacheChantee = n;
        voixV.cacheAccord = accord;
        voixV.cacheSignature = signature;
        voixV.cacheCible = cible;
    }

    chantee = n;
    dev = rapide * nu * (1.0 - 0.1 * tau) + lent * (1.0 - tau);
    return true;
}

void Moteur::majNote (int v, int cible, int chantee, double dev, int32_t segmentMarque, double ts) noexcept
{
    Voix& voixV = voix[v];
    if (! voixV.noteValide || segmentMarque != voixV.segment)
    {
        // A fresh start or a new sung note goes to its harmony at once.
        voixV.noteValide = true;
        voixV.segment = segmentMarque;
        voixV.dureeGlisse = 0.0;
        voixV.cible = cible;
        voixV.chantee = chantee;
        voixV.deviation = dev;
        return;
    }
    if (cible == voixV.cible && chantee == voixV.chantee)
    {
        voixV.deviation = dev;
        return;
    }
    // The glide starts where the sounding pitch is now, so the pitch stays continuous.
    const double g = glisseA (voixV, ts);
    voixV.depart = g + voixV.deviation - dev;
    voixV.cible = cible;
    voixV.debutGlisse = ts;
    voixV.dureeGlisse = borne (reglages.glide, 0.0, 300.0) * frequence / 1000.0;
    voixV.chantee = chantee;
    voixV.deviation = dev;
}

double Moteur::noteSonnante (int v, double p, double decalage) noexcept
{
    Voix& voixV = voix[v];
    voixV.note = borne (glisseA (voixV, p) + voixV.deviation + decalage, 12.0, 112.0);
    return voixV.note;
}

void Moteur::tapsFixes (Grain& g) const noexcept
{
    const float* table = tableSinc.data();
    if (g.poids2 > 0.0f)
    {
        tapsLecture (table, g.source, g.centre, 1.0f - g.poids2, g.base, g.coefs);
        tapsLecture (table, g.source2, g.centre, g.poids2, g.base2, g.coefs2);
    }
    else
        tapsLecture (table, g.source, g.centre, 1.0f, g.base, g.coefs);
}

bool Moteur::marqueVoisine (double analyse, double marque, double limite, double& autre, float& poids) const noexcept
{
    const int32_t nb = std::clamp (ecoute.nbMarques, 0, 256);
    const double espacement = ecoute.espacementMarques();
    if (nb == 0 || ! (espacement >= 2.0))
        return false;
    const auto marqueK = [this] (int32_t k) -> const Ecoute::Marque& { return ecoute.marqueRecente (k); };
    const bool plusTard = analyse >= marque; // the other mark lies after the first one
    const Ecoute::Marque& recente = marqueK (0);
    if (marque > recente.temps)
    {
        // Past the newest mark, trouver() extrapolates the marks at their spacing.
        autre = plusTard ? marque + espacement : std::max (marque - espacement, recente.temps);
    }
    else
    {
        int32_t k = 0;
        while (k < nb && marqueK (k).temps > marque)
            ++k;
        if (k == nb || marqueK (k).temps != marque)
            return false; // a mark stepped back by whole periods: no neighbour of its own
        const int32_t segment = marqueK (k).segment;
        if (plusTard)
        {
            if (k == 0)
                autre = marque + espacement;
            else if (marqueK (k - 1).segment == segment)
                autre = marqueK (k - 1).temps;
            else
                return false;
        }
        else
        {
            if (k + 1 >= nb || marqueK (k + 1).segment != segment)
                return false;
            autre = marqueK (k + 1).temps;
        }
    }
    const double ecart = std::abs (autre - marque);
    if (! (autre <= limite) || ! (ecart >= 2.0))
        return false;
    poids = static_cast<float> (std::min (std::abs (analyse - marque) / ecart, 1.0));
    return poids > 0.0f;
}

void Moteur::rangerGrain (int v, const Grain& g) noexcept
{
    Voix& voixV = voix[v];
    int choix = -1;
    for (int i = 0; i < 32; ++i)
    {
        if (i != voixV.dernier && ! voixV.grains[i].actif)
        {
            choix = i;
            break;
        }
    }
    if (choix < 0)
    {
        // All slots busy: the oldest grain other than the last one scheduled gives way.
        for (int i = 0; i < 32; ++i)
            if (i != voixV.dernier && (choix < 0 || voixV.grains[i].centre < voixV.grains[choix].centre))
                choix = i;
    }
    voixV.grains[choix] = g;
    voixV.dernier = choix;
    slotsOccupes[v] |= 1u << choix;
}

void Moteur::grainMuet (int v, double t0, bool silence) noexcept
{
    Voix& voixV = voix[v];
    voixV.noteValide = false;
    voixV.ecart = 0.0;

    const double duree = silence ? 0.0025 : 0.005;
    const double n = std::max (1.0, std::round (duree * frequence));
    const double t = std::floor (t0) + n;
    const double retard = retardDe (reglages.voix[v], v, t);

    Grain g;
    g.actif = true;
    g.voise = false;
    g.sonne = false;
    g.unitaire = true;
    g.centre = t;
    g.source = t - retard;
    g.rapport = 1.0;
    g.gain = silence ? 0.0f
                     : static_cast<float> (reglages.consonnes > 0.0f ? std::min (100.0, static_cast<double> (reglages.consonnes)) / 100.0 : 0.0);
    g.avant = t - t0;
    g.apres = -1.0;
    g.note = 0.0f;
    g.cible = 0.0f;
    tapsFixes (g);

    Grain& precedent = voixV.grains[voixV.dernier];
    if (precedent.apres < 0.0)
        precedent.apres = t - t0;
    voixV.prochain = t;
    rangerGrain (v, g);
}

void Moteur::activerVoix (int v, double maintenant) noexcept
{
    Voix& voixV = voix[v];
    for (auto& g : voixV.grains)
        g = Grain {};
    voixV.dernier = 0;
    voixV.ecart = 0.0;
    voixV.noteValide = false;
    voixV.depart = 0.0;
    voixV.debutGlisse = 0.0;
    voixV.dureeGlisse = 0.0;
    voixV.cacheChantee = Voix::CACHE_VIDE;
    voixV.gainGauche = 0.0;
    voixV.gainDroite = 0.0;
    voixV.traceNote = 0.0f;
    voixV.traceCible = 0.0f;

    // A silent, open placeholder for the first real grain to close and cross-fade from.
    Grain& g = voixV.grains[0];
    g.actif = true;
    g.sonne = true;
    g.voise = false;
    g.centre = maintenant;
    g.source = maintenant - latence;
    g.rapport = 1.0;
    g.unitaire = true;
    tapsFixes (g);
    g.gain = 0.0f;
    g.avant = 0.0;
    g.apres = -1.0;

    slotsOccupes[v] = 1u;
    voixV.prochain = maintenant;
    voixV.actif = true;
}

namespace
{
// Below the sung pitch the grains lie further apart than the sung period P: an octave down, two sung
// periods apart for grains of two sung periods (at Formant 0), so that plain raised-cosine halves
// barely overlap and the voice's loudness fell towards silence once per period. At a steady pitch
// each grain reads the lead at the same delay as the one before, so the voice is the delayed lead
// times the sum of the windows. That sum must not repeat at the sung period, or the lead's partials
// fold onto 0 Hz (an offset, and a thump at every onset) and onto the partials the voice shares
// with the sung pitch (which then drowns its own). Each window therefore keeps w(a) + w(P - a) = 1
// at age a, as the raised cosine does, and keeps its ends at 0 and its centre at 1 (the grain's own
// sung pulse in full, its neighbours' left out), but between them follows a shallower raised cosine,
// from 1 down to 0.075 instead of to 0: the voice's loudness dips by about 22 dB there, and to 0 only
// in a notch of 0.3 ms where the sung pulse it leaves out lies. A steeper window would carry more of
// the voice's own partials but dip deeper; a shallower one the reverse. The flattening grows from nothing at a spacing of
// 1.12 P (two semitones down: unison and the voices above, with their vibrato, never reach it but
// for a moment in a wide slide) to its whole at 1.3 P (a fourth down and beyond). demi, the grain's
// half-length, is the sung period at the output (P over the formant ratio).
void aplatirFenetre (Moteur::Grain& g, double d, double P, double demi, double frequence) noexcept
{
    if (! (demi > 0.0) || ! (d > 1.12 * P))
        return;
    const double part = std::min (1.0, (d / P - 1.12) / 0.18);
    g.aplat = 0.15 * part;
    g.creux = 0.0003 * frequence;
}
} // namespace

double Moteur::rapportFormant (const ReglagesVoix& rv) const noexcept
{
    const double formant = finiOu (rv.formant, 0.0);
    const double rapport = formant < -12.0 ? 0.5 : std::exp2 (std::min (12.0, formant) / 12.0);
    return std::abs (rapport - 1.0) < 1e-9 ? 1.0 : rapport;
}

// The voice's detune and humanize pitch offset for a grain placed after t0, in semitones.
double Moteur::decalageVoix (int v, double t0, double retard) const noexcept
{
    double decalage = borne (finiOu (reglages.voix[v].detune, 0.0), -50.0, 50.0) / 100.0;
    if (reglages.humanize > 0.0f)
    {
        const double quantite = std::min (100.0, static_cast<double> (reglages.humanize)) / 100.0 * 0.12;
        decalage += quantite * bruitPosition (t0 - retard, static_cast<uint64_t> (7 * v + 1) * GRAINE);
    }
    return decalage;
}

// The newest mark whose period around it has begun by analysis time a, or none. The probes of one
// placement ask for growing times, so a mark found stays found and the answer can only move to newer
// marks: after the first search (which notes whether the marks it passed are in time order, and
// their longest period), only the marks from the first one not later than a + half that period up
// to the previous answer are tried; the ones before it cannot have begun.
const Ecoute::Marque* Moteur::marqueSous (double a, RechercheMarque& recherche) const noexcept
{
    const int nb = std::clamp (ecoute.nbMarques, 0, 256);
    auto marque = [this] (int i) -> const Ecoute::Marque& { return ecoute.marqueRecente (i); };
    auto commence = [&] (int i) { return marque (i).temps <= a + 0.5 * marque (i).periode; };
    if (recherche.trouvee >= 0 && recherche.ordonnees)
    {
        const double seuil = a + 0.5 * recherche.periodeMax;
        int i = premierVrai (0, recherche.trouvee, [&] (int k) { return marque (k).temps <= seuil; });
        while (i < recherche.trouvee && ! commence (i))
            ++i;
        recherche.trouvee = i;
        return &marque (i);
    }
    recherche.ordonnees = true;
    recherche.periodeMax = 0.0;
    for (int i = 0; i < nb; ++i)
    {
        const Ecoute::Marque& candidate = marque (i);
        if (! (std::isfinite (candidate.temps) && std::isfinite (candidate.periode))
            || (i > 0 && ! (candidate.temps <= marque (i - 1).temps)))
            recherche.ordonnees = false;
        recherche.periodeMax = std::max (recherche.periodeMax, candidate.periode);
        if (commence (i))
        {
            recherche.trouvee = i;
            return &candidate;
        }
    }
    return nullptr;
}

// Walks forward from the previous centre t0 by one period of the sounding pitch, re-reading the
// target on the way so that glides and note changes bend the spacing as they happen. False when the
// grain must be a consonant grain (no target could be established).
bool Moteur::placerGrain (int v, double t0, double retard, Placement& placement) noexcept
{
    Voix& voixV = voix[v];
    const double pas = std::max (1.0, 0.00025 * frequence);
    const double decalage = decalageVoix (v, t0, retard);
    double ts = t0;
    double phase = 0.0;
    CibleLue lue;
    double noteLue = std::numeric_limits<double>::quiet_NaN(), f = 0.0;
    RechercheMarque recherche;
    for (int essai = 0; essai < 4000; ++essai)
    {
        const double p = ts + 0.5 * pas;
        const double a = p - retard;
        const Ecoute::Marque* m = marqueSous (a, recherche);
        bool obtenue = false;
        if (m != nullptr)
        {
            obtenue = lireCible (v, *m, accordA (a), ts, lue);
            placement.obtenu = placement.obtenu || obtenue;
        }
        if (! obtenue && ! voixV.noteValide)
            return false;

        const double note = noteSonnante (v, p, decalage);
        if (! (note == noteLue))
        {
            noteLue = note;
            f = 440.0 * std::exp2 ((note - 69.0) / 12.0) / frequence;
        }
        if (phase + f * pas >= 1.0)
        {
            ts += (1.0 - phase) / f;
            break;
        }
        ts += pas;
        phase += f * pas;
        if (m != nullptr && phaseSeule (voixV, recherche, p, lue.accord))
        {
            int suivant = essai + 1;
            if (avancerPhase (recherche.trouvee, retard, pas, f, ts, phase, suivant))
                break;
            essai = suivant - 1; // that probe is taken in full
        }
    }
    placement.ts = ts;
    return true;
}

// A probe's target from mark m and chord `accord`, taken into the voice's note at ts. The same mark
// and chord as the previous probe's give the same answer and would change nothing (the target cache
// answers, and the note is already on it), so only a new pair is read.
bool Moteur::lireCible (int v, const Ecoute::Marque& m, uint16_t accord, double ts, CibleLue& lue) noexcept
{
    if (&m == lue.marque && accord == lue.accord)
        return lue.obtenue;
    int cible = 0, chantee = 0;
    double dev = 0.0;
    const bool obtenue = cibleVoix (v, m, accord, cible, chantee, dev);
    if (obtenue)
        majNote (v, cible, chantee, dev, m.segment, ts);
    lue = { &m, accord, obtenue };
    return obtenue;
}

// After a probe at p that read a mark through the ordered search, with no chord to read (Scale mode,
// no MIDI chord in the ring) and the glide over: the next probes read the same mark and chord and
// sound the same note for as long as no newer mark has begun, so they only advance the phase.
bool Moteur::phaseSeule (const Voix& voixV, const RechercheMarque& recherche, double p, uint16_t accordLu) const noexcept
{
    return recherche.trouvee >= 0 && recherche.ordonnees && accordLu == 0 && aucunAccordALire()
           && ! (voixV.dureeGlisse > 0.0 && p < voixV.debutGlisse + voixV.dureeGlisse);
}

// Those probes, from probe `essai` on: each advances the phase as a full probe does, until the phase
// completes (true, ts set) or one of the `avant` marks newer than the one read begins (false, essai
// left on that probe, which must be taken in full), or the probes run out.
bool Moteur::avancerPhase (int avant, double retard, double pas, double f, double& ts, double& phase, int& essai) const noexcept
{
    // No newer mark can begin while a stays clearly below the earliest of their beginnings (the margin
    // far exceeds the rounding of the test); near it, the test itself decides.
    double debut = std::numeric_limits<double>::infinity();
    for (int k = 0; k < avant; ++k)
        debut = std::min (debut, ecoute.marqueRecente (k).temps - 0.5 * ecoute.marqueRecente (k).periode);
    const double sur = debut - (1e-9 * std::abs (debut) + 1e-6);
    // (In locals, so that the loop's two sums stay in registers.)
    double t = ts, ph = phase;
    int e = essai;
    bool complete = false;
    for (; e < 4000; ++e)
    {
        const double a = (t + 0.5 * pas) - retard;
        if (! (a < sur) && marqueCommencee (avant, a))
            break;
        if (ph + f * pas >= 1.0)
        {
            t += (1.0 - ph) / f;
            complete = true;
            break;
        }
        t += pas;
        ph += f * pas;
    }
    ts = t;
    phase = ph;
    essai = e;
    return complete;
}

// One of the `avant` newest marks has begun by analysis time a (as marqueSous tests it).
bool Moteur::marqueCommencee (int avant, double a) const noexcept
{
    for (int k = 0; k < avant; ++k)
    {
        const Ecoute::Marque& plusRecente = ecoute.marqueRecente (k);
        if (plusRecente.temps <= a + 0.5 * plusRecente.periode)
            return true;
    }
    return false;
}

void Moteur::planifierGrain (int v, double maintenant) noexcept
{
    Voix& voixV = voix[v];
    const double t0 = voixV.grains[voixV.dernier].centre;
    const double retard = retardDe (reglages.voix[v], v, t0);
    const double rapport = rapportFormant (reglages.voix[v]);
    const double attendu = t0 + (voixV.ecart > 0.0 ? voixV.ecart : 0.004 * frequence) - retard;

    // A Tacet cell (or no chord at all) in Chords mode: silent grains keep the voice's timing.
    if (reglages.enAccords() && accordA (attendu) == 0)
    {
        grainMuet (v, t0, true);
        return;
    }

    double marque = 0.0, periode = 0.0;
    Placement placement;
    if (! ecoute.trouver (attendu, SANS_LIMITE, marque, periode) || ! placerGrain (v, t0, retard, placement)
        || ! placement.obtenu || placement.ts <= t0 || ! ecoute.trouver (placement.ts - retard, SANS_LIMITE, marque, periode))
    {
        grainMuet (v, t0, false);
        return;
    }
    grainVoise (v, maintenant, t0, placement.ts, retard, rapport, periode);
}

// A voiced grain centred on ts, after the previous grain centred on t0, reading the lead at ratio
// `rapport` around the mark found for ts; P is the sung period there.
void Moteur::grainVoise (int v, double maintenant, double t0, double ts, double retard, double rapport, double P) noexcept
{
    Voix& voixV = voix[v];
    // Extent and causality: the attack cannot start before what is already rendered, and the
    // source mark must be old enough that the grain never reads input that has not arrived.
    const double lo = voixV.grains[voixV.dernier].voise ? maintenant : t0;
    const double periodeSortie = P / rapport;
    const double attaque = std::min (ts - std::max (lo, ts - periodeSortie), periodeSortie);
    const double limite = ts - std::max (0.0, rapport - 1.0) * periodeSortie - std::max (0.0, 1.0 - rapport) * attaque
                        - 10.0 * std::max (rapport, 1.0);
    double source = 0.0, periodeSource = 0.0;
    if (attaque <= 0.0 || ! ecoute.trouver (ts - retard, limite, source, periodeSource))
    {
        grainMuet (v, t0, false);
        return;
    }

    const double d = ts - t0;
    const double demi = periodeSource / rapport;

    // Above the sung pitch a mark would feed several grains in a row, so that whatever changes from
    // one sung period to the next (a doubled voice, shimmer, beating harmonics) would come out at the
    // sung pitch. Reading the two marks around the analysis time, weighted by distance, moves the
    // source smoothly from one period to the next instead. Both marks keep the causality limit.
    double source2 = 0.0;
    float poids2 = 0.0f;
    if (periodeSource > RAPPORT_DEUX_MARQUES * d)
    {
        const double limite2 = rapport > 1.0 ? std::min (limite, ts - (rapport - 1.0) * demi - 10.0 * rapport) : limite;
        if (! marqueVoisine (ts - retard, source, limite2, source2, poids2))
            poids2 = 0.0f;
    }

    Grain g;
    g.actif = true;
    g.voise = true;
    g.sonne = false;
    g.unitaire = rapport == 1.0;
    g.centre = ts;
    g.source = source;
    g.rapport = rapport;
    g.gain = static_cast<float> (std::pow (borne (rapport * d / periodeSource, 0.05, 20.0), d > periodeSource ? 0.5 : 0.3));
    g.avant = std::min (demi, attaque);
    g.apres = demi;
    g.note = static_cast<float> (voixV.note);
    g.cible = static_cast<float> (voixV.cible);
    g.source2 = source2;
    g.poids2 = poids2;
    aplatirFenetre (g, d, periodeSource, demi, frequence);
    if (g.unitaire)
        tapsFixes (g);

    voixV.ecart = d;
    Grain& precedent = voixV.grains[voixV.dernier];
    if (precedent.apres < 0.0)
        precedent.apres = d;
    voixV.prochain = std::min (ts + d - demi, ts);
    rangerGrain (v, g);
}


// One grain over the chunk samples [debut, fin) of voice v: its rising half, the moment it reaches
// its centre (noted in `sonneries`), its falling half, and its end. Each part runs as one loop over
// its samples, the window stepped by a product instead of a division per sample.
void Moteur::rendreGrain (int v, int slot, int debut, int fin, Sonnerie* sonneries, int& nbSonneries) noexcept
{
    Grain& g = voix[v].grains[slot];
    const double t0 = debutMorceau;
    const double centre = g.centre;
    auto age = [t0, centre] (int j) { return (t0 + j) - centre; };

    // The window's turning points, each where its age test turns (found near its estimate).
    const int jCentre = premierVraiPres (debut, fin, centre - t0, [&] (int j) { return age (j) >= 0.0; });
    const int jMontee = g.avant > 0.0 ? premierVraiPres (debut, jCentre, std::floor ((centre - g.avant) - t0) + 1.0,
                                                         [&] (int j) { return -age (j) < g.avant; })
                                      : jCentre;
    int jFin = fin;
    if (jCentre < fin)
    {
        if (! g.sonne)
        {
            g.sonne = true;
            sonneries[nbSonneries++] = { jCentre, g.voise ? g.note : 0.0f, g.voise ? g.cible : 0.0f };
        }
        if (g.apres >= 0.0)
            jFin = premierVraiPres (jCentre, fin, (centre + g.apres) - t0, [&] (int j) { return age (j) >= g.apres; });
    }

    if (g.gain != 0.0f && jMontee < jFin && ! lectureMuette (g, jMontee, jFin))
    {
        float* fen = tampons.fenetre;
        const float* w = fenetre.data();
        if (jMontee < jCentre)
        {
            if (g.aplat > 0.0)
                remplirFenetreAplatie (w, t0, centre, true, g.avant, g.aplat, g.creux, fen, jMontee, jCentre);
            else
                remplirFenetre (w, t0, centre, true, 1024.0 / g.avant, fen, jMontee, jCentre);
        }
        if (jCentre < jFin)
        {
            if (g.apres < 0.0)
                std::fill (fen + jCentre, fen + jFin, 1.0f);
            else if (g.aplat > 0.0)
                remplirFenetreAplatie (w, t0, centre, false, g.apres, g.aplat, g.creux, fen, jCentre, jFin);
            else
                remplirFenetre (w, t0, centre, false, 1024.0 / g.apres, fen, jCentre, jFin);
        }
        float* val = tampons.valeur;
        if (lireGrain (v, slot, jMontee, jFin, val))
            accumulerLus (tampons.somme[v], fen, tampons.lus[0], g.poids2 > 0.0f ? tampons.lus[1] : nullptr, g.poids2,
                          g.rapport == 2.0 ? 0.5 : 1.0, g.gain, jMontee, jFin);
        else
            accumuler (tampons.somme[v], fen, val, g.gain, jMontee, jFin);
    }

    if (jFin < fin)
    {
        g.actif = false;
        slotsOccupes[v] &= ~(1u << slot);
    }
}

// True when every ring sample the grain reads over chunk samples [j1, j2) arrived after the last
// sample that was not zero: the grain then adds nothing.
bool Moteur::lectureMuette (const Grain& g, int j1, int j2) const noexcept
{
    const double t1 = debutMorceau + j1, t2 = debutMorceau + (j2 - 1);
    double premier;
    if (g.unitaire)
        premier = t1 + static_cast<double> (std::min (g.base, g.poids2 > 0.0f ? g.base2 : g.base));
    else
    {
        const double r = g.rapport;
        const double x1 = g.source + (t1 - g.centre) * r, x2 = g.source + (t2 - g.centre) * r;
        premier = std::min (x1, x2) - 40.0;
        if (g.poids2 > 0.0f)
            premier = std::min (premier, std::min (g.source2 + (t1 - g.centre) * r, g.source2 + (t2 - g.centre) * r) - 40.0);
    }
    return premier > static_cast<double> (dernierNonNul);
}

// The grain's source reading at every chunk sample of [j1, j2), into val; or, when it returns true,
// each mark's tap sums in tampons.lus, for accumulerLus to form the reading as it adds the grain.
bool Moteur::lireGrain (int v, int slot, int j1, int j2, float* val) noexcept
{
    const Grain& g = voix[v].grains[slot];
    if (g.unitaire)
        lireFixe (g, j1, j2, val);
    else if (lireRegulier (v, slot, j1, j2))
        return true;
    else
        lireVariable (v, slot, j1, j2, val);
    return false;
}

// Fixed taps: a 16-tap filter run along the ring, in stretches that do not wrap (the ring's mirrored
// end holds the taps that reach past it); a second mark adds its own.
void Moteur::lireFixe (const Grain& g, int j1, int j2, float* val) noexcept
{
    const float* anneau = ecoute.anneauBrut.data();
    const int64_t m = ecoute.masque;
    const auto instant = static_cast<int64_t> (debutMorceau);
    auto filtrer = [&] (const float* c, int64_t base, float* y) {
        for (int j = j1; j < j2;)
        {
            const int64_t p = (instant + j + base) & m;
            const int n = static_cast<int> (std::min<int64_t> (j2 - j, m + 1 - p));
            filtre16 (c, anneau + p, y + j, n);
            j += n;
        }
    };
    filtrer (g.coefs, g.base, val);
    if (g.poids2 > 0.0f)
    {
        float* second = tampons.valeur2;
        filtrer (g.coefs2, g.base2, second);
        for (int j = j1; j < j2; ++j)
            val[j] += second[j];
    }
}

// At ratio 2 (Formant +12) and 0.5 (below -12) the reading point moves 2 or 0.5 samples per output
// sample, so its fraction repeats: the same at every sample, or two taking turns. When the reading
// points of the stretch are provably those the sample-by-sample reading computes (ages exact, every
// point in one binade, so each is the first plus a multiple of the ratio), each phase's taps are
// computed once and run as one filter along the ring, each mark's tap sums into tampons.lus. False,
// with nothing written, otherwise.
bool Moteur::lireRegulier (int v, int slot, int j1, int j2) noexcept
{
    const Grain& g = voix[v].grains[slot];
    const double rapport = g.rapport;
    if (! (rapport == 2.0 || rapport == 0.5))
        return false;
    const int nb = j2 - j1;
    const double t1 = debutMorceau + j1, t2 = debutMorceau + (j2 - 1);
    if (! (g.centre > 0.0 && t1 >= 0.5 * g.centre && t2 <= 2.0 * g.centre))
        return false; // Sterbenz: every age (t - centre) is then exact
    auto regulier = [&] (double source) {
        const double x1 = lecturePosition (g, source, j1), x2 = lecturePosition (g, source, j2 - 1);
        // Both positive: the same sign and exponent bits mean the same binade.
        const bool binade = (std::bit_cast<uint64_t> (x1) >> 52) == (std::bit_cast<uint64_t> (x2) >> 52);
        return x1 >= 64.0 && x2 < 0x1p40 && binade && x2 == x1 + rapport * (nb - 1);
    };
    const bool deux = g.poids2 > 0.0f;
    if (! regulier (g.source) || (deux && ! regulier (g.source2)))
        return false;

    lirePhases (g, g.source, tapsLus[v][slot], tapsRemplace[v][slot], j1, j2, tampons.lus[0]);
    if (deux)
        lirePhases (g, g.source2, tapsLus2[v][slot], tapsRemplace2[v][slot], j1, j2, tampons.lus[1]);
    return true;
}

// The unscaled tap sums of one mark's reading at `source` over [j1, j2), into somme[j1 .. j2 - 1],
// for a stretch lireRegulier has checked; the tap sets come from the mark's two cached ones when
// their phase matches (it does from the grain's second stretch on).
void Moteur::lirePhases (const Grain& g, double source, TapsLus (&jeux)[2], uint8_t& remplace, int j1, int j2,
                         float* somme) noexcept
{
    const float* anneau = ecoute.anneauBrut.data();
    const int64_t m = ecoute.masque;
    const int nb = j2 - j1;
    const bool double_ = g.rapport == 2.0;
    const int n = double_ ? 32 : 16;
    // The first ring sample read at chunk sample j and its taps.
    auto taps = [&] (int j, int64_t& j0) -> const TapsLus& {
        const double x = lecturePosition (g, source, j);
        const double plancher = std::floor (x);
        const double phase = x - plancher;
        j0 = static_cast<int64_t> (plancher) - n / 2 + 1;
        for (const TapsLus& t : jeux)
            if (t.phase == phase && t.rapport == g.rapport)
                return t;
        TapsLus& t = jeux[remplace];
        remplace ^= 1;
        calculerTaps (tableSinc.data(), static_cast<double> (j0) - x, double_ ? 2.0 : 1.0, n, t.h);
        t.phase = phase;
        t.rapport = g.rapport;
        return t;
    };
    // `compte` ring samples from j0 on, gathered into a straight row unless they lie in one already
    // (the ring's mirrored end counts).
    auto rangee = [&] (int64_t j0, int compte, float* copie) -> const float* {
        const int64_t debut = j0 & m;
        if (debut + compte <= m + 1 + 64)
            return anneau + debut;
        for (int i = 0; i < compte; ++i)
            copie[i] = anneau[(j0 + i) & m];
        return copie;
    };
    float* pairs = tampons.pairs;
    float* impairs = tampons.impairs;
    if (double_)
    {
        // 32 taps stretched by 2, the reading point two samples further at each output sample.
        int64_t j0 = 0;
        const TapsLus& t = taps (j1, j0);
        const float* lusPairs = pairs;
        const float* lusImpairs = impairs;
        if (! lireSepares (j0, 2 * (nb + 16), lusPairs, lusImpairs))
            separer (rangee (j0, 2 * (nb + 16), tampons.rangee), pairs, impairs, nb + 16);
        filtre32Pas2 (t.h, lusPairs, lusImpairs, somme + j1, nb);
        return;
    }
    // Ratio 0.5: 16 taps; the outputs j1, j1 + 2, ... share one phase and read consecutive samples,
    // the outputs j1 + 1, j1 + 3, ... the other.
    for (int phase = 0; phase < 2 && phase < nb; ++phase)
    {
        int64_t j0 = 0;
        const TapsLus& t = taps (j1 + phase, j0);
        const int nbPhase = (nb - phase + 1) / 2;
        filtre16 (t.h, rangee (j0, nbPhase + 15, pairs), impairs, nbPhase);
        for (int i = 0; i < nbPhase; ++i)
            somme[j1 + phase + 2 * i] = impairs[i];
    }
}

// The even and odd ring samples from `debut` on (`compte` of them in all) as two rows from the chunk's
// split of the ring, split now as far as needed; false when they lie outside what the split may
// hold: a sample not yet received, one the ring overwrites before the chunk ends, or beyond its span.
bool Moteur::lireSepares (int64_t debut, int compte, const float*& pairs, const float*& impairs) noexcept
{
    const int64_t m = ecoute.masque;
    const int64_t a = debut & ~int64_t { 1 }, b = (debut + compte + 1) & ~int64_t { 1 };
    const auto morceau = static_cast<int64_t> (debutMorceau);
    if (a < morceau + morceauMax + 64 - (m + 1) || b > ecoute.compteur)
        return false;
    if (! separesValides)
    {
        separesValides = true;
        origineSepares = a - SEPARES / 4;
        debutSepares = finSepares = a;
    }
    if (a < origineSepares || b > origineSepares + SEPARES)
        return false;
    const float* anneau = ecoute.anneauBrut.data();
    // Ring samples [de, a) split into their rows, in runs that do not cross the ring's end (even
    // positions: the ring's length is even, so a pair never straddles it).
    auto separerDe = [&] (int64_t de, int64_t jusqua) {
        while (de < jusqua)
        {
            const int64_t p = de & m;
            const int64_t n = std::min (jusqua - de, m + 1 - p);
            const auto q = static_cast<size_t> ((de - origineSepares) / 2);
            separer (anneau + p, tampons.separes[0] + q, tampons.separes[1] + q, static_cast<int> (n / 2));
            de += n;
        }
    };
    if (a < debutSepares)
    {
        separerDe (a, debutSepares);
        debutSepares = a;
    }
    if (b > finSepares)
    {
        separerDe (finSepares, b);
        finSepares = b;
    }
    const bool pair = (debut & 1) == 0;
    const auto q = static_cast<size_t> ((a - origineSepares) / 2);
    pairs = tampons.separes[pair ? 0 : 1] + q;
    impairs = tampons.separes[pair ? 1 : 0] + q + (pair ? 0 : 1);
    return true;
}

// Any other ratio: the reading point's fraction changes at every sample; each slot keeps the last
// two tap sets of each of its marks, which the sample-by-sample reading looks up first.
void Moteur::lireVariable (int v, int slot, int j1, int j2, float* val) noexcept
{
    const Grain& g = voix[v].grains[slot];
    const float* anneau = ecoute.anneauBrut.data();
    const int64_t m = ecoute.masque;
    const double rapport = g.rapport;
    const double r = std::max (rapport, 1.0);
    const int n = std::min (32, 2 * static_cast<int> (std::ceil (8.0 * r)));
    const float* table = tableSinc.data();
    auto lire = [&] (double source, TapsLus (&jeux)[2], uint8_t& remplace, int j) {
        const double x = lecturePosition (g, source, j);
        const double plancher = std::floor (x);
        const double phase = x - plancher;
        const int64_t j0 = static_cast<int64_t> (plancher) - n / 2 + 1;
        const TapsLus* taps;
        if (jeux[0].phase == phase && jeux[0].rapport == rapport)
            taps = &jeux[0];
        else if (jeux[1].phase == phase && jeux[1].rapport == rapport)
            taps = &jeux[1];
        else
        {
            TapsLus& t = jeux[remplace];
            remplace ^= 1;
            calculerTaps (table, static_cast<double> (j0) - x, r, n, t.h);
            t.phase = phase;
            t.rapport = rapport;
            taps = &t;
        }
        const float* x0 = anneau + (j0 & m);
        const double somme = n <= 16 ? produitN<16> (taps->h, x0) : produitN<32> (taps->h, x0);
        // r is 1 for every lowered formant and 2 at +12: there the division is exact as a product.
        return r == 1.0 ? somme : (r == 2.0 ? somme * 0.5 : somme / r);
    };
    for (int j = j1; j < j2; ++j)
    {
        const double premiere = lire (g.source, tapsLus[v][slot], tapsRemplace[v][slot], j);
        if (g.poids2 > 0.0f)
            val[j] = static_cast<float> ((1.0 - g.poids2) * premiere + g.poids2 * lire (g.source2, tapsLus2[v][slot], tapsRemplace2[v][slot], j));
        else
            val[j] = static_cast<float> (premiere);
    }
}

// Renders voice v's grains over the chunk samples from where it stopped up to `fin` (exclusive), in
// slot order, each grain's span as one stretch; then its trace rows over the same samples. Called
// before anything changes the voice's grains, so that every sample sees the slots as they were.
void Moteur::rendreJusqua (int v, int fin) noexcept
{
    const int debut = rendu[v];
    if (fin <= debut)
        return;
    TESSALINE_VERIFIER (nonNulsVus >= fin); // lectureMuette reads dernierNonNul
    rendu[v] = fin;
    Voix& voixV = voix[v];
    std::fill (tampons.somme[v] + debut, tampons.somme[v] + fin, 0.0f);

    Sonnerie sonneries[32];
    int nb = 0;
    if (voixV.actif)
        for (uint32_t occupes = slotsOccupes[v]; occupes != 0; occupes &= occupes - 1)
        {
            const int slot = std::countr_zero (occupes);
            if (! voixV.grains[slot].actif)
            {
                slotsOccupes[v] &= ~(1u << slot);
                continue;
            }
            rendreGrain (v, slot, debut, fin, sonneries, nb);
        }

    // Grains reaching their centre set the voice's trace values; within one sample the last slot wins.
    // (an insertion sort: stable, in place, and the list is short)
    for (int e = 1; e < nb; ++e)
        for (int f = e; f > 0 && sonneries[f - 1].echantillon > sonneries[f].echantillon; --f)
            std::swap (sonneries[f - 1], sonneries[f]);
    float* ligneNote = lignesVoix[v];
    float* ligneCible = lignesVoix[4 + v];
    const int limite = std::min (fin, nbLignes);
    int j = debut;
    for (int e = 0; e <= nb; ++e)
    {
        const int jusqua = std::min (e < nb ? sonneries[e].echantillon : fin, limite);
        const float note = voixV.actif ? voixV.traceNote : 0.0f;
        const float cible = voixV.actif ? voixV.traceCible : 0.0f;
        if (j < jusqua)
        {
            if (ligneNote != nullptr)
                std::fill (ligneNote + j, ligneNote + jusqua, note);
            if (ligneCible != nullptr)
                std::fill (ligneCible + j, ligneCible + jusqua, cible);
            j = jusqua;
        }
        if (e < nb)
        {
            voixV.traceNote = sonneries[e].note;
            voixV.traceCible = sonneries[e].cible;
        }
    }
    if (j < limite)
    {
        if (ligneNote != nullptr)
            std::fill (ligneNote + j, ligneNote + limite, voixV.actif ? voixV.traceNote : 0.0f);
        if (ligneCible != nullptr)
            std::fill (ligneCible + j, ligneCible + limite, voixV.actif ? voixV.traceCible : 0.0f);
    }
}

// True when voice v's samples not yet rendered before chunk sample i may wait until after the grains
// about to be placed there, to be rendered with the ones after them in one stretch, giving the same
// bits: no grain ends among them (its slot would be free for the new grains), they all lie before
// the last grain's centre (so its end, which the new grain sets, does not reach them, and every new
// grain starts after them), and enough slots are free that no grain gives way. Each of those
// samples then has the same grains, added in the same slot order, either way.
bool Moteur::renduDifferable (int v, int i) const noexcept
{
    if (rendu[v] >= i)
        return true;
    const Voix& voixV = voix[v];
    const double derniere = debutMorceau + (i - 1); // as rendreGrain forms its times
    if (! (derniere < voixV.grains[voixV.dernier].centre))
        return false;
    int actifs = 0;
    for (uint32_t occupes = slotsOccupes[v]; occupes != 0; occupes &= occupes - 1)
    {
        const Grain& g = voixV.grains[std::countr_zero (occupes)];
        if (! g.actif)
            continue;
        ++actifs;
        const double age = derniere - g.centre;
        if (g.apres >= 0.0 && age >= 0.0 && age >= g.apres)
            return false;
    }
    return actifs <= 32 - 1 - 8; // planifierGrain places at most 8 grains at once
}

// Per-sample bookkeeping of voice v at chunk sample i: activation, gain smoothing, the end of a
// faded voice, and the scheduling of new grains; the rendering waits in rendreJusqua().
void Moteur::etapeVoixComplete (int v, int i, double gl, double gr, double maintenant) noexcept
{
    Voix& voixV = voix[v];
    gl = finiOu (gl, 0.0);
    gr = finiOu (gr, 0.0);
    float* gauche = tampons.gauche[v];
    float* droite = tampons.droite[v];
    if (! voixV.actif)
    {
        if (gl == 0.0 && gr == 0.0)
        {
            voixV.gainGauche = 0.0;
            voixV.gainDroite = 0.0;
            gauche[i] = droite[i] = 0.0f;
            return;
        }
        rendreJusqua (v, i);
        activerVoix (v, maintenant);
    }

    voixV.gainGauche += lissage * (gl - voixV.gainGauche);
    if (std::abs (gl - voixV.gainGauche) < 1e-6)
        voixV.gainGauche = gl;
    voixV.gainDroite += lissage * (gr - voixV.gainDroite);
    if (std::abs (gr - voixV.gainDroite) < 1e-6)
        voixV.gainDroite = gr;

    if (voixV.gainGauche == 0.0 && voixV.gainDroite == 0.0 && gl == 0.0 && gr == 0.0)
    {
        rendreJusqua (v, i);
        voixV.actif = false;
        voixV.traceNote = 0.0f;
        voixV.traceCible = 0.0f;
        gauche[i] = droite[i] = 0.0f;
        return;
    }

    if (maintenant >= voixV.prochain)
    {
        if (! renduDifferable (v, i))
            rendreJusqua (v, i);
        for (int n = 0; n < 8 && maintenant >= voixV.prochain; ++n)
            planifierGrain (v, maintenant);
    }
    gauche[i] = static_cast<float> (voixV.gainGauche);
    droite[i] = static_cast<float> (voixV.gainDroite);
}


} // namespace virelane
