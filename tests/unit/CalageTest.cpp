// Detection result and grid fitting: the host loop recognised from the passages, the layout step
// (loops, songs that start late or do not fit), and whole results built from music written as
// frames: host loops on and off the bar lines, far into the song and before bar 1, the user's grid
// carried over, and a stop request between the costly steps.

#include "assistants/Calage.h"
#include "engine/Theorie.h"
#include "support/Musique.h"
#include "support/Requis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
using virelane::Calage;
using virelane::EcouteMusique;
using virelane::Passage;
using virelane::ReglagesGrille;

// Music written straight as front-end frames: every eighth of a quarter note a frame with the
// chord's tones around middle C and its root in the bass.
struct MusiqueEcrite
{
    MusiqueEcrite() { ecoute.preparer (44100.0); }

    void jouer (double debut, double fin, const std::function<uint16_t (double)>& accord, bool saut)
    {
        ecoute.passages.push_back ({ debut, fin, saut });
        for (double p = debut + 0.0625; p < fin; p += 0.125)
        {
            virelane::Trame t;
            t.ppq = p;
            t.niveau = 0.05f;
            const uint16_t code = accord (p);
            if (virelane::estAccord (code))
            {
                const int racine = (code - 2) % 12, type = (code - 2) / 12;
                for (int j = 0; j < 4; ++j)
                    if (virelane::NOTES_TYPES[type][j] >= 0)
                        t.bandes[(60 + racine + virelane::NOTES_TYPES[type][j] - 22) * 3] = 0.05f;
                t.bandes[(36 + racine - 22) * 3] = 0.05f;
            }
            ecoute.trames.push_back (t);
        }
    }

    EcouteMusique ecoute;
};

constexpr uint16_t C = 2, G = 9, AM = 23, F = 7, EM = 18, DM = 16;

// C G Am F Em Dm G C, one chord per bar of 4 quarters from song position `origine`.
std::function<uint16_t (double)> huitMesures (double origine)
{
    return [origine] (double p) {
        static constexpr uint16_t suite[8] = { C, G, AM, F, EM, DM, G, C };
        const auto m = static_cast<long> (std::floor ((p - origine) / 4.0));
        return suite[((m % 8) + 8) % 8];
    };
}

ReglagesGrille grille (int lecture, int dureeCase = 2, int longueur = 16, int depart = 1, int num = 4, int den = 4)
{
    ReglagesGrille g;
    g.lecture = lecture;
    g.dureeCase = dureeCase;
    g.longueur = longueur;
    g.depart = depart;
    g.numerateur = num;
    g.denominateur = den;
    return g;
}

TEST (CalageBoucleHote, SautsEnArriereSurLesTemps)
{
    const struct { const char* nom; std::vector<Passage> passages; bool trouvee; double s, e; } cas[] = {
        { "boucle_de_4_mesures", { { 0.0, 16.0, false }, { 0.0, 5.0, true } }, true, 0.0, 16.0 },
        { "fin_a_peu_pres_sur_le_temps", { { 16.0, 47.9, false }, { 16.05, 20.0, true } }, true, 16.0, 48.0 },
        { "seul_passage", { { 0.0, 16.0, false } }, false, 0, 0 },
        { "reprise_apres_arret", { { 0.0, 16.0, false }, { 0.0, 5.0, false } }, false, 0, 0 },
        { "saut_en_avant", { { 0.0, 16.0, false }, { 32.0, 40.0, true } }, false, 0, 0 },
        { "hors_des_temps", { { 0.0, 16.0, false }, { 0.5, 5.0, true } }, false, 0, 0 },
        { "le_plus_recent", { { 0.0, 16.0, false }, { 0.0, 16.0, true }, { 8.0, 12.0, false }, { 4.0, 6.0, true } },
          true, 4.0, 12.0 },
    };
    for (const auto& c : cas)
    {
        EcouteMusique e;
        e.passages = c.passages;
        const auto b = virelane::boucleHote (e, 1.0);
        ASSERT_EQ (b.has_value(), c.trouvee) << c.nom;
        if (b)
        {
            EXPECT_EQ (b->debut, c.s) << c.nom;
            EXPECT_EQ (b->fin, c.e) << c.nom;
        }
    }
}

