#pragma once
// A segmented control for one choice parameter, every choice shown at once (MODE, PLAYBACK, LOOP
// LENGTH, ONE CHORD EVERY). A press on a segment picks it in one complete host gesture; while
// greyed the control is drawn at 35 % and ignores the mouse, but keeps following its parameter.
// Message thread.

#include "editor/PluginEditor.h"

class VirelaneEditor::Segments : public juce::Component, public juce::SettableTooltipClient
{
public:
    // `titre` may be empty; `grand` picks the large sizes (MODE).
    Segments (juce::RangedAudioParameter& parametre, const char* titre, juce::StringArray libelles, bool grand);

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    int bandeau() const noexcept { return titre.isEmpty() ? 0 : grand ? 17 : 13; }
    // The segment under a local point, or -1.
    int segmentA (juce::Point<float> point) const noexcept;

    juce::String titre;
    juce::StringArray libelles;
    bool grand;
    bool grise = false; // drawn at 35 % and deaf to clicks
    juce::ParameterAttachment attache;
    int index = 0;   // selected segment
    int survol = -1; // hovered segment

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Segments)
};
