/*
 * Draws a help card in one pass and runs a callback when the mouse is released on it. The card
 * keeps no state of its own beyond that callback. The painting works down a shrinking rectangle,
 * so the order of the cuts is the layout: title, steps, then footnote. The button is placed from
 * the card's own size instead, at the bottom right.
 */
#include "editor/AideSideChain.h"

#include "editor/Dessin.h"
#include "processor/ServicesHote.h"

namespace
{
using virelane::utf8;

constexpr const char* TITRE = "Detect chords écoute ta musique par le Side Chain";
constexpr const char* ETAPES[] = {
    "Dans Logic : en haut à droite de cette fenêtre, ouvre le menu « Side Chain ».",
    "Choisis la piste qui joue les accords (piano, guitare, nappe…) ou le bus de ta musique, sans ta voix.",
    "Reclique sur DETECT CHORDS, puis lance la lecture : il note les accords pendant que ça joue.",
};
constexpr const char* NOTE =
    "La musique est seulement écoutée : elle n'entre jamais dans le son de Tessaline. Dans un autre logiciel, "
    "c'est l'entrée sidechain du plugin.";

// Cuts at most `hauteur` from the top of `zone`.
juce::Rectangle<int> couper (juce::Rectangle<int>& zone, int hauteur)
{
    // The strip returned is also taken off `zone`, so successive calls stack blocks downwards.
    // Once `zone` is used up, further strips have zero height.
    return zone.removeFromTop (std::min (hauteur, zone.getHeight()));
}
} // namespace

VirelaneEditor::AideSideChain::AideSideChain() = default;
VirelaneEditor::AideSideChain::~AideSideChain() = default;

void VirelaneEditor::AideSideChain::mouseUp (const juce::MouseEvent&)
{
    // Calling an empty std::function throws, hence the test.
    if (clic)
        clic();
}

void VirelaneEditor::AideSideChain::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const int w = getWidth(), h = getHeight();
    // One pixel less than the component, shifted by half a pixel, centres the outline on whole
    // pixels. The clamp keeps a zero-sized card from giving a width of -1.
    const float W = (float) std::max (0, w - 1), H = (float) std::max (0, h - 1);
    const juce::Rectangle<float> r (0.5f, 0.5f, W, H);

    g.setGradientFill (juce::ColourGradient (p.panneauHaut, 0.0f, 0.5f, p.panneauBas, 0.0f, H + 0.5f, false));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (identite::accent().withAlpha ((juce::uint8) 0xcc));
    g.drawRoundedRectangle (r, 10.0f, 1.2f);

    // The cuts below add up to 22 + 8 + 3 * 27 + 8 + 32 = 151 pixels, so the footnote's box ends
    // at y = 167. The button starts at h - 42, so the two share no rows from a height of 209 up.
    juce::Rectangle<int> zone (26, 16, std::max (0, w - 52), std::max (0, h - 32));

    g.setColour (p.texte);
    g.setFont (police (15.0f, true));
    g.drawText (utf8 (TITRE), couper (zone, 22), juce::Justification::centredLeft, false);
    couper (zone, 8);

    // The bound is written by hand and must match the entries of ETAPES: a larger one would read
    // past the array.
    for (int i = 0; i < 3; ++i)
    {
        auto rangee = couper (zone, 27);
        const auto pastille = rangee.removeFromLeft (std::min (20, rangee.getWidth()));
        const auto centre = pastille.toFloat().getCentre();
        g.setColour (identite::accentVif());
        g.fillEllipse (centre.x - 10.0f, centre.y - 10.0f, 20.0f, 20.0f);
        g.setColour (juce::Colours::white);
        g.setFont (police (11.5f, true));
        g.drawText (juce::String (i + 1), juce::Rectangle<float> (centre.x - 10.0f, centre.y - 10.0f, 20.0f, 20.0f),
                    juce::Justification::centred, false);
        rangee.removeFromLeft (std::min (10, rangee.getWidth()));
        g.setColour (p.texteSecondaire);
        g.setFont (police (13.0f, false));
        // One line per step: the text may be squeezed to 85 % of its width before it is cut short.
        g.drawFittedText (utf8 (ETAPES[i]), rangee, juce::Justification::centredLeft, 1, 0.85f);
    }
    couper (zone, 8);
    g.setColour (p.texteDiscret);
    g.setFont (police (11.5f, false));
    g.drawFittedText (utf8 (NOTE), couper (zone, 32), juce::Justification::topLeft, 2, 0.9f);

    // "Compris": drawn only, the whole card takes the click.
    const auto coin = juce::Rectangle<int> (0, 0, w, h).reduced (26, 14);
    // The button shrinks with the card: a width of 100 leaves min (110, 48) = 48 pixels.
    const float bw = (float) std::min (110, std::max (0, w - 52)), bh = (float) std::min (28, std::max (0, h - 28));
    const juce::Rectangle<float> bouton ((float) coin.getRight() - bw, (float) coin.getBottom() - bh, bw, bh);
    g.setGradientFill (juce::ColourGradient (identite::accent(), 0.0f, bouton.getY(), identite::accentFonce(), 0.0f,
                                             bouton.getBottom(), false));
    g.fillRoundedRectangle (bouton, 14.0f);
    g.setColour (identite::texteSurAccent());
    g.setFont (police (12.5f, true));
    g.drawText ("Compris", bouton, juce::Justification::centred, false);
}
