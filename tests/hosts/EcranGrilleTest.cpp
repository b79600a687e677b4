// The chord grid and its picker on a real X display: the hosted VST3's editor clicked with the X
// server's own pointer (xdotool). A click on the dimmed grid switches to Chords, a click on a cell
// opens the picker, a root then OK writes the cell, which the host reads back in the saved state.

#include "Hotes.h"
#include "editor/Selecteur.h"
#include "support/EditeurEssai.h"
#include "support/Requis.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
bool xdotoolPresent()
{
    return essai::executer ({ "sh", "-c", "command -v xdotool" }).trim().isNotEmpty();
}

// The picker's panel under a grid cell at the editor's scale 1, as the main panel places it.
juce::Rectangle<float> panneauSous (juce::Rectangle<float> cellule)
{
    const float x = cellule.getCentreX() - 226.0f < 12.0f ? 12.0f : std::min (1120.0f - 464.0f, cellule.getCentreX() - 226.0f);
    return { x, cellule.getBottom() + 8.0f, 452.0f, 168.0f };
}
} // namespace

TEST (EcranGrille, Vst3UnClicOuvreLeSelecteurUneRacinePuisOKEcritLaCase)
{
    ESSAI_ECRAN_REQUIS();
    if (! xdotoolPresent())
        ESSAI_ABSENT ("xdotool missing (scripts/setup.sh installs it)");
    juce::String erreur;
    auto vst3 = hotes::chargerVst3 (48000.0, 512, erreur);
    ASSERT_NE (vst3, nullptr) << erreur;
    vst3->prepareToPlay (48000.0, 512);
    auto* mode = hotes::parametreVst3 (*vst3, "mode");
    ASSERT_NE (mode, nullptr);
    ASSERT_EQ (hotes::grilleSauvee (*vst3)[1], "G"); // the starting grid: C, G, Am, F, then Hold

    auto editeur = hotes::editeurAEcran (*vst3);
    ASSERT_NE (editeur, nullptr);
    ASSERT_EQ (editeur->getWidth(), 1120); // the panel at scale 1: its points are the editor's

    // The plug-in reads the queued X events on the host's message loop: it runs until the click's
    // effect shows (a loaded machine only waits longer).
    const auto clic = [&] (juce::Point<float> point, const std::function<bool()>& fait)
    {
        const auto p = editeur->localPointToGlobal (point.toInt());
        essai::executer ({ "xdotool", "mousemove", "--sync", juce::String (p.x), juce::String (p.y), "click", "1" });
        essai::attendreQue (fait, 20000);
    };
    const auto photo = [&] { return essai::capturerFenetreX ((juce::uint64) (juce::pointer_sized_uint) editeur->getWindowHandle()); };
    const auto cellule1 = [&] (const char* nom) { return [&grille = *vst3, nom] { return hotes::grilleSauvee (grille)[1] == nom; }; };

    // The default grid timing gives four one-bar cells in one row of the 856 x 164 grid view at
    // (234, 114): 211 wide, 92 high, 4 apart, centred vertically.
    const auto cellule = [] (int i) { return juce::Rectangle<float> (234.0f + 215.0f * (float) i, 114.0f + 36.0f, 211.0f, 92.0f); };

    clic (cellule (1).getCentre(), [&] { return mode->getValue() > 0.5f; }); // Scale mode: the click only switches to Chords
    EXPECT_FLOAT_EQ (mode->getValue(), 1.0f);
    EXPECT_EQ (hotes::grilleSauvee (*vst3)[1], "G");

    const auto panneau = panneauSous (cellule (1));
    const auto fond = photo();
    ASSERT_TRUE (fond.isValid());
    // The picker shows G's root key filled with the accent where the panel was dark.
    const auto touche = VirelaneEditor::Selecteur::zoneRacine (panneau, 7);
    const auto sonde = juce::Point<int> ((int) touche.getCentreX(), (int) touche.getY() + 3);
    const auto origine = essai::origineEditeur (fond);
    const auto ecartSonde = [&] (const juce::Image& i)
    {
        return i.isValid() ? essai::ecart (essai::pixel (fond, origine.x + sonde.x, origine.y + sonde.y),
                                           essai::pixel (i, origine.x + sonde.x, origine.y + sonde.y))
                           : 0.0f;
    };
    clic (cellule (1).getCentre() + juce::Point<float> (20.0f, 10.0f), // elsewhere: xdotool --sync waits for a move
          [&] { return ecartSonde (photo()) > 80.0f; });
    const auto ouvert = photo();
    ASSERT_TRUE (ouvert.isValid());
    EXPECT_GT (ecartSonde (ouvert), 80.0f) << "no picker panel at " << sonde.toString();

    clic (VirelaneEditor::Selecteur::zoneRacine (panneau, 2).getCentre(), cellule1 ("D")); // D keeps G's type: D major
    EXPECT_EQ (hotes::grilleSauvee (*vst3)[1], "D");
    clic (VirelaneEditor::Selecteur::zoneType (panneau, 1).getCentre(), cellule1 ("Dm")); // Min
    EXPECT_EQ (hotes::grilleSauvee (*vst3)[1], "Dm");
    clic (VirelaneEditor::Selecteur::zoneBouton (panneau, 4).getCentre(), // OK
          [&] { return ecartSonde (photo()) < 8.0f; });
    EXPECT_LT (ecartSonde (photo()), 8.0f) << "the picker stayed open";
    const auto grille = hotes::grilleSauvee (*vst3);
    EXPECT_EQ (grille[0], "C");
    EXPECT_EQ (grille[1], "Dm");
    EXPECT_EQ (grille[2], "Am");

    editeur->removeFromDesktop();
    editeur.reset();
    essai::pomper (50);
    vst3->releaseResources();
}
