// Cost of the chord grid view, the chord picker and the live notes strip on the message thread:
// painting each into an off-screen image at scale 1 (the grid as a 16-cell loop, as a 256-cell song
// with four rows of 16 visible, and dimmed in Scale mode through its transparency layer), and the
// grid's and the strip's 33 ms refresh when nothing changed. Needs no display.

#include "bench/BancPanneau.h"

namespace
{
struct Banc : BancPanneau
{
    Banc()
    {
        // A varied grid: chords with suffixes, Holds naming their chord, a Tacet.
        const uint16_t motif[8] = { 2, 0, 23, 0, 43, 1, 91, 0 };
        for (int i = 0; i < 256; ++i)
            processeur.moteur.ecrireCase (i, motif[i % 8]);
    }

    void regler (const char* id, float brut)
    {
        auto* p = processeur.etatParametres.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (brut));
    }

    // Chords or Scale mode, Loop of 16 one-beat cells or Song.
    void grille (int mode, int lecture)
    {
        regler ("mode", (float) mode);
        regler ("lecture", (float) lecture);
        regler ("longueur", 3.0f);
        regler ("dureeCase", 0.0f);
        panneau->grille->majEtat();
    }
};

Banc& banc()
{
    static Banc b;
    return b;
}

void BM_PeindreGrilleBoucle16 (benchmark::State& etat)
{
    banc().grille (1, 0);
    peindre (etat, *banc().panneau->grille);
}
BENCHMARK (BM_PeindreGrilleBoucle16)->Unit (benchmark::kMicrosecond);

void BM_PeindreGrilleSong256 (benchmark::State& etat)
{
    banc().grille (1, 1);
    peindre (etat, *banc().panneau->grille);
}
BENCHMARK (BM_PeindreGrilleSong256)->Unit (benchmark::kMicrosecond);

void BM_PeindreGrilleGamme (benchmark::State& etat)
{
    banc().grille (0, 0);
    peindre (etat, *banc().panneau->grille);
}
BENCHMARK (BM_PeindreGrilleGamme)->Unit (benchmark::kMicrosecond);

void BM_PeindreSelecteur (benchmark::State& etat)
{
    auto& b = banc();
    b.grille (1, 0);
    auto& s = *b.panneau->selecteur;
    s.setBounds (b.panneau->getLocalBounds());
    s.caseEditee = 2;
    s.cadreCase = b.panneau->grille->zoneCase (2) + b.panneau->grille->getPosition().toFloat();
    s.panneau = { 300.0f, 200.0f, 452.0f, 168.0f };
    peindre (etat, s);
}
BENCHMARK (BM_PeindreSelecteur)->Unit (benchmark::kMicrosecond);

void BM_PeindreNotesDirect (benchmark::State& etat)
{
    auto& b = banc();
    auto& n = *b.panneau->notesDirect;
    n.etat.chantee = 57;
    n.etat.notes = { 60, 64, 0, 0 };
    n.etat.actives = { true, true, false, false };
    n.etat.sonnent = { true, true, false, false };
    n.etat.leadAudible = true;
    n.etat.midiAllume = true;
    n.etat.nbEntrees = 1;
    n.etat.accordMidiVu = 2;
    n.etat.touches = { 0u, (1u << 16) | (1u << 20) | (1u << 23), 0u, 0u };
    peindre (etat, n);
}
BENCHMARK (BM_PeindreNotesDirect)->Unit (benchmark::kMicrosecond);

void BM_MajEtatGrilleEtNotesSansChangement (benchmark::State& etat)
{
    auto& b = banc();
    b.grille (1, 0);
    for (auto _ : etat)
    {
        b.panneau->grille->majEtat();
        b.panneau->notesDirect->majEtat();
    }
}
BENCHMARK (BM_MajEtatGrilleEtNotesSansChangement)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
