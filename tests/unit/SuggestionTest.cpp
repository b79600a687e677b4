// Chord suggestion from the sung melody: the search on hand-made cells (the candidates, the loop and
// song rules, the names in the message), melodies sung over known progressions through the processor
// with a simulated host transport in Loop and in Song (a sampled voice and a synthetic one), the rules
// that conclude or fail a listening, and the undo.

#include "assistants/Suggestion.h"
#include "engine/Theorie.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"
#include "support/Transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace
{
using essai::Matiere;
using essai::nomMatiere;
using virelane::CaseChantee;

using virelane::utf8;

constexpr uint16_t code (int type, int racine) { return static_cast<uint16_t> (2 + 12 * type + racine); }
constexpr uint16_t MAJ (int r) { return code (0, r); }
constexpr uint16_t MIN (int r) { return code (1, r); }

// A cell in which the given pitch classes were sung, each for `poids` (seconds x clarity).
CaseChantee cellule (std::initializer_list<int> classes, double poids = 0.5, double secondes = 2.0)
{
    CaseChantee c;
    for (int p : classes)
        c.chroma[p] += poids;
    c.secondes = secondes;
    return c;
}

std::string noms (const std::vector<uint16_t>& codes)
{
    std::string s;
    for (auto c : codes)
    {
        if (! s.empty())
            s += ' ';
        s += virelane::nomAccord (c);
    }
    return s;
}

// ------------------------------------------------------------------------------------------------
// The search on hand-made cells

TEST (SuggestionRecherche, ExempleDeCellulesArpegees)
{
    // C major, a loop of four cells sung C-E-G, F-A-C, G-B-D, C-E-G.
    const std::vector<CaseChantee> cases = { cellule ({ 0, 4, 7 }), cellule ({ 5, 9, 0 }), cellule ({ 7, 11, 2 }),
                                             cellule ({ 0, 4, 7 }) };
    const auto p = virelane::suggerer (cases, 0, 1, true);
    ASSERT_TRUE (p.has_value());
    EXPECT_EQ (noms (*p), "C F G C");
    EXPECT_EQ (virelane::resumeAccords (*p), utf8 ("C · F · G · C"));
}

struct CasRecherche
{
    const char* nom;
    std::vector<CaseChantee> cases;
    int tonique, gamme;
    bool boucle;
    const char* attendu; // names of the proposed codes, "" when nothing was sung
};

const CasRecherche CAS_RECHERCHE[] = {
    // Unsung cells get Hold; a sung cell never does.
    { "trous_en_boucle", { cellule ({ 0, 4, 7 }), {}, cellule ({ 5, 9 }), {} }, 0, 1, true, "C - F -" },
    // In Song playback cell 0 takes the first sung chord.
    { "chanson_case0_prend_le_premier", { {}, {}, cellule ({ 7, 11, 2 }), cellule ({ 0, 4 }) }, 0, 1, false, "G - G C" },
    // In a loop cell 0 may stay Hold (the loop's last chord carries over).
    { "boucle_case0_reste_tenue", { {}, cellule ({ 7, 11, 2 }), cellule ({ 0, 4 }) }, 0, 1, true, "- G C" },
    // A single sung cell in a loop: plain search.
    { "une_seule_case", { {}, cellule ({ 9, 0, 4 }) }, 0, 1, true, "- Am" },
    // Below 0.12 of sung weight a cell counts as not sung; nothing sung at all gives no proposal.
    { "trop_peu", { cellule ({ 0 }, 0.05), cellule ({ 4 }, 0.06) }, 0, 1, true, "" },
    // A minor: the raised leading tone makes the dominant major.
    { "la_mineur_dominante_majeure", { cellule ({ 9, 0, 4 }), cellule ({ 4, 8, 11 }), cellule ({ 9, 0, 4 }) }, 9, 2, true,
      "Am E Am" },
    // Notes outside every candidate still get a chord: the one that follows best.
    { "hors_gamme", { cellule ({ 0, 4, 7 }), cellule ({ 1, 6 }) }, 0, 1, false, "C G" },
    // Pentatonic and blues count their triads in the parent scale.
    { "pentatonique_mineure", { cellule ({ 9, 0, 4 }), cellule ({ 2, 5, 9 }) }, 9, 8, true, "Am Dm" },
    // Damaged values read as nothing sung.
    { "valeurs_abimees", { cellule ({ 0, 4, 7 }), cellule ({ 2 }, std::nan ("")) }, 0, 1, false, "C -" },
};

class SuggestionCas : public ::testing::TestWithParam<CasRecherche> {};

TEST_P (SuggestionCas, Proposition)
{
    const auto& c = GetParam();
    const auto p = virelane::suggerer (c.cases, c.tonique, c.gamme, c.boucle);
    if (std::string (c.attendu).empty())
    {
        EXPECT_FALSE (p.has_value());
        return;
    }
    ASSERT_TRUE (p.has_value());
    ASSERT_EQ (p->size(), c.cases.size());
    EXPECT_EQ (noms (*p), c.attendu);
}

INSTANTIATE_TEST_SUITE_P (Cas, SuggestionCas, ::testing::ValuesIn (CAS_RECHERCHE),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (SuggestionRecherche, CandidatsDUneTonaliteMineure)
{
    const auto a = virelane::candidatsSuggestion (9, 2); // A minor
    ASSERT_EQ (a.size(), 8u);
    EXPECT_EQ (a[4].accord, MIN (4));
    EXPECT_EQ (a[7].accord, MAJ (4)); // E major beside E minor, same degree
    EXPECT_EQ (a[7].degre, 4);
    EXPECT_DOUBLE_EQ (a[7].biais, -0.06);
    EXPECT_DOUBLE_EQ (a[1].biais, -0.25); // Bdim
    EXPECT_DOUBLE_EQ (a[0].biais, 0.1);

    const auto h = virelane::candidatsSuggestion (9, 3); // A harmonic minor: its V is already major
    EXPECT_EQ (h.size(), 7u);
    EXPECT_DOUBLE_EQ (h[2].biais, -0.25); // Caug
    EXPECT_EQ (virelane::candidatsSuggestion (0, 1).size(), 7u);
}

TEST (SuggestionRecherche, LaBoucleSeRefermeSurSonPremierAccord)
{
    // Cells that fit G or Em equally well: in a loop that returns to C, G (V -> I) closes best.
    CaseChantee ambigue = cellule ({ 7, 11 });
    const std::vector<CaseChantee> cases = { cellule ({ 0, 4, 7 }), cellule ({ 5, 9, 0 }), ambigue };
    const auto boucle = virelane::suggerer (cases, 0, 1, true);
    ASSERT_TRUE (boucle.has_value());
    EXPECT_EQ (noms (*boucle), "C F G");
}

struct CasResume
{
    const char* nom;
    std::vector<uint16_t> codes;
    const char* attendu;
};

const CasResume CAS_RESUME[] = {
    { "repetitions_une_fois", { MAJ (0), MAJ (0), MAJ (5), 0, MAJ (5), MAJ (7), MAJ (0) }, "C · F · G · C" },
    { "tenues_et_silences_tus", { 0, MAJ (0), 1, 0, MIN (9) }, "C · Am" },
    { "huit_au_plus", { MAJ (0), MAJ (5), MAJ (7), MIN (9), MAJ (0), MAJ (5), MAJ (7), MIN (9) },
      "C · F · G · Am · C · F · G · Am" },
    { "au_dela_de_huit", { MAJ (0), MAJ (5), MAJ (7), MIN (9), MAJ (0), MAJ (5), MAJ (7), MIN (9), MIN (2) },
      "C · F · G · Am · C · F · G · Am …" },
    { "rien", { 0, 0, 1 }, "" },
};

class SuggestionResume : public ::testing::TestWithParam<CasResume> {};

TEST_P (SuggestionResume, Noms)
{
    EXPECT_EQ (virelane::resumeAccords (GetParam().codes), utf8 (GetParam().attendu));
}

INSTANTIATE_TEST_SUITE_P (Cas, SuggestionResume, ::testing::ValuesIn (CAS_RESUME),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

// ------------------------------------------------------------------------------------------------
// Sung melodies over known progressions, through the processor

struct Progression
{
    const char* nom;
    int tonique, gamme;
    std::vector<uint16_t> accords; // one per bar
};

const std::vector<Progression> PROGRESSIONS = {
    { "C_I_V_vi_IV", 0, 1, { MAJ (0), MAJ (7), MIN (9), MAJ (5) } },
    { "G_I_vi_IV_V", 7, 1, { MAJ (7), MIN (4), MAJ (0), MAJ (2) } },
    { "Am_i_VI_III_VII", 9, 2, { MIN (9), MAJ (5), MAJ (0), MAJ (7) } },
    { "Em_i_iv_V_i", 4, 2, { MIN (4), MIN (9), MAJ (11), MIN (4) } },
    { "D_I_vi_ii_V", 2, 1, { MAJ (2), MIN (11), MIN (4), MAJ (9) } },
    { "Dm_i_iv_V_i", 2, 2, { MIN (2), MIN (7), MAJ (9), MIN (2) } },
};

// A sung pitch class in a comfortable range (A3 .. G#4), `octave` octaves up.
double hauteur (int classe, int octave = 0) { return 57.0 + ((classe - 9) % 12 + 12) % 12 + 12.0 * octave; }

// One bar (4 beats of `temps` seconds) over a chord: mostly chord tones, with a passing scale tone,
// in one of four rhythms.
std::vector<essai::NoteChantee> mesure (uint16_t accord, int tonique, int gamme, int variante, double temps)
{
    const int racine = (accord - 2) % 12;
    const int type = (accord - 2) / 12;
    const int tierce = (racine + virelane::NOTES_TYPES[type][1]) % 12;
    const int quinte = (racine + virelane::NOTES_TYPES[type][2]) % 12;
    const uint16_t masque = virelane::masqueGamme (tonique, gamme);
    int passage = (tierce + 1) % 12;
    while (! (masque & (1u << passage)))
        passage = (passage + 1) % 12;
    switch (variante % 4)
    {
        case 0: return { { hauteur (tierce), temps }, { hauteur (quinte), temps }, { hauteur (racine, 1), temps }, { hauteur (tierce), temps } };
        case 1: return { { hauteur (quinte), 1.5 * temps }, { hauteur (passage), 0.5 * temps }, { hauteur (tierce), temps }, { hauteur (racine), temps } };
        case 2: return { { hauteur (racine), temps }, { hauteur (tierce), 0.5 * temps }, { hauteur (passage), 0.5 * temps }, { hauteur (quinte), 2 * temps } };
        default: return { { hauteur (tierce), 2 * temps }, { hauteur (racine), temps }, { hauteur (quinte), temps } };
    }
}

std::vector<float> chanter (Matiere m, const std::vector<essai::NoteChantee>& notes, double sr)
{
    std::string erreur;
    auto x = essai::chanter (m, notes, sr, erreur);
    if (! erreur.empty())
        ADD_FAILURE() << erreur;
    return x;
}

// Sets the grid timing, key and scale of a progression: one-bar cells, a loop of its length or Song.
void preparerGrille (essai::HoteSimule& hote, const Progression& prog, bool boucle)
{
    hote.regler ("tonique", static_cast<float> (prog.tonique));
    hote.regler ("gamme", static_cast<float> (prog.gamme));
    hote.regler ("dureeCase", 2.0f);
    hote.regler ("lecture", boucle ? 0.0f : 1.0f);
    hote.regler ("longueur", 3.0f); // 16 beats: four bars of 4/4
    hote.regler ("depart", 1.0f);
    hote.regler ("mode", 0.0f);
}

TEST (SuggestionChantee, LesAccordsDesProgressionsChantees)
{
    const double sr = 44100.0;
    const double temps = 0.5; // 120 bpm
    int justes = 0, total = 0;
    std::map<std::string, std::pair<int, int>> parGroupe;
    std::string detail;

    int variante = 0;
    for (const auto& prog : PROGRESSIONS)
        for (const bool boucle : { true, false })
            for (const auto matiere : { Matiere::Oohs, Matiere::Synthetique })
            {
                std::vector<essai::NoteChantee> notes;
                for (size_t b = 0; b < prog.accords.size(); ++b)
                    for (const auto& n : mesure (prog.accords[b], prog.tonique, prog.gamme, variante++, temps))
                        notes.push_back (n);
                const auto x = chanter (matiere, notes, sr);

                essai::HoteSimule hote (sr, 2);
                preparerGrille (hote, prog, boucle);
                auto& s = hote.p->suggestion;
                s.lancer();
                hote.traiter (x, true);
                // The host stops: in Song playback the listening concludes after 0.9 s.
                hote.traiter (std::vector<float> (static_cast<size_t> (1.2 * sr), 0.0f), false);

                std::vector<uint16_t> grille;
                int bonnes = 0;
                for (size_t i = 0; i < prog.accords.size(); ++i)
                {
                    grille.push_back (hote.p->moteur.lireCase (static_cast<int> (i)));
                    bonnes += grille.back() == prog.accords[i] ? 1 : 0;
                }
                EXPECT_EQ (s.etat, SuggestionAccords::APPLIQUE) << prog.nom << " " << s.message;
                EXPECT_EQ (hote.valeur ("mode"), 1.0f);
                justes += bonnes;
                total += static_cast<int> (prog.accords.size());
                auto& g = parGroupe[std::string (boucle ? "loop " : "song ") + nomMatiere (matiere)];
                g.first += bonnes;
                g.second += static_cast<int> (prog.accords.size());
                if (bonnes < static_cast<int> (prog.accords.size()))
                    detail += std::string ("  ") + prog.nom + (boucle ? " loop " : " song ") + nomMatiere (matiere)
                              + ": " + noms (grille) + " (expected " + noms (prog.accords) + ")\n";
            }

    std::printf ("[ measured ] suggestion on sung progressions: %d / %d cells right (%.1f %%)\n", justes, total,
                 100.0 * justes / total);
    for (const auto& [nom, g] : parGroupe)
        std::printf ("[ measured ]   %s: %d / %d\n", nom.c_str(), g.first, g.second);
    if (! detail.empty())
        std::printf ("[ measured ] cells that differ:\n%s", detail.c_str());
    EXPECT_GE (100.0 * justes / total, 80.0);
}

TEST (SuggestionChantee, ExempleArpegeEnBoucleEcritLaGrilleEtLeMessage)
{
    const double sr = 48000.0;
    essai::HoteSimule hote (sr, 2);
    const Progression prog { "C_F_G_C", 0, 1, { MAJ (0), MAJ (5), MAJ (7), MAJ (0) } };
    preparerGrille (hote, prog, true);
    // C-E-G, F-A-C, G-B-D, C-E-G, one bar each (the last note of a bar held two beats).
    std::vector<essai::NoteChantee> notes;
    for (const auto& triade : { std::vector<int> { 0, 4, 7 }, { 5, 9, 0 }, { 7, 11, 2 }, { 0, 4, 7 } })
        for (size_t k = 0; k < 3; ++k)
            notes.push_back ({ hauteur (triade[k]), k == 2 ? 1.0 : 0.5 });
    for (int i = 0; i < 256; ++i)
        hote.p->moteur.ecrireCase (i, i % 3 == 0 ? MIN (2) : 0);
    hote.p->suggestion.lancer();
    hote.traiter (chanter (Matiere::Oohs, notes, sr), true);

    auto& s = hote.p->suggestion;
    ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE) << s.message;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (hote.p->moteur.lireCase (i), prog.accords[static_cast<size_t> (i)]) << i;
    for (int i = 4; i < 256; ++i) // beyond the loop's cells the grid is left alone
        ASSERT_EQ (hote.p->moteur.lireCase (i), i % 3 == 0 ? MIN (2) : 0) << i;
    EXPECT_EQ (s.message, utf8 ("Proposition d'après ta voix : C · F · G · C — à toi de juger, chaque case se change"));
    EXPECT_EQ (hote.valeur ("mode"), 1.0f);
}

TEST (SuggestionChantee, GammeChromatiqueLaTonaliteEntendueOuUnEchec)
{
    const double sr = 44100.0;
    const Progression prog = PROGRESSIONS[2]; // A minor
    std::vector<essai::NoteChantee> notes;
    for (int tour = 0; tour < 2; ++tour)
        for (size_t b = 0; b < prog.accords.size(); ++b)
            for (const auto& n : mesure (prog.accords[b], prog.tonique, prog.gamme, static_cast<int> (b) + 1, 0.5))
                notes.push_back (n);
    // Strong A minor: the leading tone and the tonic held at the end.
    notes.push_back ({ hauteur (8), 0.5 });
    notes.push_back ({ hauteur (9), 1.5 });

    {
        essai::HoteSimule hote (sr, 2);
        preparerGrille (hote, prog, false);
        hote.regler ("gamme", 0.0f);
        hote.p->suggestion.lancer();
        hote.traiter (chanter (Matiere::Synthetique, notes, sr), true);
        hote.traiter (std::vector<float> (static_cast<size_t> (1.2 * sr), 0.0f), false);
        const auto& s = hote.p->suggestion;
        ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE) << s.message;
        EXPECT_TRUE (s.message.startsWith (utf8 ("Proposition d'après ta voix, gamme entendue A Minor : "))) << s.message;
        EXPECT_EQ (hote.valeur ("gamme"), 0.0f); // the scale itself is not changed
    }
    {
        // One note: no key can be heard.
        essai::HoteSimule hote (sr, 2);
        preparerGrille (hote, prog, false);
        hote.regler ("gamme", 0.0f);
        hote.p->moteur.ecrireCase (0, MAJ (4));
        hote.p->suggestion.lancer();
        hote.traiter (chanter (Matiere::Synthetique, { { 64.0, 4.0 } }, sr), true);
        hote.traiter (std::vector<float> (static_cast<size_t> (1.2 * sr), 0.0f), false);
        const auto& s = hote.p->suggestion;
        EXPECT_EQ (s.etat, SuggestionAccords::ECHEC);
        EXPECT_EQ (s.message, "Suggest chords : choisis d'abord Key et Scale (ou clique sur AUTO) : il me faut une gamme "
                              "pour proposer des accords.");
        EXPECT_EQ (hote.p->moteur.lireCase (0), MAJ (4));
        EXPECT_EQ (hote.valeur ("mode"), 0.0f);
    }
}

// ------------------------------------------------------------------------------------------------
// When a listening concludes or fails

struct CasRegle
{
    const char* nom;
    bool boucle;
    int dureeCase;      // 0 one beat, 2 one bar
    double secondesJouees; // the transport plays (with a sung tone) for this long
    bool chante;
    double arret;       // then the transport stops for this many ms (blocks keep coming)
    double sansBlocs;   // then no block comes at all for this many ms
    SuggestionAccords::Etat attendu;
    const char* message; // expected message start ("" = empty)
};

const CasRegle CAS_REGLES[] = {
    // A loop of four one-beat cells, all heard: concludes while the host still plays.
    { "boucle_entendue", true, 0, 2.2, true, 0.0, 0.0, SuggestionAccords::APPLIQUE, "Proposition" },
    // Four one-bar cells, two and a half heard, the host playing on: still listening.
    { "boucle_pas_finie", true, 2, 4.6, true, 0.0, 0.0, SuggestionAccords::EN_ECOUTE, "" },
    // The host stops after playing: 800 ms is not enough, 1000 ms concludes.
    { "arret_800_ms", true, 2, 4.6, true, 800.0, 0.0, SuggestionAccords::EN_ECOUTE, "" },
    { "arret_1000_ms", true, 2, 4.6, true, 1000.0, 0.0, SuggestionAccords::APPLIQUE, "Proposition" },
    // The host stops calling the plug-in altogether: its last block counts as playing for 400 ms
    // more, then the same 900 ms rule applies.
    { "plus_de_blocs_1200_ms", false, 2, 4.6, true, 0.0, 1200.0, SuggestionAccords::EN_ECOUTE, "" },
    { "plus_de_blocs_1400_ms", false, 2, 4.6, true, 0.0, 1400.0, SuggestionAccords::APPLIQUE, "Proposition" },
    // Played without singing: concludes on the stop and finds nothing sung.
    { "arret_sans_chant", false, 2, 5.0, false, 1000.0, 0.0, SuggestionAccords::ECHEC,
      "Suggest chords : je n'ai pas assez entendu chanter" },
    // Stopped before half a cell was heard: no conclusion, then 25 s without playback fail.
    { "arret_avant_une_case", false, 2, 0.8, true, 1000.0, 0.0, SuggestionAccords::EN_ECOUTE, "" },
    { "arret_avant_une_case_25_s", false, 2, 0.8, true, 25300.0, 0.0, SuggestionAccords::ECHEC,
      "Suggest chords : rien n'a joué" },
    // The host never plays: 24.8 s still listening, 25.3 s fails.
    { "jamais_joue_24_8_s", false, 2, 0.0, false, 24800.0, 0.0, SuggestionAccords::EN_ECOUTE, "" },
    { "jamais_joue_25_3_s", false, 2, 0.0, false, 25300.0, 0.0, SuggestionAccords::ECHEC, "Suggest chords : rien n'a joué" },
    // Song playback that goes on past 25 s is still listening.
    { "chanson_26_s", false, 2, 26.0, false, 0.0, 0.0, SuggestionAccords::EN_ECOUTE, "" },
};

class SuggestionRegles : public ::testing::TestWithParam<CasRegle> {};

TEST_P (SuggestionRegles, ConclusionOuEchec)
{
    const auto& c = GetParam();
    const double sr = 22050.0;
    essai::HoteSimule hote (sr, 1);
    hote.regler ("tonique", 0.0f);
    hote.regler ("gamme", 1.0f);
    hote.regler ("dureeCase", static_cast<float> (c.dureeCase));
    hote.regler ("lecture", c.boucle ? 0.0f : 1.0f);
    hote.regler ("longueur", c.dureeCase == 0 ? 0.0f : 3.0f); // 4 or 16 beats: four cells
    auto& s = hote.p->suggestion;
    s.lancer();

    const auto n = static_cast<size_t> (c.secondesJouees * sr);
    const auto x = c.chante ? signaux::voixChantee (sr, c.secondesJouees, signaux::hzDeMidi (64.0), 0.5f, 0.1)
                            : std::vector<float> (n, 0.0f);
    if (n > 0)
        hote.traiter (x, true);
    if (c.arret > 0.0)
        hote.traiter (std::vector<float> (static_cast<size_t> (c.arret * 0.001 * sr), 0.0f), false);
    if (c.sansBlocs > 0.0)
        hote.avancer (c.sansBlocs);

    EXPECT_EQ (s.etat, c.attendu) << s.message;
    EXPECT_TRUE (s.message.startsWith (utf8 (c.message))) << s.message;
    // The engine accumulates exactly while the listening goes on.
    EXPECT_EQ (hote.p->moteur.tickets.ouverteMaintenant(), c.attendu == SuggestionAccords::EN_ECOUTE);
    if (c.boucle && c.dureeCase == 2 && c.attendu == SuggestionAccords::EN_ECOUTE)
    {
        EXPECT_FLOAT_EQ (s.progression, 0.5f); // two of the loop's four cells heard
    }
}

INSTANTIATE_TEST_SUITE_P (Cas, SuggestionRegles, ::testing::ValuesIn (CAS_REGLES),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (SuggestionRegles, LeBoutonConclutTotEtLaCouvertureSuitLaGrille)
{
    const double sr = 22050.0;
    essai::HoteSimule hote (sr, 1);
    hote.regler ("dureeCase", 0.0f); // one-beat cells, a loop of 8 beats: 8 cells
    hote.regler ("longueur", 1.0f);
    auto& s = hote.p->suggestion;
    s.lancer();
    hote.traiter (signaux::voixChantee (sr, 1.3, signaux::hzDeMidi (67.0), 0.5f, 0.1), true);
    const auto c = s.couverture();
    EXPECT_EQ (c.total, 8);
    EXPECT_TRUE (c.boucle);
    EXPECT_EQ (c.entendues, 3); // 0.5 s cells: two whole and 0.3 s of the third
    EXPECT_EQ (s.etat, SuggestionAccords::EN_ECOUTE);
    s.conclure();
    EXPECT_EQ (s.etat, SuggestionAccords::APPLIQUE) << s.message;
    // The cells sung through are G; the first, where the voice only starts, gets a chord too;
    // the cells not reached hold.
    EXPECT_TRUE (virelane::estAccord (hote.p->moteur.lireCase (0)));
    EXPECT_EQ (hote.p->moteur.lireCase (1), MAJ (7));
    EXPECT_EQ (hote.p->moteur.lireCase (2), MAJ (7));
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ (hote.p->moteur.lireCase (i), 0) << i;
}

// The audio thread runs without pause while the message thread concludes: the conclusion never
// waits for the engine; it reads the sums once the engine's call in flight has returned.
TEST (SuggestionRegles, ConclureSansAttendrePendantQueLeMoteurTourne)
{
    const double sr = 22050.0;
    VirelaneProcessor p;
    p.setRateAndBufferSizeDetails (sr, 256);
    p.prepareToPlay (sr, 256);
    essai::TeteSimulee tete;
    tete.jouer (0.0, 120.0);
    p.setPlayHead (&tete);
    for (const auto& [id, valeur] : { std::pair<const char*, float> { "dureeCase", 2.0f }, { "longueur", 0.0f } })
        if (auto* parametre = p.etatParametres.getParameter (id))
            parametre->setValueNotifyingHost (parametre->convertTo0to1 (valeur));
    const auto ton = signaux::voixChantee (sr, 2.0, signaux::hzDeMidi (67.0), 0.5f, 0.1);

    std::atomic<bool> fin { false };
    std::atomic<int> blocs { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        for (size_t debut = 0; ! fin.load(); debut = (debut + 256) % (ton.size() - 256))
        {
            b.copyFrom (0, 0, ton.data() + debut, 256);
            b.copyFrom (1, 0, ton.data() + debut, 256);
            tete.jouer (static_cast<double> (blocs.load()) * 256.0 / sr * 2.0, 120.0);
            p.processBlock (b, midi);
            blocs.fetch_add (1);
        }
    });
    // Stops the audio thread however the test ends.
    struct Arret
    {
        std::atomic<bool>& fin;
        std::thread& fil;
        ~Arret()
        {
            fin.store (true);
            fil.join();
        }
    } arret { fin, audio };

    auto& s = p.suggestion;
    for (int passe = 0; passe < 20; ++passe)
    {
        s.lancer();
        const int depart = blocs.load();
        while (blocs.load() < depart + 100) // about a second of audio, played as fast as it goes
            std::this_thread::yield();
        s.conclure();
        // The retries the 10 ms timer makes, for as long as the audio thread is inside a call (it
        // may be descheduled on a busy machine).
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (s.etat == SuggestionAccords::EN_ECOUTE && std::chrono::steady_clock::now() < limite)
        {
            s.timerCallback();
            std::this_thread::yield();
        }
        ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE) << s.message;
        EXPECT_EQ (p.moteur.lireCase (0), MAJ (7)) << s.message;
        EXPECT_FALSE (p.moteur.tickets.ouverteMaintenant());
        s.oublier();
    }
}

