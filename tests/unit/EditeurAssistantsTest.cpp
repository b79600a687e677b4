// The assistants' buttons, the side-chain indicator and help card, and the preset chooser, on the
// real processor: each button's captions and looks from its assistant's state, each button clicked
// through its states while its assistant hears real audio (a rendered sung phrase for AUTO and
// SUGGEST CHORDS, rendered music on the side chain for DETECT CHORDS), the help card after a
// side-chain failure, the preset mark following the edited values, and pictures of every look.

#include "assistants/Auto.h"
#include "assistants/Detection.h"
#include "assistants/Suggestion.h"
#include "editor/Contenu.h"
#include "editor/Dessin.h"
#include "processor/ServicesHote.h"
#include "support/EditeurEssai.h"
#include "support/Parametres.h"
#include "support/Requis.h"
#include "support/Musique.h"
#include "support/Transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using essai::attendreQue;
using essai::lireBrut;
using virelane::utf8;

using Bouton = VirelaneEditor::BoutonAction;
using Vue = Bouton::Vue;
using brevane::autoreglage::Auto;

// Panel points of the layout (1120 x 700).
const juce::Point<float> AUTO { 1006, 30 };
const juce::Point<float> DETECTION { 114, 221 }, SUGGESTION { 114, 265 };
const juce::Point<float> PRESET_GAUCHE { 690, 30 }, PRESET_MILIEU { 786, 30 }, PRESET_DROITE { 882, 30 };

::testing::AssertionResult montre (const Bouton& b, const char* texte, int etat)
{
    if (b.affichee.texte == utf8 (texte) && b.affichee.etat == etat)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shows \"" << b.affichee.texte << "\" look " << b.affichee.etat
                                         << ", expected \"" << texte << "\" look " << etat;
}

// A sung line in C major: (semitones above C4, beats), a beat of 0.35 s.
std::vector<float> ligneChantee (double sr, const std::vector<std::pair<int, double>>& melodie, std::string& erreur)
{
    std::vector<essai::NoteChantee> notes;
    for (const auto& [d, temps] : melodie)
        notes.push_back ({ 60.0 + d, 0.35 * temps });
    return essai::chanter (essai::Matiere::Oohs, notes, sr, erreur);
}

std::vector<float> tranche (const std::vector<float>& x, double debut, double fin, double sr)
{
    const auto a = std::min (x.size(), (size_t) std::lround (debut * sr));
    const auto b = std::min (x.size(), (size_t) std::lround (fin * sr));
    return { x.begin() + (long) a, x.begin() + (long) b };
}

//==================================================================================================
// Captions and looks from the assistants' states (pure views).

struct CasVue
{
    const char* nom;
    Vue vue;
    const char* texte;
    int etat;
    float progres;
};

const Bouton::Detection detection (int etat, bool aJoue, float mesures, float ecoutees = 5.0f, float musique = 4.0f,
                                   bool tours = false, float progression = 0.25f)
{
    Bouton::Detection d;
    d.etat = etat;
    d.aJoue = aJoue;
    d.mesuresEntendues = mesures;
    d.secondesEcoutees = ecoutees;
    d.secondesMusique = musique;
    d.toursDifferents = tours;
    d.progression = progression;
    return d;
}

const int T6 = 288000; // six seconds at 48 kHz

