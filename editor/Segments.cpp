/*
 * Maps one choice parameter to a row of equal segments and back. A press sends the segment number
 * to the parameter through the attachment, whose callback then stores the selected index and
 * repaints, so a press and a host change take the same path. Hit testing and painting both divide
 * the width by the number of labels and start below the title band, so a press lands on the
 * segment drawn under it.
 */
#include "editor/Segments.h"

#include "editor/Dessin.h"

#include <cmath>

VirelaneEditor::Segments::Segments (juce::RangedAudioParameter& parametre, const char* t, juce::StringArray l, bool g)
    : titre (juce::String::fromUTF8 (t)),
      libelles (std::move (l)),
      grand (g),
      attache (parametre,
               [this] (float v)
               {
                   // The value arrives as a float, so it is rounded to the nearest whole number:
                   // 1.9999 gives 2, where a plain cast would give 1.
                   index = (int) std::nearbyint (v);
                   repaint();
               })
{
    // Runs the callback once so that index holds the parameter's value from the start; without it
    // the control would show segment 0 until the next change.
    attache.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

int VirelaneEditor::Segments::segmentA (juce::Point<float> point) const noexcept
{
    const int n = libelles.size();
    // Points in the title band belong to no segment. An empty label list also leaves here, before
    // the division by n.
    if (n <= 0 || point.y < (float) bandeau() || point.y >= (float) getHeight())
        return -1;
    // With a width of 300 and 3 labels each segment is 100 wide; x = 100 falls in segment 1, as
    // left edges are inclusive and right edges exclusive.
    const float largeur = (float) getWidth() / (float) n;
    for (int i = 0; i < n; ++i)
        if (point.x >= (float) i * largeur && point.x < (float) (i + 1) * largeur)
            return i;
    return -1;
}

void VirelaneEditor::Segments::mouseMove (const juce::MouseEvent& e)
{
    const int s = segmentA (e.position);
    if (s != survol)
    {
        survol = s;
        repaint();
    }
}

void VirelaneEditor::Segments::mouseExit (const juce::MouseEvent&)
{
    survol = -1;
    repaint();
}

void VirelaneEditor::Segments::mouseDown (const juce::MouseEvent& e)
{
    if (grise)
        return;
    const int s = segmentA (e.position);
    if (s >= 0)
        attache.setValueAsCompleteGesture ((float) s);
}

void VirelaneEditor::Segments::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float a = grise ? 0.35f : 1.0f;
    const float w = (float) getWidth(), h = (float) getHeight(), t = (float) bandeau();
    const int n = libelles.size();

    if (titre.isNotEmpty())
    {
        g.setColour ((grand ? p.texte : p.texteDiscret).withMultipliedAlpha (a));
        g.setFont (police (grand ? 10.5f : 9.0f, true).withExtraKerningFactor (0.14f));
        g.drawText (titre, juce::Rectangle<float> (0.0f, 0.0f, w, std::min (h, grand ? 14.0f : 11.0f)),
                    juce::Justification::centredLeft, false);
    }

    g.setColour (p.surface);
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, t, w, h - t), 6.0f);

    const float largeur = n > 0 ? w / (float) n : 0.0f;
    g.setFont (police (grand ? 13.0f : 11.5f, true));
    for (int i = 0; i < n; ++i)
    {
        // The fill sits 1.5 px inside its segment on every side; the maxima keep the size from
        // going negative in a very small control.
        const juce::Rectangle<float> s ((float) i * largeur + 1.5f, t + 1.5f, std::max (0.0f, largeur - 3.0f),
                                        std::max (0.0f, h - t - 3.0f));
        const bool choisi = i == index;
        if (choisi)
        {
            g.setGradientFill (juce::ColourGradient (identite::accent().withMultipliedAlpha (a), 0.0f, s.getY(),
                                                     identite::accentFonce().withMultipliedAlpha (a), 0.0f, s.getBottom(),
                                                     false));
            g.fillRoundedRectangle (s, 4.5f);
        }
        else if (i == survol && ! grise)
        {
            g.setColour (p.bordureControle.withAlpha ((juce::uint8) 0xb2));
            g.fillRoundedRectangle (s, 4.5f);
        }
        g.setColour ((choisi ? identite::texteSurAccent() : p.texteSecondaire).withMultipliedAlpha (a));
        g.drawText (libelles[i], s, juce::Justification::centred, false);
    }

    g.setColour (p.bordureControle.withMultipliedAlpha (a));
    g.drawRoundedRectangle (0.5f, t + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - t - 1.0f), 6.0f, 1.0f);
}
