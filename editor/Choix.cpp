/*
 * Shows one choice parameter as a row with two arrows and a value, and turns clicks into host
 * gestures. A click does not touch index itself: the gesture goes out through the attachment,
 * whose callback brings the resulting value back into index and asks for a repaint. The list is
 * asynchronous: mouseDown opens it and returns, and surMenu gets the picked ID later. The free
 * functions at the top turn an index into a displayed name, and a control built without such a
 * function shows the bare number.
 */
#include "editor/Choix.h"

#include "editor/Dessin.h"
#include "engine/Theorie.h"

#include <cmath>

juce::String libelleTonique (int i)
{
    return virelane::NOMS_NOTES[juce::jlimit (0, 11, i)];
}

juce::String libelleGamme (int i)
{
    return virelane::NOMS_GAMMES[juce::jlimit (0, 9, i)];
}

juce::String libelleIntervalle (int i)
{
    // The tables are written with the ASCII hyphen, and the replacement is given as UTF-8 bytes,
    // hence fromUTF8.
    return juce::String (virelane::NOMS_INTERVALLES[juce::jlimit (0, 10, i)])
        .replace ("-", juce::String::fromUTF8 ("\xe2\x88\x92"));
}

//==================================================================================================

VirelaneEditor::Choix::Choix (juce::RangedAudioParameter& p, const char* t, std::function<juce::String (int)> l,
                              juce::Colour c)
    : parametre (p),
      titre (juce::String::fromUTF8 (t)),
      libelle (std::move (l)),
      couleur (c),
      attache (p,
               [this] (float v)
               {
                   // The attachment delivers the value in the parameter's own unit as a float, so
                   // 2.9999 must round to choice 3; a plain cast would give 2.
                   index = (int) std::nearbyint (v);
                   repaint();
               })
{
    // This has to stay in the constructor body: index is declared after attache, so its initial 0
    // is written after the attachment is built. Sent from here, the parameter's value is in place
    // before the first paint.
    attache.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

int VirelaneEditor::Choix::nombreChoix() const noexcept
{
    // The floor of 1 keeps the modulo in mouseDown from dividing by zero.
    return std::max (1, parametre.getNumSteps());
}

int VirelaneEditor::Choix::zoneA (juce::Point<float> point) const noexcept
{
    // The title band belongs to no zone. At 168 px wide, the left arrow covers 0 to 24, the middle
    // 24 to 144 and the right arrow 144 to 168, each upper bound excluded.
    const float w = (float) getWidth(), t = (float) bandeau();
    if (point.y < t || point.y >= (float) getHeight())
        return -1;
    int zone = -1;
    if (point.x >= 0.0f && point.x < 24.0f)
        zone = 0;
    if (point.x >= 24.0f && point.x < 24.0f + std::max (0.0f, w - 48.0f))
        zone = 1;
    if (point.x >= w - 24.0f && point.x < w)
        zone = 2;
    return zone;
}

void VirelaneEditor::Choix::mouseMove (const juce::MouseEvent& e)
{
    const int z = zoneA (e.position);
    if (z != zoneSurvolee)
    {
        zoneSurvolee = z;
        repaint();
    }
}

void VirelaneEditor::Choix::mouseExit (const juce::MouseEvent&)
{
    zoneSurvolee = -1;
    repaint();
}

juce::PopupMenu VirelaneEditor::Choix::menu() const
{
    juce::PopupMenu m;
    for (int i = 0; i < nombreChoix(); ++i)
        m.addItem (i + 1, libelle ? libelle (i) : juce::String (i), true, i == index);
    return m;
}

void VirelaneEditor::Choix::surMenu (juce::Component::SafePointer<Choix> choix, int r)
{
    if (choix != nullptr && r > 0)
        choix->attache.setValueAsCompleteGesture ((float) (r - 1));
}

void VirelaneEditor::Choix::mouseDown (const juce::MouseEvent& e)
{
    const float x = e.position.x, y = e.position.y, w = (float) getWidth();
    if (y < (float) bandeau() || y >= (float) getHeight())
        return;
    // Adding n before the modulo keeps the step back positive: with 12 choices, index 0 gives (0 +
    // 12 - 1) % 12 = 11, and index 11 steps forward to 0.
    const int n = nombreChoix();
    if (x >= 0.0f && x < 24.0f)
        attache.setValueAsCompleteGesture ((float) ((index + n - 1) % n));
    else if (x >= w - 24.0f && x < w)
        attache.setValueAsCompleteGesture ((float) ((index + 1) % n));
    else
    {
        auto m = menu();
        // The list opens as a component of its own, so it has to be handed this control's look.
        m.setLookAndFeel (&getLookAndFeel());
        m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth()),
                         [soi = juce::Component::SafePointer<Choix> (this)] (int r) { surMenu (soi, r); });
    }
}

void VirelaneEditor::Choix::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float w = (float) getWidth(), h = (float) getHeight(), t = (float) bandeau();
    // Mid-height of the row without its title: at 41 px high with a 17 px band, m = 17 + 12 = 29.
    const float m = t + (h - t) / 2.0f;

    if (titre.isNotEmpty())
    {
        g.setColour (p.texte);
        g.setFont (police (10.5f, true).withExtraKerningFactor (0.14f));
        g.drawText (titre, juce::Rectangle<float> (0.0f, 0.0f, w, std::min (h, 14.0f)), juce::Justification::centredLeft,
                    false);
    }

    const juce::Rectangle<float> rangee (0.0f, t, w, h - t);
    g.setColour (zoneSurvolee >= 0 ? p.bordureControle.withAlpha ((juce::uint8) 0x99) : p.surface);
    g.fillRoundedRectangle (rangee, 6.0f);
    g.setColour (p.bordureControle);
    g.drawRoundedRectangle (0.5f, t + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - t - 1.0f), 6.0f, 1.0f);

    // The side on which the tip lies from the base gives the direction: tip 7.5 and base 15.5
    // point left.
    const auto fleche = [&] (float pointe, float base, bool survolee)
    {
        juce::Path tri;
        tri.addTriangle (base, m - 5.0f, base, m + 5.0f, pointe, m);
        g.setColour (survolee ? identite::accent() : p.texteDiscret);
        g.fillPath (tri);
    };
    fleche (7.5f, 15.5f, zoneSurvolee == 0);
    fleche (w - 7.5f, w - 15.5f, zoneSurvolee == 2);

    g.setColour (couleur.withMultipliedAlpha (estompe ? 0.45f : 1.0f));
    g.setFont (police (13.5f, true));
    g.drawFittedText (libelle ? libelle (index) : juce::String (index),
                      juce::Rectangle<int> (24, (int) std::nearbyint (t), std::max (0, getWidth() - 48),
                                            std::max (0, getHeight() - (int) t)),
                      juce::Justification::centred, 1, 0.8f);
}
