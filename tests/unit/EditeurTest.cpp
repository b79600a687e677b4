// The editor window, the drawing kit and the main panel, in-process on the real processor.

#include "editor/Contenu.h"
#include "editor/Dessin.h"
#include "processor/ServicesHote.h"
#include "support/EditeurEssai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using virelane::utf8;

//==================================================================================================
// Window size.

struct CasTaille
{
    const char* nom;
    int sauvee, largeur, hauteur;
};

const CasTaille CAS_TAILLE[] = {
    { "jamais_reglee", 0, 1120, 700 },  { "trop_etroite", 500, 896, 560 }, { "trop_large", 5000, 1680, 1050 },
    { "demi_vers_pair_bas", 900, 900, 562 }, { "demi_vers_pair_haut", 1004, 1004, 628 }, { "negative", -3, 1120, 700 },
};

class TailleFenetre : public ::testing::TestWithParam<CasTaille> {};

TEST_P (TailleFenetre, OuvreALaLargeurSauveeEtLaGarde)
{
    const auto& c = GetParam();
    essai::Editeur e (c.sauvee);
    auto& ed = e.editeur();
    EXPECT_EQ (ed.getWidth(), c.largeur);
    EXPECT_EQ (ed.getHeight(), c.hauteur);
    EXPECT_EQ (e.processeur.largeurFenetre.load(), c.largeur);
    // The panel keeps its own size and is only scaled.
    EXPECT_EQ (e.panneau().getBounds(), juce::Rectangle<int> (0, 0, 1120, 700));
    const auto t = e.panneau().getTransform();
    EXPECT_FLOAT_EQ (t.mat00, (float) c.largeur / 1120.0f);
    EXPECT_FLOAT_EQ (t.mat11, (float) c.largeur / 1120.0f);
}

INSTANTIATE_TEST_SUITE_P (Largeurs, TailleFenetre, ::testing::ValuesIn (CAS_TAILLE),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (TailleFenetre, RedimensionneeParLHoteEtRouverteALaMemeTaille)
{
    essai::Editeur e;
    e.editeur().setSize (1400, 875);
    EXPECT_FLOAT_EQ (e.panneau().getTransform().mat00, 1.25f);
    EXPECT_EQ (e.processeur.largeurFenetre.load(), 1400);

    e.fermer();
    e.ouvrir();
    EXPECT_EQ (e.editeur().getWidth(), 1400);
    EXPECT_EQ (e.editeur().getHeight(), 875);

    // The saved state carries it to a new instance.
    juce::MemoryBlock etat;
    e.processeur.getStateInformation (etat);
    essai::Editeur autre;
    autre.fermer();
    autre.processeur.setStateInformation (etat.getData(), (int) etat.getSize());
    autre.ouvrir();
    EXPECT_EQ (autre.editeur().getWidth(), 1400);
}

TEST (TailleFenetre, LesLimitesEtLeRapportSontCeuxDuConstrainer)
{
    essai::Editeur e;
    auto* c = e.editeur().getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getMinimumWidth(), 896);
    EXPECT_EQ (c->getMaximumWidth(), 1680);
    EXPECT_EQ (c->getMinimumHeight(), 560);
    EXPECT_EQ (c->getMaximumHeight(), 1050);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 1.6);
    EXPECT_TRUE (e.editeur().isResizable());
}

TEST (TailleFenetre, SansPanneauUnRedimensionnementNeStockeRien)
{
    essai::Editeur e;
    auto& ed = e.editeur();
    auto panneau = std::move (ed.contenu);
    e.processeur.largeurFenetre.store (1234);
    ed.setSize (1000, 625);
    EXPECT_EQ (e.processeur.largeurFenetre.load(), 1234);
    ed.contenu = std::move (panneau);
}

//==================================================================================================
// Drawing kit.

struct CasSigne
{
    double v;
    int d;
    const char* texte;
};

TEST (Dessin, SigneArrondiLoinDeZeroAvecVirguleEtVraiMoins)
{
    const CasSigne cas[] = {
        { 2.25, 1, "+2,3" },   { -3.14159, 1, "\xe2\x88\x92" "3,1" }, { -0.04, 1, "0,0" },    { 12, 0, "+12" },
        { 0.05, 1, "+0,1" },   { -0.05, 1, "\xe2\x88\x92" "0,1" },    { 0.0, 1, "0,0" },      { -0.0, 1, "0,0" },
        { -7.5, 0, "\xe2\x88\x92" "8" }, { 1234.5678, 2, "+1234,57" }, { 0.0, 0, "0" },
    };
    for (const auto& c : cas)
        EXPECT_EQ (signe (c.v, c.d), utf8 (c.texte)) << c.v << " " << c.d;
}

TEST (Dessin, RegleDeContraste)
{
    const auto& p = SOMBRE();
    for (const auto& v : identite::voix())
        EXPECT_EQ (encreSur (v), identite::encreSombre()) << v.toDisplayString (true);
    EXPECT_EQ (encreSur (identite::accentFonce()), juce::Colours::white);
    EXPECT_EQ (encreSur (identite::accent()), identite::encreSombre());
    EXPECT_EQ (encreSur (p.muet), identite::encreSombre());
    EXPECT_EQ (encreSur (p.solo), identite::encreSombre());
    EXPECT_EQ (encreSur (juce::Colours::white), identite::encreSombre());
    EXPECT_EQ (encreSur (juce::Colours::black), juce::Colours::white);
    // Around the switch: luminance 0.19 (grey 0x79 is about 0.19) is still white, 0x7d is not.
    EXPECT_EQ (encreSur (juce::Colour (0xff787878)), juce::Colours::white);
    EXPECT_EQ (encreSur (juce::Colour (0xff7e7e7e)), identite::encreSombre());
}

TEST (Dessin, LaPaletteEnVigueurEstLaSombreEtPrendLesCouleursDIdentite)
{
    EXPECT_EQ (paletteActuelle(), &SOMBRE());
    EXPECT_EQ (SOMBRE().texteAccent, identite::accentClair());
    EXPECT_EQ (SOMBRE().accentLumineux, identite::accentClair());
    EXPECT_EQ (SOMBRE().logoHaut, identite::accentClair());
    EXPECT_EQ (SOMBRE().logoBas, identite::accentVif());
}

