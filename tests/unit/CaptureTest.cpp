// Recording played chords into the grid. The step recorder (transport stopped) runs on a clock the
// tests set; the live recorder (transport playing) runs on sequences of host positions, directly and
// through the audio road. Both drop the assistants' pending undo; the live one allocates nothing and
// takes no lock.

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"
#include "support/AccesClavier.h"
#include "support/CompteurAllocations.h"
#include "support/Parametres.h"
#include "support/TeteReglable.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace
{
using essai::poserBrut;

constexpr double SR = 48000.0;
constexpr double NOIRES_PAR_ECHANTILLON = 2.0 / SR; // 120 bpm
constexpr int BLOC = 512;

constexpr uint16_t ACC_C = 2, ACC_D = 4, ACC_F = 7, ACC_G = 9, ACC_AM = 23, ACC_DM = 16, ACC_EM = 18;
constexpr uint16_t TENU = virelane::ACCORD_TENU;

// One processor with the keyboard on and armed, in 4/4 with one-bar cells.
struct Banc
{
    std::unique_ptr<VirelaneProcessor> p = std::make_unique<VirelaneProcessor>();

    Banc()
    {
        p->setRateAndBufferSizeDetails (SR, BLOC);
        p->clavier.allume = true;
        p->clavier.arme = true;
    }

    // A loop of `cellules` one-bar cells.
    void boucle (int cellules)
    {
        const int beats = 4 * cellules;
        for (int i = 0; i < 8; ++i)
            if (virelane::LONGUEURS[i] == beats)
                poserBrut (*p, "longueur", (float) i);
        poserBrut (*p, "lecture", 0.0f);
        ASSERT_EQ (p->reglagesActuels().grille.nbCases(), cellules);
    }

    void chanson (int depart = 1)
    {
        poserBrut (*p, "lecture", 1.0f);
        poserBrut (*p, "depart", (float) depart);
    }

    void jouer (std::initializer_list<int> touches)
    {
        p->clavier.relacherTout();
        for (int t : touches)
            p->clavier.tenir (t, true);
    }

    void relacher() { p->clavier.relacherTout(); }

    // The step recorder's tick at time t (ms).
    void pas (double t) { p->clavier.enregistrerPas (t); }

    // The live recorder for one block at song position ppq.
    void bloc (double ppq)
    {
        const virelane::Position position { true, ppq, NOIRES_PAR_ECHANTILLON };
        p->capturerAccord (p->reglagesActuels(), position);
    }

    // Blocks of 512 samples from ppq `de` up to (not including) `a`.
    void blocs (double de, double a)
    {
        for (double q = de; q < a; q += BLOC * NOIRES_PAR_ECHANTILLON)
            bloc (q);
    }

    uint16_t cellule (int i) const { return p->moteur.lireCase (i); }
    int choisie() const { return p->caseChoisie.load(); }
    int32_t version() const { return p->moteur.versionCases.load(); }
};
} // namespace

// ------------------------------------------------------------------------------------------------
// Step recording, transport stopped

TEST (CapturePas, ChordByChordIntoTheSelectedCellThenTheNext)
{
    Banc b;
    b.boucle (8);
    b.p->caseChoisie = 3;

    b.jouer ({ 60, 64, 67 });
    b.pas (1000);
    EXPECT_EQ (b.cellule (3), ACC_C);
    EXPECT_EQ (b.choisie(), 3);
    b.pas (1030);
    b.relacher();
    b.pas (1060);
    EXPECT_EQ (b.choisie(), 4) << "released: the next chord goes one cell further";

    b.jouer ({ 65, 69, 72 });
    b.pas (2000);
    EXPECT_EQ (b.cellule (4), ACC_F);
    EXPECT_EQ (b.choisie(), 4);

    // G without releasing F, more than 80 ms later: the next cell.
    b.jouer ({ 67, 71, 74 });
    b.pas (2090);
    EXPECT_EQ (b.cellule (4), ACC_F);
    EXPECT_EQ (b.cellule (5), ACC_G);
    EXPECT_EQ (b.choisie(), 5);
    b.relacher();
    b.pas (2120);
    EXPECT_EQ (b.choisie(), 6);
    b.pas (2150);
    EXPECT_EQ (b.choisie(), 6) << "a second empty tick moves nothing";
}

