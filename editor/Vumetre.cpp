/*
 * Shows a linear peak as a level in dB that rises at once and falls gradually, with a peak mark
 * that is held before it drops. majEtat is the refresh step: it takes the peak, updates the level,
 * the mark and the hold counter, and requests a repaint when needed; paint only reads them.
 */
#include "editor/Vumetre.h"

#include "editor/Dessin.h"

#include <cmath>

VirelaneEditor::Vumetre::Vumetre (virelane::Pointe* s, juce::Colour c, bool e)
    : source (s), couleur (c), entree (e)
{
    setInterceptsMouseClicks (false, false);
}

void VirelaneEditor::Vumetre::majEtat()
{
    const float brut = source != nullptr ? source->prendre() : 0.0f;
    // A NaN or negative peak reads as silence, an infinite one as +60 dB: the levels stay finite.
    const float p = std::min (brut, 1000.0f);
    // A peak of 0.5 gives about -6 dB; zero never reaches the logarithm.
    const float v = p > 0.0f ? std::max (PLANCHER, 20.0f * std::log10 (p)) : PLANCHER;
    const float s = std::max (affiche - CHUTE, v);
    const bool bouge = std::abs (s - affiche) > 0.05f;
    // In silence the mark ends at PLANCHER, so this branch is taken again and repaints stop once
    // the level has settled.
    if (v >= crete)
    {
        crete = v;
        maintien = MAINTIEN;
        if (bouge)
            repaint();
    }
    else if (maintien > 0)
    {
        // The hold counts calls, not time, so its length depends on the refresh rate.
        --maintien;
        if (bouge || maintien == 0)
            repaint();
    }
    else
    {
        crete = std::max (crete - CHUTE_CRETE, PLANCHER);
        repaint();
    }
    affiche = s;
}

juce::Colour VirelaneEditor::Vumetre::teinte() const
{
    return entree ? paletteActuelle()->voixChantee.withAlpha ((juce::uint8) 0xe6) : couleur;
}

void VirelaneEditor::Vumetre::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto c = teinte();

    g.setColour (p.piste);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 2.5f);

    if (affiche > -59.0f)
    {
        const float f = juce::jlimit (0.0f, 1.0f, (affiche + 60.0f) / 60.0f);
        g.setGradientFill (juce::ColourGradient (c.brighter (0.25f), 0.0f, 0.0f, c.darker (0.35f), 0.0f, h, false));
        g.fillRoundedRectangle (0.0f, h - f * h, w, f * h, 2.5f);
    }

    if (crete > -58.0f)
    {
        const float y = h - juce::jlimit (0.0f, 1.0f, (crete + 60.0f) / 60.0f) * h;
        // The mark turns to the alert colour within 0.2 dB of full scale.
        g.setColour (crete > -0.2f ? p.alerte : c.interpolatedWith (juce::Colours::white, 0.5f));
        g.fillRect (juce::Rectangle<float> (0.0f, y, w, 1.5f));
    }
}
