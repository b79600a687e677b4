// The chord grid view and the chord picker on the real processor: layout by cell count, the cell
// menu and its process-wide clipboard, the playing and selected cells along a simulated transport,
// the picker's chord choice, and pixel probes of what they paint. Mouse cases go through the
// harness's window.

#include "editor/Contenu.h"
#include "editor/Dessin.h"
#include "engine/Theorie.h"
#include "processor/ServicesHote.h"
#include "support/EditeurEssai.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace
{
using virelane::utf8;

using Grille = VirelaneEditor::GrilleVue;
using Selecteur = VirelaneEditor::Selecteur;

// Chords mode, Loop of `longueur` beats (choice index), cells of `dureeCase`, at a time signature.
void grilleEnBoucle (essai::Editeur& e, int indiceLongueur, int dureeCase, int num = 4, int den = 4)
{
    e.regler ("mode", 1);
    e.regler ("lecture", 0);
    e.regler ("longueur", (float) indiceLongueur);
    e.regler ("dureeCase", (float) dureeCase);
    e.processeur.numerateur.store (num);
    e.processeur.denominateur.store (den);
}

uint16_t code (const char* nom)
{
    for (int c = 0; c <= virelane::ACCORD_MAX; ++c)
        if (virelane::nomAccord ((uint16_t) c) == nom)
            return (uint16_t) c;
    ADD_FAILURE() << "no chord named " << nom;
    return 0;
}

void remplirGrille (virelane::Moteur& m, std::initializer_list<uint16_t> debut)
{
    for (int i = 0; i < 256; ++i)
        m.ecrireCase (i, 0);
    int i = 0;
    for (auto c : debut)
        m.ecrireCase (i++, c);
}

// Three blocks of silence through the processor with the transport held at `ppq` (120 bpm), playing
// or not: the published playing cell is the one under the sample leaving the latency delay, so it
// follows a jump once more than the latency has gone through.
void bloc (essai::Editeur& e, double ppq, bool enLecture, int num = 4, int den = 4)
{
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    e.transport.info = {};
    e.transport.info.setIsPlaying (enLecture);
    e.transport.info.setPpqPosition (ppq);
    e.transport.info.setBpm (120.0);
    e.transport.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { num, den });
    for (int k = 0; k < 3; ++k)
    {
        b.clear();
        e.processeur.processBlock (b, midi);
    }
}

// The grid view's origin in the panel.
juce::Point<float> dansPanneau (essai::Editeur& e, juce::Point<float> p)
{
    return p + e.panneau().grille->getPosition().toFloat();
}

juce::Point<float> centreCase (essai::Editeur& e, int i)
{
    return dansPanneau (e, e.panneau().grille->zoneCase (i).getCentre());
}

// Ink of an image region: pixels differing from `fond` by more than 40 (RGB distance).
int encre (const juce::Image& i, juce::Rectangle<int> zone, juce::Colour fond)
{
    int n = 0;
    for (int y = zone.getY(); y < zone.getBottom(); ++y)
        for (int x = zone.getX(); x < zone.getRight(); ++x)
            if (essai::ecart (i.getPixelAt (x, y), fond) > 40.0f)
                ++n;
    return n;
}

struct Effaceur
{
    // Keeps the process-wide clipboard from leaking between tests.
    Effaceur() { Grille::aColler = false, Grille::pressePapiers = 0; }
    ~Effaceur() { Grille::aColler = false, Grille::pressePapiers = 0; }
};
} // namespace

//==================================================================================================
// Layout by cell count.

struct CasDisposition
{
    const char* nom;
    int lecture, indiceLongueur, dureeCase, num, den;
    int cases, colonnes, lignes;
    const char* legende;
};

const CasDisposition CAS_DISPOSITION[] = {
    { "seize_temps_4_4", 0, 3, 0, 4, 4, 16, 8, 2, "16 cases · 4/4" },
    { "mesure_6_8", 0, 3, 2, 6, 8, 3, 3, 1, "3 cases · 6/8" },
    { "une_case", 0, 0, 2, 4, 4, 1, 1, 1, "1 case · 4/4" },
    { "huit_cases", 0, 1, 0, 4, 4, 8, 8, 1, "8 cases · 4/4" },
    { "douze_cases", 0, 2, 0, 4, 4, 12, 4, 3, "12 cases · 4/4" },
    { "vingt_quatre", 0, 4, 0, 4, 4, 24, 12, 2, "24 cases · 4/4" },
    { "soixante_quatre_3_4", 0, 7, 0, 3, 4, 64, 12, 6, "64 cases · 3/4" },
    { "soixante_quatre_4_4", 0, 7, 0, 4, 4, 64, 16, 4, "64 cases · 4/4" },
    { "song_3_4", 1, 3, 0, 3, 4, 256, 12, 22, "256 cases · 3/4" },
    { "song_4_4", 1, 3, 2, 4, 4, 256, 16, 16, "256 cases · 4/4" },
};

