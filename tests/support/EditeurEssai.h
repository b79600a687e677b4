#pragma once
// Test harness for the editor: the real processor and the editor its createEditor() makes, driven on
// the message thread the way a host and a user drive them. Shared by every editor test.
//
//   essai::Editeur e;                        // processor prepared at 48 kHz, editor opened (saved width 0)
//   essai::Editeur e (1400);                 // ... with a saved window width restored first
//   auto& panneau = e.panneau();             // VirelaneEditor::Contenu, always 1120 x 700
//   e.tic (3);                               // three 33 ms refreshes (the editor's timerCallback)
//   juce::Image i = e.photoPanneau();        // the panel at 1120 x 700 (createComponentSnapshot)
//   juce::Image f = e.photoFenetre();        // the whole window at its current size
//   e.clickAt ({ 300, 80 });                 // press and release at a panel point
//   e.clickAt ({ 300, 80 }, juce::ModifierKeys::rightButtonModifier);  // popup-menu click
//   e.clickAt ({ 300, 80 }, juce::ModifierKeys::ctrlModifier);         // Control held (left button)
//   e.dragAt ({ 880, 90 }, { 880, 60 });     // press, move in steps, release
//   e.survoler ({ 300, 80 });                // move without a button
//   e.molette ({ 600, 200 }, -0.5f);         // wheel
//   essai::pomper (100);                     // let the message loop run (async repaints, menus)
//   e.fermer(); e.ouvrir();                  // the host closes and reopens the editor
//   e.chanter (0.5, true);                   // 0.5 s of a sung voice through processBlock, transport playing
//
//   essai::Gestes g (e.processeur);          // records host gestures from now on
//   ... clicks ...
//   EXPECT_TRUE (g.equilibres());            // every begin has its end, no value outside a gesture
//   EXPECT_EQ (g.complets ("mode"), 1);      // complete gestures on one parameter
//
// Mouse routing: the panel point goes through the panel's scale to a window point, and the window
// (put on the desktop at the first mouse action, hence needing an X display: scripts/run-tests.sh
// starts Xvfb) receives it through its ComponentPeer exactly as from the window system: JUCE then
// picks the component under the mouse (hit tests, intercepted clicks, transforms), sends
// enter/exit/move/down/drag/up, counts double clicks and opens popup menus as for a real mouse.
// Each action advances a private clock by 1 s, so separate clicks never merge into a double click;
// clickAt (p, mods, 2) gives a real double click. Tests that need the mouse start with
// ESSAI_ECRAN_REQUIS(); which skips them when no display exists (and fails them under the test
// command, which always has one: support/Requis.h).

#include "editor/Contenu.h"
#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"
#include "support/Requis.h"
#include "support/Transport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace essai
{

// True when an X display is reachable (DISPLAY set and a screen reported). Also installs a
// non-fatal X error handler, as hosts do, before anything reaches the display.
bool ecranDisponible();

#define ESSAI_ECRAN_REQUIS()                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! ::essai::ecranDisponible())                                                                              \
            ESSAI_ABSENT ("no X display (scripts/run-tests.sh starts Xvfb)");                                          \
    } while (false)

// Message thread. Runs the message loop for `ms` milliseconds (async repaints, timers, callbacks).
void pomper (int ms);

// Message thread. Runs the message loop until `fait` holds or the ceiling has passed (generous: a
// loaded two-core machine or a sanitizer build is many times slower); returns `fait()`.
bool attendreQue (const std::function<bool()>& fait, int plafondMs = 20000);

// Popup menus (they open on the X display; the result callbacks run from the message loop, which
// these helpers pump):
//   auto entrees = essai::entreesMenu();      // the menu showing now: text, ticked, enabled
//   essai::choisirDansMenu ("Hold (comme la case d'avant)");  // presses an entry, like a click
//   essai::fermerMenu();                      // dismisses it (the callback gets 0)
struct EntreeMenu
{
    juce::String texte;
    bool coche = false, actif = false;
};
std::vector<EntreeMenu> entreesMenu();
bool choisirDansMenu (const juce::String& texte);
void fermerMenu();
// The item of a menu built in the test (not shown) with the given ID, or null.
const juce::PopupMenu::Item* article (const juce::PopupMenu& m, int id);

class Editeur
{
public:
    // Builds and prepares the processor, sets the saved width, then opens the editor.
    explicit Editeur (int largeurSauvee = 0, double frequence = 48000.0, int bloc = 512);
    ~Editeur();

    // Message thread. The host's createEditor(); the editor starts hidden, off the desktop.
    void ouvrir();
    // Message thread. The host deletes the editor.
    void fermer();

    VirelaneEditor& editeur();
    VirelaneEditor::Contenu& panneau();

    // Message thread. n ticks of the editor's 33 ms timer, called directly.
    void tic (int n = 1);
    // Sets a parameter to a plain value (3 for a choice's fourth item) without a gesture, as a host
    // automation does; a missing ID fails the test.
    void regler (const juce::String& id, float valeur);