const CasVue CAS_VUES[] = {
    { "auto_repos", Bouton::vueAuto (Auto::INACTIF, 0, T6), "AUTO", 0, -1.0f },
    { "auto_sans_lecture", Bouton::vueAuto (Auto::EN_ECOUTE, 0, T6), "LANCE LA LECTURE…", 1, 0.0f },
    { "auto_2s_sur_6", Bouton::vueAuto (Auto::EN_ECOUTE, 96000, T6), "ÉCOUTE… 4 s", 1, 1.0f / 3.0f },
    { "auto_5_95s", Bouton::vueAuto (Auto::EN_ECOUTE, 285600, T6), "ÉCOUTE… 1 s", 1, 285600.0f / T6 },
    { "auto_plein", Bouton::vueAuto (Auto::EN_ECOUTE, T6, T6), "CALCUL…", 1, 1.0f },
    { "auto_sans_tampon", Bouton::vueAuto (Auto::EN_ECOUTE, 0, 0), "LANCE LA LECTURE…", 1, 0.0f },
    { "auto_calcul", Bouton::vueAuto (Auto::EN_CALCUL, T6, T6), "CALCUL…", 1, -1.0f },
    { "auto_annuler", Bouton::vueAuto (Auto::APPLIQUE, 0, T6), "ANNULER L'AUTO", 2, -1.0f },
    { "auto_echec", Bouton::vueAuto (Auto::ECHEC, 0, T6), "AUTO", 3, -1.0f },

    { "suggestion_repos", Bouton::vueSuggestion (SuggestionAccords::INACTIF, false, 0, 4, true, 0.0f),
      "SUGGEST CHORDS", 0, 0.0f },
    { "suggestion_sans_lecture", Bouton::vueSuggestion (SuggestionAccords::EN_ECOUTE, false, 0, 8, true, 0.0f),
      "LANCE LA LECTURE…", 1, 0.0f },
    { "suggestion_boucle_3_sur_8", Bouton::vueSuggestion (SuggestionAccords::EN_ECOUTE, true, 3, 8, true, 0.375f),
      "ÉCOUTE… 3 / 8", 1, 0.375f },
    { "suggestion_song_1_case", Bouton::vueSuggestion (SuggestionAccords::EN_ECOUTE, true, 1, 64, false, 0.0f),
      "ÉCOUTE… 1 CASE", 1, 0.0f },
    { "suggestion_song_2_cases", Bouton::vueSuggestion (SuggestionAccords::EN_ECOUTE, true, 2, 64, false, 0.0f),
      "ÉCOUTE… 2 CASES", 1, 0.0f },
    { "suggestion_annuler", Bouton::vueSuggestion (SuggestionAccords::APPLIQUE, true, 4, 4, true, 1.0f),
      "ANNULER LA GRILLE", 2, 1.0f },
    { "suggestion_echec", Bouton::vueSuggestion (SuggestionAccords::ECHEC, true, 0, 4, true, 0.0f), "SUGGEST CHORDS",
      3, 0.0f },

    { "detection_repos", Bouton::vueDetection (detection (DetectionAccords::INACTIF, false, 0)), "DETECT CHORDS", 0,
      -1.0f },
    { "detection_sans_lecture", Bouton::vueDetection (detection (DetectionAccords::EN_ECOUTE, false, 0)),
      "LANCE LA LECTURE…", 1, 0.25f },
    { "detection_1_99_mesure", Bouton::vueDetection (detection (DetectionAccords::EN_ECOUTE, true, 1.99f)),
      "ÉCOUTE… 2 BARS", 1, 0.25f },
    { "detection_0_97_mesure", Bouton::vueDetection (detection (DetectionAccords::EN_ECOUTE, true, 0.97f)),
      "ÉCOUTE… 0 BAR", 1, 0.25f },
    { "detection_tours_differents", Bouton::vueDetection (detection (DetectionAccords::EN_ECOUTE, true, 6.0f, 9, 8, true)),
      "SONG… 6 BARS", 1, 0.25f },
    { "detection_side_chain_muet", Bouton::vueDetection (detection (DetectionAccords::EN_ECOUTE, true, 2, 3.1f, 0.1f)),
      "SIDE CHAIN MUET…", 1, 0.25f },
    { "detection_3s_pas_encore_muet", Bouton::vueDetection (detection (DetectionAccords::EN_ECOUTE, true, 1, 3.0f, 0.1f)),
      "ÉCOUTE… 1 BAR", 1, 0.25f },
    { "detection_analyse", Bouton::vueDetection (detection (DetectionAccords::EN_ANALYSE, true, 4)), "ACCORDS…", 1,
      -1.0f },
    { "detection_annuler", Bouton::vueDetection (detection (DetectionAccords::APPLIQUE, true, 4)),
      "ANNULER LES ACCORDS", 2, -1.0f },
    { "detection_echec", Bouton::vueDetection (detection (DetectionAccords::ECHEC, true, 4)), "DETECT CHORDS", 3,
      -1.0f },
};

class VuesBoutons : public ::testing::TestWithParam<CasVue>
{
};

TEST_P (VuesBoutons, LegendeAspectEtProgres)
{
    const auto& c = GetParam();
    EXPECT_EQ (c.vue.texte, utf8 (c.texte));
    EXPECT_EQ (c.vue.etat, c.etat);
    EXPECT_NEAR (c.vue.progres, c.progres, 1e-6);
}

INSTANTIATE_TEST_SUITE_P (Cas, VuesBoutons, ::testing::ValuesIn (CAS_VUES),
                          [] (const auto& i) { return std::string (i.param.nom); });

//==================================================================================================
// The button itself: what a refresh repaints, what a click does.

// A component counting the paints the message loop delivers to it.
template <typename Base>
struct Compte : Base
{
    using Base::Base;
    void paint (juce::Graphics& g) override
    {
        ++peintures;
        Base::paint (g);
    }
    int peintures = 0;
};

// A plain window; its strip below the button is repainted as a marker.
struct Fond : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

