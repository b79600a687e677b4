#pragma once
// A vertical level meter fed by a peak that the audio thread raises (Pointe::elever). Once per panel
// tick, majEtat takes the peak (Pointe::prendre, so no peak is lost or counted twice) and
// moves the bar and the peak-hold line:
//   - the bar rises at once and falls by at most 1.1 dB per tick;
//   - a new peak holds 40 ticks, then the line falls 0.8 dB per tick; at -0.2 dB or above it is
//     drawn in the clip colour.
// The meter ignores the mouse. Message thread.

#include "editor/PluginEditor.h"
#include "processor/Relais.h"

class VirelaneEditor::Vumetre : public juce::Component
{
public:
    static constexpr float PLANCHER = -60.0f;  // dB
    static constexpr float CHUTE = 1.1f;       // dB per tick, bar
    static constexpr float CHUTE_CRETE = 0.8f; // dB per tick, peak line after its hold
    static constexpr int MAINTIEN = 40;        // ticks a new peak holds

    // `entree`: the input look (the sung voice's colour); `couleur` is then ignored.
    Vumetre (virelane::Pointe* source, juce::Colour couleur, bool entree);

    // Message thread, every panel tick: takes the published peak and moves bar and peak line,
    // repainting when either visibly moved.
    void majEtat();
    void paint (juce::Graphics& g) override;

    // The bar's colour: the sung voice's at alpha 0xe6 for the input meter, else `couleur`.
    juce::Colour teinte() const;

    virelane::Pointe* source;
    juce::Colour couleur;
    bool entree;
    float affiche = PLANCHER; // bar level, dB
    float crete = PLANCHER;   // peak-hold line level, dB
    int maintien = 0;         // ticks left before the peak line falls

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vumetre)
};