TEST (CapturePas, AChordCompletedWithin80MsRewritesTheSameCell)
{
    // D alone is Dm in C major; F# and A added within 80 ms make it D, in the same cell.
    Banc b;
    b.boucle (8);
    b.p->caseChoisie = 2;
    b.jouer ({ 62 });
    b.pas (500);
    EXPECT_EQ (b.cellule (2), ACC_DM);
    b.jouer ({ 62, 66, 69 });
    b.pas (560);
    EXPECT_EQ (b.cellule (2), ACC_D);
    EXPECT_EQ (b.cellule (3), ACC_F) << "the factory grid's F is untouched";
    EXPECT_EQ (b.choisie(), 2);

    // The same keys added 100 ms after the D: Dm in one cell, D in the next.
    Banc c;
    c.boucle (8);
    c.p->caseChoisie = 2;
    c.jouer ({ 62 });
    c.pas (500);
    c.jouer ({ 62, 66, 69 });
    c.pas (600);
    EXPECT_EQ (c.cellule (2), ACC_DM);
    EXPECT_EQ (c.cellule (3), ACC_D);
    EXPECT_EQ (c.choisie(), 3);
}

TEST (CapturePas, SelectionIsClampedIntoTheLoopAndWraps)
{
    Banc b;
    b.boucle (8);
    b.p->caseChoisie = 10;
    b.jouer ({ 57, 60, 64 });
    b.pas (0);
    EXPECT_EQ (b.cellule (7), ACC_AM) << "selection beyond the loop: its last cell";
    b.relacher();
    b.pas (30);
    EXPECT_EQ (b.choisie(), 0) << "after the last cell of the loop comes cell 0";

    // Held through a change to a new chord on the last cell: the next one is cell 0.
    b.p->caseChoisie = 7;
    b.jouer ({ 60, 64, 67 });
    b.pas (1000);
    b.jouer ({ 64, 67, 71 });
    b.pas (1200);
    EXPECT_EQ (b.cellule (7), ACC_C);
    EXPECT_EQ (b.cellule (0), ACC_EM);
    EXPECT_EQ (b.choisie(), 0);

    Banc s;
    s.chanson();
    s.p->caseChoisie = 255;
    s.jouer ({ 60, 64, 67 });
    s.pas (0);
    EXPECT_EQ (s.cellule (255), ACC_C);
    s.relacher();
    s.pas (30);
    EXPECT_EQ (s.choisie(), 0) << "Song: after cell 255 comes cell 0";
}

TEST (CapturePas, EveryWriteBumpsTheRevisionEvenWhenTheCellHoldsTheChord)
{
    Banc b;
    b.boucle (8);
    b.p->caseChoisie = 0; // the factory grid's C
    const auto avant = b.version();
    b.jouer ({ 60, 64, 67 });
    b.pas (0);
    EXPECT_EQ (b.cellule (0), ACC_C);
    EXPECT_EQ (b.version(), avant + 1);
    b.pas (30);
    EXPECT_EQ (b.version(), avant + 1) << "the same chord still held writes nothing more";
}

TEST (CapturePas, NothingWhileDisarmedOrWhileTheHostPlays)
{
    Banc b;
    b.boucle (8);
    b.p->caseChoisie = 5;
    const auto avant = b.version();

    b.p->clavier.arme = false;
    b.jouer ({ 60, 64, 67 });
    b.pas (0);
    EXPECT_EQ (b.version(), avant);

    // A fresh playing flag: the live recorder is in charge.
    b.p->clavier.arme = true;
    b.p->lectureEnCours = true;
    b.p->instantMoteur = 10000.0;
    b.pas (10100.0);
    EXPECT_EQ (b.version(), avant);
    EXPECT_EQ (b.choisie(), 5);

    // 400 ms without an audio block: the host stopped calling, so the flag is stale.
    b.pas (10400.0);
    EXPECT_EQ (b.cellule (5), ACC_C);
}

TEST (CapturePas, DisarmingOrPlaybackClosesTheEntryWithoutMovingTheSelection)
{
    Banc b;
    b.boucle (8);
    b.p->caseChoisie = 1;
    b.jouer ({ 60, 64, 67 });
    b.pas (0);
    EXPECT_TRUE (AccesClavier::pasEnCours (b.p->clavier));
    b.p->clavier.armer (false);
    b.pas (30);
    EXPECT_FALSE (AccesClavier::pasEnCours (b.p->clavier));
    b.relacher();
    b.pas (60);
    EXPECT_EQ (b.choisie(), 1);
}

// ------------------------------------------------------------------------------------------------
// Undo of the grid assistants

