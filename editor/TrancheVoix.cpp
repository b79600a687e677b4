/*
 * Builds the strip of one voice, binds each control to that voice's parameters and keeps its look
 * in step with the on and solo states. Clicks change parameters, not the look: the "on" attachment
 * stores the new state and calls majAllumee, and so does a change of the solo toggle. majAllumee
 * then dims the interval choice and the knobs and repaints the strip, while paint draws the header
 * from the same two flags.
 */
#include "editor/TrancheVoix.h"

#include "editor/Dessin.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

namespace
{
using virelane::utf8;

constexpr const char* BULLE_INTERVALLE =
    "Interval : l'intervalle de cette voix. Third = tierce, Fifth = quinte, + au-dessus, − en dessous. En mode "
    "Scale il se compte dans la gamme ; en mode Chords la voix prend la note de l'accord la plus proche. Unison et "
    "Octave doublent la voix chantée.";
constexpr const char* BULLE_NIVEAU = "Level : le volume de cette voix (en dB, par rapport à la voix chantée).";
constexpr const char* BULLE_PAN = "Pan : sa place, de gauche (L) à droite (R).";
constexpr const char* BULLE_FORMANT =
    "Formant : son timbre, en demi-tons, sans changer sa note. Vers le haut : plus petite, plus claire ; vers le "
    "bas : plus grande, plus sombre.";
constexpr const char* BULLE_DETUNE =
    "Detune : un petit désaccord fixe, en cents (100 cents = un demi-ton), pour épaissir.";
constexpr const char* BULLE_DELAI =
    "Delay : son retard, en ms. Quelques millisecondes suffisent à séparer les voix et leurs consonnes.";
constexpr const char* BULLE_ZONE = "Allume ou éteint cette voix.";
constexpr const char* BULLE_SOLO =
    "Solo : on n'entend que cette voix (et les autres voix en solo) — la voix chantée et les autres voix se "
    "taisent. Pratique pour régler une tierce ou une quinte toute seule. Un 2e clic : tout revient.";

// Builds the parameter's id from the voice index and a suffix. The result is a reference, so the
// id must exist in the parameter state; the assertion checks that in debug builds.
juce::RangedAudioParameter& parametre (VirelaneProcessor& p, int index, const char* suffixe)
{
    auto* r = p.etatParametres.getParameter (VirelaneProcessor::idVoix (index, suffixe));
    jassert (r != nullptr);
    return *r;
}

// Stores the flag and repaints only when it changed.
template <typename W>
void estomper (W* w, bool d)
{
    if (w != nullptr && w->estompe != d)
    {
        w->estompe = d;
        w->repaint();
    }
}
} // namespace

void VirelaneEditor::TrancheVoix::ZoneClic::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the release to the component that took the press, even when the mouse has left
    // it. Testing the bounds lets the user cancel a click by dragging off the header.
    if (getLocalBounds().contains (e.getPosition()) && onClick)
        onClick();
}

// Members are initialised in the order of their declaration, so couleur is ready when the meter
// copies it. The voice number is clamped to 0..3 wherever it picks a colour or a level here.
VirelaneEditor::TrancheVoix::TrancheVoix (VirelaneProcessor& p, int i)
    : index (i),
      couleur (identite::voix()[(size_t) juce::jlimit (0, 3, i)]),
      vumetre (&p.niveauxVoix[juce::jlimit (0, 3, i)], couleur, false),
      attache (parametre (p, i, "on"),
               [this] (float v)
               {
                   allumee = v > 0.5f;
                   majAllumee();
               })
{
    intervalle = std::make_unique<Choix> (parametre (p, i, "intervalle"), "", libelleIntervalle,
                                          couleur.interpolatedWith (juce::Colours::white, 0.35f));
    intervalle->setTooltip (utf8 (BULLE_INTERVALLE));

    auto& etat = p.etatParametres;
    // The five knobs differ only in parameter, title, value format and tooltip; colour and size
    // are shared.
    const auto bouton = [&] (const char* suffixe, const char* titre, std::function<juce::String (double)> format,
                             const char* bulle)
    {
        return std::make_unique<Bouton> (etat, VirelaneProcessor::idVoix (i, suffixe), titre, 17.0f, couleur,
                                         std::move (format), bulle);
    };
    niveau = bouton ("niveau", "LEVEL", formatNiveauVoix, BULLE_NIVEAU);
    pan = bouton ("pan", "PAN", formatPan, BULLE_PAN);
    formant = bouton ("formant", "FORMANT", formatFormant, BULLE_FORMANT);
    detune = bouton ("detune", "DETUNE", formatDetune, BULLE_DETUNE);
    delai = bouton ("delai", "DELAY", formatDelai, BULLE_DELAI);

    for (juce::Component* c : { (juce::Component*) intervalle.get(), (juce::Component*) niveau.get(),
                                (juce::Component*) pan.get(), (juce::Component*) formant.get(),
                                (juce::Component*) detune.get(), (juce::Component*) delai.get(),
                                (juce::Component*) &vumetre })
        addAndMakeVisible (c);

    // Runs the callback once the knobs and the interval choice exist, so majAllumee can dim them.
    // The solo toggle is still null at this point, which reduite allows for.
    attache.sendInitialUpdate();

    zone.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Only the parameter is written; allumee follows when the attachment's callback runs, so a
    // click and host automation update the strip the same way.
    zone.onClick = [this] { attache.setValueAsCompleteGesture (allumee ? 0.0f : 1.0f); };
    zone.setTooltip (utf8 (BULLE_ZONE));
    addAndMakeVisible (zone);

    solo = std::make_unique<Bascule> (parametre (p, i, "solo"), "S", [] { return paletteActuelle()->solo; });
    solo->setTooltip (utf8 (BULLE_SOLO));
    solo->onChange = [this] { majAllumee(); };
    addAndMakeVisible (*solo); // last: above the header zone, so it takes the clicks made on it
    majAllumee();              // now with the solo toggle's state
}