TEST (CalageDisposition, BouclesEtChansons)
{
    const struct
    {
        const char* nom;
        int lecture, longueur;
        ReglagesGrille instantane;
        int premierTemps, nbTemps, d;
        int duree, depart, nbCases, tempsParCase, origine;
        bool tronquee;
    } cas[] = {
        { "boucle_de_2_temps_en_4_4", 0, 2, grille (0), 0, 2, 2, 1, 1, 1, 2, 0, false },
        { "boucle_de_2_temps_en_3_4", 0, 2, grille (0, 2, 16, 1, 3), 0, 2, 2, 0, 1, 2, 1, 0, false },
        { "boucle_de_8_mesures", 0, 32, grille (0), 0, 32, 2, 2, 1, 8, 4, 0, false },
        { "chanson_au_depart_instantane", 1, 16, grille (1, 2, 16, 3), 8, 40, 2, 2, 3, 256, 4, 8, false },
        { "chanson_depuis_la_mesure_1", 1, 16, grille (1, 2, 16, 5), 0, 40, 2, 2, 1, 256, 4, 0, false },
        { "temps_trop_nombreux_donc_mesures", 1, 16, grille (1), 0, 400, 0, 2, 1, 256, 4, 0, false },
        { "mesures_10_a_300_tronquee", 1, 16, grille (1), 36, 291 * 4, 0, 2, 10, 256, 4, 36, true },
        { "temps_qui_tiennent_depuis_10", 1, 16, grille (1), 36, 40 * 4, 0, 0, 1, 256, 1, 0, false },
    };
    for (const auto& c : cas)
    {
        Calage r;
        r.lecture = c.lecture;
        r.longueur = c.longueur;
        const auto reglage = virelane::caler (r, c.instantane, c.premierTemps, c.nbTemps, c.d);
        EXPECT_EQ (r.dureeCase, c.duree) << c.nom;
        EXPECT_EQ (r.depart, c.depart) << c.nom;
        EXPECT_EQ (r.tronquee, c.tronquee) << c.nom;
        EXPECT_EQ (reglage.nbCases, c.nbCases) << c.nom;
        EXPECT_EQ (reglage.tempsParCase, c.tempsParCase) << c.nom;
        EXPECT_EQ (reglage.origine, c.origine) << c.nom;
    }
}

struct CasBoucle
{
    const char* nom;
    double s, e;      // the host loop, quarter notes
    int lecture, longueur, depart;
};

const CasBoucle CAS_BOUCLES[] = {
    { "huit_mesures_sur_la_mesure_5", 16.0, 48.0, 0, 32, 5 },
    { "sur_le_temps_2", 17.0, 49.0, 1, 16, 1 },
    { "vingt_temps", 16.0, 36.0, 1, 16, 1 },
    { "mesure_300_de_8_mesures", 299.0 * 4.0, 307.0 * 4.0, 0, 32, 4 },
    { "avant_la_mesure_1", -4.0, 28.0, 0, 32, 8 },
};

class CalageBoucle : public ::testing::TestWithParam<CasBoucle> {};

TEST_P (CalageBoucle, DispositionEtAccordsALeurPlace)
{
    const auto& c = GetParam();
    MusiqueEcrite m;
    const auto accords = huitMesures (c.s);
    m.jouer (c.s, c.e, accords, false);
    m.jouer (c.s, c.e, accords, true);
    const auto r = virelane::construireCalage (m.ecoute, std::vector<uint16_t> (256, 0), grille (0));
    ASSERT_TRUE (r.has_value());
    ASSERT_TRUE (r->succes) << r->raison;
    EXPECT_EQ (r->lecture, c.lecture);
    EXPECT_EQ (r->depart, c.depart);
    if (c.lecture == 0)
    {
        EXPECT_EQ (r->longueur, c.longueur);
    }
    // Every heard cell holds the chord the grid will play at that position.
    ReglagesGrille g = grille (r->lecture, r->dureeCase, r->longueur, r->depart);
    int verifiees = 0;
    for (double p = std::max (0.0, c.s) + 2.0; p < c.e; p += 4.0)
    {
        const int i = g.caseA (p);
        ASSERT_GE (i, 0);
        EXPECT_EQ (r->accords[static_cast<size_t> (i)], accords (p)) << c.nom << " at " << p;
        ++verifiees;
    }
    EXPECT_GE (verifiees, 5);
}