class GrilleDisposition : public ::testing::TestWithParam<CasDisposition> {};

TEST_P (GrilleDisposition, CasesColonnesLignesEtLegende)
{
    const auto& c = GetParam();
    essai::Editeur e;
    grilleEnBoucle (e, c.indiceLongueur, c.dureeCase, c.num, c.den);
    e.regler ("lecture", (float) c.lecture);
    e.tic();
    auto& g = *e.panneau().grille;
    EXPECT_EQ (g.nbCases, c.cases);
    EXPECT_EQ (Grille::colonnes (g.nbCases, g.numerateurVu), c.colonnes);
    EXPECT_EQ (Grille::lignes (g.nbCases, g.numerateurVu), c.lignes);
    EXPECT_EQ (e.panneau().legendeGrille, utf8 (c.legende));

    // Cells share the width in columns with 4 px gaps, leaving 12 px for the scroll bar beyond four
    // rows; one row is at most 92 high, several at most 72; the visible rows are centred.
    const float W = (float) g.getWidth(), H = (float) g.getHeight();
    const auto premiere = g.zoneCase (0), fin = g.zoneCase (c.colonnes - 1);
    EXPECT_NEAR (fin.getRight(), c.lignes > 4 ? W - 12.0f : W, 0.01f);
    EXPECT_FLOAT_EQ (premiere.getHeight(), c.lignes == 1 ? std::min (92.0f, H) : std::min (72.0f, (H - 4.0f * (float) (std::min (c.lignes, 4) - 1)) / (float) std::min (c.lignes, 4)));
    const int v = std::min (c.lignes, 4);
    const auto derniere = g.zoneCase ((v - 1) * c.colonnes);
    EXPECT_NEAR (premiere.getY(), H - derniere.getBottom(), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Grille, GrilleDisposition, ::testing::ValuesIn (CAS_DISPOSITION),
                          [] (const auto& info) { return std::string (info.param.nom); });

//==================================================================================================
// Cell menu: builder, results, clipboard.

TEST (GrilleMenu, CollerInactifJusquALaCopieEtPressePapiersPartageEntreDeuxEditeurs)
{
    Effaceur effaceur;
    essai::Editeur a, b;
    remplirGrille (a.processeur.moteur, { code ("C"), code ("G"), code ("Am") });
    remplirGrille (b.processeur.moteur, { code ("F"), 0, 1 });

    auto m = Grille::menuCase (1, code ("G"));
    ASSERT_NE (essai::article (m, 2), nullptr);
    EXPECT_FALSE (essai::article (m, 2)->isEnabled);
    EXPECT_EQ (essai::article (m, 2)->text, "Coller");
    EXPECT_EQ (essai::article (m, 1)->text, "Copier G");
    EXPECT_EQ (essai::article (Grille::menuCase (0, 0), 1)->text, "Copier Hold");
    EXPECT_EQ (essai::article (Grille::menuCase (0, 1), 1)->text, "Copier Tacet");
    EXPECT_EQ (essai::article (m, 6)->text, utf8 ("Répéter le début jusqu'au bout (les cases 1 à 2)"));

    // Copy in one instance's editor, paste in the other's.
    a.tic();
    b.tic();
    Grille::surMenu (a.panneau().grille.get(), 2, 1);
    m = Grille::menuCase (1, 0);
    EXPECT_TRUE (essai::article (m, 2)->isEnabled);
    EXPECT_EQ (essai::article (m, 2)->text, "Coller Am");
    Grille::surMenu (b.panneau().grille.get(), 1, 2);
    EXPECT_EQ (b.processeur.moteur.lireCase (1), code ("Am"));
    EXPECT_EQ (a.processeur.moteur.lireCase (1), code ("G"));
}

struct CasMenu
{
    const char* nom;
    int i, n, r;
    std::vector<const char*> avant, apres; // first cells; the rest Hold
};

const CasMenu CAS_MENU[] = {
    { "hold", 1, 4, 3, { "C", "G", "Am", "F" }, { "C", "-", "Am", "F" } },
    { "tacet", 0, 4, 4, { "C", "G", "Am", "F" }, { "x", "G", "Am", "F" } },
    { "remplir", 1, 6, 5, { "C", "G", "Am", "F" }, { "C", "G", "G", "G", "G", "G", "-" } },
    { "remplir_tacet", 0, 3, 5, { "x", "G", "Am", "F" }, { "x", "x", "x", "F" } },
    { "remplir_derniere", 3, 4, 5, { "C", "G", "Am", "F" }, { "C", "G", "Am", "F", "-" } },
    { "repeter", 1, 7, 6, { "C", "G", "Am", "F" }, { "C", "G", "C", "G", "C", "G", "C", "-" } },
    { "repeter_tout", 3, 4, 6, { "C", "G", "Am", "F" }, { "C", "G", "Am", "F", "-" } },
    { "effacer", 2, 3, 7, { "C", "G", "Am", "F" }, { "-", "-", "-", "F" } },
    { "song_effacer_jusqu_a_255", 0, 256, 7, { "C", "G" }, { "-", "-" } },
};

class GrilleMenuResultat : public ::testing::TestWithParam<CasMenu> {};

TEST_P (GrilleMenuResultat, EcritLesCasesAttendues)
{
    const auto& c = GetParam();
    essai::Editeur e;
    auto& m = e.processeur.moteur;
    for (int i = 0; i < 256; ++i)
        m.ecrireCase (i, 0);
    for (size_t k = 0; k < c.avant.size(); ++k)
        m.ecrireCase ((int) k, std::string (c.avant[k]) == "x" ? 1 : code (c.avant[k]));
    m.ecrireCase (255, code ("E"));
    EXPECT_TRUE (Grille::appliquerMenu (m, c.i, c.n, c.r));
    for (size_t k = 0; k < c.apres.size(); ++k)
        EXPECT_EQ (virelane::nomAccord (m.lireCase ((int) k)), c.apres[k]) << c.nom << " cell " << k;
    EXPECT_EQ (virelane::nomAccord (m.lireCase (255)), c.n == 256 ? "-" : "E") << c.nom;
}

INSTANTIATE_TEST_SUITE_P (Grille, GrilleMenuResultat, ::testing::ValuesIn (CAS_MENU),
                          [] (const auto& info) { return std::string (info.param.nom); });

// Every reader and writer of the grid (the view, the picker, the assistants, MIDI recording, the
// state) goes through the engine's one guarded access: an index outside the 256 cells reads as Hold
// and writes nothing, and a value that is no grid code is never stored.
TEST (GrilleAcces, IndicesHorsGrilleEtCodesInconnus)
{
    struct Cas { const char* nom; int i; uint16_t code; bool ecrit; uint16_t lu; };
    const Cas cas[] = {
        { "premiere", 0, 23, true, 23 },          { "derniere", 255, 121, true, 121 },
        { "hold", 7, 0, true, 0 },                { "tacet", 8, 1, true, 1 },
        { "code_122", 9, 122, false, 9 },         { "code_65535", 10, 65535, false, 9 },
        { "avant_la_grille", -1, 23, false, 0 },  { "apres_la_grille", 256, 23, false, 0 },
        { "tres_loin", INT_MIN, 23, false, 0 },   { "tres_loin_apres", INT_MAX, 23, false, 0 },
    };
    virelane::Moteur m;
    for (int i = 0; i < 256; ++i)
        m.ecrireCase (i, 9);
    for (const auto& c : cas)
    {
        const int version = m.versionCases.load();
        EXPECT_EQ (m.ecrireCase (c.i, c.code), c.ecrit) << c.nom;
        EXPECT_EQ (m.versionCases.load(), version + (c.ecrit ? 1 : 0)) << c.nom;
        EXPECT_EQ (m.lireCase (c.i), c.lu) << c.nom;
    }
    // Nothing outside the grid was written over a neighbour.
    EXPECT_EQ (m.lireCase (1), 9);
    EXPECT_EQ (m.lireCase (254), 9);

    // The cell menu on a cell beyond the grid edits nothing.
    const int version = m.versionCases.load();
    for (int r : { 2, 3, 4 })
        Grille::appliquerMenu (m, 300, 256, r);
    EXPECT_EQ (m.versionCases.load(), version);
}

TEST (GrilleMenu, ChaqueEditionPasseLaRevisionEtOublieLesDeuxAnnulations)
{
    struct Cas { const char* nom; int i, r; bool ecrit; };
    const Cas cas[] = { { "remplir", 0, 5, true }, { "repeter", 1, 6, true }, { "effacer", 2, 7, true },
                        { "remplir_derniere", 3, 5, false }, { "repeter_tout", 3, 6, false } };
    for (const auto& c : cas)
    {
        essai::Editeur e;
        grilleEnBoucle (e, 3, 2); // 4 cells
        e.tic();
        auto& p = e.processeur;
        p.suggestion.etat = SuggestionAccords::APPLIQUE;
        p.detection.etat = DetectionAccords::APPLIQUE;
        const int avant = p.moteur.versionCases.load();
        Grille::surMenu (e.panneau().grille.get(), c.i, c.r);
        EXPECT_EQ (p.moteur.versionCases.load() > avant, c.ecrit) << c.nom;
        EXPECT_EQ (p.suggestion.etat, SuggestionAccords::INACTIF) << c.nom;
        EXPECT_EQ (p.detection.etat, DetectionAccords::INACTIF) << c.nom;
    }

    // A copy is no edit; a dismissed menu does nothing.
    essai::Editeur e;
    e.tic();
    e.processeur.suggestion.etat = SuggestionAccords::APPLIQUE;
    Grille::surMenu (e.panneau().grille.get(), 0, 1);
    Grille::surMenu (e.panneau().grille.get(), 0, 0);
    EXPECT_EQ (e.processeur.suggestion.etat, SuggestionAccords::APPLIQUE);
    Grille::aColler = false;
}

TEST (GrilleMenu, UnResultatArriveApresLaFermetureEstIgnore)
{
    essai::Editeur e;
    e.tic();
    juce::Component::SafePointer<Grille> vue (e.panneau().grille.get());
    e.processeur.suggestion.etat = SuggestionAccords::APPLIQUE;
    const int avant = e.processeur.moteur.versionCases.load();
    e.fermer();
    ASSERT_EQ (vue.getComponent(), nullptr);
    Grille::surMenu (vue, 0, 7);
    EXPECT_EQ (e.processeur.moteur.versionCases.load(), avant);
    EXPECT_EQ (e.processeur.moteur.lireCase (0), code ("C"));
    EXPECT_EQ (e.processeur.suggestion.etat, SuggestionAccords::APPLIQUE);
}

TEST (GrilleMenu, ClicDroitChoisitLaCaseEtOuvreLeMenu)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    grilleEnBoucle (e, 3, 2);
    e.tic();
    e.clickAt (centreCase (e, 2), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (e.processeur.caseChoisie.load(), 2);
    EXPECT_FALSE (e.panneau().selecteur->isVisible());
    const int avant = e.processeur.moteur.versionCases.load();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu open";
    essai::pomper (50);
    EXPECT_EQ (e.processeur.moteur.versionCases.load(), avant);
}

//==================================================================================================
// Along a simulated transport.

TEST (GrilleTransport, CaseJoueeEtCaseChoisieSuiventLectureBoucleEtSaut)
{
    essai::Editeur e;
    grilleEnBoucle (e, 3, 2); // 16 beats, one bar per cell: 4 cells
    e.processeur.caseChoisie.store (2);
    e.tic();
    auto& g = *e.panneau().grille;
    EXPECT_EQ (g.caseChoisieVue, 2);
    EXPECT_EQ (g.caseJoueeVue, -1);
    EXPECT_FALSE (g.enLecture);

    struct Pas { const char* nom; double ppq; bool joue; int jouee; };
    const Pas pas[] = {
        { "depart", 0.0, true, 0 },  { "mesure_2", 4.5, true, 1 }, { "mesure_4", 15.0, true, 3 },
        { "boucle", 16.5, true, 0 }, { "saut", 41.0, true, 2 },    { "arret", 41.0, false, -1 },
    };
    for (const auto& p : pas)
    {
        bloc (e, p.ppq, p.joue);
        e.tic();
        EXPECT_EQ (g.caseJoueeVue, p.jouee) << p.nom;
        EXPECT_EQ (g.enLecture, p.joue) << p.nom;
        EXPECT_EQ (g.caseChoisieVue, 2) << p.nom;
    }

    // A published position older than 400 ms is stale: nothing plays.
    bloc (e, 4.5, true);
    e.processeur.instantMoteur.store (juce::Time::getMillisecondCounterHiRes() - 500.0);
    e.tic();
    EXPECT_EQ (g.caseJoueeVue, -1);
    EXPECT_FALSE (g.enLecture);

    // Scale mode shows no playing cell.
    e.regler ("mode", 0);
    bloc (e, 4.5, true);
    e.tic();
    EXPECT_EQ (g.caseJoueeVue, -1);
    EXPECT_TRUE (g.enLecture);

    // The selection follows the processor whoever moves it.
    e.processeur.caseChoisie.store (3);
    e.tic();
    EXPECT_EQ (g.caseChoisieVue, 3);
}

TEST (GrilleTransport, SongAmeneLaLigneJoueeEnDeuxiemePositionLaBoucleNeDefilePas)
{
    essai::Editeur e;
    grilleEnBoucle (e, 3, 0); // one beat per cell
    e.regler ("lecture", 1); // Song: 256 cells, 16 columns, 16 rows
    e.tic();
    auto& g = *e.panneau().grille;
    bloc (e, 100.2, true); // cell 100, row 6
    e.tic();
    EXPECT_EQ (g.caseJoueeVue, 100);
    EXPECT_EQ (g.premiereLigne, 5);
    bloc (e, 103.2, true); // same row: no move
    e.tic();
    EXPECT_EQ (g.premiereLigne, 5);
    bloc (e, 250.2, true); // last rows: clamped to rows - 4
    e.tic();
    EXPECT_EQ (g.premiereLigne, 12);
    bloc (e, 2.2, true); // back to the first row
    e.tic();
    EXPECT_EQ (g.premiereLigne, 0);

    // Loop, 64 cells in 3/4: 6 rows; the playing cell in row 5 scrolls nothing.
    grilleEnBoucle (e, 7, 0, 3, 4);
    e.tic();
    ASSERT_EQ (Grille::lignes (g.nbCases, g.numerateurVu), 6);
    bloc (e, 62.2, true, 3, 4);
    e.tic();
    EXPECT_EQ (g.caseJoueeVue, 62);
    EXPECT_EQ (g.premiereLigne, 0);

    // Showing a cell on demand puts its row second (or first rows at the top).
    g.montrerSiBesoin (62);
    EXPECT_EQ (g.premiereLigne, 2);
    g.montrerSiBesoin (5);
    EXPECT_EQ (g.premiereLigne, 0);
}

//==================================================================================================
// Mouse on the grid.

TEST (GrilleSouris, EnScaleUnClicPasseEnChordsSansChoisirNiOuvrir)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    e.tic();
    essai::Gestes gestes (e.processeur);
    e.processeur.caseChoisie.store (0);
    e.clickAt (centreCase (e, 2));
    EXPECT_EQ (gestes.complets ("mode"), 1);
    EXPECT_TRUE (gestes.equilibres());
    EXPECT_EQ (e.processeur.reglagesActuels().mode, 1);
    EXPECT_EQ (e.processeur.caseChoisie.load(), 0);
    EXPECT_FALSE (e.panneau().selecteur->isVisible());
}

