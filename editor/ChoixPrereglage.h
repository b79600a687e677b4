#pragma once
// The factory-preset chooser: the name of the last applied preset, arrows that step through the
// presets with wrap-around, and a popup list on the middle. The name carries " *" as soon as one of
// the values the preset sets has moved by more than 0.06 in its own unit; the mark is recomputed from
// the parameters at every refresh, so edits made anywhere show within one tick. A choice applies the
// preset through the processor, one host gesture per changed parameter. Message thread.

#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"

class VirelaneEditor::ChoixPrereglage : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ChoixPrereglage (VirelaneProcessor& processeur);
    ~ChoixPrereglage() override;

    // Message thread: refreshes `texte`, repainting only when it changed.
    void majEtat();

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // The zone at a local point: -1 none, 0 left arrow, 1 middle, 2 right arrow.
    int zoneA (juce::Point<float> point) const noexcept;
    // The popup list: one item per preset (ID = index + 1), the current one ticked.
    juce::PopupMenu menu() const;
    // Message thread. The popup's result: applies preset r - 1 when the chooser still exists and
    // r > 0; a dismissed list (r = 0) changes nothing.
    static void surMenu (juce::Component::SafePointer<ChoixPrereglage> choix, int r);
    // Message thread: whether a value preset `indice` sets differs from it by more than 0.06.
    static bool retouche (VirelaneProcessor& processeur, int indice);

    VirelaneProcessor& processeur;
    juce::String texte;    // the name shown, then " *" when retouched
    int zoneSurvolee = -1; // -1 none, 0 left arrow, 1 middle, 2 right arrow

private:
    int courant() const noexcept;
    void appliquer (int indice);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoixPrereglage)
};
