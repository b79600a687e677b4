// What an independent plug-in validator does to the built VST3, through JUCE's own hosting: open and
// close it repeatedly, process at several sample rates and block sizes (1 included) while other
// threads automate and fuzz every parameter, save and restore state mid-stream, and toggle buses.
// The output must stay finite and bounded throughout.

#include "hosts/Hotes.h"
#include "support/ChienDeGarde.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> ouvrirVst3 (double rate, int bloc)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TESSALINE_VST3_PATH);
    if (types.isEmpty())
        return nullptr;
    juce::String erreur;
    auto instance = format.createInstanceFromDescription (*types[0], rate, bloc, erreur);
    EXPECT_TRUE (instance != nullptr) << erreur;
    return instance;
}

// A sung-like test signal: a harmonic tone with vibrato that changes note every 0.4 s.
float voix (int64_t n, double rate)
{
    const double t = (double) n / rate;
    const int pas = (int) (t / 0.4);
    const double f0 = 196.0 * std::pow (2.0, ((pas * 5) % 12) / 12.0) * (1.0 + 0.004 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * t));
    double y = 0.0;
    for (int h = 1; h <= 6; ++h)
        y += std::sin (2.0 * juce::MathConstants<double>::pi * f0 * h * t) / h;
    return (float) (0.3 * y);
}

struct Sortie
{
    bool fini = true;
    float pic = 0.0f;
};

void traiter (juce::AudioPluginInstance& p, double rate, int bloc, int64_t& horloge, int64_t nbEchantillons, Sortie& s)
{
    const int canaux = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (canaux, bloc);
    juce::MidiBuffer midi;
    for (int64_t fait = 0; fait < nbEchantillons; fait += bloc)
    {
        buffer.clear();
        for (int i = 0; i < bloc; ++i)
        {
            const float x = voix (horloge + i, rate);
            for (int c = 0; c < std::min (2, p.getTotalNumInputChannels()); ++c)
                buffer.setSample (c, i, x);
        }
        horloge += bloc;
        p.processBlock (buffer, midi);
        for (int c = 0; c < p.getTotalNumOutputChannels(); ++c)
            for (int i = 0; i < bloc; ++i)
            {
                const float y = buffer.getSample (c, i);
                if (! std::isfinite (y))
                    s.fini = false;
                else
                    s.pic = std::max (s.pic, std::abs (y));
            }
    }
}
} // namespace

TEST (Validateur, OpensAndClosesRepeatedly)
{
    for (int i = 0; i < 8; ++i)
    {
        auto p = ouvrirVst3 (48000.0, 512);
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (48000.0, 512);
        int64_t horloge = 0;
        Sortie s;
        traiter (*p, 48000.0, 512, horloge, 4096, s);
        EXPECT_TRUE (s.fini);
        p->releaseResources();
    }
}

TEST (Validateur, RatesAndBlockSizesUnderParameterFuzzFromOtherThreads)
{
    auto p = ouvrirVst3 (48000.0, 512);
    ASSERT_NE (p, nullptr);

    std::atomic<bool> fin { false };
    const auto params = p->getParameters();
    // Our 48, plus the bypass switch that JUCE's VST3 wrapper adds.
    ASSERT_EQ (params.size(), 49);

    // Two threads: one automates every parameter with random normalised values, one with the edges.
    std::thread automate ([&] {
        juce::Random r (1);
        while (! fin)
            for (auto* q : params)
                q->setValue (r.nextFloat());
    });
    std::thread bords ([&] {
        juce::Random r (2);
        while (! fin)
        {
            auto* q = params[r.nextInt (params.size())];
            q->setValue (r.nextBool() ? 0.0f : 1.0f);
            std::this_thread::yield();
        }
    });

    struct Cas { double rate; int bloc; };
    const Cas cas[] = { { 44100.0, 1 }, { 48000.0, 64 }, { 96000.0, 511 }, { 22050.0, 4096 }, { 192000.0, 1024 }, { 48000.0, 3 } };
    for (const auto& c : cas)
    {
        p->prepareToPlay (c.rate, c.bloc);
        int64_t horloge = 0;
        Sortie s;
        traiter (*p, c.rate, c.bloc, horloge, c.bloc == 1 ? 6000 : (int64_t) (0.6 * c.rate), s);
        EXPECT_TRUE (s.fini) << c.rate << " / " << c.bloc;
        // Harmony never pushes past full scale; only the lead itself, at +6 dB lead level and +12 dB
        // output (x8 on a lead that peaks near 0.73), can go higher.
        EXPECT_LE (s.pic, 6.0f) << c.rate << " / " << c.bloc;
        p->releaseResources();
    }

    fin = true;
    automate.join();
    bords.join();
}