// Paints on a white-free black image and returns it.
template <typename F>
juce::Image peindre (int w, int h, F&& f)
{
    juce::Image i (juce::Image::ARGB, w, h, true);
    juce::Graphics g (i);
    g.fillAll (juce::Colours::black);
    f (g);
    return i;
}

TEST (Dessin, PanneauDegradeContourEtReflet)
{
    const auto large = peindre (120, 80, [] (auto& g) { dessinerPanneau (g, { 10.0f, 10.0f, 100.0f, 60.0f }); });
    const auto haut = large.getPixelAt (60, 14), bas = large.getPixelAt (60, 66);
    EXPECT_GT (haut.getBrightness(), bas.getBrightness()); // lighter at the top
    // The outline is lighter than the fill beside it; the highlight row is lighter than the row below.
    EXPECT_GT (large.getPixelAt (10, 40).getBrightness(), large.getPixelAt (13, 40).getBrightness());
    EXPECT_GT (large.getPixelAt (60, 11).getBrightness(), large.getPixelAt (60, 12).getBrightness());
    // Corners are rounded: the very corner stays background.
    EXPECT_EQ (large.getPixelAt (10, 10), juce::Colour (juce::Colours::black));

    // 20 wide or narrower: no highlight, the row under the outline is the fill.
    const auto etroit = peindre (40, 80, [] (auto& g) { dessinerPanneau (g, { 10.0f, 10.0f, 20.0f, 60.0f }); });
    const auto avec = peindre (40, 80, [] (auto& g) { dessinerPanneau (g, { 10.0f, 10.0f, 21.0f, 60.0f }); });
    EXPECT_LT (essai::ecart (etroit.getPixelAt (20, 11), etroit.getPixelAt (20, 12)), 3.0f);
    EXPECT_GT (essai::ecart (avec.getPixelAt (20, 11), avec.getPixelAt (20, 12)), 3.0f);
}

TEST (Dessin, LogoALaPlaceDuPanneau)
{
    const auto i = peindre (200, 60, [] (auto& g)
                            { virelane::dessinerLogo (g, { 16.0f, 30.0f }, 15.0f, juce::Colours::white,
                                                      identite::accentClair(), identite::accentVif()); });
    // Bars: the anchor (4.5, 50) lands on (16, 30); at scale 0.28125 they span about 21 px to the
    // right and 16 px in height, centred on y = 30.
    juce::Rectangle<int> barres, marque;
    for (int y = 0; y < i.getHeight(); ++y)
        for (int x = 0; x < i.getWidth(); ++x)
        {
            const auto c = i.getPixelAt (x, y);
            if (c.getBrightness() < 0.2f)
                continue;
            const juce::Rectangle<int> point (x, y, 1, 1);
            auto& boite = x < 44 ? barres : marque;
            boite = boite.isEmpty() ? point : boite.getUnion (point);
        }
    EXPECT_NEAR (barres.getX(), 16, 1);
    EXPECT_NEAR (barres.getCentreY(), 30, 1.5);
    EXPECT_NEAR (barres.getWidth(), 22, 2);
    // Wordmark: starts near x = 46.8, baseline at 37.5, capitals 15 px high.
    EXPECT_NEAR (marque.getX(), 47, 1);
    EXPECT_NEAR (marque.getBottom(), 38, 1);
    EXPECT_NEAR (marque.getY(), 22, 1);
    EXPECT_NEAR (marque.getWidth(), 84, 3);
    // The wordmark is white, the bars violet.
    EXPECT_GT (i.getPixelAt (marque.getX() + 5, 24).getBrightness(), 0.9f);
}

TEST (Dessin, ClicMenuClicDroitOuControle)
{
    using M = juce::ModifierKeys;
    EXPECT_TRUE (clicMenu (M (M::rightButtonModifier)));
    EXPECT_TRUE (clicMenu (M (M::leftButtonModifier | M::ctrlModifier)));
    EXPECT_FALSE (clicMenu (M (M::leftButtonModifier)));
    EXPECT_FALSE (clicMenu (M (M::leftButtonModifier | M::shiftModifier | M::altModifier)));
}

//==================================================================================================
// Panel: pure pieces.

