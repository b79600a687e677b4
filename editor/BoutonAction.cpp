/*
 * A push button that shows whatever a callback tells it: a text, a state and a progress. The last
 * answer is kept, and painting uses that copy, the hover flag and the clock, never the callback.
 * `majEtat` fetches a new answer, so its owner has to keep calling it for the button to follow its
 * assistant. The static functions at the end turn each assistant's state into a view: 0 at rest, 1
 * busy, 2 applied and ready to undo, 3 failed.
 */
#include "editor/BoutonAction.h"

#include "assistants/Auto.h"
#include "assistants/Detection.h"
#include "assistants/Suggestion.h"
#include "editor/Dessin.h"
#include "processor/ServicesHote.h"

#include <cmath>

namespace
{
using virelane::utf8;

const char* const LANCE_LA_LECTURE = "LANCE LA LECTURE…";
const char* const ECOUTE = "ÉCOUTE… ";
} // namespace

VirelaneEditor::BoutonAction::BoutonAction (std::function<Vue()> v, std::function<void()> a)
    : vue (std::move (v)), action (std::move (a))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // `vue` already runs during construction, so whatever it reads must exist by then. The first
    // paint then has a real view to show.
    if (vue)
        affichee = vue();
}

VirelaneEditor::BoutonAction::~BoutonAction() = default;

void VirelaneEditor::BoutonAction::majEtat()
{
    if (! vue)
        return;
    Vue v = vue();
    // Progress steps of 0.004 or less do not count as a change on their own.
    const bool change = v.texte != affichee.texte || v.etat != affichee.etat
                        || std::abs (v.progres - affichee.progres) > 0.004f;
    affichee = std::move (v);
    // State 1 repaints even when nothing changed: its pulse is computed from the clock in paint
    // and would freeze otherwise.
    if (change || affichee.etat == 1)
        repaint();
}

void VirelaneEditor::BoutonAction::mouseEnter (const juce::MouseEvent&)
{
    survol = true;
    repaint();
}

void VirelaneEditor::BoutonAction::mouseExit (const juce::MouseEvent&)
{
    survol = false;
    repaint();
}

void VirelaneEditor::BoutonAction::mouseUp (const juce::MouseEvent& e)
{
    // A press dragged off the button and released outside is no click.
    const auto p = e.position;
    // The far edges are outside: on a button 100 wide, x = 99.9 counts and x = 100 does not.
    if (p.x < 0.0f || p.y < 0.0f || p.x >= (float) getWidth() || p.y >= (float) getHeight())
        return;
    if (action)
        action();
    // Shows the result of the click at once instead of at the owner's next refresh.
    majEtat();
}

void VirelaneEditor::BoutonAction::paint (juce::Graphics& g)
{
    const auto& pal = *paletteActuelle();
    const int w = getWidth(), h = getHeight();
    const float W = (float) std::max (0, w - 1), H = (float) std::max (0, h - 1);
    const juce::Rectangle<float> r (0.5f, 0.5f, W, H);
    const int etat = affichee.etat;

    // The pulse swings between 0 and 1. The sine advances 6 radians per second, so one beat lasts
    // 2 pi / 6, about 1.05 seconds.
    const float p = etat == 1
                        ? 0.5f + 0.5f * (float) std::sin (6.0 * juce::Time::getMillisecondCounterHiRes() / 1000.0)
                        : 0.0f;

    juce::Colour point, encre;
    if (etat == 2)
    {
        g.setGradientFill (juce::ColourGradient (identite::accent(), 0.5f, 0.5f, identite::accentFonce(), W + 0.5f,
                                                 H + 0.5f, false));
        g.fillRoundedRectangle (r, 7.0f);
        if (survol)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
            g.fillRoundedRectangle (r, 7.0f);
        }
        point = encre = identite::texteSurAccent();
    }
    else
    {
        g.setColour (survol ? pal.bordureControle : pal.surface);
        g.fillRoundedRectangle (r, 7.0f);
        // The cast selects the overload of withAlpha that takes 0 to 255; the float one takes 0 to
        // 1. In state 1 the outline's opacity moves with the pulse from 0.55 to 0.95, and at rest
        // it stays at 0.7.
        if (etat == 3)
            g.setColour (pal.avertissement.withAlpha ((juce::uint8) 0xcc));
        else
            g.setColour (identite::accent().withAlpha (etat == 1 ? 0.4f * p + 0.55f : 0.7f));
        g.drawRoundedRectangle (r, 7.0f, 1.0f);
        encre = pal.texte;
        if (etat == 1)
        {
            // A halo twice the dot's size; it must be drawn before the dot, which goes on top at
            // the same centre.
            g.setColour (identite::accent().withAlpha (0.25f * p + 0.15f));
            g.fillEllipse (17.5f - 9.0f, H / 2.0f + 0.5f - 9.0f, 18.0f, 18.0f);
            point = identite::accent().interpolatedWith (identite::accentClair(), p);
        }
        else
            point = pal.pastilleEteinte;
    }

    g.setColour (point);
    g.fillEllipse (17.5f - 4.5f, H / 2.0f + 0.5f - 4.5f, 9.0f, 9.0f);

    g.setColour (encre);
    g.setFont (police (11.0f, true).withExtraKerningFactor (0.1f));
    // The text starts at 30, clear of the dot, and leaves 9 pixels free on the right.
    g.drawFittedText (affichee.texte, juce::Rectangle<int> (30, 0, std::max (0, w - 39), (int) H),
                      juce::Justification::centred, 1, 0.8f);

    // A negative progress means there is none to show, which is what the views pass with -1.
    if (etat == 1 && affichee.progres >= 0.0f)
    {
        // The track starts at 30.5 and ends at W - 9.5. For a width of 240, W is 239 and the track
        // 199, so a progress of 0.5 fills 99.5 pixels.
        const float piste = W - 40.0f;
        g.setColour (pal.bordureControle);
        g.fillRoundedRectangle (30.5f, H - 5.5f, std::max (0.0f, piste), 2.5f, 1.2f);
        g.setColour (identite::accent());
        g.fillRoundedRectangle (30.5f, H - 5.5f, std::max (0.0f, juce::jlimit (0.0f, 1.0f, affichee.progres) * piste),
                                2.5f, 1.2f);
    }
}

