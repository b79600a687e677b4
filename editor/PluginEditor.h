#pragma once
// The editor window. It holds one main panel (Contenu), always laid out and painted at 1120 x 700
// and shown scaled to the window's width; the host resizes the window between 896 x 560 and
// 1680 x 1050 at the fixed ratio 1.6, and the width is kept in the processor for the next editor
// and the saved state. One 33 ms timer drives every refresh of the panel. Message thread only.
//
// The widgets are classes nested in VirelaneEditor, each defined in its own header under editor/
// (editor/Bouton.h defines VirelaneEditor::Bouton, and so on); Contenu.h includes them all.

#include "editor/Suivi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VirelaneProcessor;

class VirelaneEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // The panel's fixed size and the window's limits.
    static constexpr int LARGEUR_PANNEAU = 1120, HAUTEUR_PANNEAU = 700;
    static constexpr int LARGEUR_MIN = 896, LARGEUR_MAX = 1680;
    static constexpr int HAUTEUR_MIN = 560, HAUTEUR_MAX = 1050;
    static constexpr double RAPPORT = 1.6;

    // Window size for a saved width: 0 (never set) gives 1120, anything else is clamped into
    // 896..1680; the height is width / 1.6 rounded with halves to even.
    static juce::Rectangle<int> tailleFenetre (int largeurSauvee) noexcept;

    class Contenu;
    class Bouton;
    class Bascule;
    class Choix;
    class Segments;
    class Compteur;
    class TrancheVoix;
    class Vumetre;
    class GrilleVue;
    class Selecteur;
    class NotesDirect;
    class BoutonAction;
    class ChoixPrereglage;
    class TemoinSideChain;
    class AideSideChain;

    // Message thread, from VirelaneProcessor::createEditor.
    explicit VirelaneEditor (VirelaneProcessor& p);
    ~VirelaneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Message thread, every 33 ms: polls the system appearance every 30th tick, then refreshes the panel.
    void timerCallback() override;

    VirelaneProcessor& processeur;
    juce::LookAndFeel_V4 apparence;
    std::unique_ptr<Contenu> contenu;
    juce::TooltipWindow bulles;
    brevane::theme::Suivi suivi { [this] (bool) { surApparence(); } };
    int tics = 0;

private:
    void surApparence();
    void appliquerTheme();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirelaneEditor)
};