// The layout's rules, on any set of rectangles: the zones inside the panel and apart, every widget
// inside its zone and overlapping no other, the columns and rows aligned, and the reading order (top
// to bottom down the key column, left to right along each row).
::testing::AssertionResult dispositionCoherente (const VirelaneEditor::Contenu::Disposition& d, int W, int H)
{
    using R = juce::Rectangle<int>;
    const R panneau (0, 0, W, H);
    struct Place
    {
        std::string nom;
        R r, zone;
    };
    std::vector<Place> places = {
        { "preset chooser", d.choixPrereglage, d.zoneLogo }, { "AUTO", d.boutonAuto, d.zoneLogo },
        { "KEY", d.choixTonique, d.zoneTonalite },          { "SCALE", d.choixGamme, d.zoneTonalite },
        { "MODE", d.segmentsMode, d.zoneTonalite },         { "DETECT CHORDS", d.boutonDetection, d.zoneTonalite },
        { "side-chain level", d.temoinSideChain, d.zoneTonalite }, { "SUGGEST CHORDS", d.boutonSuggestion, d.zoneTonalite },
        { "PLAYBACK", d.segmentsLecture, d.zoneGrille },    { "LOOP LENGTH", d.segmentsLongueur, d.zoneGrille },
        { "ONE CHORD EVERY", d.segmentsDureeCase, d.zoneGrille }, { "START BAR", d.compteurDepart, d.zoneGrille },
        { "grid caption", d.zoneLegende, d.zoneGrille },     { "grid", d.grille, d.zoneGrille },
        { "live notes", d.notesDirect, d.zoneNotes },        { "MUTE", d.basculeMuet, d.zoneGlobale },
        { "IN meter", d.vuEntree, d.zoneGlobale },           { "OUT left meter", d.vuSortieGauche, d.zoneGlobale },
        { "OUT right meter", d.vuSortieDroite, d.zoneGlobale },
    };
    for (size_t i = 0; i < 4; ++i)
        places.push_back ({ "voice strip " + std::to_string (i + 1), d.tranches[i], d.zoneVoix });
    for (size_t k = 0; k < 8; ++k)
        places.push_back ({ "knob " + std::to_string (k + 1), d.boutons[k], d.zoneGlobale });

    const std::pair<const char*, R> zones[] = {
        { "logo", d.zoneLogo }, { "key", d.zoneTonalite }, { "grid", d.zoneGrille },  { "notes", d.zoneNotes },
        { "voices", d.zoneVoix }, { "global", d.zoneGlobale }, { "status", d.zoneStatut },
    };
    for (size_t i = 0; i < std::size (zones); ++i)
    {
        if (zones[i].second.isEmpty() || ! panneau.contains (zones[i].second))
            return ::testing::AssertionFailure() << "zone " << zones[i].first << " outside the panel";
        for (size_t j = i + 1; j < std::size (zones); ++j)
            if (zones[i].second.intersects (zones[j].second))
                return ::testing::AssertionFailure() << "zones " << zones[i].first << " and " << zones[j].first << " overlap";
    }
    for (size_t i = 0; i < places.size(); ++i)
    {
        const auto& a = places[i];
        if (a.r.isEmpty() || ! a.zone.contains (a.r))
            return ::testing::AssertionFailure() << a.nom << " " << a.r.toString() << " outside its zone " << a.zone.toString();
        for (size_t j = i + 1; j < places.size(); ++j)
            if (a.r.intersects (places[j].r) && ! (a.r == d.basculeMuet && places[j].r == d.boutons[5]))
                return ::testing::AssertionFailure() << a.nom << " overlaps " << places[j].nom;
    }
    // MUTE is the one widget set inside another's rectangle: the lowest quarter of the LEAD knob's,
    // which the knob leaves empty under its value.
    const auto& lead = d.boutons[5];
    if (! lead.contains (d.basculeMuet) || d.basculeMuet.getY() < lead.getY() + lead.getHeight() * 3 / 4)
        return ::testing::AssertionFailure() << "MUTE " << d.basculeMuet.toString() << " not under the LEAD knob's value";

    // Aligned: a column shares its x and width, a row its y and height.
    const auto colonne = [] (std::initializer_list<R> rs)
    { return std::all_of (rs.begin(), rs.end(), [&] (const R& r) { return r.getX() == rs.begin()->getX() && r.getWidth() == rs.begin()->getWidth(); }); };
    const auto rangee = [] (std::initializer_list<R> rs)
    { return std::all_of (rs.begin(), rs.end(), [&] (const R& r) { return r.getY() == rs.begin()->getY() && r.getHeight() == rs.begin()->getHeight(); }); };
    const auto& b = d.boutons;
    const auto& t = d.tranches;
    const std::pair<const char*, bool> alignements[] = {
        { "the key column", colonne ({ d.choixTonique, d.choixGamme, d.segmentsMode, d.boutonDetection, d.temoinSideChain, d.boutonSuggestion }) },
        { "the top row", rangee ({ d.choixPrereglage, d.boutonAuto }) },
        { "the grid timing row", rangee ({ d.segmentsLecture, d.segmentsLongueur, d.segmentsDureeCase, d.compteurDepart }) },
        { "the grid under PLAYBACK", d.grille.getX() == d.segmentsLecture.getX() && d.grille.getRight() == d.zoneLegende.getRight() },
        { "the voice strips", rangee ({ t[0], t[1], t[2], t[3] }) && t[0].getWidth() == t[3].getWidth() },
        { "the first knob row", rangee ({ b[0], b[1], b[2], b[3] }) },
        { "the second knob row", rangee ({ b[4], b[5], b[6], b[7] }) },
        { "the knob columns", colonne ({ b[0], b[4] }) && colonne ({ b[1], b[5] }) && colonne ({ b[2], b[6] }) && colonne ({ b[3], b[7] }) },
        { "the meters", rangee ({ d.vuEntree, d.vuSortieGauche, d.vuSortieDroite }) },
        { "MUTE centred under LEAD", std::abs (d.basculeMuet.getCentreX() - b[5].getCentreX()) <= 1 },
    };
    for (const auto& [nom, vrai] : alignements)
        if (! vrai)
            return ::testing::AssertionFailure() << nom << " not aligned";

    // Reading order: each one after the one before, below it in a column, right of it in a row.
    const auto dessous = [] (std::initializer_list<R> rs)
    { return std::adjacent_find (rs.begin(), rs.end(), [] (const R& a, const R& b) { return b.getY() < a.getBottom(); }) == rs.end(); };
    const auto droite = [] (std::initializer_list<R> rs)
    { return std::adjacent_find (rs.begin(), rs.end(), [] (const R& a, const R& b) { return b.getX() < a.getRight(); }) == rs.end(); };
    const std::pair<const char*, bool> ordres[] = {
        { "preset chooser, AUTO", droite ({ d.choixPrereglage, d.boutonAuto }) },
        { "KEY, SCALE, MODE, DETECT CHORDS, side chain, SUGGEST CHORDS",
          dessous ({ d.choixTonique, d.choixGamme, d.segmentsMode, d.boutonDetection, d.temoinSideChain, d.boutonSuggestion }) },
        { "PLAYBACK, LOOP LENGTH, ONE CHORD EVERY, START BAR, caption",
          droite ({ d.segmentsLecture, d.segmentsLongueur, d.segmentsDureeCase, d.compteurDepart, d.zoneLegende }) },
        { "timing row, grid", dessous ({ d.segmentsLecture, d.grille }) },
        { "logo, key and grid panels, notes, voices and global, status",
          dessous ({ d.zoneLogo, d.zoneGrille, d.zoneNotes, d.zoneVoix, d.zoneStatut }) && dessous ({ d.zoneTonalite, d.zoneNotes })
              && dessous ({ d.zoneGlobale, d.zoneStatut }) },
        { "key panel, grid panel", droite ({ d.zoneTonalite, d.zoneGrille }) },
        { "voices, global", droite ({ d.zoneVoix, d.zoneGlobale }) },
        { "voice strips 1 to 4", droite ({ t[0], t[1], t[2], t[3] }) },
        { "GLIDE, TUNE, VIBRATO, HUMANIZE", droite ({ b[0], b[1], b[2], b[3] }) },
        { "CONSONANTS, LEAD, MIX, OUTPUT", droite ({ b[4], b[5], b[6], b[7] }) },
        { "first knob row, second", dessous ({ b[0], b[4] }) },
        { "knobs, IN, OUT left, OUT right", droite ({ b[3], d.vuEntree, d.vuSortieGauche, d.vuSortieDroite }) },
    };
    for (const auto& [nom, vrai] : ordres)
        if (! vrai)
            return ::testing::AssertionFailure() << "out of order: " << nom;

    // The overlays: the help card over the grid panel, the chord picker over the whole panel.
    if (d.aideSideChain != d.zoneGrille || d.selecteur != panneau)
        return ::testing::AssertionFailure() << "an overlay does not cover its area";
    return ::testing::AssertionSuccess();
}

