/*
 * Hosts the fixed-size panel in a resizable window and ties its scale, theme and refresh to that
 * window. The constructor reads the saved width, creates the panel, sets the limits and only then
 * applies the size; each later resize rescales the panel and stores the new width. The timer
 * starts last and is stopped first on destruction.
 */
#include "editor/PluginEditor.h"

#include "editor/Contenu.h"
#include "editor/Dessin.h"
#include "processor/VirelaneProcessor.h"

#include <cmath>

juce::Rectangle<int> VirelaneEditor::tailleFenetre (int largeurSauvee) noexcept
{
    const int w = largeurSauvee >= 1 ? juce::jlimit (LARGEUR_MIN, LARGEUR_MAX, largeurSauvee) : LARGEUR_PANNEAU;
    // Halves go to the even neighbour (the default rounding mode): 900 gives 562, 1004 gives 628.
    const int h = static_cast<int> (std::nearbyint (w / RAPPORT));
    return { w, h };
}

VirelaneEditor::VirelaneEditor (VirelaneProcessor& p)
    : juce::AudioProcessorEditor (p),
      processeur (p),
      bulles (this, 500)
{
    // The saved width is read before anything can resize the window: setting the resize limits
    // already resizes the still-empty editor to the minimum, which resized() would then store.
    const auto taille = tailleFenetre (processeur.largeurFenetre.load (std::memory_order_relaxed));

    contenu = std::make_unique<Contenu> (processeur);
    addAndMakeVisible (*contenu);

    setResizable (true, true);
    setResizeLimits (LARGEUR_MIN, HAUTEUR_MIN, LARGEUR_MAX, HAUTEUR_MAX);
    if (auto* contrainte = getConstrainer())
        contrainte->setFixedAspectRatio (RAPPORT);

    // Comes after the limits so that the saved width replaces the minimum size they may have
    // imposed and stored.
    setSize (taille.getWidth(), taille.getHeight());

    bulles.setLookAndFeel (&apparence);
    contenu->setLookAndFeel (&apparence);
    appliquerTheme();
    startTimer (33);
}

VirelaneEditor::~VirelaneEditor()
{
    stopTimer();
    if (contenu != nullptr)
        contenu->setLookAndFeel (nullptr);
    bulles.setLookAndFeel (nullptr);
}

void VirelaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (SOMBRE().fond);
}

void VirelaneEditor::resized()
{
    if (contenu == nullptr)
        return;
    const float s = static_cast<float> (getWidth()) / static_cast<float> (LARGEUR_PANNEAU);
    // Only the transform changes with the window: at 1680 wide the scale is 1.5, while the panel
    // still lays out in 1120 x 700.
    contenu->setTransform (juce::AffineTransform::scale (s));
    contenu->setBounds (0, 0, LARGEUR_PANNEAU, HAUTEUR_PANNEAU);
    processeur.largeurFenetre.store (getWidth(), std::memory_order_relaxed);
}

void VirelaneEditor::timerCallback()
{
    // The post-increment makes the test succeed on the 30th tick, when tics was 29, so the poll
    // runs about once a second.
    if (tics++ >= 29)
    {
        tics = 0;
        suivi.darkModeSettingChanged();
    }
    if (contenu != nullptr)
        contenu->minuteur();
}

void VirelaneEditor::surApparence()
{
    // suivi exists before the constructor body creates the panel, and appliquerTheme dereferences
    // contenu unchecked.
    if (contenu != nullptr)
        appliquerTheme();
}

void VirelaneEditor::appliquerTheme()
{
    paletteActuelle() = &SOMBRE();
    apparence.setColourScheme (juce::LookAndFeel_V4::ColourScheme (
        0xff323e44, 0xff263238, 0xff323e44, 0xff8e989b, 0xffffffff, 0xff42a2c8, 0xffffffff, 0xff181f22, 0xffffffff));
    // Changing colours inside the same look-and-feel object notifies no component, so both are
    // told explicitly.
    bulles.sendLookAndFeelChange();
    contenu->sendLookAndFeelChange();
    contenu->repaint();
    repaint();
}
