/*
 * Draws a label and, in the width left beside it, a level bar. Painting depends on `niveau` alone:
 * above -59 dB the label brightens and the bar fills. The peak source is only stored here, not
 * read.
 */
#include "editor/TemoinSideChain.h"

#include "editor/Dessin.h"

VirelaneEditor::TemoinSideChain::TemoinSideChain (virelane::Pointe* s) : source (s) {}

VirelaneEditor::TemoinSideChain::~TemoinSideChain() = default;

void VirelaneEditor::TemoinSideChain::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float w = (float) getWidth(), h = (float) getHeight();
    const bool present = niveau > -59.0f;

    const auto fonte = police (8.0f, true).withExtraKerningFactor (0.08f);
    const juce::String titre ("SIDE CHAIN");
    const float lw = fonte.getStringWidthFloat (titre);
    g.setFont (fonte);
    g.setColour (present ? p.texteSecondaire : p.texteDiscret);
    g.drawText (titre, juce::Rectangle<float> (0.0f, 0.0f, std::max (0.0f, lw + 8.0f), h),
                juce::Justification::centredLeft, false);

    const float x = lw + 8.0f, bw = w - lw - 8.0f, y = (h - 4.0f) / 2.0f;
    // A component too narrow for the label and its 8 px gap shows the label alone.
    if (bw <= 0.0f)
        return;
    g.setColour (p.piste);
    g.fillRoundedRectangle (x, y, bw, 4.0f, 2.0f);
    if (present)
    {
        g.setGradientFill (juce::ColourGradient (identite::accentFonce(), x, 0.0f, p.accentLumineux, x + bw, 0.0f, false));
        // Maps -60..0 dB onto the bar: -30 dB fills half. The 4 px minimum keeps the rounded ends
        // whole; on a 100 px bar, -58 dB would otherwise give 3.3 px.
        g.fillRoundedRectangle (x, y, std::max (4.0f, bw * juce::jlimit (0.0f, 1.0f, (niveau + 60.0f) / 60.0f)), 4.0f,
                                2.0f);
    }
}