TEST (Panneau, DispositionRangeeSansChevauchementNiDebordement)
{
    EXPECT_TRUE (dispositionCoherente (VirelaneEditor::Contenu::disposer (1120, 700), 1120, 700));
}

// The rules above catch a broken layout: each case breaks one thing in the real one.
TEST (Panneau, UneDispositionCasseeEstVue)
{
    using D = VirelaneEditor::Contenu::Disposition;
    const std::pair<const char*, std::function<void (D&)>> cas[] = {
        { "MUTE moved up onto the LEAD knob's dial", [] (D& d) { d.basculeMuet.setY (d.boutons[5].getCentreY()); } },
        { "MUTE moved under the MIX knob", [] (D& d) { d.basculeMuet.translate (d.boutons[6].getX() - d.boutons[5].getX(), 0); } },
        { "SCALE two pixels right of KEY", [] (D& d) { d.choixGamme.translate (2, 0); } },
        { "GLIDE and TUNE swapped", [] (D& d) { std::swap (d.boutons[0], d.boutons[1]); } },
        { "SCALE above KEY", [] (D& d) { std::swap (d.choixTonique, d.choixGamme); } },
        { "the OUT right meter past the panel's edge", [] (D& d) { d.vuSortieDroite.setX (1116); } },
        { "the grid up into the timing row", [] (D& d) { d.grille.translate (0, -20); } },
        { "voice strip 3 eight pixels lower", [] (D& d) { d.tranches[2].translate (0, 8); } },
        { "AUTO left of the preset chooser", [] (D& d) { std::swap (d.boutonAuto, d.choixPrereglage); } },
        { "the status line up into the voices", [] (D& d) { d.zoneStatut.setY (600); } },
        { "the help card off the grid panel", [] (D& d) { d.aideSideChain = d.zoneNotes; } },
        { "START BAR over the caption", [] (D& d) { d.compteurDepart.setWidth (d.compteurDepart.getWidth() + 30); } },
    };
    for (const auto& [nom, casser] : cas)
    {
        auto d = VirelaneEditor::Contenu::disposer (1120, 700);
        casser (d);
        EXPECT_FALSE (dispositionCoherente (d, 1120, 700)) << nom;
    }
}

TEST (Panneau, UnPanneauTropPetitNeDonneAucuneTailleNegative)
{
    for (const auto& [w, h] : { std::pair { 200, 100 }, std::pair { 0, 0 }, std::pair { 400, 240 } })
    {
        const auto d = VirelaneEditor::Contenu::disposer (w, h);
        for (const auto& r : { d.choixTonique, d.boutonSuggestion, d.segmentsLecture, d.compteurDepart, d.zoneLegende, d.grille })
        {
            EXPECT_GE (r.getWidth(), 0) << w << " x " << h;
            EXPECT_GE (r.getHeight(), 0) << w << " x " << h;
        }
    }
}

TEST (Panneau, LesWidgetsOccupentLeursRectangles)
{
    essai::Editeur e;
    auto& p = e.panneau();
    const auto& d = p.plan;
    EXPECT_EQ (p.composants().size(), 30u);
    EXPECT_EQ (p.boutonLead->getBounds(), d.boutons[5]);
    EXPECT_EQ (p.grille->getBounds(), d.grille);
    EXPECT_EQ (p.tranches[2]->getBounds(), d.tranches[2]);
    EXPECT_EQ (p.vuSortieDroite.getBounds(), d.vuSortieDroite);
    EXPECT_FALSE (p.aideSideChain->isVisible());
    EXPECT_FALSE (p.selecteur->isVisible());
    // The help card and the picker stack above the 30 others.
    EXPECT_EQ (p.getIndexOfChildComponent (p.aideSideChain.get()), 30);
    EXPECT_EQ (p.getIndexOfChildComponent (p.selecteur.get()), 31);
}

TEST (Panneau, BullesDAideSurLesBonsWidgets)
{
    essai::Editeur e;
    auto& p = e.panneau();
    const std::pair<juce::SettableTooltipClient*, const char*> cas[] = {
        { p.boutonDetection.get(), "Detect chords : il écoute ta MUSIQUE" },
        { p.temoinSideChain.get(), "Le niveau de la musique qui arrive par le Side Chain." },
        { p.boutonSuggestion.get(), "Suggest chords (d'après ta voix" },
        { p.boutonAuto.get(), "Auto : lance la lecture et clique." },
        { p.choixTonique.get(), "Key : la tonalité" },
        { p.choixGamme.get(), "Scale : la gamme." },
        { p.segmentsMode.get(), "Mode : Scale = " },
        { p.segmentsLecture.get(), "Loop : la grille tourne" },
        { p.segmentsLongueur.get(), "La longueur de la boucle" },
        { p.segmentsDureeCase.get(), "La durée d'une case" },
        { p.compteurDepart.get(), "La mesure où la grille commence" },
        { p.basculeMuet.get(), "Mute : coupe la voix chantée" },
        { p.grille.get(), "La grille d'accords." },
    };
    for (const auto& [widget, debut] : cas)
        EXPECT_TRUE (widget->getTooltip().startsWith (utf8 (debut))) << debut << " / " << widget->getTooltip();
    // The tooltip window belongs to the editor and waits 500 ms.
    EXPECT_EQ (e.editeur().bulles.getParentComponent(), &e.editeur());
}

struct CasLegende
{
    const char* nom;
    int mode, lecture, longueur, dureeCase, numerateur, denominateur;
    const char* texte;
};