// ------------------------------------------------------------------------------------------------
// Undo

class GestesMode : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int indice) override { debuts += indice == 2; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int indice) override { fins += indice == 2; }
    int debuts = 0, fins = 0;
};

// Sings one bar of G into a loop of one-bar cells and lets it conclude.
void proposer (essai::HoteSimule& hote)
{
    hote.regler ("dureeCase", 2.0f);
    hote.regler ("longueur", 0.0f); // a loop of one bar: one cell
    hote.regler ("lecture", 0.0f);
    hote.p->suggestion.lancer();
    hote.traiter (signaux::voixChantee (hote.frequence, 2.2, signaux::hzDeMidi (67.0), 0.5f, 0.1), true);
}

TEST (SuggestionAnnuler, RemetLes256CasesEtLeModeEnUnGeste)
{
    essai::HoteSimule hote (22050.0, 1);
    auto& m = hote.p->moteur;
    for (int i = 0; i < 256; ++i)
        m.ecrireCase (i, static_cast<uint16_t> (i % 122));
    GestesMode gestes;
    hote.p->addListener (&gestes);
    hote.p->detection.etat = DetectionAccords::APPLIQUE;

    proposer (hote);
    auto& s = hote.p->suggestion;
    ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE) << s.message;
    // The grid the detection could restore is gone: its undo is dropped.
    EXPECT_EQ (static_cast<int> (hote.p->detection.etat), DetectionAccords::INACTIF);
    EXPECT_EQ (m.lireCase (0), MAJ (7));
    EXPECT_EQ (hote.valeur ("mode"), 1.0f);
    EXPECT_EQ (gestes.debuts, 1);
    const int version = m.versionCases.load();

    s.annuler();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (m.lireCase (i), i % 122) << i;
    EXPECT_GT (m.versionCases.load(), version);
    EXPECT_EQ (hote.valeur ("mode"), 0.0f);
    EXPECT_EQ (gestes.debuts, 2);
    EXPECT_EQ (gestes.fins, 2);
    EXPECT_EQ (s.etat, SuggestionAccords::INACTIF);
    EXPECT_EQ (s.message, "Grille d'avant remise.");

    // Mode already Chords: the proposal and its undo leave it alone.
    hote.regler ("mode", 1.0f);
    proposer (hote);
    ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE);
    s.annuler();
    EXPECT_EQ (hote.valeur ("mode"), 1.0f);
    EXPECT_EQ (gestes.debuts, 2);
    hote.p->removeListener (&gestes);
}

