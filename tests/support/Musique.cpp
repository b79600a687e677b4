/*
 * Turns a chord progression into MIDI events, has them rendered to audio, and plays a signal into
 * the listening code block by block. Rendering walks the chords once per repetition with a running
 * tick position, and the instrument, bass and drum writers append to one shared sequence between a
 * chord's start and end. The total ticks then give the length in quarter notes, which is also the
 * limit for looking a chord up by position. Chord codes are built and split with the same formula,
 * 2 + 12 x type + root, so both sides must change together.
 */
#include "support/Musique.h"

#include "assistants/FileMusique.h"
#include "engine/Theorie.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace musique
{
namespace
{
constexpr int TICKS_PAR_NOIRE = 960;
constexpr int CANAL_BASSE = 9;
constexpr int CANAL_BATTERIE = 10;

// The chord's pitch classes, root first.
std::vector<int> classesDe (uint16_t accord)
{
    // Inverse of code(): 21 gives 19, hence root 7 and type 1, a minor chord on G. A code below 2
    // would give a negative index.
    const int racine = (accord - 2) % 12;
    const int type = (accord - 2) / 12;
    std::vector<int> classes;
    // A negative entry in the table is an unused slot, so three-note and two-note chords return
    // fewer than four classes.
    for (int i = 0; i < 4; ++i)
        if (virelane::NOTES_TYPES[type][i] >= 0)
            classes.push_back ((racine + virelane::NOTES_TYPES[type][i]) % 12);
    return classes;
}

// The MIDI note of pitch class `classe` in [grave, grave + 12).
int noteDans (int classe, int grave) { return grave + ((classe - grave) % 12 + 12) % 12; }

struct Ecriture
{
    juce::MidiMessageSequence piste;
    double ticksParTemps = TICKS_PAR_NOIRE;

    // Times are in ticks. Velocity stays at 1 or more because a note-on with velocity 0 means
    // note-off, and the end is pushed at least one tick past the start so that no note is empty.
    void note (int canal, int note, int velocite, double debut, double fin)
    {
        piste.addEvent (juce::MidiMessage::noteOn (canal, note, static_cast<juce::uint8> (std::clamp (velocite, 1, 127))),
                        std::round (debut));
        piste.addEvent (juce::MidiMessage::noteOff (canal, note), std::round (std::max (fin, debut + 1.0)));
    }
};

void jouerAccord (Ecriture& w, const Instrument& ins, int canal, const Accord& a, double debut, double fin)
{
    const auto classes = classesDe (a.code);
    std::vector<int> notes;
    for (const int c : classes)
        notes.push_back (noteDans (c, ins.grave));
    if (ins.doublerRacine)
        notes.push_back (noteDans (classes[0], ins.grave) + 12);
    // Dropping the floor by an octave puts the left hand just below the voicing, so it cannot
    // collide with a chord tone.
    if (ins.mainGauche)
        notes.push_back (noteDans (a.basse >= 0 ? a.basse : classes[0], ins.grave - 12));
    // Arpeggios and strums follow this order, so sorting makes them rise from the lowest note.
    std::sort (notes.begin(), notes.end());

    switch (ins.jeu)
    {
        case Jeu::plaque:
            for (const int n : notes)
                w.note (canal, n, ins.velocite, debut, fin - 10.0);
            break;
        case Jeu::arpege:
        {
            const double croche = TICKS_PAR_NOIRE / 2.0;
            int i = 0;
            // The 1-tick margin stops accumulated rounding from adding a stray note at the chord's
            // end. Four quarter notes give 3840 / 480 = 8 notes, with the offbeats 15 softer.
            for (double t = debut; t < fin - 1.0; t += croche, ++i)
                w.note (canal, notes[static_cast<size_t> (i) % notes.size()], ins.velocite - (i % 2 == 0 ? 0 : 15),
                        t, fin - 10.0);
            break;
        }
        case Jeu::gratte:
        case Jeu::battu:
        {
            // The gap is 23.04 ticks whatever the tempo, so it lasts about 24 ms at 60 bpm.
            const double ecart = ins.jeu == Jeu::gratte ? 0.012 * TICKS_PAR_NOIRE * 2.0 : 0.0; // about 12 ms at 120 bpm
            for (double t = debut; t < fin - 1.0; t += w.ticksParTemps)
            {
                // A chord ending in the middle of a beat cuts its last stroke short.
                const double finCoup = std::min (fin, t + w.ticksParTemps) - 10.0;
                for (size_t k = 0; k < notes.size(); ++k)
                    w.note (canal, notes[k], ins.velocite - static_cast<int> (k) * 3, t + static_cast<double> (k) * ecart, finCoup);
            }
            break;
        }
    }
}

void jouerBatterie (Ecriture& w, int numerateur, double debut, double fin)
{
    const double temps = w.ticksParTemps;
    int i = 0;
    for (double t = debut; t < fin - 1.0; t += temps, ++i)
    {
        // The count restarts with each call, so accents are placed from the chord's start. In 4/4
        // the kick falls on beats 0 and 2; in 3/4 only on beat 0.
        const int dansMesure = i % std::max (1, numerateur);
        const bool fort = dansMesure == 0 || (numerateur == 4 && dansMesure == 2);
        w.note (CANAL_BATTERIE, fort ? 36 : 38, fort ? 100 : 85, t, t + temps / 4.0); // kick or snare
        w.note (CANAL_BATTERIE, 42, 60, t, t + temps / 4.0);                          // closed hi-hat
        w.note (CANAL_BATTERIE, 42, 45, t + temps / 2.0, t + 3.0 * temps / 4.0);
    }
}
} // namespace

uint16_t code (int racine, int type)
{
    // Out-of-range types are clamped, while roots wrap around: -1 becomes 11.
    return static_cast<uint16_t> (2 + 12 * std::clamp (type, 0, 9) + ((racine % 12) + 12) % 12);
}

const Accord* Morceau::accordA (double ppq) const
{
    // This also protects the fmod below: chords of zero total length leave noires at 0, so every
    // position returns here.
    if (accords.empty() || ppq < 0.0 || ppq >= noires)
        return nullptr;
    double tour = 0.0;
    for (const auto& a : accords)
        tour += a.temps * noiresParTemps;
    // Folds later repetitions onto the first: with two chords of 4 quarter notes, position 9
    // becomes 1 and finds the first chord.
    double x = std::fmod (ppq, tour);
    for (const auto& a : accords)
    {
        x -= a.temps * noiresParTemps;
        if (x < 0.0)
            return &a;
    }
    // Reached only if rounding leaves x at or just above zero after the last chord.
    return &accords.back();
}

Morceau rendre (const Progression& p, double sr)
{
    Morceau m;
    m.accords = p.accords;
    // The tempo counts quarter notes whatever the denominator: in 6/8 a beat is 0.5 quarter note,
    // or 480 ticks.
    m.noiresParTemps = 4.0 / std::max (1, p.denominateur);
    m.noiresParSeconde = p.bpm / 60.0;
    Ecriture w;
    w.ticksParTemps = TICKS_PAR_NOIRE * m.noiresParTemps;
    w.piste.addEvent (juce::MidiMessage::tempoMetaEvent (static_cast<int> (std::lround (60.0e6 / p.bpm))), 0.0);
    w.piste.addEvent (juce::MidiMessage::timeSignatureMetaEvent (p.numerateur, p.denominateur), 0.0);
    // The centre is 8192 and full deflection is 200 cents: 50 cents gives 10240. At +200 the
    // result, 16384, is one too many and is clamped.
    const int bend = std::clamp (static_cast<int> (std::lround (8192.0 + p.desaccordCents / 200.0 * 8192.0)), 0, 16383);
    const auto preparerCanal = [&] (int canal, int programme) {
        w.piste.addEvent (juce::MidiMessage::programChange (canal, programme), 0.0);
        w.piste.addEvent (juce::MidiMessage::pitchWheel (canal, bend), 0.0);
    };
    // Further instruments are ignored, since channels 9 and 10 belong to the bass and drums.
    const size_t nbInstruments = std::min<size_t> (p.instruments.size(), 8);
    for (size_t i = 0; i < nbInstruments; ++i)
        preparerCanal (static_cast<int> (i) + 1, p.instruments[i].programme);
    if (p.programmeBasse >= 0)
        preparerCanal (CANAL_BASSE, p.programmeBasse);

    double t = 0.0;
    for (int r = 0; r < std::max (1, p.repetitions); ++r)
        for (const auto& a : p.accords)
        {
            const double fin = t + a.temps * w.ticksParTemps;
            for (size_t i = 0; i < nbInstruments; ++i)
                jouerAccord (w, p.instruments[i], static_cast<int> (i) + 1, a, t, fin);
            if (p.programmeBasse >= 0)
            {
                const int classe = a.basse >= 0 ? a.basse : (a.code - 2) % 12;
                const int note = noteDans (classe, p.basseGrave);
                // The bass is struck again on each beat and released 40 ticks early, which
                // separates repeated notes.
                for (double b = t; b < fin - 1.0; b += w.ticksParTemps)
                    w.note (CANAL_BASSE, note, p.velociteBasse, b, std::min (fin, b + w.ticksParTemps) - 40.0);
            }
            if (p.batterie)
                jouerBatterie (w, p.numerateur, t, fin);
            t = fin;
        }
    m.noires = t / TICKS_PAR_NOIRE;
    const double secondes = m.noires / m.noiresParSeconde + 1.0;
    // noiresParSeconde quarter notes last one second, so the track ends a second after the music
    // and leaves room for the release.
    w.piste.addEvent (juce::MidiMessage::endOfTrack(), std::round ((m.noires + 1.0 * m.noiresParSeconde) * TICKS_PAR_NOIRE));
    // Pairs each note-on with its note-off. A pitch struck again while still held, as in a long
    // arpeggio, gets a note-off inserted at the new onset.
    w.piste.updateMatchedPairs();

    juce::MidiFile fichier;
    fichier.setTicksPerQuarterNote (TICKS_PAR_NOIRE);
    fichier.addTrack (w.piste);
    juce::MemoryOutputStream octets;
    fichier.writeTo (octets, 1);
    const auto* debut = static_cast<const uint8_t*> (octets.getData());
    auto rendu = signaux::rendreMidi ({ debut, debut + octets.getDataSize() }, sr, "musique", p.reverberation, 0.5);
    if (! rendu.erreur.empty())
    {
        // The chords and lengths are already filled in here, so callers must test erreur rather
        // than the other fields.
        m.erreur = rendu.erreur;
        return m;
    }
    m.signal = std::move (rendu.signal);
    // Only trims a longer render; a shorter one keeps its size.
    m.signal.x.resize (std::min (m.signal.x.size(), static_cast<size_t> (secondes * sr)));
    return m;
}

std::vector<float> note (double sr, double midi, double secondes, double niveau, double decroissance, int harmoniques)
{
    const auto n = static_cast<size_t> (std::max (0.0, secondes * sr));
    std::vector<float> x (n, 0.0f);
    const double f0 = signaux::hzDeMidi (midi);
    const double fondu = 0.02 * sr;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / sr;
        double v = 0.0, a = niveau;
        // Stopping below 0.45 x sr keeps the partials under the Nyquist limit, so none folds back
        // as a false pitch.
        for (int h = 1; h <= harmoniques && h * f0 < 0.45 * sr; ++h, a *= decroissance)
            v += a * std::sin (2.0 * std::numbers::pi * h * f0 * t);
        // The smaller ramp wins, so a note under 40 ms does not reach full level.
        const double bord = std::min ({ 1.0, static_cast<double> (i) / fondu, static_cast<double> (n - i) / fondu });
        x[i] = static_cast<float> (v * bord);
    }
    return x;
}

