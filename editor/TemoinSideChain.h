#pragma once
// The side-chain level indicator beside DETECT CHORDS: a small label and a bar that shows the level
// of the music arriving on the side chain. The panel's refresh moves `niveau` (instant rise, a fall
// of 1.1 dB per refresh) from the processor's peak and repaints it. Message thread.

#include "editor/PluginEditor.h"
#include "processor/Relais.h"

class VirelaneEditor::TemoinSideChain : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit TemoinSideChain (virelane::Pointe* source);
    ~TemoinSideChain() override;

    void paint (juce::Graphics& g) override;

    virelane::Pointe* source; // the processor's side-chain peak, taken by the panel's refresh
    float niveau = -60.0f;      // dB, -60..0

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemoinSideChain)
};
