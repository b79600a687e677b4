#pragma once
// The host's view of parameter changes, for tests: per parameter index, the sequence of gesture
// begins ('B'), value changes ('V') and gesture ends ('E'), as a listener registered on a processor.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>

namespace essai
{
struct JournalHote : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { evenements[i] += 'V'; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { evenements[i] += 'B'; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { evenements[i] += 'E'; }

    std::map<int, std::string> evenements;
};
} // namespace essai
