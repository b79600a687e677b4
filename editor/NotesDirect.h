#pragma once
// Placeholder for the live notes strip: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"
class VirelaneEditor::NotesDirect : public juce::Component
{
public:
    explicit NotesDirect (VirelaneProcessor&) { setInterceptsMouseClicks (false, false); }

    void majEtat() {}
};