TEST (GrilleSouris, MoletteEtBarreDeDefilement)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    grilleEnBoucle (e, 3, 0);
    e.regler ("lecture", 1); // 16 rows
    e.tic();
    auto& g = *e.panneau().grille;
    const auto milieu = dansPanneau (e, { 300.0f, 80.0f });
    e.molette (milieu, -0.5f); // 4 rows down
    EXPECT_EQ (g.premiereLigne, 4);
    e.molette (milieu, 0.1f); // 0.8 of a step: carried over
    EXPECT_EQ (g.premiereLigne, 4);
    e.molette (milieu, 0.1f);
    EXPECT_EQ (g.premiereLigne, 3);

    // The bar: a press at its bottom jumps there, dragging to the top comes back.
    const float W = (float) g.getWidth(), H = (float) g.getHeight();
    e.dragAt (dansPanneau (e, { W - 3.0f, H - 1.0f }), dansPanneau (e, { W - 3.0f, 1.0f }));
    EXPECT_EQ (g.premiereLigne, 0);
    e.clickAt (dansPanneau (e, { W - 3.0f, H - 1.0f }));
    EXPECT_EQ (g.premiereLigne, 12);
    EXPECT_FALSE (e.panneau().selecteur->isVisible());
}

//==================================================================================================
// The chord picker.

