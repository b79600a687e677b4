/*
 * Turns a slider's value into a painted knob and its text, and decides which mouse events that
 * slider gets to see. A press is held back, replayed at the first real drag and closed at the
 * release, so the three mouse handlers depend on the flags they share. The attachment links slider
 * and parameter; a value change repaints the knob, which reads the slider again. Layout and
 * painting must agree on the same centre.
 */
#include "editor/Bouton.h"

#include "editor/Dessin.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace
{
constexpr float DEMI_COURSE = 3.0f * std::numbers::pi_v<float> / 4.0f; // 2.356194: each side of twelve o'clock
constexpr float COURSE = 2.0f * DEMI_COURSE;                            // 4.712388

const juce::String& moins()
{
    // Built at the first call and shared afterwards; the initialisation of a local static is
    // thread-safe.
    static const juce::String m = juce::String::fromUTF8 ("\xe2\x88\x92");
    return m;
}

// Nearest integer, halves to the even neighbour.
long long arrondiPair (double v)
{
    // nearbyint follows the current rounding mode, and the default one sends halves to even: 2.5
    // gives 2 and 3.5 gives 4.
    return std::llrint (std::nearbyint (v));
}

juce::String niveauOuInfini (double v)
{
    // The limit sits where one decimal would start to read 60,0: -59.96 shows the infinity sign,
    // while -59.94 still shows as a number.
    return v <= -59.95 ? moins() + juce::String::fromUTF8 ("\xe2\x88\x9e") : signe (v, 1);
}
} // namespace

//==================================================================================================
// Formats.

juce::String formatPourcent (double v)
{
    return juce::String (arrondiPair (v)) + " %";
}

juce::String formatLead (double v)
{
    return niveauOuInfini (v) + " dB";
}

juce::String formatMs (double v)
{
    return juce::String (arrondiPair (v)) + " ms";
}

juce::String formatSortie (double v)
{
    return signe (v, 1) + " dB";
}

juce::String formatNiveauVoix (double v)
{
    return niveauOuInfini (v);
}

juce::String formatPan (double v)
{
    // Rounding comes before the choice of letter, so -0.4 reads "C" and not "L0". The letter
    // carries the sign, hence -r on the left.
    const auto r = arrondiPair (v);
    if (r == 0)
        return "C";
    return r < 0 ? "L" + juce::String (-r) : "R" + juce::String (r);
}

juce::String formatFormant (double v)
{
    return signe (v, 1);
}

juce::String formatDetune (double v)
{
    return signe (v, 0);
}

juce::String formatDelai (double v)
{
    // The swaps come after the formatting: 12.5 is printed as "12.5", then becomes "12,5". If the
    // C locale already prints a comma, the first swap finds nothing to do.
    char texte[64];
    std::snprintf (texte, sizeof (texte), "%.1f", v);
    return juce::String (texte).replaceCharacter ('.', ',').replace ("-", moins());
}

//==================================================================================================
// The slider: a press waits for the first move before the slider sees it.

void VirelaneEditor::Bouton::Curseur::mouseDown (const juce::MouseEvent& e)
{
    // Each press starts from a clean state. After a right press both stay cleared, so the drags
    // and the release that follow never reach the slider.
    appui.reset();
    transmis = false;
    if (e.mods.isRightButtonDown())
        return;
    // Alt-click returns to the default at once: that is the slider's own single gesture.
    if (e.mods.withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::altModifier))
    {
        if (getValue() == getDoubleClickReturnValue())
            return; // already there: no empty gesture
        // Marks the press as seen, so that mouseUp passes the release on and the slider gets a
        // matching pair.
        transmis = true;
        juce::Slider::mouseDown (e);
        return;
    }
    // The event is copied because it is needed after this call returns. It is built in place since
    // a MouseEvent has const members and cannot be assigned.
    appui.emplace (e);
}

void VirelaneEditor::Bouton::Curseur::mouseDrag (const juce::MouseEvent& e)
{
    if (! transmis)
    {
        // A jitter of a few pixels (JUCE's drag threshold) is still a click.
        if (! appui.has_value() || ! e.mouseWasDraggedSinceMouseDown())
            return;
        // The stored press goes first, then the code falls through to the current drag, so the
        // movement made before the threshold still counts. Later drags skip this block.
        transmis = true;
        juce::Slider::mouseDown (*appui); // opens the drag gesture from the press point
    }
    juce::Slider::mouseDrag (e);
}

