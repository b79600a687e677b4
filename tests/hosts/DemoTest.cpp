// The demo, end to end: the renderer writes the demo melody, fluidsynth sings it, and the renderer
// harmonises it through the built VST3 at the default preset ("Third + Fifth"). Each harmony voice,
// soloed, must sing the scale third and fifth above every sung note of the C major phrase.

#include "engine/Theorie.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

namespace
{
// The demo melody (MIDI note, start and length in beats at 90 bpm), as tools/render.cpp writes it.
struct NoteDemo
{
    int note;
    double debut, duree;
};
const NoteDemo MELODIE[] = { { 60, 0, 1 },  { 64, 1, 1 },  { 67, 2, 1 },  { 65, 3, 1 },  { 64, 4, 2 },  { 62, 6, 2 },
                             { 64, 8, 1 },  { 65, 9, 1 },  { 67, 10, 1 }, { 69, 11, 1 }, { 67, 12, 3 }, { 65, 16, 1 },
                             { 64, 17, 1 }, { 62, 18, 1 }, { 59, 19, 1 }, { 60, 20, 4 } };
constexpr double SECONDES_PAR_TEMPS = 60.0 / 90.0;

bool lancer (const juce::StringArray& commande, juce::String& sortie)
{
    juce::ChildProcess p;
    if (! p.start (commande, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        sortie = "cannot start " + commande[0];
        return false;
    }
    sortie = p.readAllProcessOutput();
    return p.waitForProcessToFinish (120000) && p.getExitCode() == 0;
}

std::vector<float> lireMono (const juce::File& f, double& frequence)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
    if (r == nullptr)
        return {};
    frequence = r->sampleRate;
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, (int) r->lengthInSamples, 0, true, true);
    std::vector<float> x ((size_t) b.getNumSamples());
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            x[(size_t) i] += b.getSample (c, i) / (float) b.getNumChannels();
    return x;
}
} // namespace

TEST (Demo, DefaultPresetSingsTheThirdAndFifthAboveEveryNote)
{
    const juce::File rendu (TESSALINE_RENDER_PATH);
    ASSERT_TRUE (rendu.existsAsFile()) << rendu.getFullPathName();
    const juce::File soundfont ("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    ASSERT_TRUE (soundfont.existsAsFile()) << "fluid-soundfont-gm is missing (scripts/setup.sh installs it)";

    const juce::File dossier = juce::File (signaux::dossierTravail()).getChildFile ("demo");
    ASSERT_TRUE (dossier.createDirectory());
    const auto midi = dossier.getChildFile ("phrase.mid");
    const auto phrase = dossier.getChildFile ("phrase.wav");

    juce::String journal;
    ASSERT_TRUE (lancer ({ rendu.getFullPathName(), "--write-midi", midi.getFullPathName() }, journal)) << journal;
    ASSERT_TRUE (lancer ({ "fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-r", "48000", "-g", "0.6", "-T", "wav",
                           "-O", "s16", "-F", phrase.getFullPathName(), soundfont.getFullPathName(), midi.getFullPathName() },
                         journal))
        << journal;

    // The demo's own command, at the default settings, must succeed too.
    ASSERT_TRUE (lancer ({ rendu.getFullPathName(), phrase.getFullPathName(), dossier.getChildFile ("mix.wav").getFullPathName() },
                         journal))
        << journal;

    struct Voix { const char* solo; int intervalle; };
    const Voix voix[] = { { "v1solo=1", 6 }, { "v2solo=1", 8 } };
    for (const auto& v : voix)
    {
        const auto sortie = dossier.getChildFile (juce::String ("voice-") + v.solo[1] + ".wav");
        ASSERT_TRUE (lancer ({ rendu.getFullPathName(), "--param", v.solo, phrase.getFullPathName(), sortie.getFullPathName() },
                             journal))
            << journal;

        double sr = 0.0;
        const auto y = lireMono (sortie, sr);
        ASSERT_FALSE (y.empty());
        const double latence = std::round (0.015 * sr);

        int justes = 0;
        for (const auto& n : MELODIE)
        {
            // The steady part of each sung note, after the sample's attack, in the output's time.
            const double debut = (n.debut + 0.4) * SECONDES_PAR_TEMPS * sr + latence;
            const double fin = (n.debut + n.duree - 0.15) * SECONDES_PAR_TEMPS * sr + latence;
            const auto hz = essai::hauteur (y, (size_t) debut, (size_t) (fin - debut), sr, 100.0, 1500.0);
            const int attendue = virelane::noteGamme (n.note, 0, 1, v.intervalle);
            const double ecart = signaux::centsEntre (hz, signaux::hzDeMidi (attendue));
            EXPECT_LT (std::abs (ecart), 20.0) << v.solo << ": sung " << n.note << " at beat " << n.debut << ", expected "
                                              << attendue << ", measured " << hz << " Hz (" << ecart << " cents)";
            if (std::abs (ecart) < 20.0)
                ++justes;
        }
        EXPECT_EQ (justes, (int) std::size (MELODIE)) << v.solo;
    }
}