struct CasChoix
{
    const char* nom;
    const char* cellule; // "-" Hold, "x" Tacet, or a chord
    int tonique, gamme;
    bool racine;         // a root key, else a type key
    int touche;
    const char* attendu;
};

const CasChoix CAS_CHOIX[] = {
    { "hold_D_en_do_majeur", "-", 0, 1, true, 2, "Dm" },
    { "hold_Eb_hors_triades", "-", 0, 1, true, 3, "Eb" },
    { "tacet_D_en_do_majeur", "x", 0, 1, true, 2, "Dm" },
    { "hold_B_diminue", "-", 0, 1, true, 11, "Bdim" },
    { "hold_Ab_la_mineur_harmonique", "-", 9, 3, true, 8, "Abdim" },
    { "hold_C_la_mineur_harmonique_augmente", "-", 9, 3, true, 0, "Caug" },
    { "hold_D_chromatique_comme_majeur", "-", 0, 0, true, 2, "Dm" },
    { "accord_garde_son_type", "Am", 0, 1, true, 2, "Dm" },
    { "accord_7_garde_son_type", "G7", 0, 1, true, 5, "F7" },
    { "hold_type_min_sur_la_tonique", "-", 7, 1, false, 1, "Gm" },
    { "tacet_type_5", "x", 0, 1, false, 9, "C5" },
    { "accord_garde_sa_racine", "G", 0, 1, false, 3, "Gmaj7" },
};