    // Snapshots: the panel at its own 1120 x 700 (scale 1), and the window at its current size
    // (the scaled panel as the host shows it).
    juce::Image photoPanneau();
    juce::Image photoFenetre();

    // Mouse, in panel coordinates (see above). `clics` 2 makes the second press a double click.
    void clickAt (juce::Point<float> point, juce::ModifierKeys touches = {}, int clics = 1);
    void dragAt (juce::Point<float> depart, juce::Point<float> arrivee, juce::ModifierKeys touches = {}, int pas = 8);
    void survoler (juce::Point<float> point);
    void molette (juce::Point<float> point, float deltaY);
    // The component a mouse at this panel point would reach.
    juce::Component* cibleA (juce::Point<float> point);

    // Audio thread stand-in: `secondes` of a sung voice (A3 with vibrato) through processBlock in
    // blocks of `bloc`, with the transport playing or stopped. Publishes meters and notes.
    void chanter (double secondes, bool enLecture);
    // The same with silence.
    void taire (double secondes, bool enLecture);
    // Any mono voice (copied to both main inputs) and, when given and the side-chain bus is on, the
    // music on the side chain (to both of its channels; silence once it runs out).
    void traiter (const std::vector<float>& voix, bool enLecture, const std::vector<float>* sideChain = nullptr);
    // The host turns the side-chain bus on (stereo) and prepares the processor again.
    void brancherSideChain();

    TeteSimulee transport; // the host transport the tests steer
    VirelaneProcessor processeur;

private:
    void surBureau();
    void souris (juce::Point<float> pointPanneau, juce::ModifierKeys touches);

    std::unique_ptr<juce::AudioProcessorEditor> fenetre;
    double frequence;
    int bloc;
    double ppq = 0.0;
    juce::int64 horloge = 1000000;
};

// Records the host gestures and value changes a processor reports (any thread).
class Gestes : private juce::AudioProcessorListener
{
public:
    struct Evenement
    {
        enum Type { debut, valeur, fin } type;
        juce::String id;
        float valeurNormalisee = 0.0f;
    };

    explicit Gestes (juce::AudioProcessor& p);
    ~Gestes() override;

    std::vector<Evenement> evenements() const;
    // Every begin is followed by its end before the same parameter begins again, no end comes
    // without its begin, nothing is left open, and every value change lies inside a gesture.
    ::testing::AssertionResult equilibres() const;
    // Complete gestures (begin ... end) on the parameter `id`.
    int complets (const juce::String& id) const;
    // Values sent for `id`, in order (normalised).
    std::vector<float> valeurs (const juce::String& id) const;
    void effacer();

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void noter (Evenement::Type t, int index, float v);

    juce::AudioProcessor& processeur;
    mutable std::mutex verrou;
    std::vector<Evenement> journal;
};

// Pixel helpers for snapshot probes.
juce::Colour pixel (const juce::Image& i, int x, int y);
// Euclidean distance between two colours' RGB in 0..255 units (alpha ignored).
float ecart (juce::Colour a, juce::Colour b);
// True when some pixel of the rectangle differs from `fond` by more than `seuil`.
bool contientAutreChose (const juce::Image& i, juce::Rectangle<int> zone, juce::Colour fond, float seuil = 12.0f);
// The layout probes of the main panel, on a picture of it: the panel's point (x, y) is found at
// origine + (x, y) * echelle. Everything is compared with pixels measured in the same picture (the
// background in the top-left margin), never with palette values: the margins between panels are
// background, panel outlines stand out, panels are lighter at the top, the separator groove has its
// dark and light rows, the logo has its violet bars and white wordmark, the tagline, the meter
// labels, the status hint and the latency text are drawn, and the status line is empty between them.
// Only places no widget covers are probed, so the probes hold whatever the widgets draw.
::testing::AssertionResult sonderPanneau (const juce::Image& i, float echelle = 1.0f, juce::Point<int> origine = {});
// Brightest pixel (HSB brightness) of a panel rectangle, same mapping as sonderPanneau.
float eclatMax (const juce::Image& i, juce::Rectangle<int> zonePanneau, float echelle = 1.0f, juce::Point<int> origine = {});

// What the X server shows of a window (xwd, converted by ImageMagick), or an invalid image.
juce::Image capturerFenetreX (juce::uint64 fenetre);
// The top-left corner of the editor inside a window picture: the first pixel, along the middle row
// and then down the editor's left margin, of the editor's violet-black background (red and blue
// above green), which neither JUCE's grey window frame nor the standalone's notice bar has.
juce::Point<int> origineEditeur (const juce::Image& i);
// Runs a command line, waits at most `ms`, returns its output (empty on failure or timeout).
juce::String executer (const juce::StringArray& commande, int ms = 20000);

// Writes a PNG (folders made as needed); false on failure.
bool enregistrerPng (const juce::Image& i, const juce::File& fichier);

} // namespace essai