TEST (Panneau, LegendeDeLaGrille)
{
    const CasLegende cas[] = {
        { "gamme", 0, 0, 16, 0, 4, 4, "" },
        { "boucle_16_temps", 1, 0, 16, 0, 4, 4, "16 cases · 4/4" },
        { "une_mesure_6_8", 1, 0, 16, 2, 6, 8, "3 cases · 6/8" },
        { "une_case", 1, 0, 4, 2, 4, 4, "1 case · 4/4" },
        { "deux_temps", 1, 0, 12, 1, 3, 4, "6 cases · 3/4" },
        { "song", 1, 1, 16, 0, 3, 4, "256 cases · 3/4" },
        { "un_temps_6_8", 1, 0, 16, 0, 6, 8, "16 cases · 6/8" },
        // No usable numerator: bars count as 4/4, as the engine lays them out.
        { "sans_numerateur", 1, 0, 16, 2, 0, 4, "4 cases · 0/4" },
    };
    for (const auto& c : cas)
    {
        virelane::Reglages r;
        r.mode = c.mode;
        r.grille.lecture = c.lecture;
        r.grille.longueur = c.longueur;
        r.grille.dureeCase = c.dureeCase;
        r.grille.numerateur = c.numerateur;
        r.grille.denominateur = c.denominateur;
        EXPECT_EQ (VirelaneEditor::Contenu::legende (r), utf8 (c.texte)) << c.nom;
    }
}

TEST (Panneau, TexteDeLatence)
{
    EXPECT_EQ (VirelaneEditor::Contenu::texteLatence (720, 48000.0, false), utf8 ("latence 15,0 ms (compensée par le logiciel)"));
    EXPECT_EQ (VirelaneEditor::Contenu::texteLatence (720, 48000.0, true),
               utf8 ("latence 15,0 ms (compensée par le logiciel) · relié à Orbimane"));
    EXPECT_EQ (VirelaneEditor::Contenu::texteLatence (662, 44100.0, false), utf8 ("latence 15,0 ms (compensée par le logiciel)"));
    EXPECT_EQ (VirelaneEditor::Contenu::texteLatence (1000, 0.0, false), utf8 ("latence 15,0 ms (compensée par le logiciel)"));
    EXPECT_EQ (VirelaneEditor::Contenu::texteLatence (1000, 96000.0, false), utf8 ("latence 10,4 ms (compensée par le logiciel)"));
}

// The status line reads the latency over the rate the engine was prepared at, whatever rate the
// wrapper announces: a Standalone without an audio device announces 44.1 kHz and never prepares,
// and the engine's 720 samples at its 48 kHz default then read 15,0 ms, not 16,3.
struct CasLatenceMoteur
{
    const char* nom;
    double preparee; // 0: never prepared
    double annoncee; // the wrapper's rate, set after the preparation
};

TEST (Panneau, TexteDeLatenceAuRythmeDuMoteur)
{
    const CasLatenceMoteur cas[] = {
        { "jamais_preparee", 0.0, 44100.0 },
        { "preparee_a_44100", 44100.0, 44100.0 },
        { "preparee_a_96000_annonce_44100", 96000.0, 44100.0 },
        { "preparee_a_22050", 22050.0, 22050.0 },
    };
    for (const auto& c : cas)
    {
        VirelaneProcessor p;
        if (c.preparee > 0.0)
        {
            p.setRateAndBufferSizeDetails (c.preparee, 512);
            p.prepareToPlay (c.preparee, 512);
        }
        p.setRateAndBufferSizeDetails (c.annoncee, 512);
        EXPECT_EQ (VirelaneEditor::Contenu::texteLatence (p, false), utf8 ("latence 15,0 ms (compensée par le logiciel)")) << c.nom;
    }
}

struct CasPhrase
{
    const char* nom;
    int action;
    VirelaneEditor::Contenu::TextesAssistants textes;
    const char* texte;
    bool echec;
};

TEST (Panneau, ChoixDeLaPhraseDeStatut)
{
    using T = VirelaneEditor::Contenu::TextesAssistants;
    const CasPhrase cas[] = {
        { "rien", 1, T {}, "", false },
        { "auto", 1, T { "Auto : C Major", "s", "d", false, false, false }, "Auto : C Major", false },
        { "auto_echoue", 1, T { "Auto : pas de voix.", "", "", true, false, false }, "Auto : pas de voix.", true },
        { "auto_vide_detection", 1, T { "", "s", "d", false, false, true }, "d", false },
        { "auto_vide_suggestion", 1, T { "", "s", "", false, true, false }, "s", false },
        { "auto_vide_echec_auto", 1, T { "", "", "d", true, false, false }, "d", true },
        { "suggestion", 2, T { "a", "s", "d", true, false, true }, "s", false },
        { "suggestion_echoue", 2, T { "a", "s", "d", false, true, false }, "s", true },
        { "suggestion_vide", 2, T { "a", "", "d", false, false, false }, "", false },
        { "detection", 3, T { "a", "s", "d", true, true, false }, "d", false },
        { "detection_echoue", 3, T { "a", "s", "d", false, false, true }, "d", true },
        { "detection_vide", 3, T { "a", "s", "", false, false, false }, "", false },
    };
    for (const auto& c : cas)
    {
        const auto p = VirelaneEditor::Contenu::choisirPhrase (c.action, c.textes);
        EXPECT_EQ (p.texte, juce::String (c.texte)) << c.nom;
        EXPECT_EQ (p.echec, c.echec) << c.nom;
    }
}

//==================================================================================================
// Panel: refresh.

TEST (Panneau, LaLigneDeStatutSuitLAssistantDuDernierClic)
{
    essai::Editeur e;
    auto& p = e.panneau();
    e.tic();
    EXPECT_TRUE (p.phrase.isEmpty()); // the hint shows

    e.processeur.reglageAuto.echouer ("la voix est trop faible");
    e.tic();
    EXPECT_EQ (p.phrase, "Auto : la voix est trop faible.");
    EXPECT_TRUE (p.phraseEchec);

    // The SUGGEST CHORDS button was the last one clicked: its text, even while Auto has one.
    p.derniereAction = 2;
    e.processeur.suggestion.echouer ("pas de voix");
    p.majPhrase();
    EXPECT_EQ (p.phrase, "Suggest chords : pas de voix.");
    EXPECT_TRUE (p.phraseEchec);
}

