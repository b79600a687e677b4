#pragma once
// The assistants' action buttons (AUTO, SUGGEST CHORDS, DETECT CHORDS): the panel gives each one a
// view function, pulled at every 33 ms refresh, and an action run by a click released inside the
// button. The view gives the caption and one of four looks: idle, busy (a pulsing dot and an
// optional progress bar), undo available (violet fill) and failed (amber outline). Message thread.
//
// The caption rules of each assistant are pure functions below, fed by the panel with a few fields
// read from the assistant, so every caption and progress can be checked without the audio road.

#include "editor/PluginEditor.h"

#include <functional>

class VirelaneEditor::BoutonAction : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Vue
    {
        juce::String texte;
        int etat = 0;          // 0 idle, 1 busy, 2 undo available, 3 failed
        float progres = -1.0f; // below 0: no bar
    };

    // Sets the pointing-hand cursor and pulls the first view.
    BoutonAction (std::function<Vue()> vue, std::function<void()> action);
    ~BoutonAction() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Message thread: pulls the view; repaints when it changed, and always while busy so the dot
    // keeps pulsing at the refresh rate.
    void majEtat();

    // ---- The views of the three assistants (any thread, pure). --------------------------------
    // AUTO: `etat` is brevane::autoreglage::Auto's state, `enregistres` the samples recorded and
    // `taille` the listening buffer's size.
    static Vue vueAuto (int etat, int enregistres, int taille);
    // SUGGEST CHORDS: SuggestionAccords' state, whether the host played, the heard cells k out of n,
    // Song (false) or Loop (true), and its progress.
    static Vue vueSuggestion (int etat, bool aJoue, int entendues, int total, bool boucle, float progression);
    // DETECT CHORDS: what the detection publishes.
    struct Detection
    {
        int etat = 0; // INACTIF 0, EN_ECOUTE 1, EN_ANALYSE 2, APPLIQUE 3, ECHEC 4
        bool aJoue = false, toursDifferents = false;
        float progression = 0.0f, mesuresEntendues = 0.0f, secondesMusique = 0.0f, secondesEcoutees = 0.0f;
    };
    static Vue vueDetection (const Detection& d);

    std::function<Vue()> vue;
    std::function<void()> action;
    Vue affichee;        // the view shown
    bool survol = false; // the mouse is over the button

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoutonAction)
};