//==================================================================================================
// Views.

VirelaneEditor::BoutonAction::Vue VirelaneEditor::BoutonAction::vueAuto (int etat, int enregistres, int taille)
{
    using brevane::autoreglage::Auto;
    switch (etat)
    {
        case Auto::APPLIQUE: return { utf8 ("ANNULER L'AUTO"), 2, -1.0f };
        case Auto::EN_CALCUL: return { utf8 ("CALCUL…"), 1, -1.0f };
        case Auto::ECHEC: return { "AUTO", 3, -1.0f };
        case Auto::EN_ECOUTE:
        {
            // An empty buffer size counts as no progress and avoids dividing by zero.
            const float b = taille < 1 ? 0.0f : (float) enregistres / (float) taille;
            // Seconds left, with a full buffer counted as 6 and parts rounded up: 30 % recorded
            // leaves 4.2, shown as 5.
            const int s = (int) std::ceil ((1.0f - b) * 6.0f);
            // The buffer is full but the state has not moved on yet, so the label already
            // announces the calculation rather than "0 s".
            if (s < 1)
                return { utf8 ("CALCUL…"), 1, b };
            if (enregistres > 0)
                return { utf8 (ECOUTE) + juce::String (s) + " s", 1, b };
            return { utf8 (LANCE_LA_LECTURE), 1, b };
        }
        default: return { "AUTO", 0, -1.0f };
    }
}

VirelaneEditor::BoutonAction::Vue VirelaneEditor::BoutonAction::vueSuggestion (int etat, bool aJoue, int entendues,
                                                                               int total, bool boucle,
                                                                               float progression)
{
    switch (etat)
    {
        // The progress is handed over in every case, though paint draws a bar in state 1 alone.
        case SuggestionAccords::APPLIQUE: return { utf8 ("ANNULER LA GRILLE"), 2, progression };
        case SuggestionAccords::ECHEC: return { "SUGGEST CHORDS", 3, progression };
        case SuggestionAccords::EN_ECOUTE:
        {
            if (! aJoue)
                return { utf8 (LANCE_LA_LECTURE), 1, progression };
            const juce::String k (entendues);
            if (boucle)
                return { utf8 (ECOUTE) + k + " / " + juce::String (total), 1, progression };
            // The plural starts at 2, so both 0 and 1 read "CASE".
            return { utf8 (ECOUTE) + k + (entendues > 1 ? " CASES" : " CASE"), 1, progression };
        }
        default: return { "SUGGEST CHORDS", 0, progression };
    }
}

VirelaneEditor::BoutonAction::Vue VirelaneEditor::BoutonAction::vueDetection (const Detection& d)
{
    switch (d.etat)
    {
        case DetectionAccords::APPLIQUE: return { "ANNULER LES ACCORDS", 2, -1.0f };
        case DetectionAccords::EN_ANALYSE: return { utf8 ("ACCORDS…"), 1, -1.0f };
        case DetectionAccords::ECHEC: return { "DETECT CHORDS", 3, -1.0f };
        case DetectionAccords::EN_ECOUTE:
        {
            if (! d.aJoue)
                return { utf8 (LANCE_LA_LECTURE), 1, d.progression };
            // Tested after `aJoue`, so a stopped transport is reported first. Past 3 seconds of
            // listening with under 0.2 seconds of music, the label says the side chain is silent,
            // for example at 3.5 and 0.1.
            if (d.secondesEcoutees > 3.0f && d.secondesMusique < 0.2f)
                return { utf8 ("SIDE CHAIN MUET…"), 1, d.progression };
            // Whole bars, with a small tolerance so that one a hair short still counts: 3.99 gives
            // 4, while 3.97 gives 3.
            const int m = (int) std::floor (d.mesuresEntendues + 0.02f);
            return { utf8 (d.toursDifferents ? "SONG… " : ECOUTE) + juce::String (m) + (m > 1 ? " BARS" : " BAR"), 1,
                     d.progression };
        }
        // At rest there is no progress, whatever `d` still holds from an earlier run.
        default: return { "DETECT CHORDS", 0, -1.0f };
    }
}