TEST (Panneau, GriseLesReglagesDeGrilleSelonLeMode)
{
    essai::Editeur e;
    auto& p = e.panneau();
    auto& etat = e.processeur.etatParametres;
    const auto regler = [&] (const char* id, float plain)
    {
        auto* r = etat.getParameter (id);
        r->setValueNotifyingHost (r->convertTo0to1 (plain));
    };

    regler ("mode", 0);
    e.tic();
    EXPECT_TRUE (p.segmentsLecture->grise);
    EXPECT_TRUE (p.segmentsLongueur->grise);
    EXPECT_TRUE (p.segmentsDureeCase->grise);
    EXPECT_TRUE (p.compteurDepart->grise);
    EXPECT_TRUE (p.legendeGrille.isEmpty());

    regler ("mode", 1);
    regler ("lecture", 1);
    e.tic();
    EXPECT_FALSE (p.segmentsLecture->grise);
    EXPECT_TRUE (p.segmentsLongueur->grise);
    EXPECT_FALSE (p.segmentsDureeCase->grise);
    EXPECT_FALSE (p.compteurDepart->grise);
    EXPECT_EQ (p.legendeGrille, utf8 ("256 cases · 4/4"));

    regler ("lecture", 0);
    e.tic();
    EXPECT_FALSE (p.segmentsLongueur->grise);
}

TEST (Panneau, ScaleFermeLeSelecteurEtAppelleOnClose)
{
    essai::Editeur e;
    auto& p = e.panneau();
    int fermetures = 0;
    const auto avant = p.selecteur->onClose;
    p.selecteur->onClose = [&] { ++fermetures; avant(); };
    p.selecteur->setVisible (true);
    e.tic();
    EXPECT_FALSE (p.selecteur->isVisible());
    EXPECT_EQ (fermetures, 1);
    e.tic();
    EXPECT_EQ (fermetures, 1);
}

TEST (Panneau, SoloOuMuetEstompeLead)
{
    essai::Editeur e;
    auto& p = e.panneau();
    auto& etat = e.processeur.etatParametres;
    e.tic();
    EXPECT_FALSE (p.boutonLead->estompe);

    // A solo on a voice that is off does not count.
    etat.getParameter ("v3solo")->setValueNotifyingHost (1.0f);
    e.tic();
    EXPECT_FALSE (p.boutonLead->estompe);
    EXPECT_FALSE (p.tranches[0]->soloActif);

    etat.getParameter ("v2solo")->setValueNotifyingHost (1.0f);
    e.tic();
    EXPECT_TRUE (p.boutonLead->estompe);
    for (auto& t : p.tranches)
        EXPECT_TRUE (t->soloActif);

    etat.getParameter ("v2solo")->setValueNotifyingHost (0.0f);
    etat.getParameter ("leadMuet")->setValueNotifyingHost (1.0f);
    e.tic();
    EXPECT_TRUE (p.boutonLead->estompe);
    EXPECT_FALSE (p.tranches[0]->soloActif);
}

TEST (Panneau, TemoinSideChainMonteDUnCoupEtDescendDe1Virgule1DbParTic)
{
    essai::Editeur e;
    auto& p = e.panneau();
    e.processeur.pointeSideChain.store (1.0f);
    e.tic();
    EXPECT_FLOAT_EQ (p.temoinSideChain->niveau, 0.0f);
    EXPECT_FLOAT_EQ (e.processeur.pointeSideChain.load(), 0.0f); // taken
    int tics = 0;
    while (p.temoinSideChain->niveau > -60.0f && tics < 200)
    {
        e.tic();
        ++tics;
    }
    EXPECT_EQ (tics, 55); // 0 dB to -60 dB at 1.1 dB per tick
    e.processeur.pointeSideChain.store (0.1f);
    e.tic();
    EXPECT_NEAR (p.temoinSideChain->niveau, -20.0f, 1e-4);
}
} // namespace

//==================================================================================================
// Appearance follower.

// Counts its paints; laid over a corner of the panel, it sees the panel's repaints.
struct Compteur : juce::Component
{
    void paint (juce::Graphics&) override { ++peintures; }
    int peintures = 0;
};

TEST (Apparence, UnChangementDuSystemeRepeintEtResteSombre)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    auto& ed = e.editeur();
    Compteur sonde;
    sonde.setBounds (0, 0, 8, 8);
    e.panneau().addAndMakeVisible (sonde);
    // A second probe far from the first, repainted as a marker: the window paints every region
    // marked until then in one pass, so once the marker has been painted, any repaint asked before
    // it has been painted too. No fixed window of time: a slow machine only waits longer.
    // A pass that also painted a witness beside the first probe came from outside (an expose, a
    // window of an earlier test going away, a focus change): the step is tried again.
    Compteur marque, temoin;
    marque.setBounds (1100, 680, 8, 8);
    temoin.setBounds (12, 0, 8, 8);
    e.panneau().addAndMakeVisible (marque);
    e.panneau().addAndMakeVisible (temoin);
    const auto repeinte = [&] (const std::function<void()>& f)
    {
        for (int tour = 0; tour < 20; ++tour)
        {
            sonde.peintures = 0;
            temoin.peintures = 0;
            f();
            const int avant = marque.peintures;
            marque.repaint();
            EXPECT_TRUE (essai::attendreQue ([&] { return marque.peintures > avant; })) << "the marker was never painted";
            if (temoin.peintures == 0)
                return sonde.peintures > 0;
        }
        ADD_FAILURE() << "the window kept being repainted from outside";
        return sonde.peintures > 0;
    };
    e.survoler ({ 500, 500 }); // puts the window on the screen
    // The new window's first paints (expose, then the first full paint of every widget), until a
    // marker round finds the probe quiet.
    ASSERT_TRUE (essai::attendreQue ([&] { return sonde.peintures > 0; })) << "the window was never painted";

    // A poll that sees no change does nothing.
    EXPECT_FALSE (repeinte ([&] { ed.suivi.darkModeSettingChanged(); }));

    // The system flips: the callback runs once, the panel repaints, the palette stays dark.
    int appels = 0;
    const auto rappel = ed.suivi.rappel;
    ed.suivi.rappel = [&] (bool d) { ++appels; rappel (d); };
    ed.suivi.sombre = ! ed.suivi.sombre; // as if the system changed since the last look
    ed.apparence.setColour (juce::ResizableWindow::backgroundColourId, juce::Colours::white);
    ed.suivi.darkModeSettingChanged();
    essai::attendreQue ([&] { return appels == 1 && sonde.peintures > 0; });
    EXPECT_EQ (appels, 1);
    EXPECT_GT (sonde.peintures, 0);
    EXPECT_EQ (paletteActuelle(), &SOMBRE());
    EXPECT_EQ (ed.apparence.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff323e44));
    EXPECT_EQ (ed.apparence.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff323e44));
    EXPECT_EQ (e.panneau().getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff323e44));

    // The editor's own poll, on every 30th tick, finds the flag back in step and calls nothing more.
    e.tic (60);
    EXPECT_EQ (appels, 1);
    e.panneau().removeChildComponent (&marque);
    e.panneau().removeChildComponent (&temoin);
    e.panneau().removeChildComponent (&sonde);
}

