// The live notes strip on the real processor: the live notes of a sung phrase, solo and mute, the
// MIDI keyboard's held keys and controls, its input menu and the strip's mouse zones.

#include "editor/Contenu.h"
#include "editor/Dessin.h"
#include "engine/Theorie.h"
#include "support/AccesClavier.h"
#include "support/EditeurEssai.h"
#include "support/Requis.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace
{
using Notes = VirelaneEditor::NotesDirect;

// These tests run the live notes strip inside a real editor and processor. Most of them change a
// parameter, the keyboard object or the audio input, call tic() to refresh the strip, then compare
// its etat with the expected values. The strip is held by reference, so etat must be read after
// the tic that follows a change. The menu tests call the static menu functions directly, and the
// last test sends clicks through the window; both expect etat to follow without a tic.
juce::Array<juce::MidiDeviceInfo> deuxClaviers()
{
    return { juce::MidiDeviceInfo ("Clavier A", "id-a"), juce::MidiDeviceInfo ("Clavier B", "id-b") };
}
juce::Array<juce::MidiDeviceInfo> aucunClavier() { return {}; }
} // namespace

TEST (NotesDirect, LaNoteChanteeMesureeDUnePhraseRendue)
{
    const double sr = 48000.0;
    const auto rendu = signaux::voixEchantillonnee (sr, { { 55, 1.2, 0.3 } }); // G3, "Voice Oohs"
    if (rendu.signal.x.empty())
        ESSAI_ABSENT (rendu.erreur);
    const auto& x = rendu.signal.x;
    // The phrase's own pitch, measured in its steady middle, independently of the engine.
    const size_t milieu = std::min (x.size() / 2, (size_t) (0.8 * sr));
    // The 9600 samples start 4800 before milieu, so they are centred on it. The subtraction is
    // unsigned, so the phrase must hold at least 9600 samples.
    const double hz = essai::hauteur (x, milieu - 4800, 9600, sr);
    ASSERT_GT (hz, 0.0);
    // Equal-tempered MIDI number with A4 = 69 at 440 Hz. For example 196 Hz gives 69 + 12 *
    // log2(196 / 440) = 55, which is G3.
    const int mesuree = (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0));

    essai::Editeur e;
    e.regler ("tonique", 0);
    e.regler ("gamme", 1); // C Major: +Third and +Fifth of G are B and D
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    // Feeds whole blocks up to the middle of the measured window, so the engine's last note and
    // the reference pitch come from the same place. With milieu at 38400 that is 75 blocks; a
    // remainder shorter than 512 samples is not sent.
    for (size_t debut = 0; debut + 512 <= milieu; debut += 512)
    {
        // processBlock works in place, so both channels must be filled again from the phrase
        // before each call.
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, x.data() + debut, 512);
        e.processeur.processBlock (b, midi);
    }
    e.tic();
    const auto& n = *e.panneau().notesDirect;
    EXPECT_EQ (n.etat.chantee, mesuree);
    // The test never sets the voices' intervals: 6 and 8 must match the processor's defaults for
    // voices 1 and 2. For a sung G3 (55) the expected notes are a B and a D.
    EXPECT_EQ (n.etat.notes[0], virelane::noteGamme (mesuree, 0, 1, 6));
    EXPECT_EQ (n.etat.notes[1], virelane::noteGamme (mesuree, 0, 1, 8));
    EXPECT_EQ (n.etat.notes[2], 0); // voice 3 off
    EXPECT_TRUE (n.etat.leadAudible);

    // Pixels: the sung note lights its key in the lead's colour, the +Third's key in voice 1's.
    const auto photo = e.photoPanneau();
    // Finds the pixel of a note's key on the drawn keyboard, which starts at note 36, 636 px from
    // the strip's left edge. It holds for notes from 36 upwards.
    const auto cle = [&] (int note)
    {
        // White-key rank of each semitone within the octave; a black key takes the rank of the
        // white key on its left.
        static const int rang[12] = { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
        const float ww = ((float) n.getWidth() - 648.0f) / 36.0f;
        const bool noire = rang[note % 12] == rang[(note + 11) % 12] && note % 12 != 0 && note % 12 != 5;
        // A white key is sampled at its centre, a black key on the right edge of its left
        // neighbour. Note 55 is one octave up with rank 4, so 11.5 white keys from the start; note
        // 51 has rank 1 and is black, so 7 + 1 + 1 = 9.
        const float x0 = 636.0f + (float) (7 * ((note - 36) / 12) + rang[note % 12]) * ww + (noire ? ww : ww / 2.0f);
        return essai::pixel (photo, n.getX() + (int) x0, n.getY() + 12);
    };
    EXPECT_LT (essai::ecart (cle (n.etat.chantee), paletteActuelle()->voixChantee), 30.0f);
    EXPECT_LT (essai::ecart (cle (n.etat.notes[0]), identite::voix()[0]), 30.0f);

    // Once the engine has not run for 400 ms, nothing sung is shown.
    e.processeur.instantMoteur.store (juce::Time::getMillisecondCounterHiRes() - 500.0);
    e.tic();
    EXPECT_EQ (n.etat.chantee, 0);
    EXPECT_EQ (n.etat.notes[0], 0);
}

