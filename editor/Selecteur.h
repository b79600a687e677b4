#pragma once
// Placeholder for the chord picker overlay: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"
#include <functional>

class VirelaneEditor::Selecteur : public juce::Component
{
public:
    explicit Selecteur (VirelaneProcessor&) { setInterceptsMouseClicks (false, false); }

    std::function<void()> onChange;
    std::function<void()> onClose;
    int caseEditee = 0;
    std::function<void (int)> onNavigate;
    juce::Rectangle<float> panneau;
    juce::Rectangle<float> cadreCase;
};