TEST (Apparence, LEditeurInterrogeLeSystemeTousLesTrenteTics)
{
    essai::Editeur e;
    auto& ed = e.editeur();
    int appels = 0;
    ed.suivi.rappel = [&] (bool) { ++appels; };
    e.tic (5);
    ed.suivi.sombre = ! ed.suivi.sombre;
    e.tic (24); // ticks 6 to 29: no poll yet
    EXPECT_EQ (appels, 0);
    e.tic (1); // the 30th tick polls
    EXPECT_EQ (appels, 1);
    ed.suivi.sombre = ! ed.suivi.sombre;
    e.tic (29);
    EXPECT_EQ (appels, 1);
    e.tic (1);
    EXPECT_EQ (appels, 2);
}

//==================================================================================================
// The harness's mouse goes through the window's scale and JUCE's routing.

struct Sonde : juce::Component
{
    void mouseDown (const juce::MouseEvent& ev) override
    {
        appuis.push_back ({ ev.position, ev.mods, ev.getNumberOfClicks() });
    }
    void mouseDrag (const juce::MouseEvent& ev) override { dernierGlisse = ev.position; }
    void mouseUp (const juce::MouseEvent&) override { ++relachements; }
    struct Appui
    {
        juce::Point<float> ou;
        juce::ModifierKeys touches;
        int clics;
    };
    std::vector<Appui> appuis;
    juce::Point<float> dernierGlisse;
    int relachements = 0;
};

TEST (Harnais, ClicsEtGlissesArriventAuBonComposantALaBonnePlace)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e (1400); // scaled 1.25: panel points must go through the transform
    Sonde s;
    s.setBounds (100, 200, 50, 40);
    e.panneau().addAndMakeVisible (s);

    e.clickAt ({ 110, 210 });
    ASSERT_EQ (s.appuis.size(), 1u);
    EXPECT_NEAR (s.appuis[0].ou.x, 10.0f, 1.0f);
    EXPECT_NEAR (s.appuis[0].ou.y, 10.0f, 1.0f);
    EXPECT_TRUE (s.appuis[0].touches.isLeftButtonDown());
    EXPECT_FALSE (clicMenu (s.appuis[0].touches));
    EXPECT_EQ (s.relachements, 1);

    e.clickAt ({ 120, 220 }, juce::ModifierKeys::rightButtonModifier);
    e.clickAt ({ 120, 220 }, juce::ModifierKeys::ctrlModifier);
    ASSERT_EQ (s.appuis.size(), 3u);
    EXPECT_TRUE (clicMenu (s.appuis[1].touches));
    EXPECT_TRUE (s.appuis[2].touches.isLeftButtonDown());
    EXPECT_TRUE (clicMenu (s.appuis[2].touches));
    EXPECT_EQ (s.appuis[2].clics, 1); // separate clicks never merge

    e.clickAt ({ 120, 220 }, {}, 2);
    ASSERT_EQ (s.appuis.size(), 5u);
    EXPECT_EQ (s.appuis[4].clics, 2);

    e.dragAt ({ 110, 230 }, { 140, 205 });
    EXPECT_NEAR (s.dernierGlisse.x, 40.0f, 1.0f);
    EXPECT_NEAR (s.dernierGlisse.y, 5.0f, 1.0f);

    // Outside the probe, in the margin no widget covers, the panel gets the click.
    EXPECT_EQ (e.cibleA ({ 8, 210 }), &e.panneau());
    EXPECT_EQ (e.cibleA ({ 110, 210 }), &s);
    e.panneau().removeChildComponent (&s);
}

// Opens a menu on the popup-menu click, asynchronously, as the widgets do: the callback holds a
// weak reference, so a menu that outlives the probe (a failed test leaves it open, and a later
// test's message loop dismisses it) never reaches freed memory.
struct SondeMenu : juce::Component
{
    ~SondeMenu() override { juce::PopupMenu::dismissAllActiveMenus(); }

    void mouseDown (const juce::MouseEvent& ev) override
    {
        if (! clicMenu (ev))
            return;
        juce::PopupMenu m;
        m.addItem (1, "Un", true, false);
        m.addItem (2, "Deux", true, true);
        m.addSeparator();
        m.addItem (3, "Trois", false, false);
        m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                         [sonde = juce::Component::SafePointer<SondeMenu> (this)] (int r)
                         {
                             if (sonde != nullptr)
                                 sonde->resultats.push_back (r);
                         });
    }
    std::vector<int> resultats;
};

