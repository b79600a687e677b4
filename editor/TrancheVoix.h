#pragma once
// Placeholder for the voice strip: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include "editor/Vumetre.h"
#include "processor/VirelaneProcessor.h"

class VirelaneEditor::TrancheVoix : public juce::Component
{
public:
    TrancheVoix (VirelaneProcessor& p, int i)
        : index (i), vumetre (&p.niveauxVoix[i], juce::Colour(), false)
    {
        setInterceptsMouseClicks (false, false);
    }

    // Message thread. Recomputes the dimming of the strip's controls and repaints.
    void majAllumee() {}

    int index;
    Vumetre vumetre;
    bool soloActif = false;
};
