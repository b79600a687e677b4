// Saved state through real hosts: a state set into the built VST3 (through JUCE's VST3 hosting) or
// the built LV2 (through lilv's state interface), plus parameter changes made by the host, is saved
// by that host and restored into a second instance; the second instance's own saved block must give
// back the same 48 parameters, grid, selected cell, preset, editor width and MIDI input settings.
// The plug-in's block is decoded by an in-process processor, so "the same" is checked on values,
// not on bytes that happen to match.

#include "hosts/Hotes.h"
#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"
#include "support/ChienDeGarde.h"
#include "support/Parametres.h"
#include "support/PhotoProcesseur.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
using essai::poserBrut;

// What a saved block restores to, read back through an in-process processor.
essai::Photo contenuDuBloc (const juce::MemoryBlock& bloc)
{
    VirelaneProcessor p;
    p.setStateInformation (bloc.getData(), (int) bloc.getSize());
    return essai::photo (p);
}

// A state far from the defaults: moved parameters, every chord type with Hold and Tacet in the
// grid, a selected cell, a preset, a width and a chosen MIDI input (left off, so that no device is
// opened by the hosted copies).
juce::MemoryBlock etatSource (essai::Photo& attendu)
{
    VirelaneProcessor p;
    p.appliquerPrereglage (3);
    poserBrut (p, "tonique", 9);
    poserBrut (p, "gamme", 2);
    poserBrut (p, "mode", 1);
    poserBrut (p, "lead", -7.5f);
    poserBrut (p, "sortie", 3.2f);
    poserBrut (p, "dureeCase", 0);
    poserBrut (p, "lecture", 1);
    poserBrut (p, "longueur", 5);
    poserBrut (p, "depart", 17);
    poserBrut (p, "v2solo", 1);
    poserBrut (p, "leadMuet", 1);
    poserBrut (p, "v4delai", 33.3f);

    for (int i = 0; i < 256; ++i)
        p.moteur.ecrireCase (i, (uint16_t) (i < 120 ? 2 + i : (i % 5 == 0 ? virelane::ACCORD_TACET : (i % 5 == 1 ? virelane::ACCORD_TENU : 2 + (i * 11) % 120))));
    p.caseChoisie.store (130);
    p.largeurFenetre.store (1400);
    p.clavier.choisirEntree ("hw:1,0,0", juce::String::fromUTF8 ("Clavier \"maître\" <1> & co"));

    attendu = essai::photo (p);
    juce::MemoryBlock bloc;
    p.getStateInformation (bloc);
    return bloc;
}

// Our saved block around any XML text.
juce::MemoryBlock blocXml (const std::string& texte)
{
    juce::MemoryOutputStream sortie;
    sortie.writeInt (0x21324356);
    sortie.writeInt ((int) texte.size());
    sortie.write (texte.data(), texte.size());
    sortie.writeByte (0);
    return sortie.getMemoryBlock();
}

void unBloc (juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 256);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

