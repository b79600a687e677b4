#pragma once
// Shared by the benchmarks of the whole audio road: the 20 s sung phrase (the sampled "Voice Oohs"
// with breaths between the lines, 48 kHz), parameter setting by plain value, and the worst-case
// voice settings.

#include "processor/VirelaneProcessor.h"
#include "support/Signaux.h"

#include <cstdio>
#include <vector>

namespace banc
{
constexpr double SR = 48000.0;

// Twenty seconds of singing: four phrases of eight notes around A3..E5 with a breath after each.
inline const std::vector<float>& phrase()
{
    static const std::vector<float> x = [] {
        const double melodie[] = { 57, 60, 64, 62, 60, 59, 57, 64, 65, 64, 62, 60, 62, 64, 67, 69,
                                   69, 67, 65, 64, 62, 64, 60, 59, 57, 59, 60, 62, 64, 62, 60, 57 };
        std::vector<signaux::Note> notes;
        for (int i = 0; i < 32; ++i)
        {
            notes.push_back ({ melodie[i], 0.55, 0.3 });
            if (i % 8 == 7)
                notes.push_back ({ 0.0, 0.6, 0.0 });
        }
        auto rendu = signaux::voixEchantillonnee (SR, notes);
        if (! rendu.erreur.empty())
            std::fprintf (stderr, "sung phrase unavailable: %s\n", rendu.erreur.c_str());
        auto s = rendu.signal.x;
        s.resize (static_cast<size_t> (20.0 * SR), 0.0f);
        return s;
    }();
    return x;
}

inline void regler (VirelaneProcessor& p, const juce::String& id, float valeur)
{
    auto* param = p.etatParametres.getParameter (id);
    if (param != nullptr)
        param->setValueNotifyingHost (param->convertTo0to1 (valeur));
}

// Four voices at +Octave, -Octave, +Third, -Third with formants +12 / -12, humanize 100 % and 40 ms
// of delay each, the lead muted.
inline void pireCas (VirelaneProcessor& p)
{
    regler (p, "humanize", 100.0f);
    regler (p, "leadMuet", 1.0f);
    const float intervalles[4] = { 10.0f, 0.0f, 6.0f, 4.0f };
    const float formants[4] = { 12.0f, -12.0f, 12.0f, -12.0f };
    for (int v = 0; v < 4; ++v)
    {
        regler (p, VirelaneProcessor::idVoix (v, "on"), 1.0f);
        regler (p, VirelaneProcessor::idVoix (v, "intervalle"), intervalles[v]);
        regler (p, VirelaneProcessor::idVoix (v, "formant"), formants[v]);
        regler (p, VirelaneProcessor::idVoix (v, "delai"), 40.0f);
        regler (p, VirelaneProcessor::idVoix (v, "niveau"), -6.0f);
    }
}
} // namespace banc