TEST (SuggestionAnnuler, UneModificationEntreDeuxRendLAnnulationIndisponible)
{
    essai::HoteSimule hote (22050.0, 1);
    proposer (hote);
    auto& s = hote.p->suggestion;
    ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE);
    const auto message = s.message;
    s.oublier();
    EXPECT_EQ (s.etat, SuggestionAccords::INACTIF);
    EXPECT_EQ (s.message, message);
    EXPECT_TRUE (s.casesAvant.empty());
    s.oublier(); // idle: nothing
    EXPECT_EQ (s.etat, SuggestionAccords::INACTIF);
}

TEST (SuggestionAnnuler, UnEchecLaisseLaGrilleEtLAnnulationPrecedente)
{
    essai::HoteSimule hote (22050.0, 1);
    proposer (hote);
    auto& s = hote.p->suggestion;
    ASSERT_EQ (s.etat, SuggestionAccords::APPLIQUE);
    const auto avant = s.casesAvant;
    const auto g0 = hote.p->moteur.lireCase (0);

    // A new listening that fails leaves the grid, the mode and the kept grid as they were.
    s.lancer();
    hote.avancer (25600.0); // the last block counted as playing for 400 ms
    EXPECT_EQ (s.etat, SuggestionAccords::ECHEC);
    EXPECT_EQ (hote.p->moteur.lireCase (0), g0);
    EXPECT_EQ (hote.valeur ("mode"), 1.0f);
    EXPECT_EQ (s.casesAvant, avant);
}

} // namespace