TEST (EtatHotes, Vst3StateSavedByTheHostRestoresIntoASecondInstance)
{
    essai::Photo attendu;
    const auto source = etatSource (attendu);

    juce::String erreur;
    auto a = hotes::chargerVst3 (48000.0, 256, erreur);
    ASSERT_NE (a, nullptr) << erreur;
    a->prepareToPlay (48000.0, 256);

    a->setStateInformation (hotes::etatVst3De (source).getData(), (int) hotes::etatVst3De (source).getSize());
    unBloc (*a);

    // One more change made by the host itself, as automation would.
    auto* mix = hotes::parametreVst3 (*a, "mix");
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (0.37f);
    unBloc (*a);
    attendu.valeurs["mix"] = 37.0f;

    juce::MemoryBlock sauve;
    a->getStateInformation (sauve);
    essai::memesReglages (contenuDuBloc (hotes::blocDuVst3 (sauve)), attendu, essai::Comparaison::restauree);

    auto b = hotes::chargerVst3 (48000.0, 256, erreur);
    ASSERT_NE (b, nullptr) << erreur;
    b->prepareToPlay (48000.0, 256);
    b->setStateInformation (sauve.getData(), (int) sauve.getSize());
    unBloc (*b);

    // The host's view of the parameters matches, and so does what the second instance saves.
    ASSERT_EQ (a->getParameters().size(), b->getParameters().size());
    for (int i = 0; i < a->getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (a->getParameters()[i]->getValue(), b->getParameters()[i]->getValue())
            << a->getParameters()[i]->getName (64);

    juce::MemoryBlock encore;
    b->getStateInformation (encore);
    const auto obtenu = contenuDuBloc (hotes::blocDuVst3 (encore));
    essai::memesReglages (obtenu, attendu, essai::Comparaison::restauree);

    a->releaseResources();
    b->releaseResources();
}

TEST (EtatHotes, Lv2StateSavedWithLilvRestoresIntoASecondInstance)
{
    essai::Photo attendu;
    const auto source = etatSource (attendu);

    hotes::MondeLv2 monde;
    ASSERT_TRUE (monde.pret()) << monde.erreur;
    EXPECT_EQ (monde.nombrePlugins(), 1u);

    hotes::InstanceLv2 a (monde, 48000.0, 1024);
    ASSERT_TRUE (a.pret()) << a.erreur;
    ASSERT_TRUE (a.poserEtatJuce (source)) << a.erreur;

    const hotes::Signal silence (2, std::vector<float> (256, 0.0f));
    a.traiterSignal (silence, 256);

    // A parameter change sent by the host as a patch:Set.
    a.regler ("mix", 62.0f);
    a.traiterSignal (silence, 256);
    attendu.valeurs["mix"] = 62.0f;

    essai::memesReglages (contenuDuBloc (a.etatJuce()), attendu, essai::Comparaison::restauree);

    const auto turtle = a.sauverEtat();
    ASSERT_FALSE (turtle.empty()) << a.erreur;

    hotes::InstanceLv2 b (monde, 48000.0, 1024);
    ASSERT_TRUE (b.pret()) << b.erreur;
    ASSERT_TRUE (b.restaurerEtat (turtle)) << b.erreur;
    b.traiterSignal (silence, 256);

    const auto obtenu = contenuDuBloc (b.etatJuce());
    essai::memesReglages (obtenu, attendu, essai::Comparaison::restauree);
}

TEST (EtatHotes, Vst3IgnoresHostileStatesWithoutHanging)
{
    essai::Photo attendu;
    const auto source = etatSource (attendu);
    const std::string texte (static_cast<const char*> (source.getData()) + 8, source.getSize() - 9);

    // The output level given twice: "junk" first, +12 dB second.
    auto deuxFois = texte;
    const auto v = deuxFois.find ("value=", deuxFois.find ("id=\"sortie\""));
    deuxFois.replace (v, deuxFois.find ('"', v + 7) + 1 - v, "value=\"junk\" value=\"12\"");

    juce::MemoryBlock bruit (1000);
    juce::Random r (11);
    for (size_t i = 0; i < bruit.getSize(); ++i)
        bruit[i] = (char) r.nextInt (256);

    struct Cas
    {
        const char* nom;
        juce::MemoryBlock bloc;
    };
    const Cas cas[] = {
        // Before the strict reader, JUCE 7.0.5's XML parser never returned from this one.
        { "processing instruction then text", blocXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TESSALINE><?x?>S</TESSALINE>") },
        { "output level given twice", blocXml (deuxFois) },
        { "random bytes", bruit },
    };

    juce::String erreur;
    auto a = hotes::chargerVst3 (48000.0, 256, erreur);
    ASSERT_NE (a, nullptr) << erreur;
    a->prepareToPlay (48000.0, 256);
    a->setStateInformation (hotes::etatVst3De (source).getData(), (int) hotes::etatVst3De (source).getSize());
    unBloc (*a);

    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const auto etat = hotes::etatVst3De (c.bloc);
        delai::borne (c.nom, -1, std::chrono::milliseconds (10000),
                      [&] { a->setStateInformation (etat.getData(), (int) etat.getSize()); });
        unBloc (*a);

        juce::MemoryBlock sauve;
        a->getStateInformation (sauve);
        essai::memesReglages (contenuDuBloc (hotes::blocDuVst3 (sauve)), attendu, essai::Comparaison::restauree);
    }

    a->releaseResources();
}
