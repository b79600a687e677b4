#pragma once
// Test music for the chord detection: chord progressions written in a test, rendered at test time
// by fluidsynth with the General MIDI sound font (piano, guitars, strings, a bass line and drums),
// and a host stand-in that feeds any signal through the side-chain queue into the listening front
// end the way the audio and detection threads do. Free of GoogleTest so that benchmarks can use it.
//
// Typical use:
//
//     musique::Progression p;
//     p.bpm = 96;
//     p.accords = { { musique::code (0, 0), 4 }, { musique::code (7, 0), 4 },   // C, G
//                   { musique::code (9, 1), 4 }, { musique::code (5, 0), 4, 9 } }; // Am, F/A
//     p.instruments = { { 0, musique::Jeu::plaque } };                         // piano
//     const auto m = musique::rendre (p, 44100.0);   // cached in signaux::dossierTravail()
//     if (! m.erreur.empty()) ESSAI_ABSENT (m.erreur);   // support/Requis.h
//     virelane::EcouteMusique ecoute;
//     ecoute.preparer (44100.0);
//     musique::ecouter (ecoute, m.signal.x, 44100.0, { p.bpm });
//     // ecoute.trames now hold the frames; m.accordA (ppq) says what was played there.

#include "assistants/EcouteMusique.h"
#include "support/Signaux.h"

#include <cstdint>
#include <string>
#include <vector>

namespace musique
{

// The chord code of `type` (index into virelane::NOTES_TYPES: 0 major, 1 m, 2 7, 3 maj7, 4 m7,
// 5 sus2, 6 sus4, 7 dim, 8 aug, 9 5) on pitch class `racine` (0 = C).
uint16_t code (int racine, int type);

// How an instrument plays each chord.
enum class Jeu
{
    plaque, // the chord struck at its start and held to its end
    arpege, // its notes one after another in eighth notes, each ringing to the chord's end
    gratte, // strummed on every beat: onsets 12 ms apart, low string first, held to the next beat
    battu   // struck together on every beat, held to the next beat (a pop piano's pulse)
};

struct Instrument
{
    int programme = 0;   // General MIDI program: 0 piano, 24 nylon guitar, 25 steel guitar, 48 strings
    Jeu jeu = Jeu::plaque;
    int grave = 55;      // the voicing's lowest allowed note: each chord tone once in [grave, grave + 12)
    int velocite = 90;
    bool doublerRacine = false; // also the root an octave above its voiced note
    bool mainGauche = false;    // also the written bass (Accord::basse) in [grave - 12, grave), as a left hand
};

struct Accord
{
    uint16_t code = 2;  // chord code (2..121)
    double temps = 4.0; // length in beats of the time signature's denominator
    int basse = -1;     // bass pitch class; -1: the root
};

struct Progression
{
    double bpm = 100.0;
    int numerateur = 4;
    int denominateur = 4;
    std::vector<Accord> accords;
    std::vector<Instrument> instruments; // at most 8 (channels 1..8)
    int programmeBasse = 33;             // fingered bass on channel 9; -1: no bass line
    int basseGrave = 28;                 // the bass plays its pitch class in [basseGrave, basseGrave + 12)
    int velociteBasse = 85;              // the bass plays a note on every beat
    bool batterie = true;                // kick, snare and hi-hat on channel 10
    int repetitions = 1;                 // the progression played this many times in a row
    double desaccordCents = 0.0;         // pitch bend on every melodic channel (bend range 2 semitones)
    bool reverberation = true;           // fluidsynth's reverb and chorus
};

// A rendered progression: mono, with the song's quarter note 0 at sample 0, and one second of
// release after the last chord.
struct Morceau
{
    signaux::Signal signal;
    double noiresParSeconde = 0.0;
    double noires = 0.0; // length of the music in quarter notes, repetitions included
    std::vector<Accord> accords;
    double noiresParTemps = 1.0; // 4 / denominator
    std::string erreur;          // non-empty on failure (fluidsynth or the sound font missing)

    // The chord played at song position `ppq` (quarter notes), or nullptr outside the music.
    const Accord* accordA (double ppq) const;
};

// Writes the progression as a standard MIDI file and renders it with fluidsynth at `sr`; the WAV is
// cached in signaux::dossierTravail() under a hash of the MIDI file and the settings.
Morceau rendre (const Progression& p, double sr);

// A steady harmonic note: harmonic h (below 0.45 x sr) has amplitude niveau x decroissance^(h - 1),
// with 20 ms fades at both ends.
std::vector<float> note (double sr, double midi, double secondes, double niveau, double decroissance = 0.7,
                         int harmoniques = 12);

// A host transport for ecouter(): playing from `ppqDepart` at `bpm`; with boucleFin > boucleDebut the
// position wraps back to boucleDebut whenever a block would start at or after boucleFin (the signal
// should then repeat the loop's audio, as a looping host would play it).
struct Lecture
{
    double bpm = 120.0;
    double ppqDepart = 0.0;
    double boucleDebut = 0.0;
    double boucleFin = 0.0;
};

// Feeds `x` as the side chain through a virelane::FileMusique into `ecoute` (already prepared) in
// host blocks of `bloc` samples, taking from the queue every 8 blocks as the detection thread would.
void ecouter (virelane::EcouteMusique& ecoute, const std::vector<float>& x, double sr, const Lecture& lecture,
              int bloc = 512);

} // namespace musique