TEST (BoutonAction, RepeintQuandLaVueChangeEtSansCesseQuandOccupe)
{
    ESSAI_ECRAN_REQUIS();
    Vue v { "AUTO", 0, -1.0f };
    int actions = 0;
    Compte<Bouton> b ([&] { return v; }, [&] { ++actions; });
    EXPECT_EQ (b.affichee.texte, "AUTO"); // the first view is pulled at construction
    // The button, a witness strip just below it and a marker strip below that, on a window in a
    // corner of the screen that the other tests' windows leave free.
    Compte<Fond> fenetre;
    Compte<Fond> temoin;
    fenetre.setBounds (1700, 1120, 196, 64);
    b.setBounds (0, 0, 196, 32);
    temoin.setBounds (0, 33, 196, 6);
    fenetre.addAndMakeVisible (b);
    fenetre.addAndMakeVisible (temoin);
    // Wherever the X pointer was left by an earlier test, it must not light the button (a hover
    // repaints it): only the view decides here.
    fenetre.setInterceptsMouseClicks (false, false);
    fenetre.addToDesktop (0);
    fenetre.setVisible (true);

    // Whether `f` had the button repainted: a marker strip that touches neither the button nor the
    // witness is repainted after `f`, and the window paints every region marked until then in the
    // same pass, so once the marker has been painted, any repaint `f` asked of the button has been
    // painted too. No fixed window of time: a slow machine only waits longer. A pass that painted
    // the witness too came from outside (an expose, a window that went away): the view is put back
    // and the step tried again.
    const juce::Rectangle<int> marque (0, 42, 196, 22);
    const auto peint = [&] (const std::function<void()>& f)
    {
        const auto avant = b.affichee;
        for (int tour = 0; tour < 20; ++tour)
        {
            b.affichee = avant;
            b.peintures = 0;
            temoin.peintures = 0;
            f();
            const auto n = fenetre.peintures;
            fenetre.repaint (marque);
            EXPECT_TRUE (essai::attendreQue ([&] { return fenetre.peintures > n; })) << "the marker was never painted";
            if (temoin.peintures == 0)
                return b.peintures > 0;
        }
        ADD_FAILURE() << "the window kept being repainted from outside";
        return b.peintures > 0;
    };

    // The first paint of the window, then until the window system has nothing more to show: five
    // marker round trips in a row without a paint of the button (on a loaded machine an expose of
    // the new window can still arrive after one quiet round trip).
    ASSERT_TRUE (essai::attendreQue ([&] { return b.peintures > 0; })) << "the window was never painted";
    for (int k = 0, calmes = 0; k < 200 && calmes < 5; ++k)
        calmes = peint ([] {}) ? 0 : calmes + 1;

    EXPECT_FALSE (peint ([&] { b.majEtat(); })) << "nothing changed";
    v.progres = -0.997f;
    EXPECT_FALSE (peint ([&] { b.majEtat(); })) << "a progress step of 0.004 or less";
    v.progres = 0.2f;
    EXPECT_TRUE (peint ([&] { b.majEtat(); }));
    v.etat = 2;
    EXPECT_TRUE (peint ([&] { b.majEtat(); }));
    EXPECT_FALSE (peint ([&] { b.majEtat(); })) << "an idle undo offer stays still";
    v = { "CALCUL…", 1, -1.0f };
    EXPECT_TRUE (peint ([&] { b.majEtat(); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (peint ([&] { b.majEtat(); })) << "busy: the dot pulses at every refresh";
    fenetre.removeFromDesktop();
}

TEST (BoutonAction, UnClicRelacheDedansAgitUnAppuiTraineDehorsNon)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    auto& p = e.panneau();
    int actions = 0;
    p.boutonAuto->action = [&] { ++actions; };
    e.clickAt (AUTO);
    EXPECT_EQ (actions, 1);
    e.dragAt (AUTO, { AUTO.x, 200.0f });
    EXPECT_EQ (actions, 1) << "released outside the button";
    e.dragAt (AUTO, { AUTO.x + 40.0f, AUTO.y + 5.0f });
    EXPECT_EQ (actions, 2) << "dragged but released inside";
    // The cursor says it is clickable; hovering lights it.
    EXPECT_EQ (p.boutonAuto->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    e.survoler (AUTO);
    EXPECT_TRUE (p.boutonAuto->survol);
    e.survoler ({ 600, 350 });
    EXPECT_FALSE (p.boutonAuto->survol);
}

//==================================================================================================
// Each button through its states, its assistant hearing real audio.

TEST (BoutonsChantes, AutoEcouteCalculeAppliqueAnnuleEtEchoue)
{
    ESSAI_ECRAN_REQUIS();
    const double sr = 48000.0;
    std::string erreur;
    const auto voix = ligneChantee (sr,
                                    { { 0, 1 }, { 2, 1 }, { 4, 1 }, { 0, 1 }, { 0, 1 }, { 2, 1 }, { 4, 1 }, { 0, 1 },
                                      { 4, 1 }, { 5, 1 }, { 7, 2 }, { 4, 1 }, { 5, 1 }, { 7, 2 }, { 7, 0.5 }, { 9, 0.5 },
                                      { 7, 0.5 }, { 5, 0.5 }, { 4, 1 }, { 0, 1 }, { 0, 1 }, { -5, 1 }, { 0, 2 } },
                                    erreur);
    if (! erreur.empty())
        ESSAI_ABSENT (erreur);
    ASSERT_GE (voix.size(), (size_t) (7.0 * sr));

    essai::Editeur e (0, sr);
    auto& p = e.panneau();
    auto& a = e.processeur.reglageAuto;
    auto& b = *p.boutonAuto;
    e.regler ("tonique", 5); // F, Chromatic: the undo has something to restore
    e.regler ("gamme", 0);
    e.tic();
    EXPECT_TRUE (montre (b, "AUTO", 0));

    essai::Gestes g (e.processeur);
    e.clickAt (AUTO);
    EXPECT_EQ (a.etat.load(), Auto::EN_ECOUTE);
    EXPECT_TRUE (montre (b, "LANCE LA LECTURE…", 1)) << "the click refreshes the button at once";
    EXPECT_EQ (p.derniereAction, 1);

    e.traiter (tranche (voix, 0.0, 2.0, sr), true);
    e.tic();
    EXPECT_EQ (a.enregistres.load(), 96000);
    EXPECT_TRUE (montre (b, "ÉCOUTE… 4 s", 1));
    EXPECT_NEAR (b.affichee.progres, 1.0f / 3.0f, 1e-6);

    e.traiter (tranche (voix, 2.0, 7.0, sr), true);
    e.tic();
    EXPECT_TRUE (montre (b, "CALCUL…", 1)) << "buffer full, before the timer hands it over";
    ASSERT_TRUE (attendreQue ([&] { return a.etat.load() == Auto::APPLIQUE || a.etat.load() == Auto::ECHEC; }, 20000));
    e.tic();
    ASSERT_EQ (a.etat.load(), Auto::APPLIQUE) << a.lireTexte();
    EXPECT_TRUE (montre (b, "ANNULER L'AUTO", 2));
    EXPECT_EQ (lireBrut (e.processeur, "tonique"), 0.0f) << "C";
    EXPECT_EQ (lireBrut (e.processeur, "gamme"), 1.0f) << "Major";

    e.clickAt (AUTO);
    EXPECT_EQ (a.etat.load(), Auto::INACTIF);
    EXPECT_TRUE (montre (b, "AUTO", 0));
    EXPECT_EQ (lireBrut (e.processeur, "tonique"), 5.0f);
    EXPECT_EQ (lireBrut (e.processeur, "gamme"), 0.0f);
    EXPECT_TRUE (g.equilibres());

    // Nothing played for 25 s: a failure, in amber; a click on it listens again.
    double ms = 1.0e6;
    a.horloge = [&] { return ms; };
    e.clickAt (AUTO);
    ms += 26000.0;
    ASSERT_TRUE (attendreQue ([&] { return a.etat.load() == Auto::ECHEC; }, 20000));
    e.tic();
    EXPECT_TRUE (montre (b, "AUTO", 3));
    e.clickAt (AUTO);
    EXPECT_EQ (a.etat.load(), Auto::EN_ECOUTE);
    EXPECT_TRUE (montre (b, "LANCE LA LECTURE…", 1));
    e.clickAt (AUTO); // stops listening
    EXPECT_NE (a.etat.load(), Auto::EN_ECOUTE);
}

TEST (BoutonsChantes, SuggestionEcouteLesCasesProposeAnnuleEtEchoue)
{
    ESSAI_ECRAN_REQUIS();
    const double sr = 48000.0;
    std::string erreur;
    // C-E-G then F-A-C, one bar (2 s at 120 bpm) each, the last note of a bar held.
    std::vector<essai::NoteChantee> notes;
    for (const auto& triade : { std::vector<int> { 0, 4, 7 }, { 5, 9, 12 } })
        for (size_t k = 0; k < 3; ++k)
            notes.push_back ({ 60.0 + triade[k], k == 2 ? 1.0 : 0.5 });
    const auto voix = essai::chanter (essai::Matiere::Oohs, notes, sr, erreur);
    if (! erreur.empty())
        ESSAI_ABSENT (erreur);

    essai::Editeur e (0, sr);
    auto& p = e.panneau();
    auto& s = e.processeur.suggestion;
    auto& b = *p.boutonSuggestion;
    e.regler ("tonique", 0);
    e.regler ("gamme", 1);
    e.regler ("lecture", 0);   // Loop
    e.regler ("dureeCase", 2); // one bar
    e.regler ("longueur", 3);  // 16 beats: four cells
    for (int i = 0; i < 256; ++i)
        e.processeur.moteur.ecrireCase (i, 0);
    e.tic();
    EXPECT_TRUE (montre (b, "SUGGEST CHORDS", 0));

    // The timer's clock stands still at the engine's last call, so however late the timer runs on a
    // loaded machine it finds the host's playing fresh, and never sees the host stopped long enough
    // to conclude on its own.
    double ms = juce::Time::getMillisecondCounterHiRes();
    s.horloge = [&] { return ms; };
    e.clickAt (SUGGESTION);
    EXPECT_EQ (s.etat, SuggestionAccords::EN_ECOUTE);
    EXPECT_EQ (p.derniereAction, 2);
    EXPECT_TRUE (montre (b, "LANCE LA LECTURE…", 1));

    e.traiter (tranche (voix, 0.0, 4.0, sr), true);
    ms = e.processeur.instantMoteur.load();
    ASSERT_TRUE (attendreQue ([&] { return s.aJoue; }, 20000)) << "the timer sees the host play";
    e.tic();
    EXPECT_TRUE (montre (b, "ÉCOUTE… 2 / 4", 1));
    EXPECT_NEAR (b.affichee.progres, 0.5f, 1e-6);

    e.clickAt (SUGGESTION); // concludes early
    e.taire (0.05, false);  // the engine's next call hands the sums over
    ASSERT_TRUE (attendreQue ([&] { return s.etat != SuggestionAccords::EN_ECOUTE; }, 20000));
    e.tic();
    ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE) << s.message;
    EXPECT_TRUE (montre (b, "ANNULER LA GRILLE", 2));
    EXPECT_NE (e.processeur.moteur.lireCase (0), 0);

    e.clickAt (SUGGESTION);
    EXPECT_EQ (s.etat, SuggestionAccords::INACTIF);
    EXPECT_TRUE (montre (b, "SUGGEST CHORDS", 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (e.processeur.moteur.lireCase (i), 0) << i;

    // Concluding without a sung note fails, in amber; a click on it listens again.
    e.clickAt (SUGGESTION);
    e.clickAt (SUGGESTION);
    e.taire (0.05, false);
    ASSERT_TRUE (attendreQue ([&] { return s.etat == SuggestionAccords::ECHEC; }, 20000)) << s.message;
    e.tic();
    EXPECT_TRUE (montre (b, "SUGGEST CHORDS", 3));
    EXPECT_EQ (p.phrase, s.message);
    e.clickAt (SUGGESTION);
    EXPECT_EQ (s.etat, SuggestionAccords::EN_ECOUTE);
}

//==================================================================================================
// The side-chain indicator.

TEST (TemoinSideChain, LibelleTenuEtPisteVideSousMoins59)
{
    essai::Editeur e;
    auto& t = *e.panneau().temoinSideChain;
    const auto zone = t.getBounds();
    const auto dessiner = [&] (float niveau)
    {
        t.niveau = niveau;
        return e.photoPanneau().getClippedImage (zone);
    };
    const auto eteint = dessiner (-59.0f), allume = dessiner (-30.0f), plein = dessiner (0.0f);
    const auto& pal = SOMBRE();
    const int y = zone.getHeight() / 2;
    // Far right of the track: the empty track when off or half, the bright end when full.
    const int x = zone.getWidth() - 3;
    EXPECT_LT (essai::ecart (essai::pixel (eteint, x, y), pal.piste), 20.0f);
    EXPECT_LT (essai::ecart (essai::pixel (allume, x, y), pal.piste), 20.0f);
    EXPECT_LT (essai::ecart (essai::pixel (plein, x, y), pal.accentLumineux), 40.0f);
    // The label: brighter when music arrives.
    const auto eclat = [&] (const juce::Image& i)
    {
        float m = 0.0f;
        for (int px = 0; px < 50; ++px)
            for (int py = 0; py < zone.getHeight(); ++py)
                m = std::max (m, essai::pixel (i, px, py).getBrightness());
        return m;
    };
    EXPECT_GT (eclat (allume), eclat (eteint) + 0.05f);
}
} // namespace

//==================================================================================================
// The preset chooser.

namespace
{
juce::String nomPreset (int i) { return virelane::prereglages()[(size_t) i].nom; }

// Complete gestures the processor reported, over every parameter.
int gestesComplets (const essai::Gestes& g)
{
    int n = 0;
    for (const auto& ev : g.evenements())
        n += ev.type == essai::Gestes::Evenement::fin ? 1 : 0;
    return n;
}

// Parameters of preset `vers` whose value differs from the current one.
int differents (essai::Editeur& e, int vers)
{
    int n = 0;
    for (const auto& [id, valeur] : virelane::prereglages()[(size_t) vers].valeurs)
        if (auto* p = e.processeur.etatParametres.getParameter (id))
            n += std::abs (p->getValue() - p->convertTo0to1 (valeur)) >= 1.0e-6f ? 1 : 0;
    return n;
}
} // namespace

TEST (ChoixPrereglage, LaMarqueSuitLesValeursRetouchees)
{
    essai::Editeur e;
    auto& c = *e.panneau().choixPrereglage;
    e.tic();
    EXPECT_EQ (c.texte, "Third + Fifth") << "preset 0 holds the layout defaults";
    EXPECT_TRUE (c.getTooltip().startsWith (utf8 ("Les préréglages d'usine")));

    e.processeur.appliquerPrereglage (1);
    e.tic();
    EXPECT_EQ (c.texte, "Choir (4 voices)");

    const auto pan = VirelaneProcessor::idVoix (0, "pan"), niveau = VirelaneProcessor::idVoix (1, "niveau");
    const auto on = VirelaneProcessor::idVoix (2, "on"), intervalle = VirelaneProcessor::idVoix (3, "intervalle");
    struct Cas
    {
        juce::String id;
        float retouche, remise;
        bool marque;
    };
    const Cas cas[] = {
        { pan, -54.0f, -55.0f, true },      // one pan unit
        { niveau, -8.9f, -9.0f, true },     // 0.1 dB
        { on, 0.0f, 1.0f, true },           // a voice switched off
        { intervalle, 1.0f, 0.0f, true },   // another interval
        { "tonique", 7.0f, 0.0f, false },   // not set by any preset
        { "gamme", 2.0f, 1.0f, false },
        { "mode", 1.0f, 0.0f, false },
        { "mix", 50.0f, 100.0f, false },
    };
    for (const auto& k : cas)
    {
        e.regler (k.id, k.retouche);
        e.tic();
        EXPECT_EQ (c.texte, k.marque ? "Choir (4 voices) *" : "Choir (4 voices)") << k.id;
        e.regler (k.id, k.remise);
        e.tic();
        EXPECT_EQ (c.texte, "Choir (4 voices)") << k.id << " set back";
    }
}

TEST (ChoixPrereglage, FlechesEnBoucleUnGesteParValeurChangee)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    auto& c = *e.panneau().choixPrereglage;
    const int n = (int) virelane::prereglages().size();

    essai::Gestes g (e.processeur);
    const int attendus = differents (e, n - 1);
    e.clickAt (PRESET_GAUCHE);
    EXPECT_EQ (e.processeur.prereglage.load(), n - 1) << "left of the first: the last";
    EXPECT_EQ (c.texte, nomPreset (n - 1)) << "shown at once, not at the next tick";
    EXPECT_EQ (gestesComplets (g), attendus);
    EXPECT_TRUE (g.equilibres());

    g.effacer();
    const int versPremier = differents (e, 0);
    e.clickAt (PRESET_DROITE);
    EXPECT_EQ (e.processeur.prereglage.load(), 0) << "right of the last: the first";
    EXPECT_EQ (c.texte, nomPreset (0));
    EXPECT_EQ (gestesComplets (g), versPremier);
    EXPECT_TRUE (g.equilibres());

    // Hover lights the arrow under the mouse.
    e.survoler (PRESET_DROITE);
    EXPECT_EQ (c.zoneSurvolee, 2);
    e.survoler (PRESET_MILIEU);
    EXPECT_EQ (c.zoneSurvolee, 1);
    e.survoler ({ 600, 350 });
    EXPECT_EQ (c.zoneSurvolee, -1);
}

TEST (ChoixPrereglage, ListeCocheLeCourantMemeRetoucheEtRemetSesValeurs)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    auto& c = *e.panneau().choixPrereglage;
    e.clickAt (PRESET_DROITE); // Choir
    e.regler (VirelaneProcessor::idVoix (0, "pan"), 10.0f);
    e.tic();
    ASSERT_EQ (c.texte, "Choir (4 voices) *");

    e.editeur().getPeer()->grabFocus(); // as in a host: a menu closes itself while its application is not in front
    essai::pomper (50);
    e.clickAt (PRESET_MILIEU);
    essai::pomper (100);
    const auto entrees = essai::entreesMenu();
    ASSERT_EQ (entrees.size(), virelane::prereglages().size());
    for (size_t k = 0; k < entrees.size(); ++k)
    {
        EXPECT_EQ (entrees[k].texte, nomPreset ((int) k));
        EXPECT_EQ (entrees[k].coche, k == 1) << k;
        EXPECT_TRUE (entrees[k].actif);
    }
    essai::fermerMenu();
    EXPECT_EQ (c.texte, "Choir (4 voices) *") << "a dismissed list changes nothing";

    // Choosing the current preset again resets the retouched value, in one gesture.
    essai::Gestes g (e.processeur);
    e.clickAt (PRESET_MILIEU);
    ASSERT_TRUE (essai::choisirDansMenu ("Choir (4 voices)"));
    EXPECT_EQ (c.texte, "Choir (4 voices)");
    EXPECT_EQ (lireBrut (e.processeur, VirelaneProcessor::idVoix (0, "pan")), -55.0f);
    EXPECT_EQ (gestesComplets (g), 1);

    e.clickAt (PRESET_MILIEU);
    ASSERT_TRUE (essai::choisirDansMenu ("Pop octave"));
    EXPECT_EQ (e.processeur.prereglage.load(), 2);
    EXPECT_EQ (c.texte, "Pop octave");
    EXPECT_TRUE (g.equilibres());

    // A list answered after the editor closed is dropped.
    e.clickAt (PRESET_MILIEU);
    e.fermer();
    essai::fermerMenu();
    EXPECT_EQ (e.processeur.prereglage.load(), 2);
}

//==================================================================================================
// Pictures of every look (the snapshot command runs the Photos tests).

namespace
{
juce::File dossierPhotos()
{
    auto dossier = juce::File (juce::SystemStats::getEnvironmentVariable ("TESSALINE_PHOTOS", {}));
    if (dossier.getFullPathName().isEmpty())
        dossier = juce::File (TESSALINE_TEST_WORKDIR).getChildFile ("photos");
    return dossier;
}

void ecrirePhoto (const juce::Image& i, const char* nom)
{
    const auto f = dossierPhotos().getChildFile (nom);
    ASSERT_TRUE (essai::enregistrerPng (i, f)) << f.getFullPathName();
}
} // namespace

TEST (Photos, AssistantsEtPrereglage)
{
    // The four looks of a button, at twice the size, and the help card on its own.
    {
        const Vue vues[] = { { "DETECT CHORDS", 0, -1.0f },
                             { utf8 ("ÉCOUTE… 3 BARS"), 1, 0.4f },
                             { "ANNULER LES ACCORDS", 2, -1.0f },
                             { "DETECT CHORDS", 3, -1.0f } };
        juce::Image planche (juce::Image::ARGB, 2 * (4 * 176 + 8), 2 * 44, true);
        {
            juce::Graphics g (planche);
            g.fillAll (SOMBRE().fond);
        }
        for (int k = 0; k < 4; ++k)
        {
            Bouton b ([v = vues[k]] { return v; }, {});
            b.setSize (168, 28);
            const auto photo = b.createComponentSnapshot (b.getLocalBounds(), true, 2.0f);
            juce::Graphics g (planche);
            g.drawImageAt (photo, 2 * (8 + 176 * k), 2 * 8);
        }
        ecrirePhoto (planche, "boutons-assistants.png");

        essai::Editeur e;
        auto& aide = *e.panneau().aideSideChain;
        aide.setVisible (true);
        ecrirePhoto (aide.createComponentSnapshot (aide.getLocalBounds(), true, 1.0f), "aide-side-chain.png");
    }

    // The whole panel: AUTO listening, SUGGEST CHORDS offering its undo, DETECT CHORDS failed for
    // lack of side chain with its help card, the preset retouched.
    {
        essai::Editeur e;
        auto& pr = e.processeur;
        pr.reglageAuto.etat = Auto::EN_ECOUTE;
        pr.reglageAuto.enregistres = pr.reglageAuto.tailleCapture() / 3;
        pr.suggestion.etat = SuggestionAccords::APPLIQUE;
        pr.detection.echouer (utf8 ("le Side Chain n'est pas branché"), true);
        pr.appliquerPrereglage (3);
        e.regler (VirelaneProcessor::idVoix (0, "pan"), 0.0f);
        e.tic();
        EXPECT_TRUE (e.panneau().aideSideChain->isVisible());
        ecrirePhoto (e.photoFenetre(), "editeur-assistants-aide.png");
        pr.reglageAuto.etat = Auto::INACTIF;
        pr.suggestion.etat = SuggestionAccords::INACTIF;
        pr.detection.etat = DetectionAccords::INACTIF;
    }

    // AUTO failed, SUGGEST CHORDS listening to a loop, DETECT CHORDS offering its undo, music on the
    // side chain.
    {
        essai::Editeur e;
        auto& pr = e.processeur;
        pr.reglageAuto.etat = Auto::ECHEC;
        pr.suggestion.etat = SuggestionAccords::EN_ECOUTE;
        pr.suggestion.aJoue = true;
        pr.suggestion.progression = 0.25f;
        pr.detection.etat = DetectionAccords::APPLIQUE;
        pr.pointeSideChain.store (0.3f);
        pr.appliquerPrereglage (1);
        e.tic();
        ecrirePhoto (e.photoFenetre(), "editeur-assistants.png");
        pr.reglageAuto.etat = Auto::INACTIF;
        pr.suggestion.etat = SuggestionAccords::INACTIF;
        pr.detection.etat = DetectionAccords::INACTIF;
    }
}

//==================================================================================================
// DETECT CHORDS and the side-chain help card, the detection hearing rendered music.

namespace
{
// The side chain's music: C, G, Am, F, a bar each at 120 bpm, a pop piano striking every beat.
musique::Morceau musiqueSideChain (double sr)
{
    musique::Progression p;
    p.bpm = 120.0;
    p.accords = { { musique::code (0, 0), 4 }, { musique::code (7, 0), 4 }, { musique::code (9, 1), 4 },
                  { musique::code (5, 0), 4 } };
    p.instruments = { { 0, musique::Jeu::battu, 55, 85 } };
    return musique::rendre (p, sr);
}

// Plays `x` (voice silent) with the transport running, in slices the detection thread keeps up with,
// letting the message loop (the detection's timer) run between them.
void jouerSurSideChain (essai::Editeur& e, const std::vector<float>& x, size_t& lu, double secondes, double sr)
{
    auto& d = e.processeur.detection;
    const size_t fin = std::min (x.size(), lu + (size_t) (secondes * sr));
    const size_t tranche = 16384;
    while (lu < fin)
    {
        const size_t n = std::min (tranche, fin - lu);
        const std::vector<float> musique (x.begin() + (long) lu, x.begin() + (long) (lu + n));
        e.traiter (std::vector<float> (n, 0.0f), true, &musique);
        lu += n;
        attendreQue ([&] { return ! d.file.actif.load() || d.file.lus() >= d.file.ecrits(); }, 5000);
        essai::pomper (20);
    }
}

bool auRepos (const DetectionAccords& d)
{
    return d.etat != DetectionAccords::EN_ECOUTE && d.etat != DetectionAccords::EN_ANALYSE;
}
} // namespace

TEST (BoutonDetection, EcouteLeSideChainConclutAppliqueEtAnnule)
{
    ESSAI_ECRAN_REQUIS();
    const double sr = 48000.0;
    const auto m = musiqueSideChain (sr);
    if (! m.erreur.empty())
        ESSAI_ABSENT (m.erreur);

    essai::Editeur e (0, sr);
    e.brancherSideChain();
    auto& p = e.panneau();
    auto& d = e.processeur.detection;
    auto& b = *p.boutonDetection;
    e.regler ("lecture", 1); // Song
    e.regler ("gamme", 0);
    for (int i = 0; i < 256; ++i)
        e.processeur.moteur.ecrireCase (i, 0);
    e.tic();
    EXPECT_TRUE (montre (b, "DETECT CHORDS", 0));

    e.clickAt (DETECTION);
    ASSERT_EQ (d.etat, DetectionAccords::EN_ECOUTE) << d.message();
    EXPECT_EQ (p.derniereAction, 3);
    EXPECT_TRUE (montre (b, "LANCE LA LECTURE…", 1));

    size_t lu = 0;
    jouerSurSideChain (e, m.signal.x, lu, 5.5, sr);
    ASSERT_TRUE (attendreQue ([&] { return d.aJoue && d.avancement.mesuresEntendues.load() >= 1.98f; }, 20000))
        << d.avancement.mesuresEntendues.load() << " bars";
    e.tic();
    const int mesures = (int) std::floor (d.avancement.mesuresEntendues.load() + 0.02f);
    EXPECT_GE (mesures, 2);
    EXPECT_TRUE (montre (b, ("ÉCOUTE… " + std::to_string (mesures) + " BARS").c_str(), 1));
    EXPECT_FLOAT_EQ (b.affichee.progres, d.avancement.progression.load());
    // The side-chain indicator shows the music.
    EXPECT_GT (p.temoinSideChain->niveau, -30.0f);

    jouerSurSideChain (e, m.signal.x, lu, 60.0, sr);
    e.clickAt (DETECTION); // concludes now
    EXPECT_EQ (d.etat, DetectionAccords::EN_ANALYSE);
    EXPECT_TRUE (montre (b, "ACCORDS…", 1));
    ASSERT_TRUE (attendreQue ([&] { return auRepos (d); }, 30000));
    e.tic();
    ASSERT_EQ (d.etat, DetectionAccords::APPLIQUE) << d.message();
    EXPECT_TRUE (montre (b, "ANNULER LES ACCORDS", 2));
    EXPECT_EQ (p.phrase, d.message());
    EXPECT_TRUE (d.message().startsWith (utf8 ("Accords entendus : C · G · Am · F"))) << d.message();
    EXPECT_EQ (lireBrut (e.processeur, "mode"), 1.0f);
    EXPECT_FALSE (p.aideSideChain->isVisible());

    e.clickAt (DETECTION); // undo
    EXPECT_EQ (d.etat, DetectionAccords::INACTIF);
    EXPECT_TRUE (montre (b, "DETECT CHORDS", 0));
    EXPECT_EQ (lireBrut (e.processeur, "mode"), 0.0f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (e.processeur.moteur.lireCase (i), 0) << i;
}

TEST (AideSideChain, ApresUnEchecDuSideChainSeulementEtUnClicLaCache)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e; // the side-chain bus is off, as hosts other than LV2 start it
    auto& p = e.panneau();
    auto& d = e.processeur.detection;
    auto& aide = *p.aideSideChain;

    // The detection's clock is the test's: it stands at the engine's last call while the host
    // plays, so however late the timer runs on a loaded machine it sees the playing fresh, then
    // moves a second past the stop, which concludes.
    double ms = juce::Time::getMillisecondCounterHiRes();
    d.horloge = [&] { return ms; };
    const auto echouerSansSideChain = [&]
    {
        e.clickAt (DETECTION);
        ASSERT_EQ (d.etat, DetectionAccords::EN_ECOUTE);
        for (int k = 0; k < 4; ++k)
        {
            e.chanter (0.5, true);
            ms = e.processeur.instantMoteur.load();
            ASSERT_TRUE (attendreQue ([&] { return d.aJoue; }, 20000)) << "the timer sees the host play";
        }
        e.taire (0.1, false);
        ms = e.processeur.instantMoteur.load() + 1000.0;
        ASSERT_TRUE (attendreQue ([&] { return auRepos (d); }, 20000));
        e.tic();
    };

    echouerSansSideChain();
    ASSERT_EQ (d.etat, DetectionAccords::ECHEC);
    EXPECT_TRUE (d.echecSideChain());
    EXPECT_TRUE (d.message().contains ("le Side Chain n'est pas branch")) << d.message();
    EXPECT_TRUE (montre (*p.boutonDetection, "DETECT CHORDS", 3));
    EXPECT_TRUE (aide.isVisible());
    EXPECT_EQ (aide.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // A click anywhere on the card, not only on "Compris", hides it for good.
    e.clickAt (aide.getBounds().getCentre().toFloat() + juce::Point<float> (-200.0f, -40.0f));
    EXPECT_FALSE (aide.isVisible());
    EXPECT_FALSE (d.echecSideChain());
    e.tic (3);
    EXPECT_FALSE (aide.isVisible());
    EXPECT_EQ (d.etat, DetectionAccords::ECHEC) << "the failure stays on the button";

    // Failing again shows it; DETECT CHORDS starting again hides it at once.
    echouerSansSideChain();
    EXPECT_TRUE (aide.isVisible());
    e.clickAt (DETECTION);
    EXPECT_EQ (d.etat, DetectionAccords::EN_ECOUTE);
    EXPECT_FALSE (aide.isVisible());
    e.clickAt (DETECTION);
    e.taire (0.1, false);
    ASSERT_TRUE (attendreQue ([&] { return auRepos (d); }, 20000));

    // Any other failure leaves the card hidden.
    d.echouer ("trop court : laisse jouer au moins une mesure", false);
    e.tic();
    EXPECT_FALSE (aide.isVisible());
}