TEST (NotesDirect, SoloMuetEtNomsDeNotes)
{
    EXPECT_EQ (Notes::nomNote (60), "C4");
    EXPECT_EQ (Notes::nomNote (96), "C7");
    EXPECT_EQ (Notes::nomNote (70), "Bb4");
    // The octave is note / 12 - 1, so notes below 12 fall in octave -1.
    EXPECT_EQ (Notes::nomNote (11), "B-1");

    essai::Editeur e;
    e.regler ("v2solo", 1);
    e.regler ("v3solo", 1); // voice 3 is off: its solo does not count
    e.tic();
    const auto& n = *e.panneau().notesDirect;
    EXPECT_FALSE (n.etat.leadAudible);
    EXPECT_FALSE (n.etat.sonnent[0]);
    // Parameter names count voices from 1 and the arrays from 0: v2solo is index 1.
    EXPECT_TRUE (n.etat.sonnent[1]);
    EXPECT_FALSE (n.etat.sonnent[2]);
    EXPECT_FALSE (n.etat.actives[2]);

    e.regler ("v2solo", 0);
    e.regler ("leadMuet", 1);
    e.tic();
    EXPECT_TRUE (n.etat.leadMuetVu);
    EXPECT_FALSE (n.etat.leadAudible);
    // v3solo is still on here. Voice 1 sounding again shows that the solo of a voice that is off
    // silences nobody.
    EXPECT_TRUE (n.etat.sonnent[0]);
}

TEST (NotesDirect, ToucheesTenuesSeulementMidiAllumeEtEteindreEffaceRec)
{
    essai::Editeur e;
    auto& c = e.processeur.clavier;
    const auto& n = *e.panneau().notesDirect;
    c.allumer (true);
    c.armer (true);
    c.tenir (60, true);
    c.tenir (127, true);
    e.tic();
    EXPECT_TRUE (n.etat.midiAllume);
    EXPECT_TRUE (n.etat.recArme);
    // Held keys are a 128-bit set in four 32-bit words: word note / 32, bit note % 32. Note 60 is
    // word 1, bit 28; note 127 is word 3, bit 31, which needs the unsigned 1u.
    EXPECT_EQ (n.etat.touches[1], 1u << 28);
    EXPECT_EQ (n.etat.touches[3], 1u << 31);
    EXPECT_EQ (n.etat.accordMidiVu, e.processeur.reglagesActuels().accordMidi);
    EXPECT_TRUE (virelane::estAccord (n.etat.accordMidiVu));

    // Held keys outlive a stale engine.
    e.processeur.instantMoteur.store (0.0);
    e.tic();
    EXPECT_EQ (n.etat.touches[1], 1u << 28);

    // Neither key was released, so the empty set below comes from switching MIDI off.
    c.allumer (false);
    e.tic();
    EXPECT_FALSE (n.etat.recArme);
    // The outer parentheses keep the comma of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ (n.etat.touches, (std::array<uint32_t, 4> {}));
    EXPECT_EQ (n.etat.accordMidiVu, 0);
}