TEST (CaptureAnnulation, EveryRecordedChordDropsThePendingUndo)
{
    Banc b;
    b.boucle (8);
    b.p->suggestion.etat = SuggestionAccords::APPLIQUE;
    b.p->detection.etat = DetectionAccords::APPLIQUE;
    b.jouer ({ 60, 64, 67 });
    b.pas (0);
    EXPECT_EQ (b.p->suggestion.etat, SuggestionAccords::INACTIF);
    EXPECT_EQ (b.p->detection.etat, DetectionAccords::INACTIF);

    // A live write: the undo goes at the keyboard's next tick (message thread).
    b.relacher();
    b.pas (30);
    b.p->suggestion.etat = SuggestionAccords::APPLIQUE;
    b.p->detection.etat = DetectionAccords::APPLIQUE;
    b.jouer ({ 65, 69, 72 });
    b.bloc (0.0);
    EXPECT_EQ (b.cellule (0), ACC_F);
    EXPECT_EQ (b.p->suggestion.etat, SuggestionAccords::APPLIQUE);
    b.p->clavier.arme = false; // even disarmed since
    b.pas (60);
    EXPECT_EQ (b.p->suggestion.etat, SuggestionAccords::INACTIF);
    EXPECT_EQ (b.p->detection.etat, DetectionAccords::INACTIF);

    // Nothing written: the undo stays.
    b.p->suggestion.etat = SuggestionAccords::APPLIQUE;
    b.pas (90);
    EXPECT_EQ (b.p->suggestion.etat, SuggestionAccords::APPLIQUE);
}

// ------------------------------------------------------------------------------------------------
// Live recording, transport playing (4/4, one-bar cells, Song: bar k is cell k - 1)

TEST (CaptureDirect, AChordJustBeforeABarGoesIntoThatBar)
{
    // Anticipation min(half a beat, a quarter of the cell) = 0.5 quarter note. Bar 3 starts at 8.
    struct Cas
    {
        double frappe;
        int cellule;
    };
    for (const Cas c : { Cas { 7.7, 2 }, Cas { 7.4, 1 }, Cas { 7.52, 2 }, Cas { 8.0, 2 } })
    {
        Banc b;
        b.chanson();
        for (int i = 0; i < 8; ++i)
            b.p->moteur.ecrireCase (i, virelane::ACCORD_TACET);
        b.jouer ({ 62, 65, 69 });
        b.bloc (c.frappe);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (b.cellule (i), i == c.cellule ? ACC_DM : virelane::ACCORD_TACET) << "struck at " << c.frappe;
    }
}

TEST (CaptureDirect, HeldChordWritesHoldIntoTheCellsItRunsOver)
{
    Banc b;
    b.chanson();
    b.p->moteur.ecrireCase (3, ACC_AM);
    b.p->moteur.ecrireCase (4, TENU);
    b.blocs (6.0, 7.7);
    const auto avant = b.version();

    // Struck 0.3 before bar 3, held through bars 3 to 5.
    b.jouer ({ 67, 71, 74 });
    b.blocs (7.7, 20.0);
    EXPECT_EQ (b.cellule (2), ACC_G);
    EXPECT_EQ (b.cellule (3), TENU);
    EXPECT_EQ (b.cellule (4), TENU);
    EXPECT_EQ (b.cellule (5), virelane::ACCORD_TENU);
    EXPECT_EQ (b.version(), avant + 2) << "bar 5 was Hold already: not written";
    EXPECT_EQ (b.p->clavier.compteurRec.load(), 2);

    // Released before bar 6: nothing more.
    b.relacher();
    b.p->moteur.ecrireCase (5, ACC_C);
    b.blocs (20.0, 28.0);
    EXPECT_EQ (b.cellule (5), ACC_C);
}

TEST (CaptureDirect, ReleasedBeforeTheNextBarWritesNothingMore)
{
    Banc b;
    b.chanson();
    b.jouer ({ 65, 69, 72 });
    b.blocs (8.0, 11.5);
    b.relacher();
    b.blocs (11.5, 16.0);
    EXPECT_EQ (b.cellule (2), ACC_F);
    EXPECT_EQ (b.cellule (3), ACC_F) << "the factory F of bar 4 stays";
}

TEST (CaptureDirect, AJumpOfThePlayHeadEndsTheHoldRun)
{
    Banc b;
    b.chanson();
    for (int i = 0; i < 16; ++i)
        b.p->moteur.ecrireCase (i, virelane::ACCORD_TACET);
    b.jouer ({ 60, 64, 67 });
    b.blocs (8.0, 13.0); // bar 3 and into bar 4
    EXPECT_EQ (b.cellule (2), ACC_C);
    EXPECT_EQ (b.cellule (3), TENU);

    b.blocs (40.0, 50.0); // jump to bar 11, held on through bar 13
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ (b.cellule (i), virelane::ACCORD_TACET) << "cell " << i;
}

