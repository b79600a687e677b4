/*
 * Edits an integer parameter with two step buttons and a vertical drag. The shown value comes back
 * through the attachment's callback, so edits from the host and from the mouse take the same path.
 * A drag runs through mouseDown, which notes the starting value, mouseDrag, which opens the host
 * gesture at the first real change, and mouseUp, which closes it. enGeste records that open
 * gesture, and fermerGeste is the one place that ends it.
 */
#include "editor/Compteur.h"

#include "editor/Dessin.h"

#include <cmath>

VirelaneEditor::Compteur::Compteur (juce::RangedAudioParameter& p, const char* t)
    : parametre (&p),
      titre (juce::String::fromUTF8 (t)),
      attache (p,
               [this] (float v)
               {
                   valeur = (int) std::nearbyint (v);
                   repaint();
               })
{
    // Called from the body because valeur is declared after attache: its initial 1 would otherwise
    // overwrite the parameter's value.
    attache.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

VirelaneEditor::Compteur::~Compteur()
{
    // If the control is destroyed in the middle of a drag, the host still gets the end of the
    // gesture it saw begin.
    fermerGeste();
}

int VirelaneEditor::Compteur::zoneA (juce::Point<float> point) const noexcept
{
    // At 104 px wide, minus covers 0 to 22, the value 22 to 82 and plus 82 to 104, upper bounds
    // excluded. The title band gives -1.
    const float w = (float) getWidth();
    if (point.y < (float) BANDEAU || point.y >= (float) getHeight() || point.x < 0.0f || point.x >= w)
        return -1;
    if (point.x < (float) BOUTON)
        return 0;
    if (point.x >= w - (float) BOUTON)
        return 2;
    return 1;
}

int VirelaneEditor::Compteur::cale (int v) const
{
    return (int) std::nearbyint (parametre->getNormalisableRange().snapToLegalValue ((float) v));
}

void VirelaneEditor::Compteur::fermerGeste()
{
    // The flag is cleared as it is read, so a second call does nothing and each begin gets one
    // end.
    if (std::exchange (enGeste, false))
        attache.endGesture();
}

void VirelaneEditor::Compteur::mouseDown (const juce::MouseEvent& e)
{
    glisse = false;
    // This comes before the grise test, so a gesture left open by an earlier press is closed even
    // if the control was greyed since.
    fermerGeste();
    if (grise)
        return;
    valeurDepart = valeur;
    switch (zoneA (e.position))
    {
        case 0: attache.setValueAsCompleteGesture ((float) cale (valeur - 1)); break;
        case 2: attache.setValueAsCompleteGesture ((float) cale (valeur + 1)); break;
        case 1: glisse = true; break; // only prepares a drag
        default: break;
    }
}

void VirelaneEditor::Compteur::mouseDrag (const juce::MouseEvent& e)
{
    if (grise || ! glisse)
        return;
    const int d = (int) std::nearbyint (e.mouseDownPosition.y - e.position.y); // upward is positive
    // The integer division drops the remainder both ways: 5 px changes nothing, 13 px up adds 2.
    // Counting from valeurDepart rather than from the last value means that dragging back to the
    // start restores it.
    const int v = cale (valeurDepart + d / 6);
    if (v == valeur)
        return;
    // The whole drag is one gesture, opened at its first change and closed on release.
    if (! enGeste)
    {
        enGeste = true;
        attache.beginGesture();
    }
    attache.setValueAsPartOfGesture ((float) v);
}

void VirelaneEditor::Compteur::mouseUp (const juce::MouseEvent&)
{
    // grise is not tested here: a control greyed during a drag must still close its gesture.
    glisse = false;
    fermerGeste();
}

void VirelaneEditor::Compteur::mouseDoubleClick (const juce::MouseEvent& e)
{
    // cale keeps the 1 inside the parameter's range.
    if (! grise && zoneA (e.position) == 1)
        attache.setValueAsCompleteGesture ((float) cale (1));
}

void VirelaneEditor::Compteur::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float a = grise ? 0.35f : 1.0f;
    const float w = (float) getWidth(), h = (float) getHeight(), t = (float) BANDEAU, b = (float) BOUTON;

    g.setColour (p.texteDiscret.withMultipliedAlpha (a));
    g.setFont (police (9.0f, true).withExtraKerningFactor (0.14f));
    g.drawText (titre, juce::Rectangle<float> (0.0f, 0.0f, w, std::min (h, 11.0f)), juce::Justification::centredLeft, false);

    g.setColour (p.surface);
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, t, w, h - t), 6.0f);
    g.setColour (p.bordureControle.withMultipliedAlpha (a));
    g.drawRoundedRectangle (0.5f, t + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - t - 1.0f), 6.0f, 1.0f);

    g.setColour (p.texteSecondaire.withMultipliedAlpha (a));
    g.setFont (police (14.0f, true));
    g.drawText (juce::String::fromUTF8 ("\xe2\x88\x92"), juce::Rectangle<float> (0.0f, t, b, h - t),
                juce::Justification::centred, false);
    g.drawText ("+", juce::Rectangle<float> (w - b, t, b, h - t), juce::Justification::centred, false);

    g.setColour (p.texteAccent.withMultipliedAlpha (a));
    g.setFont (chasse (12.5f, true));
    g.drawText (juce::String (valeur), juce::Rectangle<float> (b, t, std::max (0.0f, w - 2.0f * b), std::max (0.0f, h - t)),
                juce::Justification::centred, false);
}
