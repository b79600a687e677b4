// Live recording of played chords into the grid while the host plays (audio thread): the chord
// goes into the cell under the play head, slightly anticipated, and the cells a held chord runs
// over get "Hold". Constant work per block; no lock, no allocation.

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// A chord completed key by key within this time (80 ms) is still the same chord.
constexpr double ACHEVEMENT_S = 0.08;
} // namespace

// Audio thread. Writes a cell only when it changes; every write bumps the grid's revision and the
// keyboard's counter, from which the keyboard's timer drops the assistants' undo.
void VirelaneProcessor::ecrireCaseCapture (int cellule, uint16_t accord) noexcept
{
    if (moteur.lireCase (cellule) == accord || ! moteur.ecrireCase (cellule, accord))
        return;
    clavier.compteurRec.fetch_add (1);
}

// Audio thread. The held chord runs on: "Hold" in each cell the play head enters, as long as it
// moves on cell by cell. A jump (a cell that does not follow the previous one) ends the run; a
// return to the chord's own cell restarts it there.
void VirelaneProcessor::prolongerCapture (const virelane::ReglagesGrille& grille, int cellule,
                                          int precedente) noexcept
{
    if (cellule == premiereCaseCapture)
    {
        derniereCaseCapture = cellule;
        return;
    }
    if (cellule == precedente || cellule < 0 || precedente != derniereCaseCapture)
        return;

    const bool suivante = cellule == precedente + 1
                          || (! grille.enChanson() && cellule == 0 && precedente == grille.nbCases() - 1);
    if (! suivante)
        return;

    ecrireCaseCapture (cellule, virelane::ACCORD_TENU);
    derniereCaseCapture = cellule;
}

void VirelaneProcessor::capturerAccord (const virelane::Reglages& reglages, const virelane::Position& position)
{
    const auto& grille = reglages.grille;
    const int cellule = grille.caseA (position.ppq);
    const int precedente = caseCapture;
    caseCapture = cellule;
    const uint16_t tenu = reglages.accordMidi;

    if (! virelane::estAccord (tenu))
    {
        captureActive = false;
        return;
    }

    if (captureActive && tenu == accordCapture)
    {
        prolongerCapture (grille, cellule, precedente);
        return;
    }

    const double fenetre = position.noiresParEchantillon * ACHEVEMENT_S * frequenceHote();
    if (captureActive && std::abs (position.ppq - ppqCapture) <= fenetre)
    {
        // Still being completed on the keyboard: the first cell takes the fuller chord.
        accordCapture = tenu;
        ecrireCaseCapture (premiereCaseCapture, tenu);
        return;
    }

    // A new chord. Played up to `avance` before a cell boundary, it belongs to the next cell.
    const double avance = std::min (0.5 * grille.dureeTemps(), 0.25 * grille.dureeCellule());
    captureActive = true;
    accordCapture = tenu;
    ppqCapture = position.ppq;
    const int cible = grille.caseA (position.ppq + avance);
    premiereCaseCapture = derniereCaseCapture = cible;
    ecrireCaseCapture (cible, tenu);
}
