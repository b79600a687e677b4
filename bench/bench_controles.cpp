// Cost of the editor's controls on the message thread: painting one large knob and one voice strip
// (header, interval, five knobs, meter) into an off-screen image at scale 1, and the panel's 33 ms
// refresh step with every meter moving (without the painting it triggers; bench_editeur times that
// on a real display). Needs no display: components paint into images.

#include "bench/BancPanneau.h"

namespace
{
BancPanneau& banc()
{
    static BancPanneau b;
    return b;
}

void BM_PeindreBouton (benchmark::State& etat)
{
    peindre (etat, *banc().panneau->boutonGlide);
}
BENCHMARK (BM_PeindreBouton)->Unit (benchmark::kMicrosecond);

void BM_PeindreTrancheVoix (benchmark::State& etat)
{
    peindre (etat, *banc().panneau->tranches[0]);
}
BENCHMARK (BM_PeindreTrancheVoix)->Unit (benchmark::kMicrosecond);

void BM_MinuteurPanneau (benchmark::State& etat)
{
    auto& b = banc();
    float pointe = 0.9f;
    for (auto _ : etat)
    {
        // The audio thread's peaks, as while singing: every meter moves on every tick.
        b.processeur.pointeEntree.store (pointe);
        b.processeur.pointeSortieGauche.store (pointe);
        b.processeur.niveauxVoix[0].store (pointe);
        pointe = pointe > 0.1f ? pointe * 0.97f : 0.9f;
        b.panneau->minuteur();
    }
}
BENCHMARK (BM_MinuteurPanneau)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