class SelecteurChoix : public ::testing::TestWithParam<CasChoix> {};

TEST_P (SelecteurChoix, ToucheDonneLAccord)
{
    const auto& c = GetParam();
    const std::string cellule = c.cellule;
    const uint16_t actuel = cellule == "-" ? 0 : cellule == "x" ? 1 : code (c.cellule);
    const uint16_t nouveau = c.racine ? Selecteur::codeRacine (actuel, c.touche, c.tonique, c.gamme)
                                      : Selecteur::codeType (actuel, c.touche, c.tonique);
    EXPECT_EQ (virelane::nomAccord (nouveau), c.attendu);
}

INSTANTIATE_TEST_SUITE_P (Selecteur, SelecteurChoix, ::testing::ValuesIn (CAS_CHOIX),
                          [] (const auto& info) { return std::string (info.param.nom); });

TEST (SelecteurSouris, UnClicOuvreLeSelecteurUneRacinePuisOKEcritLaCase)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    grilleEnBoucle (e, 3, 2);
    remplirGrille (e.processeur.moteur, { code ("C"), 0, code ("Am"), code ("F") });
    e.tic();
    auto& p = e.panneau();
    int fermetures = 0;
    const auto fermer = p.selecteur->onClose;
    p.selecteur->onClose = [&] { ++fermetures; fermer(); };
    e.processeur.detection.etat = DetectionAccords::APPLIQUE;

    e.clickAt (centreCase (e, 1));
    ASSERT_TRUE (p.selecteur->isVisible());
    EXPECT_EQ (p.selecteur->caseEditee, 1);
    EXPECT_EQ (e.processeur.caseChoisie.load(), 1);
    // The panel sits under the cell, the cell ring around it.
    const auto cadre = p.grille->zoneCase (1) + p.grille->getPosition().toFloat();
    EXPECT_EQ (p.selecteur->cadreCase, cadre);
    EXPECT_FLOAT_EQ (p.selecteur->panneau.getY(), cadre.getBottom() + 8.0f);
    EXPECT_FLOAT_EQ (p.selecteur->panneau.getWidth(), 452.0f);

    const auto panneau = p.selecteur->panneau;
    e.clickAt (Selecteur::zoneRacine (panneau, 2).getCentre());
    EXPECT_EQ (virelane::nomAccord (e.processeur.moteur.lireCase (1)), "Dm");
    EXPECT_TRUE (p.selecteur->isVisible());
    EXPECT_EQ (e.processeur.detection.etat, DetectionAccords::INACTIF);
    e.clickAt (Selecteur::zoneType (panneau, 2).getCentre()); // "7" keeps the root
    EXPECT_EQ (virelane::nomAccord (e.processeur.moteur.lireCase (1)), "D7");
    e.clickAt (Selecteur::zoneBouton (panneau, 4).getCentre());
    EXPECT_FALSE (p.selecteur->isVisible());
    EXPECT_EQ (fermetures, 1);
    EXPECT_EQ (virelane::nomAccord (e.processeur.moteur.lireCase (1)), "D7");
}

