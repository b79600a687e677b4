#pragma once
// Placeholder for the side-chain help card: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include <functional>

class VirelaneEditor::AideSideChain : public juce::Component
{
public:
    AideSideChain() { setInterceptsMouseClicks (false, false); }

    std::function<void()> clic;
};
