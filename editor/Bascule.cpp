/*
 * Shows one bool parameter as a toggle and flips it on a click. A click does not touch the shown
 * state: it writes the parameter through the attachment, whose callback then stores the state,
 * repaints and calls `onChange`. Painting goes through a static function that takes all it needs
 * as arguments.
 */
#include "editor/Bascule.h"

#include "editor/Dessin.h"

VirelaneEditor::Bascule::Bascule (juce::RangedAudioParameter& parametre, const char* t, std::function<juce::Colour()> c)
    : titre (juce::String::fromUTF8 (t)),
      couleur (std::move (c)),
      attache (parametre,
               [this] (float v)
               {
                   // The parameter arrives as a float, so anything above 0.5 counts as on. A value
                   // that leaves the state as it was stops here, without a repaint or a call to
                   // `onChange`.
                   const bool nouveau = v > 0.5f;
                   if (nouveau == etat)
                       return;
                   etat = nouveau;
                   repaint();
                   if (onChange)
                       onChange();
               })
{
    // Brings `etat` in line with the parameter; `onChange` is still empty here, so nobody is told.
    // `attache` is declared last in the class: the members its callback uses are built before it
    // and outlive it.
    attache.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void VirelaneEditor::Bascule::mouseEnter (const juce::MouseEvent&)
{
    survol = true;
    repaint();
}

void VirelaneEditor::Bascule::mouseExit (const juce::MouseEvent&)
{
    survol = false;
    repaint();
}

void VirelaneEditor::Bascule::mouseUp (const juce::MouseEvent& e)
{
    // Released outside after a press inside: the user changed their mind.
    if (getLocalBounds().contains (e.getPosition()))
        attache.setValueAsCompleteGesture (etat ? 0.0f : 1.0f);
}

void VirelaneEditor::Bascule::paint (juce::Graphics& g)
{
    // Without a colour function the toggle falls back to the accent.
    dessiner (g, getWidth(), getHeight(), titre, couleur ? couleur() : identite::accent(), etat, survol);
}

void VirelaneEditor::Bascule::dessiner (juce::Graphics& g, int w, int h, const juce::String& titre, juce::Colour c,
                                        bool etat, bool survol)
{
    const auto& p = *paletteActuelle();
    const juce::Rectangle<float> r (0.5f, 0.5f, std::max (0.0f, (float) w - 1.0f), std::max (0.0f, (float) h - 1.0f));
    // The radius stops at half the height: a box 9 pixels high gives 4, not 7.
    const float k = std::min (7.0f, r.getHeight() / 2.0f);

    g.setColour (etat ? c : survol ? p.bordurePanneau : p.surface);
    g.fillRoundedRectangle (r, k);
    g.setColour (etat ? c : survol ? c.withAlpha ((juce::uint8) 0xd9) : p.bordureControle);
    g.drawRoundedRectangle (r, k, 1.0f);

    g.setColour (etat ? encreSur (c) : survol ? p.texte : p.texteDiscret);
    g.setFont (police (10.5f, true));
    g.drawText (titre, juce::Rectangle<int> (0, 0, w, h), juce::Justification::centred, false);
}