TEST (SelecteurSouris, NavigationHoldTacetEtClicDehors)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    grilleEnBoucle (e, 3, 2); // 4 cells
    e.tic();
    auto& p = e.panneau();
    e.clickAt (centreCase (e, 0));
    ASSERT_TRUE (p.selecteur->isVisible());

    e.clickAt (Selecteur::zoneBouton (p.selecteur->panneau, 2).getCentre()); // previous: wraps to the last
    EXPECT_EQ (p.selecteur->caseEditee, 3);
    EXPECT_EQ (e.processeur.caseChoisie.load(), 3);
    e.clickAt (Selecteur::zoneBouton (p.selecteur->panneau, 3).getCentre()); // next: wraps to the first
    EXPECT_EQ (p.selecteur->caseEditee, 0);
    e.clickAt (Selecteur::zoneBouton (p.selecteur->panneau, 1).getCentre());
    EXPECT_EQ (e.processeur.moteur.lireCase (0), 1);
    e.clickAt (Selecteur::zoneBouton (p.selecteur->panneau, 0).getCentre());
    EXPECT_EQ (e.processeur.moteur.lireCase (0), 0);
    EXPECT_TRUE (p.selecteur->isVisible());

    // A press outside the panel closes the picker and reaches nothing underneath.
    essai::Gestes gestes (e.processeur);
    e.clickAt ({ 80.0f, 186.0f }); // over MODE's "Scale" segment
    EXPECT_FALSE (p.selecteur->isVisible());
    EXPECT_TRUE (gestes.evenements().empty());
    EXPECT_EQ (e.processeur.reglagesActuels().mode, 1);
}

