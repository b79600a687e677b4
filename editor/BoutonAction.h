#pragma once
// Placeholder for the assistant action button: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include <functional>

class VirelaneEditor::BoutonAction : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Vue
    {
        juce::String texte;
        int etat = 0;         // 0 idle, 1 busy, 2 undo available, 3 failed
        float progres = -1.0f; // below 0: no bar
    };

    BoutonAction (std::function<Vue()> v, std::function<void()> a)
        : vue (std::move (v)), action (std::move (a))
    {
        setInterceptsMouseClicks (false, false);
    }

    void majEtat() {}

    std::function<Vue()> vue;
    std::function<void()> action;
};