void VirelaneEditor::Bouton::Curseur::mouseUp (const juce::MouseEvent& e)
{
    appui.reset();
    // Reads and clears the flag in one step. After a plain click it is false, and the slider gets
    // no release for a press it never saw.
    if (std::exchange (transmis, false))
        juce::Slider::mouseUp (e); // closes the drag gesture
}

void VirelaneEditor::Bouton::Curseur::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A second press that became a drag was a drag: its gesture is the user's one action.
    if (e.mods.isRightButtonDown() || e.mouseWasDraggedSinceMouseDown() || ! isDoubleClickReturnEnabled()
        || ! isEnabled() || getValue() == getDoubleClickReturnValue())
        return;
    // Should the double-click arrive while the drag gesture is still open (before the release), the
    // value change belongs to that gesture: opening a second one on the same parameter would nest it.
    if (enGeste)
        setValue (getDoubleClickReturnValue(), juce::sendNotificationSync);
    else
        juce::Slider::mouseDoubleClick (e);
}

//==================================================================================================

VirelaneEditor::Bouton::Bouton (juce::AudioProcessorValueTreeState& etat, const juce::String& id, const char* t,
                                float r, juce::Colour c, std::function<juce::String (double)> f, const char* infobulle)
    : titre (juce::String::fromUTF8 (t)), rayon (r), couleur (c), format (std::move (f))
{
    curseur.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The same sweep as DEMI_COURSE on both sides, one turn further on: 1.25 pi - 2 pi = -0.75 pi
    // and 2.75 pi - 2 pi = 0.75 pi. Change them together, or the pointer and the slider's own
    // angles will disagree.
    curseur.setRotaryParameters (1.25f * std::numbers::pi_v<float>, 2.75f * std::numbers::pi_v<float>, true);
    curseur.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    curseur.setLookAndFeel (&sansDessin());
    // Pixels of mouse travel for the full range, so 110 pixels cover half of it.
    curseur.setMouseDragSensitivity (220);
    // The knob draws the value, not the slider, so it must repaint itself whenever the value
    // moves, be it by mouse or by host.
    curseur.onValueChange = [this] { repaint(); };
    addAndMakeVisible (curseur);

    // Takes the parameter's range, step and skew, and its default for the double-click and Alt-click.
    attache = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (etat, id, curseur);
    // The parameter gives its default as a 0 to 1 proportion, but the slider works in real units,
    // hence the conversion.
    if (auto* parametre = etat.getParameter (id))
        curseur.setDoubleClickReturnValue (true, parametre->convertFrom0to1 (parametre->getDefaultValue()));

    setTooltip (juce::String::fromUTF8 (infobulle));
    // The knob takes the mouse only where its slider does not lie (caption, value text), to show the
    // tip there; it handles no click itself.
    setInterceptsMouseClicks (true, true);
}

VirelaneEditor::Bouton::~Bouton()
{
    // JUCE wants a look-and-feel detached before its users go away. The attachment is declared
    // after the slider, so it is destroyed first, while the slider still exists.
    curseur.setLookAndFeel (nullptr);
}

void VirelaneEditor::Bouton::setTooltip (const juce::String& texte)
{
    juce::SettableTooltipClient::setTooltip (texte);
    curseur.setTooltip (texte);
}

juce::Point<float> VirelaneEditor::Bouton::centre() const noexcept
{
    return { (float) getWidth() / 2.0f, bandeau() + rayon + 4.0f };
}

void VirelaneEditor::Bouton::resized()
{
    // The square reaches 4 pixels beyond the arc's radius and has the same centre as centre(), up
    // to rounding. With a radius of 23, d is 54 and the top is 16.5, which rounds to the even 16.
    const float d = 2.0f * rayon + 8.0f;
    const auto arrondi = [] (float v) { return (int) std::nearbyint (v); };
    curseur.setBounds (arrondi ((float) getWidth() / 2.0f - d / 2.0f), arrondi (rayon + bandeau() + 4.0f - d / 2.0f),
                       arrondi (d), arrondi (d));
}