//==================================================================================================
// Pixels of the grid and the picker.

TEST (GrillePixels, ScaleEstompeSousSaBulleChordsAllumeLaCaseJouee)
{
    essai::Editeur e;
    grilleEnBoucle (e, 3, 2);
    e.regler ("mode", 0);
    e.tic();
    const auto& pal = *paletteActuelle();
    auto& g = *e.panneau().grille;
    const auto coin = [&] (int i) { return (g.zoneCase (i).getTopLeft() + g.getPosition().toFloat()).toInt() + juce::Point<int> (12, 40); };

    auto photo = e.photoPanneau();
    const auto fondGrille = essai::pixel (photo, coin (0).x, g.getY() - 4);
    const auto estompee = essai::pixel (photo, coin (3).x, coin (3).y);
    // The pill in the middle of the view, its fill the notice colour.
    const auto centre = g.getBounds().getCentre();
    EXPECT_LT (essai::ecart (essai::pixel (photo, centre.x - 120, centre.y - 13), pal.fondBulle), 4.0f);

    e.regler ("mode", 1);
    bloc (e, 4.5, true); // cell 1 plays
    e.tic();
    photo = e.photoPanneau();
    const auto pleine = essai::pixel (photo, coin (3).x, coin (3).y);
    const auto jouee = essai::pixel (photo, coin (1).x, coin (1).y);
    EXPECT_LT (essai::ecart (pleine, pal.caseAccord), 4.0f);
    // Dimmed: much closer to the panel under it than the full cell is.
    EXPECT_LT (essai::ecart (estompee, fondGrille), 0.4f * essai::ecart (pleine, fondGrille));
    // The playing cell: the accent gradient, far brighter than a chord cell.
    EXPECT_GT (jouee.getBrightness(), pleine.getBrightness() + 0.3f);
    EXPECT_GT (jouee.getBlue(), jouee.getGreen() + 60);
}

TEST (GrillePixels, NumerosDeMesureNomDuHoldEtPointAVerifier)
{
    essai::Editeur e;
    grilleEnBoucle (e, 3, 0); // 16 one-beat cells in 4/4: 2 rows of 72
    const uint16_t G = code ("G");
    remplirGrille (e.processeur.moteur, { 0, code ("C"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, G });
    e.processeur.caseChoisie.store (8);
    e.tic();
    auto& g = *e.panneau().grille;
    const auto& pal = *paletteActuelle();
    const auto zone = [&] (int i) { return (g.zoneCase (i) + g.getPosition().toFloat()).getSmallestIntegerContainer(); };

    auto photo = e.photoPanneau();
    for (int i = 0; i < 8; ++i)
    {
        // A bar number only where a bar starts (every fourth one-beat cell in 4/4).
        const auto r = zone (i);
        const auto numero = juce::Rectangle<int> (r.getX() + 4, r.getY() + 3, 14, 12);
        const auto fond = essai::pixel (photo, r.getX() + 30, r.getY() + 8);
        EXPECT_EQ (encre (photo, numero, fond) > 0, i % 4 == 0) << "cell " << i;
    }
    // A Hold at the loop start names the last chord of the loop (G); one further on names C.
    const auto nomHold = [&] (int i)
    {
        const auto r = zone (i);
        const auto bas = juce::Rectangle<int> (r.getX() + 4, r.getY() + (int) (0.62f * (float) r.getHeight()), r.getWidth() - 8, (int) (0.3f * (float) r.getHeight()));
        return encre (photo, bas, essai::pixel (photo, r.getX() + 3, r.getBottom() - 4));
    };
    EXPECT_GT (nomHold (0), 10);
    EXPECT_GT (nomHold (2), 10);
    e.processeur.moteur.ecrireCase (15, 1); // Tacet at the loop end: nothing to name
    e.tic();
    photo = e.photoPanneau();
    EXPECT_EQ (nomHold (0), 0);
    EXPECT_GT (nomHold (2), 10);

    // The detection's mark shows while the cell holds the detected chord.
    auto& d = e.processeur.detection;
    d.aVerifier.assign (256, 0);
    d.aVerifier[1] = code ("C");
    d.versionAVerifier++;
    const auto point = [&] { const auto r = g.zoneCase (1) + g.getPosition().toFloat(); return juce::Point<int> ((int) (r.getRight() - 8.0f), (int) (r.getBottom() - 8.0f)); };
    e.tic();
    photo = e.photoPanneau();
    EXPECT_LT (essai::ecart (essai::pixel (photo, point().x, point().y), pal.avertissement), 30.0f);
    e.processeur.moteur.ecrireCase (1, code ("Am"));
    e.tic();
    photo = e.photoPanneau();
    EXPECT_GT (essai::ecart (essai::pixel (photo, point().x, point().y), pal.avertissement), 100.0f);
    e.processeur.moteur.ecrireCase (1, code ("C"));
    e.tic();
    photo = e.photoPanneau();
    EXPECT_LT (essai::ecart (essai::pixel (photo, point().x, point().y), pal.avertissement), 30.0f);
}

TEST (GrillePixels, TacetPenche)
{
    // The slant of a drawing: how far right the ink of the top rows sits compared with the bottom rows.
    const auto pente = [] (std::function<void (juce::Graphics&, juce::Rectangle<float>)> dessin)
    {
        juce::Image i (juce::Image::RGB, 120, 40, true);
        juce::Graphics g (i);
        g.fillAll (juce::Colours::black);
        dessin (g, { 0.0f, 0.0f, 120.0f, 40.0f });
        double hautX = 0, hautN = 0, basX = 0, basN = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x)
                if (i.getPixelAt (x, y).getBrightness() > 0.5f)
                    (y < 18 ? hautX : basX) += x, (y < 18 ? hautN : basN) += 1;
        return hautN > 0 && basN > 0 ? hautX / hautN - basX / basN : 0.0;
    };
    const double penche = pente ([] (juce::Graphics& g, juce::Rectangle<float> z)
                                 { Grille::dessinerTacet (g, z, 24.0f, juce::Colours::white); });
    const double droit = pente ([] (juce::Graphics& g, juce::Rectangle<float> z)
                                {
                                    g.setColour (juce::Colours::white);
                                    g.setFont (police (24.0f, false));
                                    g.drawText ("Tacet", z, juce::Justification::centred, false);
                                });
    EXPECT_GT (penche - droit, 1.0) << "slanted " << penche << " upright " << droit;
}

