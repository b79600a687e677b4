#pragma once
// A host transport that a test sets between blocks: playing or stopped, its position in quarter
// notes, its tempo, in 4/4.

#include <juce_audio_basics/juce_audio_basics.h>

struct TeteReglable : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (joue);
        info.setPpqPosition (ppq);
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        return info;
    }

    bool joue = false;
    double ppq = 0.0;
    double bpm = 120.0;
};