void ecouter (virelane::EcouteMusique& ecoute, const std::vector<float>& x, double sr, const Lecture& lecture, int bloc)
{
    virelane::FileMusique file;
    file.dimensionner (sr);
    file.actif.store (true);
    std::vector<float> prise (virelane::FileMusique::TAILLE_PRISE);
    std::vector<virelane::FileMusique::Repere> reperes;
    const auto vider = [&] {
        // Loops until the queue reports nothing left, since one take is limited to TAILLE_PRISE
        // samples.
        while (const int n = file.prendre (prise.data(), virelane::FileMusique::TAILLE_PRISE, reperes))
            ecoute.traiter (prise.data(), n, file.debutPrise(), reperes);
    };

    const double noiresParEchantillon = lecture.bpm / (60.0 * sr);
    const bool boucle = lecture.boucleFin > lecture.boucleDebut;
    double ppq = lecture.ppqDepart;
    bloc = std::max (1, bloc);
    int numero = 0;
    for (size_t i = 0; i < x.size(); i += static_cast<size_t> (bloc), ++numero)
    {
        // Keeps the overshoot: in a loop from 0 to 8, position 8.01 becomes 0.01. Wrapping happens
        // only between blocks, so a block may run past the loop's end.
        if (boucle && ppq >= lecture.boucleFin)
            ppq = lecture.boucleDebut + std::fmod (ppq - lecture.boucleDebut, lecture.boucleFin - lecture.boucleDebut);
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (bloc), x.size() - i));
        const float* canaux[1] = { x.data() + i };
        file.pousser (canaux, 1, n, { true, ppq, noiresParEchantillon });
        ppq += n * noiresParEchantillon;
        if (numero % 8 == 7)
            vider();
    }
    // Delivers the blocks left over when their number is not a multiple of 8.
    vider();
}

} // namespace musique
