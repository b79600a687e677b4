/*
 * Synthesises test signals sample by sample and writes the true pitch, and usually the phase, from
 * the same variables that make the audio. Most generators start from silence, which allocates
 * three equally long tracks, and overwrite them in place; phrase sizes its own, and ton is a
 * phrase of one note. The sampled voice goes another way: voixEchantillonnee writes a MIDI file,
 * rendreMidi renders it with fluidsynth or reuses a cached WAV, and the pitch track is then filled
 * in from the note times. Random parts are seeded by the caller, so a call can be repeated
 * exactly; what persists between calls is the rendering cache on disk.
 */
#include "support/Signaux.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace signaux
{

namespace
{


// Harmonic amplitudes normalised to the power of a sine of amplitude 1.
std::vector<double> amplitudes (const Timbre& timbre, double sr, double hzMax)
{
    std::vector<double> a;
    for (int k = 1; k <= std::max (1, timbre.harmoniques); ++k)
    {
        // The first harmonic is kept whatever hzMax is, so the table is never empty and callers
        // may index a[0]. At 48 kHz the limit is 21600 Hz: with hzMax at 2000, k = 11 would reach
        // 22000, so ten harmonics remain.
        if (k > 1 && k * hzMax >= 0.45 * sr)
            break;
        a.push_back (1.0 / std::pow (static_cast<double> (k), timbre.pente));
    }
    // Dividing by the root of the summed squares makes the squares add up to 1. Two harmonics of 1
    // and 0.5 sum to 1.25 and become about 0.894 and 0.447, so a level means the same loudness for
    // any timbre.
    double puissance = 0.0;
    for (double v : a)
        puissance += v * v;
    for (double& v : a)
        v /= std::sqrt (puissance);
    return a;
}

} // namespace

double hzDeMidi (double midi) { return 440.0 * std::exp2 ((midi - 69.0) / 12.0); }

// Positive when hz is above the reference: 880 against 440 gives 1200. Both must be greater than
// zero.
double centsEntre (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

Signal silence (double sr, double secondes)
{
    Signal s;
    s.frequence = sr;
    // The length is rounded to the nearest sample, and a negative duration is not allowed because
    // the count becomes unsigned. The zeros in hz are what marks a sample as unvoiced.
    const auto n = static_cast<size_t> (std::lround (secondes * sr));
    s.x.assign (n, 0.0f);
    s.hz.assign (n, 0.0);
    s.phase.assign (n, 0.0);
    return s;
}

Signal sinus (double sr, double hz, double secondes, double niveau)
{
    Signal s = silence (sr, secondes);
    for (size_t i = 0; i < s.x.size(); ++i)
    {
        // The phase is computed from the index instead of being accumulated, so rounding errors do
        // not build up. Only its fraction goes into the sine, which keeps the argument small in
        // long signals.
        s.phase[i] = hz * static_cast<double> (i) / sr;
        s.hz[i] = hz;
        s.x[i] = static_cast<float> (niveau * std::sin (2.0 * std::numbers::pi * (s.phase[i] - std::floor (s.phase[i]))));
    }
    return s;
}

Signal bruitBlanc (double sr, double secondes, double rms, uint32_t graine)
{
    // The hz and phase tracks stay at zero, so noise counts as unvoiced. With a zero mean, the
    // standard deviation of the distribution is the RMS.
    Signal s = silence (sr, secondes);
    std::mt19937 gen (graine);
    std::normal_distribution<double> loi (0.0, rms);
    for (auto& v : s.x)
        v = static_cast<float> (loi (gen));
    return s;
}

Signal ton (double sr, double hz, double secondes, double niveau, const Timbre& timbre)
{
    // The frequency is turned into a fractional MIDI note, which phrase turns back into Hz. It
    // must lie above about 8.18 Hz (note 0), since phrase takes notes at or below 0 for gaps.
    return phrase (sr, { Note { 69.0 + 12.0 * std::log2 (hz / 440.0), secondes, niveau } }, timbre);
}

Signal phrase (double sr, const std::vector<Note>& notes, const Timbre& timbre)
{
    Signal s;
    s.frequence = sr;
    // Highest frequency the line reaches, vibrato peak included. It fixes one harmonic count for
    // all the notes, so the timbre does not change at a jump and the top harmonic stays below the
    // limit even on the highest note.
    double hzMax = 20.0;
    size_t total = 0;
    for (const auto& n : notes)
    {
        // Each note is rounded on its own, exactly as in the synthesis loop below; rounding the
        // summed duration instead could leave that loop writing past the end.
        total += static_cast<size_t> (std::lround (n.secondes * sr));
        if (n.midi > 0.0)
            hzMax = std::max (hzMax, hzDeMidi (n.midi) * std::pow (2.0, std::abs (timbre.vibratoCents) / 1200.0));
    }
    s.x.assign (total, 0.0f);
    s.hz.assign (total, 0.0);
    s.phase.assign (total, 0.0);

    const std::vector<double> a = amplitudes (timbre, sr, hzMax);
    std::mt19937 gen (timbre.graine);
    std::uniform_real_distribution<double> unif (0.0, 1.0);
    std::vector<double> decalages (a.size());
    for (auto& d : decalages)
        d = unif (gen);
    // The other harmonics start at random offsets, but the fundamental keeps none, so that the
    // phase track is its actual phase.
    decalages[0] = 0.0;
    std::normal_distribution<double> loi (0.0, 1.0);

    // At least one sample, because the ramps divide by it.
    const auto rampe = static_cast<size_t> (std::max (1.0, timbre.rampe * sr));
    // Carried over from note to note, which makes a legato jump change the slope of the waveform
    // and not its position.
    double phase = 0.0;
    double niveauPrecedent = 0.0;
    size_t i = 0;
    for (size_t k = 0; k < notes.size(); ++k)
    {
        const Note& n = notes[k];
        const auto longueur = static_cast<size_t> (std::lround (n.secondes * sr));
        if (n.midi <= 0.0)
        {
            // A gap skips its samples, leaving all three tracks at zero, and makes the next note
            // rise from silence.
            i += longueur;
            niveauPrecedent = 0.0;
            continue;
        }
        const bool finDeTrait = k + 1 == notes.size() || notes[k + 1].midi <= 0.0;
        const double f0 = hzDeMidi (n.midi);
        const double depart = niveauPrecedent;
        for (size_t j = 0; j < longueur; ++j, ++i)
        {
            // Time counts from the start of the phrase, so the vibrato runs on through note
            // changes instead of restarting.
            const double t = static_cast<double> (i) / sr;
            const double f = f0 * std::pow (2.0, timbre.vibratoCents * std::sin (2.0 * std::numbers::pi * timbre.vibratoHz * t) / 1200.0);
            // Level: a raised-cosine ramp from the previous level (0 after a gap), and a fade at the
            // end of a sung stretch.
            double g = n.niveau;
            if (j < rampe)
            {
                const double u = 0.5 - 0.5 * std::cos (std::numbers::pi * static_cast<double> (j) / static_cast<double> (rampe));
                g = depart + (n.niveau - depart) * u;
            }
            // The factor reaches exactly 0 on the last sample of the stretch, where longueur - j -
            // 1 is 0. It multiplies the gain already found, so in a short note the attack and the
            // fade can overlap.
            if (finDeTrait && longueur - j <= rampe)
                g *= 0.5 - 0.5 * std::cos (std::numbers::pi * static_cast<double> (longueur - j - 1) / static_cast<double> (rampe));

            double v = 0.0;
            // Harmonics are whole multiples of the fundamental, so dropping the whole cycles
            // changes none of them.
            const double p = phase - std::floor (phase);
            for (size_t h = 0; h < a.size(); ++h)
                v += a[h] * std::sin (2.0 * std::numbers::pi * (static_cast<double> (h + 1) * p + decalages[h]));
            v *= g;
            // A sine of amplitude g has an RMS of g / sqrt(2), to which the noise is scaled: bruit
            // 0.1 at g = 0.3 gives about 0.021 RMS. Since it contains g, the noise fades with the
            // tone.
            if (timbre.bruit > 0.0)
                v += timbre.bruit * g / std::sqrt (2.0) * loi (gen);

            s.x[i] = static_cast<float> (v);
            s.hz[i] = f;
            s.phase[i] = phase;
            // Advanced only after being stored, so phase[i] belongs to the sample x[i].
            phase += f / sr;
        }
        niveauPrecedent = finDeTrait ? 0.0 : n.niveau;
    }
    return s;
}

Signal tonQuiSOuvre (double sr, double hz, double secondes, double niveau, double impairs, double ouverture,
                     double duree, double impairsFin)
{
    // The hz track holds the nominal fundamental throughout, even while weak odd harmonics make
    // the tone sound an octave higher.
    Signal s = silence (sr, secondes);
    // Between 1 and 12 harmonics: at 48 kHz a 3000 Hz tone gets 7, since 21600 / 3000 is 7.2.
    const int nbHarmoniques = std::max (1, std::min (12, static_cast<int> (0.45 * sr / hz)));
    const double rampe = 0.01;
    for (size_t i = 0; i < s.x.size(); ++i)
    {
        const double t = static_cast<double> (i) / sr;
        const double cycles = hz * t;
        const double p = cycles - std::floor (cycles);
        // Progress of the opening, 0 before it and 1 after it. Halfway from 0.1 to 1.0 the odd
        // harmonics have gain 0.55. The floor on duree avoids a division by zero and turns a
        // duration of 0 into a step.
        const double u = std::clamp ((t - ouverture) / std::max (duree, 1e-6), 0.0, 1.0);
        const double gainImpairs = impairs + (impairsFin - impairs) * u;
        const double enveloppe = std::min ({ 1.0, t / rampe, (secondes - t) / rampe });
        double v = 0.0;
        for (int k = 1; k <= nbHarmoniques; ++k)
            v += ((k % 2) != 0 ? gainImpairs : 1.0) / k * std::sin (2.0 * std::numbers::pi * k * p);
        s.x[i] = static_cast<float> (niveau * 0.7 * enveloppe * v);
        s.hz[i] = hz;
        s.phase[i] = cycles;
    }
    return s;
}

Signal voixPulsee (double sr, double hz, double secondes, double niveau, double rugosite,
                   const std::vector<double>& motif)
{
    Signal s = silence (sr, secondes);
    // Strength of a pulse, decided by the time its cycle starts. The pattern is indexed by the
    // cycle number from the start of the signal, not from rugosite: at 100 Hz with rugosite 0.255
    // and a pattern of two, cycle 26 is the first to follow it and takes motif[0].
    const auto force = [&] (int64_t cycle) {
        if (motif.empty() || static_cast<double> (cycle) / hz < rugosite)
            return 1.0;
        return motif[static_cast<size_t> (cycle) % motif.size()];
    };
    for (size_t i = 0; i < s.x.size(); ++i)
    {
        const double t = static_cast<double> (i) / sr;
        const double cycles = hz * t;
        const auto k = static_cast<int64_t> (std::floor (cycles));
        // Older pulses are left out because they have died away: at 100 Hz a tail is cut after 20
        // ms, where exp(-900 x 0.02) is about 1.5e-8. The higher hz is, the sooner the cut comes.
        double v = 0.0;
        // This cycle's pulse and the tail of the previous one.
        for (int64_t d = 0; d < 2 && k - d >= 0; ++d)
        {
            const double age = (cycles - static_cast<double> (k - d)) / hz;
            v += force (k - d) * (std::sin (2.0 * std::numbers::pi * 700.0 * age) * std::exp (-900.0 * age)
                                  + 0.6 * std::sin (2.0 * std::numbers::pi * 1200.0 * age) * std::exp (-1200.0 * age));
        }
        s.x[i] = static_cast<float> (niveau * v * std::min ({ 1.0, t / 0.01, (secondes - t) / 0.01 }));
        s.hz[i] = hz;
        s.phase[i] = cycles;
    }
    return s;
}

Signal voixPulseeSautee (double sr, double de, double vers, double secondes, double instant)
{
    // Here de and vers are MIDI notes, not Hz. The phase track is left at zero, and so is hz
    // before the first pulse.
    Signal s = silence (sr, secondes);
    // Tail length of 12 ms, six times the 2 ms decay constant, by which point a pulse is down to
    // about 0.25 %.
    const int queue = static_cast<int> (0.012 * sr);
    double t = 0.02 * sr; // the first pulse
    while (t < static_cast<double> (s.x.size()) - 1.0)
    {
        // The pitch is chosen once per pulse, so a cycle begun before the leap keeps its full
        // length and the new spacing starts with the next pulse.
        const double hz = hzDeMidi (t < instant * sr ? de : vers);
        // Pulses fall between samples, and the age below keeps the fraction: a pulse at 960.4 is
        // first heard at sample 961 with an age of 0.6 sample. Snapping it to the grid would make
        // the periods jitter.
        const auto debut = static_cast<size_t> (std::ceil (t));
        for (int k = 0; k < queue && debut + static_cast<size_t> (k) < s.x.size(); ++k)
        {
            const double age = (static_cast<double> (debut) + k - t) / sr;
            // Added, not assigned, because tails overlap the next pulse whenever the period is
            // shorter than 12 ms.
            s.x[debut + static_cast<size_t> (k)] += static_cast<float> (
                0.3 * std::exp (-age / 0.002) * (std::sin (2.0 * std::numbers::pi * 700.0 * age) + 0.6 * std::sin (2.0 * std::numbers::pi * 1200.0 * age)));
        }
        const double fin = std::min (t + sr / hz, static_cast<double> (s.x.size()));
        for (auto i = static_cast<size_t> (std::ceil (t)); static_cast<double> (i) < fin; ++i)
            s.hz[i] = hz;
        t += sr / hz;
    }
    return s;
}

Signal suite (const std::vector<Signal>& morceaux)
{
    Signal s;
    if (morceaux.empty())
        return s;
    // The first piece's rate is taken for the whole; nothing is resampled, so all pieces must
    // share it.
    s.frequence = morceaux.front().frequence;
    double base = 0.0;
    for (const auto& m : morceaux)
    {
        s.x.insert (s.x.end(), m.x.begin(), m.x.end());
        s.hz.insert (s.hz.end(), m.hz.begin(), m.hz.end());
        for (double p : m.phase)
            s.phase.push_back (base + p);
        // The base stays a whole number of cycles, so each piece keeps the fractional part of its
        // phase. A first piece ending at 2.3 adds ceil(3.3) = 4.
        if (! m.phase.empty())
            base += std::ceil (m.phase.back() + 1.0);
    }
    return s;
}

std::string dossierTravail()
{
#ifdef TESSALINE_TEST_WORKDIR
    juce::File dossier (TESSALINE_TEST_WORKDIR);
#else
    juce::File dossier = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessaline-test-work");
#endif
    // Done on each call, so callers can write into the folder at once; a folder that already
    // exists is kept with its cached renderings.
    dossier.createDirectory();
    return dossier.getFullPathName().toStdString();
}

Rendu rendreMidi (const std::vector<uint8_t>& midi, double sr, const std::string& prefixe, bool effets, double gain)
{
    Rendu rendu;
    const juce::File police ("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    if (! police.existsAsFile())
    {
        rendu.erreur = "sound font missing: " + police.getFullPathName().toStdString()
                       + " (install the fluid-soundfont-gm package)";
        return rendu;
    }

    // The key holds everything that shapes the audio: rate, effects, gain and the MIDI bytes. Any
    // new option passed to fluidsynth must be added here, or an old rendering would be returned
    // for the new setting.
    juce::String cle = juce::String (sr, 0) + "|" + (effets ? "R" : "-") + "|" + juce::String (gain, 3) + "|"
                       + juce::String::toHexString (midi.data(), static_cast<int> (midi.size()), 0);
    const juce::File dossier (dossierTravail());
    const auto nom = juce::String (prefixe) + "-" + juce::String::toHexString (cle.hashCode64());
    const juce::File wav = dossier.getChildFile (nom + ".wav");
    const juce::File mid = dossier.getChildFile (nom + ".mid");

    // A file under 1000 bytes cannot hold a useful rendering and is made again.
    if (! wav.existsAsFile() || wav.getSize() < 1000)
    {
        if (! mid.replaceWithData (midi.data(), midi.size()))
        {
            rendu.erreur = "cannot write " + mid.getFullPathName().toStdString();
            return rendu;
        }
        // Rendered under a provisional name and moved into place only on success, so an
        // interrupted run does not leave a truncated file that would later pass for a cached one.
        // Removing a leftover first makes its presence afterwards proof that this run wrote it.
        const juce::File provisoire = dossier.getChildFile (nom + ".part.wav");
        provisoire.deleteFile();
        const juce::String reverbe = effets ? "1" : "0";
        juce::ChildProcess fluidsynth;
        const juce::StringArray arguments { "fluidsynth", "-ni", "-R", reverbe, "-C", reverbe, "-g", juce::String (gain, 3),
                                            "-r", juce::String (sr, 0), "-F", provisoire.getFullPathName(),
                                            police.getFullPathName(), mid.getFullPathName() };
        if (! fluidsynth.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            rendu.erreur = "fluidsynth could not be started: install the fluidsynth package (scripts/setup.sh does)";
            return rendu;
        }
        // The output is drained before the wait, since a child blocked on a full pipe would not
        // finish. The text then serves as the error message.
        const auto sortie = fluidsynth.readAllProcessOutput();
        fluidsynth.waitForProcessToFinish (120000);
        if (fluidsynth.getExitCode() != 0 || ! provisoire.existsAsFile())
        {
            rendu.erreur = "fluidsynth failed: " + sortie.toStdString();
            return rendu;
        }
        provisoire.moveFileTo (wav);
    }

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> lecteur (format.createReaderFor (wav.createInputStream().release(), true));
    if (lecteur == nullptr || lecteur->lengthInSamples <= 0)
    {
        rendu.erreur = "cannot read " + wav.getFullPathName().toStdString();
        // Deleted so that the next call renders it afresh instead of failing on the same cached
        // file again.
        wav.deleteFile();
        return rendu;
    }
    // A different rate would shift every pitch and time, so it is refused and not resampled.
    if (std::abs (lecteur->sampleRate - sr) > 0.5)
    {
        rendu.erreur = "fluidsynth rendered at " + std::to_string (lecteur->sampleRate) + " Hz";
        return rendu;
    }
    const auto n = static_cast<int> (lecteur->lengthInSamples);
    const int canaux = static_cast<int> (lecteur->numChannels);
    juce::AudioBuffer<float> tampon (canaux, n);
    lecteur->read (&tampon, 0, n, 0, true, true);

    Signal& s = rendu.signal;
    s.frequence = sr;
    s.x.assign (static_cast<size_t> (n), 0.0f);
    // Channels are averaged, so a sound that is identical on both sides keeps its level.
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            s.x[static_cast<size_t> (i)] += tampon.getSample (c, i) / static_cast<float> (canaux);
    return rendu;
}

Rendu voixEchantillonnee (double sr, const std::vector<Note>& notes)
{
    // 120 bpm, 960 ticks per quarter note: a tick is 1/1920 s.
    constexpr double ticksParSeconde = 1920.0;
    juce::MidiMessageSequence piste;
    piste.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    // JUCE numbers channels from 1 but programs from 0, so 53 is General MIDI program 54, Voice
    // Oohs.
    piste.addEvent (juce::MidiMessage::programChange (1, 53), 0.0);
    double t = 0.25; // a short lead-in so that the attack is not at the very first sample
    struct Tenue { double debut, fin; int note; };
    std::vector<Tenue> tenues;
    for (const auto& n : notes)
    {
        // Both ends are rounded from the running time, not from the duration, so one note's end
        // and the next one's start fall on the same tick and errors do not add up. The first note
        // starts at 0.25 s, tick 480.
        const double debut = std::round (t * ticksParSeconde);
        const double fin = std::round ((t + n.secondes) * ticksParSeconde);
        if (n.midi > 0.0)
        {
            const int note = static_cast<int> (std::lround (n.midi));
            // The default level of 0.3 gives 101.6, so velocity 102; levels from 0.375 up saturate
            // at 127. The lower bound matters because a note-on with velocity 0 means note-off.
            const auto velocite = static_cast<juce::uint8> (std::clamp (std::lround (n.niveau * 127.0 / 0.3 * 0.8), 1L, 127L));
            piste.addEvent (juce::MidiMessage::noteOn (1, note, velocite), debut);
            piste.addEvent (juce::MidiMessage::noteOff (1, note), fin);
            tenues.push_back ({ debut / ticksParSeconde, fin / ticksParSeconde, note });
        }
        t += n.secondes;
    }
    const double duree = t + 1.0; // let the release ring out
    piste.addEvent (juce::MidiMessage::endOfTrack(), std::round (duree * ticksParSeconde));
    piste.updateMatchedPairs();

    juce::MidiFile fichier;
    // Goes with the tempo event and ticksParSeconde: changing one of the three without the others
    // would shift the pitch track against the audio.
    fichier.setTicksPerQuarterNote (960);
    fichier.addTrack (piste);
    juce::MemoryOutputStream octets;
    fichier.writeTo (octets, 1);
    const auto* debutOctets = static_cast<const uint8_t*> (octets.getData());
    Rendu rendu = rendreMidi ({ debutOctets, debutOctets + octets.getDataSize() }, sr, "voix", false, 0.8);
    if (! rendu.erreur.empty())
        return rendu;

    Signal& s = rendu.signal;
    const auto n = s.x.size();
    // The pitch track comes from the notes as written, after rounding, not from a measurement.
    // Release tails after a note-off count as unvoiced, and the phase stays zero because a sampled
    // voice does not reveal it.
    s.hz.assign (n, 0.0);
    s.phase.assign (n, 0.0);
    for (const auto& tenue : tenues)
    {
        // Clamped to the rendered length, which fluidsynth decides.
        const auto a = static_cast<size_t> (std::clamp (std::lround (tenue.debut * sr), 0L, static_cast<long> (n)));
        const auto b = static_cast<size_t> (std::clamp (std::lround (tenue.fin * sr), 0L, static_cast<long> (n)));
        for (size_t i = a; i < b; ++i)
            s.hz[i] = hzDeMidi (tenue.note);
    }
    return rendu;
}

std::vector<float> voixChantee (double sr, double secondes, double f0, float amplitude, double vibratoDemiTons)
{
    constexpr double deuxPi = 2.0 * std::numbers::pi;
    // Truncated, unlike the rounded lengths of the other generators.
    const auto n = static_cast<size_t> (secondes * sr);
    std::vector<float> x (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / sr;
        // With 0.2 semitone at 440 Hz the pitch swings between about 434.9 and 445.1 Hz. All eight
        // harmonics are summed without a band limit, so 8 x f0, vibrato included, must stay below
        // half the sample rate.
        phase += deuxPi * f0 * std::pow (2.0, vibratoDemiTons * std::sin (deuxPi * 5.0 * t) / 12.0) / sr;
        double s = 0.0;
        for (int k = 1; k <= 8; ++k)
            s += std::sin (k * phase) / k;
        x[i] = static_cast<float> (amplitude * 0.6 * s);
    }
    return x;
}

} // namespace signaux
