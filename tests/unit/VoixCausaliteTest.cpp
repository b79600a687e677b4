// Every grain, whatever its formant ratio, reads only input that has already arrived (both of its
// marks, when it reads two): checked at every sample of a sung phrase full of leaps, vibrato and
// breaths, with voices shifted up and down.

#include "engine/Moteur.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using namespace virelane;

struct Cas
{
    int intervalle;
    float formant;
};

// Latest ring index the grain reads at listener time `maintenant`, or a very small value when the
// grain does not sound at that time.
double derniereLecture (const Moteur::Grain& g, double maintenant)
{
    const double age = maintenant - g.centre;
    const bool sonne = age < 0.0 ? (g.avant > 0.0 && -age < g.avant) : (g.apres < 0.0 || age < g.apres);
    if (! g.actif || ! sonne || g.gain == 0.0f)
        return -1e300;
    // A grain that reads two marks reads the later one last.
    const bool deux = g.poids2 > 0.0f;
    if (g.unitaire)
        return maintenant + static_cast<double> (deux ? std::max (g.base, g.base2) : g.base) + 15.0;
    const double r = std::max (g.rapport, 1.0);
    const double x = (deux ? std::max (g.source, g.source2) : g.source) + age * g.rapport;
    return std::floor (x) + std::ceil (8.0 * r);
}
} // namespace

TEST (VoixCausalite, NoGrainReadsInputThatHasNotArrived)
{
    const double sr = 48000.0;
    signaux::Timbre timbre;
    timbre.vibratoHz = 5.5;
    timbre.vibratoCents = 60.0;
    timbre.bruit = 0.02;
    // Leaps of an octave and more, legato and after breaths, across the voice's range.
    auto entree = signaux::phrase (sr, { { 57, 0.35 }, { 69, 0.3 }, { 52, 0.3 }, { 0, 0.08 }, { 76, 0.3 },
                                         { 55, 0.25 }, { 67, 0.2 }, { 0, 0.05 }, { 48, 0.35 }, { 72, 0.3 } },
                                   timbre);
    // Fast slides: while the pitch rises, older marks carry longer periods than newer ones.
    const auto glisse = essai::voyelle ({ { 45, 0.2 }, { 81, 0.5, 0.5 }, { 50, 0.4, 0.4 }, { 86, 0.35, 0.35 } }, sr,
                                        essai::voyelleA(), 0.4);
    entree.x.insert (entree.x.end(), glisse.begin(), glisse.end());

    const Cas cas[] = { { 10, 12.0f }, { 10, 0.0f }, { 0, 12.0f }, { 8, 7.5f }, { 6, -12.0f }, { 4, 3.0f } };
    for (const auto& c : cas)
    {
        auto moteur = std::make_unique<Moteur>();
        moteur->preparer (sr, 1);
        Reglages r;
        r.humanize = 100.0f;
        for (int v = 0; v < 4; ++v)
        {
            r.voix[v].on = v < 2;
            r.voix[v].intervalle = v == 0 ? c.intervalle : 10 - c.intervalle;
            r.voix[v].formant = v == 0 ? c.formant : -c.formant;
            r.voix[v].delai = v == 0 ? 0.0f : 40.0f;
        }

        int lectures = 0, violations = 0, deuxMarques = 0;
        double pire = -1e300;
        for (size_t i = 0; i < entree.x.size(); ++i)
        {
            float x = entree.x[i];
            float* canaux[1] = { &x };
            moteur->traiter (canaux, 1, 1, r, {}, {});
            const double maintenant = static_cast<double> (moteur->ecoute.compteur - 1);
            for (const auto& voix : moteur->voix)
                for (const auto& g : voix.grains)
                {
                    const double fin = derniereLecture (g, maintenant);
                    if (fin < -1e299)
                        continue;
                    ++lectures;
                    deuxMarques += g.poids2 > 0.0f ? 1 : 0;
                    pire = std::max (pire, fin - maintenant);
                    if (fin > maintenant)
                        ++violations;
                }
        }
        EXPECT_GT (lectures, 10000) << "interval " << c.intervalle << " formant " << c.formant;
        if (c.intervalle == 10 || c.intervalle == 0) // an octave up among the two voices
        {
            EXPECT_GT (deuxMarques, 1000) << "interval " << c.intervalle << " formant " << c.formant;
        }
        EXPECT_EQ (violations, 0) << "interval " << c.intervalle << " formant " << c.formant
                                  << ": a grain read " << pire << " samples ahead of the input";
    }
}

// The lowest voices with fast slides up and down, read twice as fast (formant +12) at the plain
// latency (no delay, no humanize): the source mark lies within about half a period of the analysis
// time, one latency back, so even at the longest period the detector accepts the grain ends before
// the input it needs has arrived. Checked at 48 kHz and at 8 kHz, where the latency and the longest
// period are closest.
TEST (VoixCausalite, LowVoicesWithFastSlidesAtFormantPlusTwelve)
{
    for (const double sr : { 48000.0, 8000.0 })
    {
        const auto entree = essai::voyelle ({ { 38, 0.25 }, { 45, 0.25, 0.12 }, { 37.5, 0.25, 0.08 }, { 46, 0.25, 0.05 },
                                              { 38, 0.25, 0.15 } },
                                            sr, essai::voyelleA(), 0.4);
        for (const int intervalle : { 0, 5, 10 })
        {
            auto moteur = std::make_unique<Moteur>();
            moteur->preparer (sr, 1);
            Reglages r;
            r.humanize = 0.0f;
            r.glide = 0.0f;
            for (int v = 0; v < 4; ++v)
            {
                r.voix[v].on = v == 0;
                r.voix[v].intervalle = intervalle;
                r.voix[v].formant = 12.0f;
                r.voix[v].delai = 0.0f;
            }
            int lectures = 0, violations = 0;
            double pire = -1e300;
            for (size_t i = 0; i < entree.size(); ++i)
            {
                float x = entree[i];
                float* canaux[1] = { &x };
                moteur->traiter (canaux, 1, 1, r, {}, {});
                const double maintenant = static_cast<double> (moteur->ecoute.compteur - 1);
                for (const auto& g : moteur->voix[0].grains)
                {
                    const double fin = derniereLecture (g, maintenant);
                    if (fin < -1e299)
                        continue;
                    ++lectures;
                    pire = std::max (pire, fin - maintenant);
                    violations += fin > maintenant ? 1 : 0;
                }
            }
            EXPECT_GT (lectures, static_cast<int> (0.5 * static_cast<double> (entree.size())));
            EXPECT_EQ (violations, 0) << sr << " Hz, interval " << intervalle << ": a grain read " << pire
                                      << " samples ahead of the input";
        }
    }
}