TEST (CaptureDirect, LoopReturnToTheChordsCellRestartsTheRun)
{
    Banc b;
    b.boucle (4);
    for (int i = 0; i < 4; ++i)
        b.p->moteur.ecrireCase (i, virelane::ACCORD_TACET);
    b.jouer ({ 57, 60, 64 });
    // The host loops the four bars: cell 1, 2, 3, 0, then 1 again; the song position runs on.
    b.blocs (4.0, 16.0);
    b.p->moteur.ecrireCase (3, virelane::ACCORD_TACET);
    b.blocs (16.0, 30.0);
    EXPECT_EQ (b.cellule (1), ACC_AM);
    EXPECT_EQ (b.cellule (2), TENU);
    EXPECT_EQ (b.cellule (3), TENU) << "rewritten on the second pass";
    EXPECT_EQ (b.cellule (0), TENU) << "the loop's wrap is the next cell";
}

TEST (CaptureDirect, ChordCompletedWithin80MsRewritesOnlyTheFirstCell)
{
    // 80 ms at 120 bpm is 0.16 quarter note. The first key, 0.55 before bar 3, lands in bar 2; the
    // keys that complete it 0.1 later belong to it, not to bar 3 as a new chord there would.
    Banc b;
    b.chanson();
    b.jouer ({ 62 });
    b.bloc (7.45);
    EXPECT_EQ (b.cellule (1), ACC_DM);
    b.jouer ({ 62, 66, 69 });
    b.bloc (7.55);
    EXPECT_EQ (b.cellule (1), ACC_D);
    EXPECT_EQ (b.cellule (2), ACC_AM) << "the factory Am of bar 3 stays";

    // The same change 200 ms (0.4 quarter note) later is a new chord where the play head is.
    Banc c;
    c.chanson();
    c.jouer ({ 62 });
    c.bloc (11.2);
    EXPECT_EQ (c.cellule (2), ACC_DM);
    c.jouer ({ 62, 66, 69 });
    c.bloc (11.6); // within 0.5 of bar 4
    EXPECT_EQ (c.cellule (2), ACC_DM);
    EXPECT_EQ (c.cellule (3), ACC_D);
}

TEST (CaptureDirect, BeforeTheStartBarNothingIsWritten)
{
    Banc b;
    b.chanson (3); // the grid starts at bar 3 (ppq 8)
    const auto avant = b.version();
    b.jouer ({ 60, 64, 67 });
    b.blocs (0.0, 7.0);
    EXPECT_EQ (b.version(), avant);
}

// Through the audio road: the live recorder runs only while armed and playing, and a chord held
// when playback starts is recorded from the first playing block.
TEST (CaptureDirect, TheAudioRoadRecordsOnlyWhileArmedAndPlaying)
{
    TeteReglable tete;

    Banc b;
    b.p->prepareToPlay (SR, BLOC);
    b.p->setPlayHead (&tete);
    b.chanson();
    for (int i = 0; i < 8; ++i)
        b.p->moteur.ecrireCase (i, virelane::ACCORD_TACET);

    juce::AudioBuffer<float> tampon (2, BLOC);
    juce::MidiBuffer midi;
    auto traiter = [&] (int blocs) {
        for (int k = 0; k < blocs; ++k)
        {
            tampon.clear();
            b.p->processBlock (tampon, midi);
            if (tete.joue)
                tete.ppq += BLOC * NOIRES_PAR_ECHANTILLON;
        }
    };

    b.jouer ({ 60, 64, 67 });
    tete.ppq = 4.0;
    traiter (10);
    b.p->clavier.arme = false;
    tete.joue = true;
    traiter (10);
    const auto avant = b.version();
    EXPECT_EQ (b.cellule (1), virelane::ACCORD_TACET) << "stopped, or disarmed: nothing";

    tete.joue = false;
    tete.ppq = 4.0;
    b.p->clavier.arme = true;
    traiter (3);
    EXPECT_EQ (b.version(), avant);
    tete.joue = true;
    traiter (1);
    EXPECT_EQ (b.cellule (1), ACC_C) << "held when playback starts: a new capture";

    b.p->setPlayHead (nullptr);
}

TEST (CaptureTempsReel, LiveRecordingNeitherAllocatesNorLocks)
{
    Banc b;
    b.chanson();
    b.blocs (0.0, 1.0); // warm up
    compteur::Bilan bilan;
    const auto avant = b.version();
    {
        compteur::Surveillance surveillance;
        b.jouer ({ 60, 64, 67 });
        b.blocs (1.0, 14.0);
        b.jouer ({ 62, 65, 69 });
        b.blocs (14.0, 15.0);
        b.jouer ({ 62, 66, 69 });
        b.blocs (15.0, 26.0);
        b.relacher();
        b.blocs (26.0, 27.0);
        bilan = surveillance.bilan();
    }
    EXPECT_GT (b.version(), avant + 4) << "the watched blocks wrote chords and Holds";
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.verrous, 0);
}
