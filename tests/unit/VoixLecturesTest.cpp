// What the voices' rendering shares or postpones must not show in their output. Voices at Formant
// +12 read the lead through one split of the ring into its even and odd samples, made once per chunk
// as far as the readings need it and shared by every voice and grain; and a voice's samples are
// rendered in as few stretches as give the same bits (a stretch waits past the placing of a grain
// when that grain cannot touch it). Measured on the output of four +Octave voices that read the ring
// at different places (their own delays and humanize), and of the factory voices: it does not depend
// on how the host cuts the audio into blocks (chunk ends force every pending stretch to render, and a
// split made for one grain serves another), and a new preparation, at the same rate or another,
// leaves nothing of what was read before it.

#include "engine/Moteur.h"
#include "support/SignauxVoix.h"
#include "support/VoixSeule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using namespace virelane;

constexpr double SR = 48000.0;

// Four +Octave voices at Formant +12, delayed by 0, 7, 19 and 40 ms, with humanize: each reads its own
// stretch of the ring, the stretches overlapping.
Reglages quatreOctaves()
{
    Reglages r = essai::voixSeule (0, 10);
    r.humanize = 60.0f;
    const float delais[4] = { 0.0f, 7.0f, 19.0f, 40.0f };
    for (int v = 0; v < 4; ++v)
    {
        r.voix[v].on = true;
        r.voix[v].solo = false;
        r.voix[v].formant = 12.0f;
        r.voix[v].delai = delais[v];
        r.voix[v].niveau = -12.0f;
    }
    return r;
}

// A sung line with consonants, vibrato, a leap and a rest.
std::vector<float> ligneChantee (double sr)
{
    return essai::melodieChantee ({ { 57.0, 0.45 }, { 64.0, 0.4 }, { 0.0, 0.12 }, { 69.0, 0.5 }, { 60.0, 0.45 } }, sr);
}

// The engine over the whole input in blocks whose lengths come from `blocs` in turn.
std::vector<float> traiterEnBlocs (Moteur& moteur, const std::vector<float>& entree, const Reglages& r,
                                   const std::vector<int>& blocs)
{
    std::vector<float> sortie (entree);
    size_t k = 0;
    for (size_t i = 0; i < sortie.size();)
    {
        const int n = int (std::min<size_t> (size_t (blocs[k++ % blocs.size()]), sortie.size() - i));
        float* canaux[1] = { sortie.data() + i };
        moteur.traiter (canaux, 1, n, r, {}, {});
        i += size_t (n);
    }
    return sortie;
}

std::vector<float> rendreEnBlocs (const std::vector<float>& entree, const Reglages& r, const std::vector<int>& blocs)
{
    auto moteur = std::make_unique<Moteur>();
    moteur->preparer (SR, 1);
    return traiterEnBlocs (*moteur, entree, r, blocs);
}

// First sample whose bits differ, or -1.
long premierEcart (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t> (a[i]) != std::bit_cast<uint32_t> (b[i]))
            return long (i);
    return -1;
}

double efficace (const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += double (v) * v;
    return std::sqrt (s / double (std::max<size_t> (1, x.size())));
}

// The factory settings (+Third and +Fifth, humanize 20 %), the lead muted.
Reglages usine()
{
    Reglages r;
    r.leadMuet = true;
    return r;
}

TEST (VoixLectures, LaSortieNeDependPasDesBlocsDeLHote)
{
    const auto entree = ligneChantee (SR);
    struct Cas
    {
        const char* nom;
        Reglages reglages;
    };
    for (const Cas& c : { Cas { "four +Octave voices at Formant +12", quatreOctaves() }, Cas { "factory voices", usine() } })
    {
        const auto reference = rendreEnBlocs (entree, c.reglages, { 1024 });
        ASSERT_GT (efficace (reference), 0.01) << c.nom << ": the voices must sound for the comparison to mean anything";
        const std::vector<int> decoupages[] = { { 61 }, { 512 }, { 1, 64, 333, 1024, 7 } };
        for (const auto& blocs : decoupages)
            EXPECT_EQ (premierEcart (rendreEnBlocs (entree, c.reglages, blocs), reference), -1) << c.nom << ", first block " << blocs.front();
    }
}

// Whatever the engine read before, at whatever rate: after preparer() it renders a new song exactly as
// a fresh engine does, though the song reaches the ring times the earlier one had read.
TEST (VoixLectures, UnePreparationOublieCeQuiAEteLu)
{
    const Reglages r = quatreOctaves();
    const auto chant = ligneChantee (SR);
    const auto neuf = rendreEnBlocs (chant, r, { 512 });
    ASSERT_GT (efficace (neuf), 0.01);
    for (const double avant : { SR, 44100.0, 96000.0 })
    {
        auto moteur = std::make_unique<Moteur>();
        moteur->preparer (avant, 1);
        // Another line first, shorter than the song, so that the song's readings pass over the ring
        // times this one's did.
        const auto autre = essai::melodieChantee ({ { 62.0, 0.5 }, { 55.0, 0.6 } }, avant, 35.0, 0.3, 7);
        traiterEnBlocs (*moteur, autre, r, { 512 });
        moteur->preparer (SR, 1);
        EXPECT_EQ (premierEcart (traiterEnBlocs (*moteur, chant, r, { 512 }), neuf), -1) << "first prepared at " << avant;
    }
}

} // namespace
