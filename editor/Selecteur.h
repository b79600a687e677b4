#pragma once
// The chord picker: an overlay over the whole main panel with a small panel next to the edited grid
// cell: a header line, the 12 roots (ringed when in the key's scale), the 10 chord types, and Hold,
// Tacet, previous cell, next cell and OK. Every choice is written into the grid at once and reported
// through onChange; the picker stays open until OK or a press outside its panel. The panel opens it
// (bounds, caseEditee, panneau, cadreCase) and gives its callbacks their effects. Message thread only.

#include "editor/PluginEditor.h"

#include <cstdint>
#include <functional>

class VirelaneProcessor;

class VirelaneEditor::Selecteur : public juce::Component
{
public:
    // Message thread, from the panel; hidden until opened.
    explicit Selecteur (VirelaneProcessor& p);

    // The chord a key writes (pure). A root keeps the type of a chord cell; on a Hold or Tacet cell
    // it takes the type of the key's diatonic triad on that root (a later degree wins), major when no
    // triad starts there. A type keeps the root of a chord cell, else takes the key's tonic.
    static uint16_t codeRacine (uint16_t actuel, int racine, int tonique, int gamme) noexcept;
    static uint16_t codeType (uint16_t actuel, int type, int tonique) noexcept;

    // Key rectangles inside a picker panel `panneau`: root k (0..11), type t (0..9), button b (0..4:
    // Hold, Tacet, previous cell, next cell, OK), and the header line.
    static juce::Rectangle<float> zoneRacine (juce::Rectangle<float> panneau, int k) noexcept;
    static juce::Rectangle<float> zoneType (juce::Rectangle<float> panneau, int t) noexcept;
    static juce::Rectangle<float> zoneBouton (juce::Rectangle<float> panneau, int b) noexcept;
    static juce::Rectangle<float> zoneEntete (juce::Rectangle<float> panneau) noexcept;

    // Message thread. Paints one key: the chosen one filled with the accent gradient, the others
    // lighter under the mouse; ringed in the accent when in the scale.
    void touche (juce::Graphics& g, juce::Rectangle<float> zone, const juce::String& texte, bool choisie, bool dansGamme,
                 float taille);

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onChange;       // after every write into the grid
    std::function<void()> onClose;        // when the picker hides itself
    int caseEditee = 0;                   // the grid cell being edited
    std::function<void (int)> onNavigate; // -1 previous cell, +1 next cell
    VirelaneProcessor& processeur;
    juce::Rectangle<float> panneau;       // the picker panel, in the picker's (= main panel's) coordinates
    juce::Rectangle<float> cadreCase;     // the edited cell's rectangle, same coordinates
    juce::Point<float> souris { -1.0f, -1.0f };

private:
    uint16_t celluleEditee() const noexcept;
    void ecrire (uint16_t code);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Selecteur)
};