TEST (Validateur, StateSavedAndRestoredMidStream)
{
    auto p = ouvrirVst3 (48000.0, 256);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);

    int64_t horloge = 0;
    Sortie s;
    traiter (*p, 48000.0, 256, horloge, 24000, s);

    juce::MemoryBlock etat;
    p->getStateInformation (etat);
    ASSERT_GT (etat.getSize(), 8u);

    juce::Random r (3);
    for (auto* q : p->getParameters())
        q->setValue (r.nextFloat());
    traiter (*p, 48000.0, 256, horloge, 24000, s);

    p->setStateInformation (etat.getData(), (int) etat.getSize());
    traiter (*p, 48000.0, 256, horloge, 24000, s);

    juce::MemoryBlock encore;
    p->getStateInformation (encore);
    EXPECT_EQ (etat, encore) << "restoring a saved state must give back the same state";
    EXPECT_TRUE (s.fini);

    // Garbage is ignored: random bytes, then random bytes behind our block's header. Each is
    // wrapped the way JUCE's VST3 hosting stores a component state, so that the very bytes reach
    // the plug-in's setStateInformation (bare, the host's own XML check would drop them first).
    for (const bool entete : { false, true })
    {
        juce::MemoryBlock dechet (1000);
        for (size_t i = 0; i < dechet.getSize(); ++i)
            dechet[i] = (char) r.nextInt (256);
        if (entete)
        {
            dechet.copyFrom ("VC2!", 0, 4);
            const auto compte = juce::ByteOrder::swapIfBigEndian ((uint32_t) dechet.getSize() - 9);
            dechet.copyFrom (&compte, 4, 4);
        }

        const auto enveloppe = hotes::etatVst3De (dechet);
        delai::borne ("validator: garbage state", -1, std::chrono::milliseconds (10000),
                      [&] { p->setStateInformation (enveloppe.getData(), (int) enveloppe.getSize()); });
        traiter (*p, 48000.0, 256, horloge, 4800, s);
        EXPECT_TRUE (s.fini);

        juce::MemoryBlock apres;
        p->getStateInformation (apres);
        EXPECT_EQ (apres, etat) << "garbage changed the state" << (entete ? " (behind our header)" : "");
    }
}

TEST (Validateur, BusesToggled)
{
    auto p = ouvrirVst3 (48000.0, 512);
    ASSERT_NE (p, nullptr);

    using CS = juce::AudioChannelSet;
    struct Cas { CS principal; bool sideChain; };
    const Cas cas[] = { { CS::stereo(), false }, { CS::mono(), false }, { CS::stereo(), true }, { CS::mono(), true }, { CS::stereo(), false } };
    for (const auto& c : cas)
    {
        auto layout = p->getBusesLayout();
        layout.inputBuses.getReference (0) = c.principal;
        layout.outputBuses.getReference (0) = c.principal;
        if (layout.inputBuses.size() > 1)
            layout.inputBuses.getReference (1) = c.sideChain ? CS::stereo() : CS::disabled();
        ASSERT_TRUE (p->setBusesLayout (layout)) << c.principal.getDescription() << " sc " << c.sideChain;
        p->prepareToPlay (48000.0, 512);
        int64_t horloge = 0;
        Sortie s;
        traiter (*p, 48000.0, 512, horloge, 24000, s);
        EXPECT_TRUE (s.fini);
        EXPECT_GT (s.pic, 0.0f) << "the lead passes through";
        p->releaseResources();
    }
}