VirelaneEditor::Bouton::Angles VirelaneEditor::Bouton::angles()
{
    // Goes through the slider's proportion, so a skewed range is followed: 0 gives -DEMI_COURSE,
    // 0.5 gives twelve o'clock, 1 gives +DEMI_COURSE.
    const auto angle = [this] (double v)
    { return (float) juce::jlimit (0.0, 1.0, curseur.valueToProportionOfLength (v)) * COURSE - DEMI_COURSE; };
    Angles a;
    a.valeur = angle (curseur.getValue());
    a.origine = -DEMI_COURSE;
    const double mini = curseur.getMinimum(), maxi = curseur.getMaximum();
    // A range symmetric about zero, such as -100 to 100, grows its arc from zero; others, such as
    // 0 to 100, grow it from the left end.
    if (mini < 0.0 && maxi > 0.0 && std::abs (mini + maxi) < 0.01)
        a.origine = angle (0.0);
    // 0.01 radian is about 0.2 % of the travel.
    a.vide = std::abs (a.valeur - a.origine) < 0.01f;
    return a;
}

void VirelaneEditor::Bouton::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float a = estompe ? 0.42f : 1.0f;
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto [cx, cy] = centre();
    // Body and cap scale with the arc: a radius of 23 gives about 17 for the body and 14 for the
    // cap.
    const float R = 0.74f * rayon, R2 = 0.82f * R;

    g.setColour (p.texte.withMultipliedAlpha (a));
    g.setFont (police (grand() ? 10.5f : 9.5f, true).withExtraKerningFactor (0.05f));
    g.drawText (titre, juce::Rectangle<float> (0.0f, 0.0f, w, std::min (h, 14.0f)), juce::Justification::centred, false);

    const auto ang = angles();
    const juce::PathStrokeType trait (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    {
        juce::Path piste;
        piste.addCentredArc (cx, cy, rayon, rayon, 0.0f, -DEMI_COURSE, DEMI_COURSE, true);
        g.setColour (p.piste);
        g.strokePath (piste, trait);
    }
    if (! ang.vide)
    {
        juce::Path arc;
        // The value may lie on either side of the origin: -50 in a linear -100 to 100 range is at
        // -1.18 radians, so the arc runs from there up to 0.
        arc.addCentredArc (cx, cy, rayon, rayon, 0.0f, std::min (ang.valeur, ang.origine), std::max (ang.valeur, ang.origine),
                           true);
        g.setColour (couleur.withMultipliedAlpha (a));
        g.strokePath (arc, trait);
    }

    g.setColour (p.ombreBouton);
    // Drawn before the body, which covers its top: being lower and slightly larger, it shows
    // mainly underneath.
    g.fillEllipse (juce::Rectangle<float> (2.15f * R, 2.15f * R).withCentre ({ cx, cy + 0.14f * R }));

    g.setGradientFill (juce::ColourGradient (p.corpsHaut, cx - R, cy - R, p.corpsBas, cx + R, cy + R, false));
    g.fillEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R);

    const juce::Rectangle<float> capuchon (cx - R2, cy - R2, 2.0f * R2, 2.0f * R2);
    g.setColour (p.capuchonContour);
    g.drawEllipse (capuchon, 1.0f);
    g.setGradientFill (juce::ColourGradient (p.capuchonHaut, cx - 0.35f * R2, cy - 0.45f * R2, p.capuchonBas,
                                             cx + 0.6f * R2, cy + 0.7f * R2, true));
    g.fillEllipse (capuchon);

    // Angles run clockwise from the top and y grows downwards, so x takes the sine and y the
    // negated cosine. At angle 0 the pointer stands straight above the centre.
    const float s = std::sin (ang.valeur), c = std::cos (ang.valeur);
    const juce::Line<float> aiguille (cx + 0.24f * R * s, cy - 0.24f * R * c, cx + 0.92f * R * s, cy - 0.92f * R * c);
    g.setColour (p.aiguilleOmbre);
    g.drawLine (juce::Line<float> (aiguille.getStart() + juce::Point<float> (0.8f, 0.8f),
                                   aiguille.getEnd() + juce::Point<float> (0.8f, 0.8f)),
                2.4f);
    g.setColour ((ang.vide ? p.aiguille : couleur.interpolatedWith (juce::Colours::white, 0.45f)).withMultipliedAlpha (a));
    g.drawLine (aiguille, 2.2f);

    g.setColour (couleur.interpolatedWith (juce::Colours::white, 0.35f).withMultipliedAlpha (a));
    g.setFont (chasse (grand() ? 12.0f : 11.0f, true));
    const float ecart = grand() ? 5.0f : 3.0f;
    // An empty `format` leaves the value text blank instead of throwing.
    g.drawText (format ? format (curseur.getValue()) : juce::String(),
                juce::Rectangle<float> (0.0f, cy + rayon + ecart, w, 14.0f), juce::Justification::centred, false);
}