TEST (NotesDirect, MenuDesEntrees)
{
    struct Cas
    {
        const char* nom;
        juce::Array<juce::MidiDeviceInfo> appareils;
        const char* entree;
        bool allume;
        // Lists only items that must be present; items 2 and 3 are also checked for absence after
        // the loop. Device items are numbered 100 plus their index in the list.
        std::vector<std::tuple<int, const char*, bool, bool>> articles; // id, text, enabled, ticked
    };
    const Cas cas[] = {
        { "aucun", {}, "", false,
          { { 1, "Toutes les entrées MIDI", true, true }, { 3, "Aucun clavier MIDI branché", false, false },
            { 4, "Allumer le MIDI", true, false } } },
        { "deux_dont_b", deuxClaviers(), "id-b", true,
          { { 1, "Toutes les entrées MIDI", true, false }, { 100, "Clavier A", true, false },
            { 101, "Clavier B", true, true }, { 4, "Éteindre le MIDI", true, false } } },
        { "choisi_debranche", deuxClaviers(), "id-z", false,
          { { 100, "Clavier A", true, false }, { 101, "Clavier B", true, false },
            { 2, "Vieux clavier (débranché)", false, true } } },
    };
    for (const auto& c : cas)
    {
        const auto m = Notes::menuEntrees (c.appareils, c.entree, "Vieux clavier", c.allume);
        for (const auto& [id, texte, actif, coche] : c.articles)
        {
            const auto* a = essai::article (m, id);
            // Must be an ASSERT: the lines below dereference the item.
            ASSERT_NE (a, nullptr) << c.nom << " item " << id;
            EXPECT_EQ (a->text, juce::String::fromUTF8 (texte)) << c.nom;
            EXPECT_EQ (a->isEnabled, actif) << c.nom << " item " << id;
            EXPECT_EQ (a->isTicked, coche) << c.nom << " item " << id;
        }
        EXPECT_EQ (essai::article (m, 3) != nullptr, c.appareils.isEmpty()) << c.nom;
        // The juce::String makes this a comparison of text; two char pointers would compare
        // addresses. Item 2 appears only when the chosen input is not among the connected ones.
        EXPECT_EQ (essai::article (m, 2) != nullptr, juce::String (c.entree) == "id-z") << c.nom;
    }
}

TEST (NotesDirect, ResultatsDuMenuDesEntrees)
{
    essai::Editeur e;
    auto& c = e.processeur.clavier;
    AccesClavier::listerEntrees (c, &deuxClaviers);
    // Becomes null when the strip is deleted, which is how a result arriving after the editor
    // closed can be recognised.
    juce::Component::SafePointer<Notes> bande (e.panneau().notesDirect.get());

    // 101 - 100 is index 1, Clavier B. Choosing an input also switches MIDI on.
    Notes::surMenuEntrees (bande, deuxClaviers(), 101);
    EXPECT_EQ (c.lireEntree(), "id-b");
    EXPECT_EQ (c.lireNomEntree(), "Clavier B");
    EXPECT_TRUE (c.allume.load());
    EXPECT_TRUE (bande->etat.midiAllume);

    Notes::surMenuEntrees (bande, deuxClaviers(), 102); // beyond the list the menu was built from
    // JUCE reports 0 when a menu is dismissed without a choice.
    Notes::surMenuEntrees (bande, deuxClaviers(), 0);
    EXPECT_EQ (c.lireEntree(), "id-b");
    EXPECT_TRUE (c.allume.load());

    Notes::surMenuEntrees (bande, deuxClaviers(), 4);
    EXPECT_FALSE (c.allume.load());
    EXPECT_FALSE (bande->etat.midiAllume);

    Notes::surMenuEntrees (bande, deuxClaviers(), 1);
    EXPECT_EQ (c.lireEntree(), "");
    EXPECT_EQ (c.lireNomEntree(), "");
    EXPECT_TRUE (c.allume.load());

    // After the editor closed, a late result is ignored.
    e.fermer();
    // Item 4 toggles MIDI, so a result that was acted on would have switched it off. The keyboard
    // belongs to the processor and is still there to check.
    Notes::surMenuEntrees (bande, deuxClaviers(), 4);
    EXPECT_TRUE (c.allume.load());
    AccesClavier::listerEntrees (c, &aucunClavier);
}