INSTANTIATE_TEST_SUITE_P (Boucles, CalageBoucle, ::testing::ValuesIn (CAS_BOUCLES),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (CalageResultat, GrilleReprise)
{
    MusiqueEcrite m;
    m.jouer (0.0, 16.0, huitMesures (0.0), false); // 4 bars heard of a song
    std::vector<uint16_t> utilisateur (256, 0);
    for (int i = 0; i < 12; ++i)
        utilisateur[static_cast<size_t> (i)] = 50;
    const auto r = virelane::construireCalage (m.ecoute, utilisateur, grille (1));
    ASSERT_TRUE (r && r->succes);
    EXPECT_EQ (r->accords[0], C);
    EXPECT_EQ (r->accords[3], F);
    EXPECT_EQ (r->accords[4], 50); // not heard: the user's chord stays
    EXPECT_EQ (r->accords[11], 50);
    EXPECT_EQ (r->entendues.count(), 4u);
    EXPECT_EQ (r->mesures, 4);

    // The factory grid is never carried over.
    std::vector<uint16_t> usine (256, 0);
    usine[0] = 2, usine[1] = 9, usine[2] = 23, usine[3] = 7;
    m.ecoute.passages = { { 8.0, 16.0, false } };
    m.ecoute.trames.erase (m.ecoute.trames.begin(), m.ecoute.trames.begin() + 64); // bars 3 and 4 only
    const auto s = virelane::construireCalage (m.ecoute, usine, grille (1));
    ASSERT_TRUE (s && s->succes);
    EXPECT_EQ (s->accords[0], 0);
    EXPECT_EQ (s->accords[1], 0);
    EXPECT_EQ (s->accords[2], AM);

    // Song with new two-beat cells over old one-bar cells (the chords change at mid-bar): each new
    // cell on a bar line takes the old cell there, the others stay Hold.
    std::vector<uint16_t> mesures (256, 0);
    for (int i = 0; i < 256; ++i)
        mesures[static_cast<size_t> (i)] = static_cast<uint16_t> (2 + i % 100);
    MusiqueEcrite demi;
    demi.jouer (40.0, 48.0, [] (double p) {
        static constexpr uint16_t suite[4] = { C, G, AM, F };
        return suite[static_cast<int> (std::floor (p / 2.0)) % 4];
    }, false);
    const auto t = virelane::construireCalage (demi.ecoute, mesures, grille (1));
    ASSERT_TRUE (t && t->succes);
    EXPECT_EQ (t->dureeCase, 1);
    EXPECT_EQ (t->depart, 1);
    EXPECT_EQ (t->accords[0], mesures[0]);
    EXPECT_EQ (t->accords[1], 0);
    EXPECT_EQ (t->accords[2], mesures[1]);
    EXPECT_EQ (t->accords[20], C);
    EXPECT_EQ (t->accords[21], G);
    EXPECT_EQ (t->accords[23], F);
    EXPECT_EQ (t->accords[24], mesures[12]);
}

TEST (CalageResultat, RienSilenceEtArret)
{
    EcouteMusique vide;
    vide.preparer (44100.0);
    EXPECT_EQ (virelane::construireCalage (vide, std::vector<uint16_t> (256, 0), grille (1))->raison, "rien");

    MusiqueEcrite avant;
    avant.jouer (-8.0, -1.0, huitMesures (0.0), false); // only before bar 1
    EXPECT_EQ (virelane::construireCalage (avant.ecoute, std::vector<uint16_t> (256, 0), grille (1))->raison, "rien");

    MusiqueEcrite muet;
    muet.jouer (0.0, 16.0, [] (double) { return uint16_t (0); }, false);
    for (auto& t : muet.ecoute.trames)
        t.niveau = 0.0f;
    const auto s = virelane::construireCalage (muet.ecoute, std::vector<uint16_t> (256, 0), grille (1));
    EXPECT_EQ (s->raison, "silence");
    EXPECT_FALSE (s->succes);

    // A stop request between the costly steps ends the building without a result.
    MusiqueEcrite m;
    m.jouer (0.0, 32.0, huitMesures (0.0), false);
    int questions = 0;
    for (int apres = 0; apres < 4; ++apres)
    {
        questions = 0;
        const auto r = virelane::construireCalage (m.ecoute, std::vector<uint16_t> (256, 0), grille (1),
                                                   [&] { return questions++ == apres; });
        EXPECT_FALSE (r.has_value()) << apres;
    }
    questions = 0;
    EXPECT_TRUE (virelane::construireCalage (m.ecoute, std::vector<uint16_t> (256, 0), grille (1),
                                             [&] { ++questions; return false; })
                     .has_value());
    EXPECT_EQ (questions, 4);
}

TEST (CalageResultat, ToursDeLaGrille)
{
    // The grid loops over 16 beats while the host plays on: equal passes keep the loop, passes
    // that differ lay the music out as a song.
    MusiqueEcrite pareils;
    pareils.jouer (0.0, 33.0, [] (double p) { return huitMesures (0.0) (std::fmod (p, 16.0)); }, false);
    EXPECT_EQ (virelane::toursPareils (pareils.ecoute, grille (0)), 1);
    const auto a = virelane::construireCalage (pareils.ecoute, std::vector<uint16_t> (256, 0), grille (0));
    EXPECT_EQ (a->lecture, 0);
    EXPECT_FALSE (a->toursDifferents);

    MusiqueEcrite differents;
    differents.jouer (0.0, 33.0, huitMesures (0.0), false);
    EXPECT_EQ (virelane::toursPareils (differents.ecoute, grille (0)), 0);
    const auto b = virelane::construireCalage (differents.ecoute, std::vector<uint16_t> (256, 0), grille (0));
    EXPECT_EQ (b->lecture, 1);
    EXPECT_TRUE (b->toursDifferents);
    EXPECT_EQ (b->accords[4], EM);

    MusiqueEcrite court;
    court.jouer (0.0, 31.0, huitMesures (0.0), false);
    EXPECT_EQ (virelane::toursPareils (court.ecoute, grille (0)), -1);
}

TEST (CalageResultat, ToursPrisSurLaBoucleDeLaGrille)
{
    // The passes compared are the grid's own turns of its loop, whenever the listening began.
    const auto pareil = [] (double p) { return huitMesures (0.0) (std::fmod (p, 16.0)); };
    const struct { const char* nom; double de, a; bool pareils; int pendant, apres, lecture; bool differents; } cas[] = {
        // Joined in the first bar of a song of two equal passes, which ends with the second one.
        { "rejoint_en_cours_de_mesure", 1.5, 32.0, true, 1, 1, 0, false },
        { "rejoint_a_la_deuxieme_mesure", 4.0, 32.0, true, 1, 1, 0, false },
        // Joined in the last bar of the first pass: too little of it to tell, and too little heard
        // to doubt the grid's loop.
        { "rejoint_a_la_derniere_mesure", 12.5, 32.0, true, -1, -1, 0, false },
        // Stopped before the end of the second pass: what was heard of it is compared at the end.
        { "second_tour_entendu_en_partie_pareil", 0.0, 26.0, true, -1, 1, 0, false },
        { "second_tour_entendu_en_partie_different", 0.0, 31.0, false, -1, 0, 1, true },
        // Ending in a third pass heard for a beat and a half: the two whole ones decide.
        { "fin_dans_le_troisieme_tour", 0.0, 33.5, true, 1, 1, 0, false },
    };
    for (const auto& k : cas)
    {
        MusiqueEcrite m;
        if (k.pareils)
            m.jouer (k.de, k.a, pareil, false);
        else
            m.jouer (k.de, k.a, huitMesures (0.0), false);
        EXPECT_EQ (virelane::toursPareils (m.ecoute, grille (0)), k.pendant) << k.nom;
        EXPECT_EQ (virelane::toursPareils (m.ecoute, grille (0), true), k.apres) << k.nom;
        const auto c = virelane::construireCalage (m.ecoute, std::vector<uint16_t> (256, 0), grille (0));
        EXPECT_EQ (c->lecture, k.lecture) << k.nom;
        EXPECT_EQ (c->toursDifferents, k.differents) << k.nom;
    }
}

// ------------------------------------------------------------------------------------------------
// Inversions on rendered music: a band whose bass guitar doubles the written bass, each bass sound
// with its own overtones, under a piano or a strummed guitar, with and without drums.

using musique::code;
using musique::Jeu;

constexpr int MAJ = 0, MIN = 1, SEPT = 2, MAJ7 = 3, MIN7 = 4;

// A written chord of the table: degree (semitones above the tonic), type, the chord tone in the
// bass (0 root, 1 third, 2 fifth), and its row in the table.
struct Degre
{
    int degre, type, renversement;
    const char* ligne;
};

// Two twelve-bar progressions in a major key, each mixing root-position chords with first and
// second inversions of major and minor triads and of sevenths.
const std::vector<Degre> PROGRESSIONS[2] = {
    { { 0, MAJ, 0, "root" }, { 7, MAJ, 1, "maj/3" }, { 9, MIN, 0, "root" }, { 0, MAJ, 2, "maj/5" },
      { 5, MAJ, 0, "root" }, { 2, MIN, 1, "min/3" }, { 7, SEPT, 2, "7/5" }, { 0, MAJ, 1, "maj/3" },
      { 9, MIN, 2, "min/5" }, { 2, MIN7, 1, "m7/3" }, { 7, SEPT, 1, "7/3" }, { 0, MAJ, 0, "root" } },
    { { 0, MAJ, 0, "root" }, { 5, MAJ, 1, "maj/3" }, { 9, MIN, 0, "root" }, { 7, MAJ, 2, "maj/5" },
      { 2, MIN, 0, "root" }, { 4, MIN, 1, "min/3" }, { 5, MAJ, 2, "maj/5" }, { 9, MIN, 1, "min/3" },
      { 2, MIN, 2, "min/5" }, { 9, MIN7, 2, "m7/5" }, { 5, MAJ7, 1, "maj7/3" }, { 0, MAJ, 0, "root" } },
};

// The bass note of a written chord: its root, third or fifth.
int basseDe (int racine, int type, int renversement)
{
    return (racine + virelane::NOTES_TYPES[type][renversement]) % 12;
}

struct Rendu
{
    musique::Progression p;
    int tonique = 0;
    int variante = 0;
};

// The chord the grid of result `r` plays at song position `ppq` (Hold continues the cell before).
uint16_t accordDuCalage (const Calage& r, double ppq, int num, int den)
{
    ReglagesGrille g = grille (r.lecture, r.dureeCase, r.longueur, r.depart, num, den);
    int i = g.caseA (ppq);
    while (i > 0 && r.accords[static_cast<size_t> (i)] == 0)
        --i;
    return i < 0 ? 0 : r.accords[static_cast<size_t> (i)];
}

bool racineEtQualite (uint16_t a, uint16_t b)
{
    if (! virelane::estAccord (a) || ! virelane::estAccord (b))
        return false;
    const int x = a - 2, y = b - 2;
    return x % 12 == y % 12 && virelane::typeMineur (x / 12) == virelane::typeMineur (y / 12);
}

// The whole result of a detection on `p` rendered at `sr` and heard as a song from quarter 0 in
// host blocks of `bloc`, the grid set to one-bar cells in Song playback.
std::optional<Calage> detecterRendu (const musique::Progression& p, musique::Morceau& m, double sr = 44100.0,
                                     int bloc = 512)
{
    m = musique::rendre (p, sr);
    if (! m.erreur.empty())
        return std::nullopt;
    EcouteMusique e;
    e.preparer (sr);
    musique::ecouter (e, m.signal.x, sr, { p.bpm }, bloc);
    return virelane::construireCalage (e, std::vector<uint16_t> (256, 0),
                                       grille (1, 2, 16, 1, p.numerateur, p.denominateur));
}

TEST (CalageRenversements, BassesPianoEtGuitare)
{
    // Six bass sounds (General MIDI acoustic, fingered, picked, fretless, two synth basses) playing
    // every beat, six keys spread round the circle of fifths, a piano holding each chord over its
    // bar (it dies away while the bass keeps striking) or a strummed steel guitar, drums or not:
    // nine inversions in ten named by their own root and quality, every root-position chord, the
    // keys but one, and every piece keeps its one-bar cells.
    constexpr int BASSES[6] = { 32, 33, 34, 35, 38, 39 };
    constexpr int TONIQUES[6] = { 0, 2, 4, 6, 8, 10 };
    std::map<std::string, std::pair<int, int>> parLigne;          // row -> right, cells
    std::map<int, std::map<std::string, std::pair<int, int>>> parBasse; // bass -> inversion/root -> right, cells
    int rendus = 0, dureesJustes = 0, tonalitesJustes = 0;
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 2; ++i)
            for (int d = 0; d < 2; ++d)
            {
                const int tonique = TONIQUES[(b + 2 * i + 3 * d) % 6];
                const auto& degres = PROGRESSIONS[(i + d + b) % 2];
                musique::Progression p;
                p.bpm = 96.0 + 6.0 * ((b + 3 * i + d) % 7);
                for (const auto& g : degres)
                {
                    const int racine = (tonique + g.degre) % 12;
                    p.accords.push_back ({ code (racine, g.type), 4, basseDe (racine, g.type, g.renversement) });
                }
                if (i == 0)
                    p.instruments = { { 0, Jeu::plaque, d == 0 ? 57 : 60, 85 } }; // held over the bar
                else
                    p.instruments = { { 25, Jeu::gratte, 52, 90, true } };
                p.basseGrave = (b + i) % 2 == 0 ? 28 : 33;
                p.programmeBasse = BASSES[b];
                p.batterie = d == 1;
                musique::Morceau m;
                const auto r = detecterRendu (p, m);
                if (! m.erreur.empty())
                    ESSAI_ABSENT (m.erreur);
                ASSERT_TRUE (r.has_value() && r->succes) << (r ? r->raison : "");
                ++rendus;
                dureesJustes += r->dureeCase == 2 ? 1 : 0;
                const bool tonaliteJuste = r->tonalite.trouvee && r->tonalite.tonique == tonique && ! r->tonalite.mineur;
                tonalitesJustes += tonaliteJuste ? 1 : 0;
                std::string faux;
                for (size_t k = 0; k < degres.size(); ++k)
                {
                    const auto& ecrit = p.accords[k];
                    const uint16_t lu = accordDuCalage (*r, 4.0 * static_cast<double> (k) + 2.0, 4, 4);
                    const bool juste = racineEtQualite (lu, ecrit.code);
                    auto& l = parLigne[degres[k].ligne];
                    l.first += juste ? 1 : 0;
                    ++l.second;
                    const std::string colonne = degres[k].renversement == 0 ? "root" : (degres[k].renversement == 1 ? "/3" : "/5");
                    auto& c = parBasse[BASSES[b]][colonne];
                    c.first += juste ? 1 : 0;
                    ++c.second;
                    if (! juste)
                        faux += " " + virelane::nomAccord (ecrit.code) + "/" + std::to_string (ecrit.basse) + "->"
                                + (virelane::estAccord (lu) ? virelane::nomAccord (lu) : std::string ("-"));
                }
                std::printf ("[ measure  ] bass %d %s%s key %d: cells %d, key %s%s\n", BASSES[b], i == 0 ? "piano" : "guitar",
                             d == 1 ? "+drums" : "", tonique, r->dureeCase, tonaliteJuste ? "right" : "WRONG", faux.c_str());
            }
    int inversions = 0, inversionsJustes = 0, racines = 0, racinesJustes = 0;
    for (const auto& [ligne, n] : parLigne)
    {
        std::printf ("[ measure  ] %-7s %3d of %3d\n", ligne.c_str(), n.first, n.second);
        const bool racine = ligne == "root";
        (racine ? racines : inversions) += n.second;
        (racine ? racinesJustes : inversionsJustes) += n.first;
    }
    for (const auto& [basse, lignes] : parBasse)
    {
        std::printf ("[ measure  ] bass %d:", basse);
        for (const auto& [ligne, n] : lignes)
            std::printf ("  %s %d/%d", ligne.c_str(), n.first, n.second);
        std::printf ("\n");
    }
    std::printf ("[ measure  ] inversions %d of %d, root position %d of %d, one-bar cells %d of %d, key %d of %d\n",
                 inversionsJustes, inversions, racinesJustes, racines, dureesJustes, rendus, tonalitesJustes, rendus);
    // Before the treble was read without the bass's measured twelfth and a change inside the bar
    // had to be heard in the treble: 123 of 192 inversions, one-bar cells in 14 of 24 pieces. Before
    // a treble note counted against the treble's loudest rather than the bass, and a new chord's
    // tone had to grow clearly to split a bar: 149 of 192, root position 95 of 96, 19 of 24.
    EXPECT_GE (10 * inversionsJustes, 9 * inversions);
    EXPECT_EQ (racinesJustes, racines);
    EXPECT_EQ (dureesJustes, rendus);
    EXPECT_GE (tonalitesJustes + 1, rendus);
}

