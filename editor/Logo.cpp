#include "editor/Dessin.h"

namespace virelane
{
namespace
{
// The artwork. Bars in units around the anchor (4.5, 50): two slanted strokes, two voices moving
// in parallel. The wordmark is a monoline geometric "Tessaline" drawn as centre lines on a
// baseline at y = 0 with capitals 750 units high; it is stroked 100 units wide once, at parse time.
constexpr const char* BARRE_1 = "M4.5 78 L30 22 Q31.5 19 35 19 L43 19 Q47.5 19 46 22 L20.5 78 Q19 81 15.5 81 "
                                "L7.5 81 Q3 81 4.5 78 Z";
constexpr const char* BARRE_2 = "M38 78 L64 22 Q65.5 19 69 19 L77 19 Q81.5 19 80 22 L54 78 Q52.5 81 49 81 "
                                "L41 81 Q36.5 81 38 78 Z";
constexpr const char* MARQUE =
    "M0 -700H520 M260 -700V0 M640 -260H1060 A210 210 0 1 0 970.5 -88 "
    "M1531.1 -425.2 A160 105 0 1 0 1400 -260 A160 105 0 1 1 1268.9 -94.8 "
    "M2041.1 -425.2 A160 105 0 1 0 1910 -260 A160 105 0 1 1 1778.9 -94.8 "
    "M2670 -260A210 210 0 1 0 2250 -260A210 210 0 1 0 2670 -260M2670 -520V0 "
    "M2840 -750V0 "
    "M3010 -520V0 M3010 -730V-630 "
    "M3180 -520V0M3180 -300C3180 -420 3260 -470 3370 -470C3490 -470 3560 -410 3560 -300V0 "
    "M3730 -260H4150 A210 210 0 1 0 4060.5 -88";

struct Traces
{
    juce::Path barre1, barre2, marque;
};

// Parsed once per process (thread-safe first use), kept until exit.
const Traces& lesTraces()
{
    static const Traces t = []
    {
        Traces r;
        r.barre1 = juce::Drawable::parseSVGPath (BARRE_1);
        r.barre2 = juce::Drawable::parseSVGPath (BARRE_2);
        juce::PathStrokeType (100.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt)
            .createStrokedPath (r.marque, juce::Drawable::parseSVGPath (MARQUE));
        return r;
    }();
    return t;
}
} // namespace

void dessinerLogo (juce::Graphics& g, juce::Point<float> centre, float taille, juce::Colour marque,
                   juce::Colour haut, juce::Colour bas)
{
    const auto& traces = lesTraces();
    const float s = 1.5f * taille / 80.0f;
    const auto versBarres = juce::AffineTransform::translation (-4.5f, -50.0f).scaled (s).translated (centre);

    juce::Path b1 (traces.barre1), b2 (traces.barre2);
    b1.applyTransform (versBarres);
    b2.applyTransform (versBarres);

    auto boite = b1.getBounds();
    const auto boite2 = b2.getBounds();
    if (boite.getWidth() <= 0.0f || boite.getHeight() <= 0.0f)
        boite = boite2;
    else if (boite2.getWidth() > 0.0f && boite2.getHeight() > 0.0f)
        boite = boite.getUnion (boite2);

    g.setGradientFill (juce::ColourGradient (haut, boite.getX(), boite.getBottom(), bas, boite.getRight(), boite.getY(), false));
    if (! b1.isEmpty())
    {
        g.setOpacity (1.0f);
        g.fillPath (b1);
    }
    if (! b2.isEmpty())
    {
        g.setOpacity (0.55f);
        g.fillPath (b2);
    }

    const float k = taille / 750.0f;
    const float tx = centre.x + 91.0f * s + 0.35f * taille - 2.0f * k;
    const float ty = centre.y + taille / 2.0f;
    juce::Path m (traces.marque);
    m.applyTransform (juce::AffineTransform::scale (k).translated (tx, ty));
    g.setColour (marque);
    g.fillPath (m);
}
} // namespace virelane
