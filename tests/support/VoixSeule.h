#pragma once
// Engine settings for measuring one harmony voice on its own. Tests only.

#include "engine/Moteur.h"
#include "engine/Reglages.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace essai
{

// Lead muted, voice v alone, soloed at unity gain in the centre, every voice on `intervalle` (C
// major, Scale mode); the singer's drift and vibrato removed and no humanize or glide, so the voice
// sits exactly on its target.
inline virelane::Reglages voixSeule (int v, int intervalle)
{
    virelane::Reglages r;
    r.leadMuet = true;
    r.mix = 100.0f;
    r.sortie = 0.0f;
    r.tune = 100.0f;
    r.vibrato = 0.0f;
    r.humanize = 0.0f;
    r.glide = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        auto& rv = r.voix[i];
        rv.on = i == v;
        rv.solo = i == v;
        rv.intervalle = intervalle;
        rv.niveau = 0.0f;
        rv.pan = 0.0f;
        rv.formant = 0.0f;
        rv.detune = 0.0f;
        rv.delai = 0.0f;
    }
    return r;
}

// One freshly prepared mono engine at `sr` over the whole input, in 512-sample chunks.
inline std::vector<float> rendreMono (const std::vector<float>& entree, const virelane::Reglages& r, double sr)
{
    constexpr size_t bloc = 512;
    auto moteur = std::make_unique<virelane::Moteur>();
    moteur->preparer (sr, 1);
    std::vector<float> sortie (entree);
    for (size_t i = 0; i < sortie.size(); i += bloc)
    {
        const int n = int (std::min (bloc, sortie.size() - i));
        float* canaux[1] = { sortie.data() + i };
        moteur->traiter (canaux, 1, n, r, {}, {});
    }
    return sortie;
}

} // namespace essai
