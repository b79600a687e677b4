#pragma once
// The side-chain help card, laid over the grid panel after chord detection failed for lack of
// side-chain music: a title, three numbered steps to route the music to the side chain, a footnote
// and a "Compris" button. A click anywhere on the card runs `clic` (the panel hides the card and
// clears the failure flag). Message thread.

#include "editor/PluginEditor.h"

#include <functional>

class VirelaneEditor::AideSideChain : public juce::Component
{
public:
    AideSideChain();
    ~AideSideChain() override;

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> clic; // may be empty

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AideSideChain)
};
