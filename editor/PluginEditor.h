#pragma once
// The editor window (incomplete: an empty window of the default size until the panel is built).

#include <juce_audio_processors/juce_audio_processors.h>

class VirelaneProcessor;

class VirelaneEditor : public juce::AudioProcessorEditor
{
public:
    explicit VirelaneEditor (VirelaneProcessor& p);
    void paint (juce::Graphics& g) override;
};
