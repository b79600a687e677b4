#include "processor/ServicesHote.h"

#include "engine/Primitives.h"
#include "processor/VirelaneProcessor.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace virelane
{
double horlogeMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

juce::String utf8 (const char* texte) { return juce::String::fromUTF8 (texte); }

bool moteurFrais (const VirelaneProcessor& p, double maintenant) noexcept
{
    return maintenant - p.instantMoteur.load() < FRAICHEUR_MS;
}

bool lectureFraiche (const VirelaneProcessor& p, double maintenant) noexcept
{
    return p.lectureEnCours.load() && moteurFrais (p, maintenant);
}

void VeilleLecture::commencerVeille (double maintenant) noexcept
{
    aJoue = false;
    derniereLecture = maintenant;
}

void VeilleLecture::regarder (bool joue, double maintenant) noexcept
{
    if (! joue)
        return;
    aJoue = true;
    derniereLecture = maintenant;
}

bool VeilleLecture::arretApresLecture (double maintenant) const noexcept
{
    return aJoue && maintenant - derniereLecture > ARRET_MS;
}

bool VeilleLecture::sansLecture (double maintenant) const noexcept
{
    return maintenant - derniereLecture > SANS_LECTURE_MS;
}

bool reglerParGeste (juce::RangedAudioParameter* parametre, float valeur, Geste regle)
{
    if (parametre == nullptr)
        return false;
    if (regle == Geste::siChange && std::abs (parametre->getValue() - valeur) < 1.0e-6f)
        return false;
    if (regle == Geste::siEteint && parametre->getValue() >= 0.5f)
        return false;
    parametre->beginChangeGesture();
    parametre->setValueNotifyingHost (valeur);
    parametre->endChangeGesture();
    return true;
}

bool reglerBrutParGeste (juce::AudioProcessorValueTreeState& etat, const juce::String& id, float brut, Geste regle)
{
    auto* parametre = etat.getParameter (id);
    if (parametre == nullptr)
        return false;
    const auto& plage = parametre->getNormalisableRange();
    return reglerParGeste (parametre, parametre->convertTo0to1 (std::clamp (brut, plage.start, plage.end)), regle);
}

namespace
{
using Huit = float __attribute__ ((vector_size (32)));
using Masque8 = int32_t __attribute__ ((vector_size (32)));

// A sample's magnitude when it is finite, else 0 (NaN and infinities carry no level).
inline float magnitudeFinie (float x) noexcept
{
    const float a = std::abs (x);
    return a <= FLT_MAX ? a : 0.0f;
}

// Raises `pic` to the largest finite magnitude of x[0..n). Sixteen lanes of maxima side by side,
// joined at the end: a maximum of non-negative values is exact in any order, so this gives the bits
// of a sample-by-sample scan.
TESSALINE_NOYAU float piqueCanal (const float* x, int n, float pic) noexcept
{
    const Huit zero = {};
    Huit pics[2] = { zero + pic, zero + pic };
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int h = 0; h < 2; ++h)
        {
            Huit v;
            std::memcpy (&v, x + i + 8 * h, sizeof v);
            Masque8 bits;
            std::memcpy (&bits, &v, sizeof v);
            bits &= 0x7fffffff;
            std::memcpy (&v, &bits, sizeof v); // |x|
            v = v <= FLT_MAX ? v : zero;       // false for infinities and NaN
            pics[h] = v > pics[h] ? v : pics[h];
        }
    for (int h = 0; h < 2; ++h)
        for (int q = 0; q < 8; ++q)
            pic = pics[h][q] > pic ? pics[h][q] : pic;
    for (; i < n; ++i)
    {
        const float a = magnitudeFinie (x[i]);
        pic = a > pic ? a : pic;
    }
    return pic;
}

// The exponent of the lowest set bit of a positive finite double: x is a whole multiple of 2^bitBas(x).
int bitBas (double x) noexcept
{
    uint64_t bits = 0;
    std::memcpy (&bits, &x, sizeof x);
    const auto exposant = static_cast<int> ((bits >> 52) & 0x7ff);
    uint64_t mantisse = bits & ((uint64_t { 1 } << 52) - 1);
    if (exposant != 0)
        mantisse |= uint64_t { 1 } << 52;
    return (exposant != 0 ? exposant : 1) - 1075 + std::countr_zero (mantisse);
}

// Adds k copies of the note x to `somme` at once when every one of the k additions would be exact:
// somme and x are multiples of 2^q, so each partial sum is, and all of them below 2^(q+53) are
// doubles. (Rounding is monotone, so the rounded total stays below that bound exactly when the exact
// one does; below it, the product and the total are exact.) False, leaving `somme`, otherwise.
bool ajouterRunExact (double& somme, double x, int k) noexcept
{
    if (! (std::isfinite (x) && x > 0.0 && std::isfinite (somme) && somme >= 0.0))
        return false;
    const int q = somme > 0.0 ? std::min (bitBas (x), bitBas (somme)) : bitBas (x);
    const double total = somme + static_cast<double> (k) * x;
    if (! (total < std::ldexp (1.0, q + 53)))
        return false;
    somme = total;
    return true;
}

// The end of the run of `note`'s bits that starts at ligne[debut], eight samples compared at a time.
// (A run of one positive note is a run of its bits; how zeros, negatives and NaN group does not matter,
// as none of them is added.)
int finDuRun (const float* ligne, int debut, int n, float note) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &note, sizeof bits);
    const uint64_t deux = bits * uint64_t { 0x100000001 };
    int fin = debut + 1;
    for (; fin + 8 <= n; fin += 8)
    {
        uint64_t mots[4];
        std::memcpy (mots, ligne + fin, sizeof mots);
        if (((mots[0] ^ deux) | (mots[1] ^ deux) | (mots[2] ^ deux) | (mots[3] ^ deux)) != 0)
            break;
    }
    for (; fin < n; ++fin)
    {
        uint32_t b = 0;
        std::memcpy (&b, ligne + fin, sizeof b);
        if (b != bits)
            break;
    }
    return fin;
}
} // namespace

void sommerNotesChantees (const float* ligne, int n, double& somme, int64_t& voises) noexcept
{
    for (int i = 0; i < n;)
    {
        const float note = ligne[i];
        const int fin = finDuRun (ligne, i, n, note);
        if (note > 0.0f)
        {
            const int k = fin - i;
            if (! ajouterRunExact (somme, static_cast<double> (note), k))
                for (int j = 0; j < k; ++j)
                    somme += static_cast<double> (note);
            voises += k;
        }
        i = fin;
    }
}

float piqueFinie (const juce::AudioBuffer<float>& bloc, int premier, int nb, int n) noexcept
{
    float pic = 0.0f;
    for (int j = 0; j < nb; ++j)
        pic = piqueCanal (bloc.getReadPointer (premier + j), n, pic);
    return pic;
}
} // namespace virelane