TEST (Harnais, MenusLusChoisisEtFermes)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    SondeMenu s;
    s.setBounds (300, 300, 60, 40);
    e.panneau().addAndMakeVisible (s);

    EXPECT_TRUE (essai::entreesMenu().empty());
    e.clickAt ({ 310, 310 }); // a plain click opens nothing
    EXPECT_TRUE (essai::entreesMenu().empty());

    e.clickAt ({ 310, 310 }, juce::ModifierKeys::ctrlModifier);
    const auto entrees = essai::entreesMenu();
    ASSERT_EQ (entrees.size(), 3u);
    EXPECT_EQ (entrees[0].texte, "Un");
    EXPECT_FALSE (entrees[0].coche);
    EXPECT_TRUE (entrees[1].coche);
    EXPECT_FALSE (entrees[2].actif);
    EXPECT_TRUE (essai::choisirDansMenu ("Deux"));
    EXPECT_EQ (s.resultats, std::vector<int> { 2 });
    EXPECT_TRUE (essai::entreesMenu().empty());

    e.clickAt ({ 310, 310 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (essai::entreesMenu().size(), 3u);
    essai::fermerMenu();
    EXPECT_EQ (s.resultats, (std::vector<int> { 2, 0 }));
    e.panneau().removeChildComponent (&s);
}

TEST (Harnais, GestesEquilibres)
{
    essai::Editeur e;
    essai::Gestes g (e.processeur);
    auto* mode = e.processeur.etatParametres.getParameter ("mode");
    mode->beginChangeGesture();
    mode->setValueNotifyingHost (1.0f);
    mode->endChangeGesture();
    EXPECT_TRUE (g.equilibres());
    EXPECT_EQ (g.complets ("mode"), 1);
    EXPECT_EQ (g.valeurs ("mode"), std::vector<float> { 1.0f });

    mode->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (g.equilibres()); // a value outside a gesture
    g.effacer();
    mode->beginChangeGesture();
    EXPECT_FALSE (g.equilibres()); // left open
    mode->endChangeGesture();
}

//==================================================================================================
// Pictures of the editor in its main states, written where TESSALINE_PHOTOS points (scripts/snapshots.sh
// sets it to out/), else into the test work folder. Each must decode back at its size.

TEST (Photos, EtatsPrincipaux)
{
    auto dossier = juce::File (juce::SystemStats::getEnvironmentVariable ("TESSALINE_PHOTOS", {}));
    if (dossier.getFullPathName().isEmpty())
        dossier = juce::File (TESSALINE_TEST_WORKDIR).getChildFile ("photos");

    const auto ecrire = [&] (const juce::Image& i, const char* nom)
    {
        const auto f = dossier.getChildFile (nom);
        ASSERT_TRUE (essai::enregistrerPng (i, f)) << f.getFullPathName();
        const auto relue = juce::ImageFileFormat::loadFrom (f);
        EXPECT_EQ (relue.getBounds(), i.getBounds()) << nom;
    };

    {
        essai::Editeur e;
        e.tic();
        ecrire (e.photoFenetre(), "editeur-neuf.png");
        auto* mode = e.processeur.etatParametres.getParameter ("mode");
        mode->setValueNotifyingHost (1.0f);
        e.chanter (0.6, true);
        e.tic();
        ecrire (e.photoFenetre(), "editeur-chords.png");
    }
    {
        essai::Editeur e (896);
        e.tic();
        ecrire (e.photoFenetre(), "editeur-896.png");
    }
    {
        essai::Editeur e (1680);
        e.tic();
        ecrire (e.photoFenetre(), "editeur-1680.png");
    }
}

//==================================================================================================
// Pixel probes of the painted panel.

TEST (Pixels, SondesDuPanneauAEchelle1EtALaFenetreMiseALEchelle)
{
    essai::Editeur e;
    e.tic();
    EXPECT_TRUE (essai::sonderPanneau (e.photoPanneau()));
    EXPECT_TRUE (essai::sonderPanneau (e.photoFenetre()));
    e.editeur().setSize (1400, 875);
    EXPECT_TRUE (essai::sonderPanneau (e.photoFenetre(), 1.25f));
    e.editeur().setSize (896, 560);
    EXPECT_TRUE (essai::sonderPanneau (e.photoFenetre(), 0.8f));
}

TEST (Pixels, LegendeDeGrilleEnChordsSeulement)
{
    essai::Editeur e;
    const juce::Rectangle<int> legende (950, 79, 140, 25);
    e.tic();
    const float vide = essai::eclatMax (e.photoPanneau(), legende);
    e.processeur.etatParametres.getParameter ("mode")->setValueNotifyingHost (1.0f);
    e.tic();
    const float avec = essai::eclatMax (e.photoPanneau(), legende);
    EXPECT_GT (avec, vide + 0.25f);
    // Right-aligned: the caption ends near the right edge of its zone, and its left part is empty.
    EXPECT_GT (essai::eclatMax (e.photoPanneau(), { 1060, 79, 30, 25 }), vide + 0.25f);
    EXPECT_LT (essai::eclatMax (e.photoPanneau(), { 950, 79, 30, 25 }), vide + 0.05f);
}

TEST (Pixels, PhraseEchoueeEnAmbreSinonEnTexteClair)
{
    essai::Editeur e;
    auto& p = e.panneau();
    const auto teinte = [&]
    {
        // The brightest pixel of the phrase's start.
        const auto i = e.photoPanneau();
        juce::Colour meilleure;
        for (int y = 637; y < 653; ++y)
            for (int x = 22; x < 200; ++x)
                if (i.getPixelAt (x, y).getBrightness() > meilleure.getBrightness())
                    meilleure = i.getPixelAt (x, y);
        return meilleure;
    };
    const auto indice = teinte();
    p.phrase = "Auto : la voix est trop faible.";
    p.phraseEchec = true;
    const auto echec = teinte();
    p.phraseEchec = false;
    const auto normale = teinte();
    EXPECT_GT ((int) echec.getRed() - (int) echec.getBlue(), 120) << echec.toDisplayString (true);
    EXPECT_LT (std::abs ((int) normale.getRed() - (int) normale.getBlue()), 40) << normale.toDisplayString (true);
    EXPECT_GT (normale.getBrightness(), indice.getBrightness() + 0.1f); // primary text over the discreet hint
}

TEST (Pixels, LatenceAligneeADroiteEtLienAnnonce)
{
    essai::Editeur e;
    const auto gauche = [&]
    {
        // Leftmost lit column of the latency text, scanning from the right edge of the status line.
        const auto i = e.photoPanneau();
        int x = 1098, vide = 0;
        for (int c = 1097; c > 500 && vide < 30; --c)
        {
            bool allume = false;
            for (int y = 639; y < 651; ++y)
                allume = allume || i.getPixelAt (c, y).getBrightness() > 0.3f;
            if (allume)
            {
                x = c;
                vide = 0;
            }
            else
                ++vide;
        }
        return x;
    };
    const int seul = gauche();
    EXPECT_GT (seul, 820);
    EXPECT_LT (seul, 960);
    e.panneau().relieAffiche = true;
    const int relie = gauche();
    EXPECT_LT (relie, seul - 60); // " · relié à Orbimane" widens it leftwards
}