TEST (CalageRenversements, ClaviersTenusAutresTonalitesEtMesures)
{
    // Keyboards that hold each chord over its bar (acoustic, bright and electric grand pianos, an
    // electric piano, a vibraphone) over the same six bass sounds, in the six keys the table above
    // leaves out, major and minor, in 4/4, 3/4 and 6/8 from 70 to 160 bpm, drums or not, heard at
    // 96 kHz in host blocks of 64: the inversions, the root-position chords but one, the keys but
    // one, and all but four pieces keep their one-bar cells.
    const std::vector<Degre> PIECES[2] = {
        { { 0, MIN, 0, "root" }, { 5, MIN, 1, "min/3" }, { 7, SEPT, 1, "7/3" }, { 0, MIN, 2, "min/5" },
          { 8, MAJ, 0, "root" }, { 3, MAJ, 1, "maj/3" }, { 10, MAJ, 2, "maj/5" }, { 7, MAJ, 0, "root" },
          { 5, MIN7, 1, "m7/3" }, { 8, MAJ7, 1, "maj7/3" }, { 7, SEPT, 2, "7/5" }, { 0, MIN, 0, "root" } },
        { { 0, MAJ, 0, "root" }, { 9, MIN, 1, "min/3" }, { 5, MAJ, 2, "maj/5" }, { 7, MAJ, 1, "maj/3" },
          { 4, MIN, 2, "min/5" }, { 9, MIN7, 1, "m7/3" }, { 2, MIN, 1, "min/3" }, { 7, SEPT, 0, "root" },
          { 5, MAJ, 1, "maj/3" }, { 0, MAJ, 2, "maj/5" }, { 7, SEPT, 1, "7/3" }, { 0, MAJ, 0, "root" } },
    };
    constexpr bool MINEUR[2] = { true, false };
    constexpr int BASSES[6] = { 32, 33, 34, 35, 38, 39 };
    constexpr int TONIQUES[6] = { 1, 3, 5, 7, 9, 11 };
    const musique::Instrument CLAVIERS[6] = { { 0, Jeu::plaque, 55, 88 }, { 0, Jeu::plaque, 60, 88 },
                                              { 4, Jeu::plaque, 57, 88 }, { 11, Jeu::plaque, 58, 88 },
                                              { 1, Jeu::plaque, 52, 88 }, { 2, Jeu::plaque, 59, 88 } };
    constexpr int METRES[3][2] = { { 4, 4 }, { 3, 4 }, { 6, 8 } };
    int inversions = 0, inversionsJustes = 0, racines = 0, racinesJustes = 0;
    int rendus = 0, dureesJustes = 0, tonalitesJustes = 0;
    for (int b = 0; b < 6; ++b)
        for (int k = 0; k < 4; ++k)
        {
            const int v = (b + k) % 2;
            const int tonique = TONIQUES[(2 * b + k) % 6];
            const auto& metre = METRES[(b + k) % 3];
            musique::Progression p;
            p.bpm = 70.0 + 10.0 * ((3 * b + 2 * k) % 10);
            p.numerateur = metre[0];
            p.denominateur = metre[1];
            for (const auto& g : PIECES[v])
            {
                const int racine = (tonique + g.degre) % 12;
                p.accords.push_back ({ code (racine, g.type), static_cast<double> (metre[0]),
                                       basseDe (racine, g.type, g.renversement) });
            }
            p.instruments = { CLAVIERS[(b + 5 * k) % 6] };
            p.programmeBasse = BASSES[b];
            p.basseGrave = (b + k) % 2 == 0 ? 28 : 31;
            p.batterie = k >= 2;
            musique::Morceau m;
            const auto r = detecterRendu (p, m, 96000.0, 64);
            if (! m.erreur.empty())
                ESSAI_ABSENT (m.erreur);
            ASSERT_TRUE (r.has_value() && r->succes) << (r ? r->raison : "");
            ++rendus;
            dureesJustes += r->dureeCase == 2 ? 1 : 0;
            const bool tonaliteJuste = r->tonalite.trouvee && r->tonalite.tonique == tonique
                                       && r->tonalite.mineur == MINEUR[v];
            tonalitesJustes += tonaliteJuste ? 1 : 0;
            const double mesure = metre[0] * 4.0 / metre[1];
            std::string faux;
            for (size_t i = 0; i < PIECES[v].size(); ++i)
            {
                const auto& ecrit = p.accords[i];
                const uint16_t lu = accordDuCalage (*r, mesure * (static_cast<double> (i) + 0.5), metre[0], metre[1]);
                const bool juste = racineEtQualite (lu, ecrit.code);
                (PIECES[v][i].renversement == 0 ? racines : inversions) += 1;
                (PIECES[v][i].renversement == 0 ? racinesJustes : inversionsJustes) += juste ? 1 : 0;
                if (! juste)
                    faux += " " + virelane::nomAccord (ecrit.code) + "/" + std::to_string (ecrit.basse) + "->"
                            + (virelane::estAccord (lu) ? virelane::nomAccord (lu) : std::string ("-"));
            }
            std::printf ("[ measure  ] bass %d program %d %d/%d %.0f bpm key %d%s: cells %d, key %s%s\n", BASSES[b],
                         p.instruments[0].programme, metre[0], metre[1], p.bpm, tonique, MINEUR[v] ? "m" : "",
                         r->dureeCase, tonaliteJuste ? "right" : "WRONG", faux.c_str());
        }
    std::printf ("[ measure  ] inversions %d of %d, root position %d of %d, one-bar cells %d of %d, key %d of %d\n",
                 inversionsJustes, inversions, racinesJustes, racines, dureesJustes, rendus, tonalitesJustes, rendus);
    // Before a treble note counted against the treble's loudest rather than the bass, and a new
    // chord's tone had to grow clearly to split a bar: 180 of 204 inversions, root position 82 of
    // 84, one-bar cells in 17 of 24 pieces.
    EXPECT_GE (100 * inversionsJustes, 92 * inversions);
    EXPECT_GE (racinesJustes + 1, racines);
    EXPECT_GE (dureesJustes + 4, rendus);
    EXPECT_GE (tonalitesJustes + 1, rendus);
}

} // namespace