TEST (NotesDirect, LeadMidiRecALaSouris)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    e.tic();
    auto& n = *e.panneau().notesDirect;
    auto& c = e.processeur.clavier;
    // With an empty device list the MIDI click does not depend on the keyboards plugged into the
    // machine.
    AccesClavier::listerEntrees (c, &aucunClavier);
    // Turns a point of the strip into a point of the panel, which is what clickAt and survoler
    // take.
    const auto bande = [&] (float x, float y) { return n.getPosition().toFloat() + juce::Point<float> (x, y); };
    essai::Gestes gestes (e.processeur);

    e.clickAt (bande (50, 40)); // LEAD
    EXPECT_EQ (gestes.complets ("leadMuet"), 1);
    EXPECT_TRUE (gestes.equilibres());
    EXPECT_TRUE (e.processeur.reglagesActuels().leadMuet);
    EXPECT_TRUE (n.etat.leadMuetVu);
    e.clickAt (bande (50, 40), juce::ModifierKeys::rightButtonModifier); // does nothing
    EXPECT_EQ (gestes.complets ("leadMuet"), 1);
    e.clickAt (bande (50, 40));
    EXPECT_FALSE (e.processeur.reglagesActuels().leadMuet);

    e.clickAt (bande (500, 40)); // MIDI
    EXPECT_TRUE (c.allume.load());
    EXPECT_TRUE (n.etat.midiAllume);
    // Unlike LEAD, REC answers the right button too: this click arms it and the left click below
    // disarms it.
    e.clickAt (bande (594, 40), juce::ModifierKeys::rightButtonModifier); // REC, any button
    EXPECT_TRUE (c.arme.load());
    EXPECT_TRUE (n.etat.recArme);
    e.clickAt (bande (594, 40));
    EXPECT_FALSE (c.arme.load());

    // The arrow opens the input menu instead of switching.
    e.clickAt (bande (544, 20));
    EXPECT_TRUE (c.allume.load());
    // Returns true only if a menu was open, so it both checks and closes it.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu open";
    // The menu's result arrives asynchronously; the message loop must run before checking that the
    // dismissal left MIDI on.
    essai::pomper (50);
    EXPECT_TRUE (c.allume.load());

    // Tooltips follow the mouse across the zones (the tooltip window asks where the pointer is).
    const auto bulle = [&] (float x, float y)
    {
        e.survoler (bande (x, y));
        // Moves the real pointer as well, in screen coordinates, so the conversion has to include
        // the panel's scale and the window's position.
        juce::Desktop::setMousePosition (n.localPointToGlobal (juce::Point<int> ((int) x, (int) y)));
        return n.getTooltip();
    };
    EXPECT_TRUE (bulle (50, 40).startsWith ("LEAD :"));
    EXPECT_TRUE (bulle (544, 20).startsWith ("Choisir le clavier"));
    EXPECT_TRUE (bulle (500, 45).startsWith ("MIDI :"));
    EXPECT_TRUE (bulle (594, 45).startsWith ("REC :"));
    EXPECT_TRUE (bulle (800, 40).startsWith ("Les notes en direct"));
    EXPECT_TRUE (bulle (200, 40).startsWith ("Les notes en direct"));
    EXPECT_TRUE (gestes.equilibres());
}
