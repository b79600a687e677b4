#pragma once
// The result of a chord detection and how it is fitted into the grid: whether the host looped and
// over which bars, the grid layout (Loop or Song, cell length, loop length, start bar) that holds
// the music in 256 cells, the chord of every cell with the doubtful ones marked, the key, and on
// failure the reason. Built on the detection thread, applied on the message thread.

#include "assistants/AnalyseMusique.h"
#include "engine/Reglages.h"
#include "engine/Tonalite.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelane
{
struct Calage
{
    bool succes = false;       // a heard cell holds a chord and the result is usable
    int lecture = 0;           // 0 Loop, 1 Song
    int dureeCase = 2;         // 0 one beat, 1 two beats, 2 one bar
    int longueur = 16;         // loop length in beats of the denominator
    int depart = 1;            // first bar of the grid, from 1
    std::vector<uint16_t> accords = std::vector<uint16_t> (256, 0);
    std::bitset<256> entendues;
    std::bitset<256> douteuses; // heard chord cells whose chord is not sure
    int nbDouteuses = 0;
    int mesures = 0;           // bars covered by the heard cells
    bool tronquee = false;     // the song did not fit into 256 cells
    bool toursDifferents = false; // the loop passes differed: laid out as a song
    Tonalite tonalite;
    std::string raison;        // empty, "rien", "silence" or "flou"
};

// The host's loop [debut, fin) in quarter notes.
struct BoucleHote
{
    double debut = 0.0;
    double fin = 0.0;
};

// Detection thread: the loop the host plays, recognised from the newest jump back between two
// passages that lands on beats; nothing when the host does not loop (yet). `temps` is the analysis
// beat in quarter notes.
std::optional<BoucleHote> boucleHote (const EcouteMusique& ecoute, double temps);

// Detection thread: the layout step. Given the loop decision already in `c` (lecture, longueur,
// depart in Loop), the snapshot, the heard beats [premierTemps, premierTemps + nbTemps) and the
// chosen cell length `d`, sets c.dureeCase, c.depart and c.tronquee and returns the cells to decode.
AnalyseMusique::Reglage caler (Calage& c, const ReglagesGrille& instantane, int premierTemps, int nbTemps, int d);

// Detection thread: the whole result from what the front end heard, the grid's 256 current cells
// and a settings snapshot. `arreter` is asked between the costly steps; when it answers true the
// building stops and nothing is returned. Allocates.
std::optional<Calage> construireCalage (const EcouteMusique& ecoute, const std::vector<uint16_t>& grille,
                                        const ReglagesGrille& instantane,
                                        const std::function<bool()>& arreter = {});

// True for the engine's factory grid (C, G, Am, F, then Hold), which a detection never carries over.
bool grilleDeDepart (const std::vector<uint16_t>& grille) noexcept;

} // namespace virelane