//==================================================================================================
// Pictures of the grid and the picker, written with the editor's (scripts/snapshots.sh).

TEST (Photos, GrilleEtSelecteur)
{
    auto dossier = juce::File (juce::SystemStats::getEnvironmentVariable ("TESSALINE_PHOTOS", {}));
    if (dossier.getFullPathName().isEmpty())
        dossier = juce::File (TESSALINE_TEST_WORKDIR).getChildFile ("photos");
    const auto ecrire = [&] (const juce::Image& i, const char* nom)
    { ASSERT_TRUE (essai::enregistrerPng (i, dossier.getChildFile (nom))) << nom; };

    essai::Editeur e;
    grilleEnBoucle (e, 3, 0); // 16 one-beat cells
    remplirGrille (e.processeur.moteur, { code ("C"), 0, 0, 0, code ("Am"), 0, code ("Fmaj7"), 0, code ("Dm7"), 0, 1, 0,
                                          code ("Gsus4"), 0, code ("G7"), 0 });
    e.processeur.detection.aVerifier.assign (256, 0);
    e.processeur.detection.aVerifier[6] = code ("Fmaj7");
    e.processeur.detection.versionAVerifier++;
    e.processeur.caseChoisie.store (4);
    e.regler ("mode", 0);
    e.tic();
    ecrire (e.photoFenetre(), "grille-gamme.png");

    e.regler ("mode", 1);
    e.processeur.clavier.allumer (true);
    e.processeur.clavier.tenir (48, true);
    e.processeur.clavier.tenir (52, true);
    e.processeur.clavier.tenir (55, true);
    {
        // A sung A3 with the transport playing through cell 6.
        const auto voix = signaux::voixChantee (48000.0, 0.5, 220.0, 0.4f);
        juce::AudioBuffer<float> b (2, 512);
        juce::MidiBuffer midi;
        for (size_t debut = 0; debut + 512 <= voix.size(); debut += 512)
        {
            e.transport.info = {};
            e.transport.info.setIsPlaying (true);
            e.transport.info.setPpqPosition (6.0 + (double) debut / 48000.0 * 2.0);
            e.transport.info.setBpm (120.0);
            for (int c = 0; c < 2; ++c)
                b.copyFrom (c, 0, voix.data() + debut, 512);
            e.processeur.processBlock (b, midi);
        }
    }
    e.tic();
    ecrire (e.photoFenetre(), "grille-chords.png");

    e.processeur.clavier.allumer (false);
    e.panneau().grille->onClicCase (9);
    ecrire (e.photoFenetre(), "selecteur.png");
}
