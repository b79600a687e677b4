#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"

VirelaneEditor::VirelaneEditor (VirelaneProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setSize (1120, 700);
}

void VirelaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
}