// With this voice on and some voice soloed, the result is true only if its own solo is off. A
// voice that is off gives false: majAllumee dims it through its own test, and paint draws it as
// off rather than silenced.
bool VirelaneEditor::TrancheVoix::reduite() const noexcept
{
    // The solo toggle is read only once it exists: the "on" attachment's first update runs before.
    return allumee && soloActif && ! (solo != nullptr && solo->etat);
}

void VirelaneEditor::TrancheVoix::majAllumee()
{
    // soloActif is a plain field, so a change to it reaches the controls only at the next call of
    // this method.
    const bool d = ! allumee || reduite();
    for (auto* b : { niveau.get(), pan.get(), formant.get(), detune.get(), delai.get() })
        estomper (b, d);
    estomper (intervalle.get(), d);
    repaint();
}

void VirelaneEditor::TrancheVoix::resized()
{
    // Three columns inside 5 px margins: a width of 250 gives c = 80, with columns at 5, 85 and
    // 165. Integer division drops any remainder, which stays as blank space on the right.
    const int w = getWidth(), c = (w - 10) / 3;
    zone.setBounds (6, 6, w - 12, 28);
    // The toggle spans w - 76 to w - 54, leaving 6 px before the ON/OFF badge that paint draws
    // from w - 48. It lies inside the click zone, so it must stay above it in the child order.
    if (solo != nullptr)
        solo->setBounds (w - 76, 11, 22, 18);
    intervalle->setBounds (10, 38, w - 20, 28);
    niveau->setBounds (5, 74, c, 88);
    pan->setBounds (5 + c, 74, c, 88);
    formant->setBounds (5 + 2 * c, 74, c, 88);
    detune->setBounds (5, 166, c, 88);
    delai->setBounds (5 + c, 166, c, 88);
    // The meter takes the free third place of the lower row and is centred there: with a width of
    // 250, x is 40 + 160 = 200, so its middle is 205, the centre of the column that starts at 165.
    vumetre.setBounds ((w - 10) / 6 + 2 * c, 172, 10, 70);
}

void VirelaneEditor::TrancheVoix::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float w = (float) getWidth(), h = (float) getHeight();
    dessinerPanneau (g, { 0.0f, 0.0f, w, h });

    // Three looks follow from these flags: on and heard (halo, full colour), on but silenced
    // (faint dot, no halo), and off (grey dot).
    const bool allume = allumee, tu = reduite();
    if (allume)
    {
        g.setColour (couleur.withAlpha ((juce::uint8) 0x8c));
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 10.0f, 1.0f);
    }

    const juce::Rectangle<float> point (17.5f, 15.5f, 9.0f, 9.0f);
    if (allume && ! tu)
    {
        g.setColour (couleur.withAlpha ((juce::uint8) 0x47));
        // The 18 px halo and the 9 px dot share the centre (22, 20); moving one means moving the
        // other.
        g.fillEllipse (13.0f, 11.0f, 18.0f, 18.0f);
        g.setColour (couleur);
    }
    else
        g.setColour (allume ? couleur.withAlpha ((juce::uint8) 0x66) : p.pastilleEteinte);
    g.fillEllipse (point);

    g.setColour (p.texte.withAlpha ((juce::uint8) (allume && ! tu ? 0xff : 0x80)));
    g.setFont (police (11.5f, true).withExtraKerningFactor (0.14f));
    g.drawText ("VOICE " + juce::String (index + 1), juce::Rectangle<float> (38.0f, 10.0f, 90.0f, 20.0f),
                juce::Justification::centredLeft, false);

    // The badge follows the "on" state alone, so a voice silenced by another's solo still reads ON
    // in full colour.
    const juce::Rectangle<float> badge (w - 48.0f, 11.0f, 36.0f, 18.0f);
    g.setColour (allume ? couleur : p.surface);
    g.fillRoundedRectangle (badge, 9.0f);
    g.setColour (allume ? couleur : p.bordureControle);
    g.drawRoundedRectangle (w - 47.5f, 11.5f, 35.0f, 17.0f, 9.0f, 1.0f);
    g.setColour (allume ? encreSur (couleur) : p.texteDiscret);
    g.setFont (police (10.5f, true));
    g.drawText (allume ? "ON" : "OFF", badge, juce::Justification::centred, false);
}
