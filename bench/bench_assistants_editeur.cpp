// Cost of the assistants' widgets on the message thread: painting a busy assistant button (halo,
// pulsing dot, progress bar) and the side-chain help card into an off-screen image at scale 1, and
// the two refresh steps the panel's 33 ms timer runs for them: the preset chooser's mark (up to 33
// parameter look-ups and conversions) and the three buttons' view pulls (the suggestion's reads a
// settings snapshot and counts the heard cells). Needs no display: components paint into images.

#include "bench/BancPanneau.h"

namespace
{
struct Banc : BancPanneau
{
    Banc() { panneau->aideSideChain->setVisible (true); }
};

Banc& banc()
{
    static Banc b;
    return b;
}

void BM_PeindreBoutonOccupe (benchmark::State& etat)
{
    VirelaneEditor::BoutonAction b ([] { return VirelaneEditor::BoutonAction::Vue { "ECOUTE 4 s", 1, 0.4f }; }, {});
    b.setSize (196, 32);
    peindre (etat, b);
}
BENCHMARK (BM_PeindreBoutonOccupe)->Unit (benchmark::kMicrosecond);

void BM_PeindreAideSideChain (benchmark::State& etat)
{
    peindre (etat, *banc().panneau->aideSideChain);
}
BENCHMARK (BM_PeindreAideSideChain)->Unit (benchmark::kMicrosecond);

void BM_MarquePrereglage (benchmark::State& etat)
{
    auto& c = *banc().panneau->choixPrereglage;
    for (auto _ : etat)
    {
        c.majEtat();
        benchmark::DoNotOptimize (c.texte);
    }
}
BENCHMARK (BM_MarquePrereglage)->Unit (benchmark::kMicrosecond);

void BM_VuesDesTroisBoutons (benchmark::State& etat)
{
    auto& b = banc();
    // The suggestion listening after the host played: its view counts the heard cells.
    b.processeur.suggestion.etat = SuggestionAccords::EN_ECOUTE;
    b.processeur.suggestion.aJoue = true;
    for (auto _ : etat)
    {
        b.panneau->boutonAuto->majEtat();
        b.panneau->boutonSuggestion->majEtat();
        b.panneau->boutonDetection->majEtat();
        benchmark::ClobberMemory();
    }
    b.processeur.suggestion.etat = SuggestionAccords::INACTIF;
}
BENCHMARK (BM_VuesDesTroisBoutons)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
