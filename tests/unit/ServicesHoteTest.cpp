// The rules shared by the assistants, the editor and the link: how a value is set in one host
// gesture under each caller's rule, the transport watch of a listening assistant, the fresh-playback
// check, the finite block peak; and the thread hand-overs' own guarantees (a peak that only rises
// between takes, a sum, the held keys, a result box that frees what nobody took).

#include "processor/Relais.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"
#include "support/JournalHote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace
{
using Hote = essai::JournalHote;

struct CasGeste
{
    const char* nom;
    virelane::Geste regle;
    float avant, valeur; // normalised
    bool pose;
};

const CasGeste CAS_GESTE[] = {
    { "toujours_meme_valeur", virelane::Geste::toujours, 0.25f, 0.25f, true },
    { "toujours_autre_valeur", virelane::Geste::toujours, 0.25f, 0.75f, true },
    { "siChange_meme_valeur", virelane::Geste::siChange, 0.25f, 0.25f, false },
    { "siChange_sous_le_millionieme", virelane::Geste::siChange, 0.25f, 0.25f + 5.0e-7f, false },
    { "siChange_autre_valeur", virelane::Geste::siChange, 0.25f, 0.75f, true },
    { "siEteint_eteint", virelane::Geste::siEteint, 0.0f, 1.0f, true },
    { "siEteint_deja_allume", virelane::Geste::siEteint, 1.0f, 1.0f, false },
    { "siEteint_a_moitie", virelane::Geste::siEteint, 0.5f, 1.0f, false },
};

class RegleGeste : public ::testing::TestWithParam<CasGeste> {};

TEST_P (RegleGeste, UnGesteEquilibreOuAucun)
{
    const auto& c = GetParam();
    VirelaneProcessor p;
    auto* mix = p.etatParametres.getParameter ("mix");
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (c.avant);
    Hote hote;
    p.addListener (&hote);

    EXPECT_EQ (virelane::reglerParGeste (mix, c.valeur, c.regle), c.pose);

    p.removeListener (&hote);
    const int indice = mix->getParameterIndex();
    EXPECT_EQ (hote.evenements[indice], c.pose ? "BVE" : "");
    EXPECT_FLOAT_EQ (mix->getValue(), c.pose ? c.valeur : c.avant);
}

INSTANTIATE_TEST_SUITE_P (Regles, RegleGeste, ::testing::ValuesIn (CAS_GESTE),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (RegleGeste, ValeurReelleBorneeDansSaPlageEtIdInconnuIgnore)
{
    VirelaneProcessor p;
    auto& etat = p.etatParametres;
    EXPECT_TRUE (virelane::reglerBrutParGeste (etat, "tonique", 40.0f, virelane::Geste::toujours));
    EXPECT_EQ (etat.getRawParameterValue ("tonique")->load(), 11.0f);
    EXPECT_TRUE (virelane::reglerBrutParGeste (etat, "tonique", -3.0f, virelane::Geste::toujours));
    EXPECT_EQ (etat.getRawParameterValue ("tonique")->load(), 0.0f);
    EXPECT_FALSE (virelane::reglerBrutParGeste (etat, "tonique", 0.0f, virelane::Geste::siChange));
    EXPECT_FALSE (virelane::reglerBrutParGeste (etat, "inconnu", 1.0f, virelane::Geste::toujours));
    EXPECT_FALSE (virelane::reglerParGeste (nullptr, 1.0f, virelane::Geste::toujours));
}

// ------------------------------------------------------------------------------------------------
// The transport watch and the fresh-playback check

TEST (VeilleLecture, ConclutApresUnArretEtEchoueSansLecture)
{
    virelane::VeilleLecture v;
    v.commencerVeille (1000.0);
    EXPECT_FALSE (v.arretApresLecture (20000.0)); // nothing played: no stop to conclude on
    EXPECT_FALSE (v.sansLecture (26000.0));
    EXPECT_TRUE (v.sansLecture (26000.5));

    v.commencerVeille (1000.0);
    v.regarder (false, 5000.0);
    EXPECT_FALSE (v.aJoue);
    v.regarder (true, 5000.0);
    v.regarder (false, 5500.0);
    EXPECT_TRUE (v.aJoue);
    EXPECT_EQ (v.derniereLecture, 5000.0);
    EXPECT_FALSE (v.arretApresLecture (5900.0));
    EXPECT_TRUE (v.arretApresLecture (5900.5));
    EXPECT_FALSE (v.sansLecture (30000.0));
    EXPECT_TRUE (v.sansLecture (30000.5));

    v.commencerVeille (40000.0); // a new listening forgets the last one
    EXPECT_FALSE (v.aJoue);
    EXPECT_FALSE (v.sansLecture (41000.0));
}

TEST (LectureFraiche, LeMoteurAppeleIlYAMoinsDe400ms)
{
    VirelaneProcessor p;
    p.instantMoteur.store (10000.0);
    p.lectureEnCours.store (true);
    EXPECT_TRUE (virelane::moteurFrais (p, 10399.0));
    EXPECT_TRUE (virelane::lectureFraiche (p, 10399.0));
    EXPECT_FALSE (virelane::moteurFrais (p, 10400.0)); // the host stopped calling the audio thread
    EXPECT_FALSE (virelane::lectureFraiche (p, 10400.0));
    p.lectureEnCours.store (false);
    EXPECT_TRUE (virelane::moteurFrais (p, 10001.0));
    EXPECT_FALSE (virelane::lectureFraiche (p, 10001.0));
}

// ------------------------------------------------------------------------------------------------
// The finite block peak

TEST (PiqueFinie, UnEchantillonNonFiniNaPasDeNiveau)
{
    struct Cas
    {
        const char* nom;
        float gauche, droite, pic;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Cas cas[] = {
        { "negatif", -0.5f, 0.25f, 0.5f },     { "plus_infini", inf, 0.25f, 0.25f },
        { "moins_infini", 0.1f, -inf, 0.1f },  { "nan", nan, 0.3f, 0.3f },
        { "plus_grand_fini", 3.4028235e38f, 0.0f, 3.4028235e38f },
    };
    // Each case in a short block and, in a longer one, in the scan's first and second sixteen and in
    // the samples after them; the rest of the block a quiet signal below every peak.
    struct Place
    {
        int n, gauche, droite;
    };
    const Place places[] = { { 8, 3, 5 }, { 37, 2, 9 }, { 37, 17, 30 }, { 37, 33, 36 }, { 37, 36, 0 } };
    for (const auto& c : cas)
        for (const auto& pl : places)
        {
            juce::AudioBuffer<float> bloc (2, pl.n);
            for (int i = 0; i < pl.n; ++i)
                for (int j = 0; j < 2; ++j)
                    bloc.setSample (j, i, 0.01f * std::sin (0.7f * static_cast<float> (i + 5 * j)));
            bloc.setSample (0, pl.gauche, c.gauche);
            bloc.setSample (1, pl.droite, c.droite);
            EXPECT_EQ (virelane::piqueFinie (bloc, 0, 2, pl.n), c.pic) << c.nom << " n " << pl.n << " at " << pl.gauche;
        }
    juce::AudioBuffer<float> bloc (2, 8);
    bloc.clear();
    bloc.setSample (0, 2, 0.5f);
    bloc.setSample (1, 2, 0.75f);
    EXPECT_EQ (virelane::piqueFinie (bloc, 1, 1, 8), 0.75f); // the channels asked for only
    EXPECT_EQ (virelane::piqueFinie (bloc, 0, 1, 2), 0.0f);  // the samples asked for only
}

// ------------------------------------------------------------------------------------------------
// The sum of the sung notes sent to the analyser: the same bits as adding them one by one

TEST (NotesChantees, MemeSommeQuEchantillonParEchantillon)
{
    // The plain definition: every note above 0, in row order.
    auto reference = [] (const std::vector<float>& ligne, double depart, double& somme, int64_t& voises) {
        somme = depart;
        voises = 0;
        for (float x : ligne)
            if (x > 0.0f)
            {
                somme += x;
                ++voises;
            }
    };
    // A row of runs (value, length).
    auto ligneDe = [] (std::initializer_list<std::pair<float, int>> runs) {
        std::vector<float> ligne;
        for (const auto& [x, k] : runs)
            ligne.insert (ligne.end(), static_cast<size_t> (k), x);
        return ligne;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Cas
    {
        const char* nom;
        std::vector<float> ligne;
        double depart;
    };
    std::vector<Cas> cas = {
        { "notes_tenues", ligneDe ({ { 0.0f, 30 }, { 57.3127f, 64 }, { 57.3127f, 64 }, { 61.98f, 64 }, { 0.0f, 64 }, { 64.0f, 30 } }), 0.0 },
        { "depart_aux_bits_bas", ligneDe ({ { 60.123456f, 64 }, { 48.5f, 500 } }), 12345.678901234567 },
        { "grande_somme_qui_arrondit", ligneDe ({ { 1.5f, 200 }, { 3.0f, 7 } }), std::ldexp (1.0, 60) },
        { "petites_et_grandes", ligneDe ({ { 1.0e-30f, 40 }, { 100.0f, 64 }, { 1.0e-30f, 3 }, { 3.0e38f, 5 } }), 0.0 },
        { "non_finis_et_negatifs", ligneDe ({ { nan, 3 }, { -5.0f, 4 }, { -0.0f, 2 }, { 60.0f, 9 }, { inf, 2 }, { 60.0f, 4 } }), 0.0 },
        { "une_seule_note", { 72.25f }, 3.0 },
    };
    // Rows like the engine's at random (fixed seed): runs of notes of all sizes, unvoiced gaps.
    uint32_t graine = 12345u;
    auto hasard = [&graine] {
        graine = graine * 1664525u + 1013904223u;
        return graine >> 8;
    };
    for (int r = 0; r < 200; ++r)
    {
        std::vector<float> ligne;
        while (ligne.size() < 1024)
        {
            const int k = 1 + static_cast<int> (hasard() % 130);
            const float x = hasard() % 4 == 0 ? 0.0f : std::ldexp (1.0f + static_cast<float> (hasard() % 65536) / 65536.0f,
                                                                   static_cast<int> (hasard() % 40) - 20);
            ligne.insert (ligne.end(), static_cast<size_t> (k), x);
        }
        cas.push_back ({ "hasard", ligne, r % 2 == 0 ? 0.0 : static_cast<double> (hasard()) / 7.0 });
    }
    for (const auto& c : cas)
    {
        double attendue = 0.0;
        int64_t voisesAttendues = 0;
        reference (c.ligne, c.depart, attendue, voisesAttendues);
        double somme = c.depart;
        int64_t voises = 0;
        virelane::sommerNotesChantees (c.ligne.data(), static_cast<int> (c.ligne.size()), somme, voises);
        EXPECT_EQ (somme, attendue) << c.nom;
        EXPECT_EQ (voises, voisesAttendues) << c.nom;
    }
}

// ------------------------------------------------------------------------------------------------
// Hand-overs

TEST (Relais, PointeMonteEntreDeuxPrisesEtSommeSAccumule)
{
    virelane::Pointe pointe { 0.0f };
    pointe.elever (0.5f);
    pointe.elever (0.25f);
    pointe.elever (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (pointe.prendre(), 0.5f);
    EXPECT_EQ (pointe.prendre(), 0.0f);

    virelane::Somme<double> somme { 0.0 };
    somme.ajouter (1.5);
    somme.ajouter (2.25);
    EXPECT_EQ (somme.prendre(), 3.75);
    EXPECT_EQ (somme.prendre(), 0.0);
}

// A raiser and a taker at full speed, the taker also raising once before each of its takes. Every
// raise carries a value that names it, falling from one raise to the next (the raiser's all above
// the taker's), so that a lost raise cannot hide under a later, higher one. Before each raise the
// raiser reads how many takes are done, and the taker reads before each take how many raises are
// finished, which bounds what each take may hold:
// - nothing lost: a raise lies under one of the takes from the first not done when it started to
//   the first that began after it finished; the taker's own raise lies under its next take;
// - nothing kept too long: a take holds a value raised since the take before it began, by a raise
//   that started before this take was done.
// The processor's reader never raises: the taker's raises are there because a raise that meets
// another is where a raise that is not one atomic step loses a value. Raises meet only while both
// threads run side by side: a loaded machine may run them by turns on one processor for a long
// while, so each is held to a processor of its own (when the process may use two), and the run goes
// on until the taker has seen the raiser move by a few raises between two takes MELEES times
// (PRISES_MAX takes at most). The sum is checked over the same run.
namespace
{
constexpr int MELEES = 50000;
constexpr int PRISES_MAX = 4000000;
constexpr int LEVEES_MAX = 12000000; // the raiser's raises; every value stays exact in a float

// The raiser's raise j (1..LEVEES_MAX - 1) and the taker's raise before take k (0..PRISES_MAX - 1).
float valeurLevee (int j)
{
    return static_cast<float> (PRISES_MAX + LEVEES_MAX - j);
}
float valeurDuPreneur (int k)
{
    return static_cast<float> (PRISES_MAX - k);
}

// Holds the calling thread to processor `numero`; nothing when it is negative.
void tenirAuProcesseur (int numero)
{
    if (numero < 0)
        return;
    cpu_set_t un;
    CPU_ZERO (&un);
    CPU_SET (numero, &un);
    pthread_setaffinity_np (pthread_self(), sizeof (un), &un);
}

struct Prise
{
    int numero;      // the take's number
    bool apresLevee; // the taker raised just before it (all but the last take)
    float valeur;
    int finieAvant;  // the raiser's last raise finished, read before the take
};

struct Vue
{
    int levee;  // from this raise on,
    int faites; // the raiser saw this many takes done
};
} // namespace

TEST (Relais, PointeEtSommeEntreDeuxFilsNePerdentRien)
{
    virelane::Pointe pointe { 0.0f };
    virelane::Somme<int64_t> somme { 0 };
    std::atomic<int> finie { 0 }, prisesFaites { 0 };
    std::atomic<bool> fin { false }, leveurFini { false };

    cpu_set_t permis;
    CPU_ZERO (&permis);
    pthread_getaffinity_np (pthread_self(), sizeof (permis), &permis);
    int processeurs[2] = { -1, -1 };
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET (c, &permis))
            processeurs[n++] = c;
    if (processeurs[1] >= 0)
        tenirAuProcesseur (processeurs[0]);

    // Each count is published after what it counts (release) and read before what depends on it
    // (acquire): a take counted done came before the raise in the pointer's order, and a raise
    // counted finished came before the take. Raises and takes themselves are relaxed.
    std::vector<Vue> vues;
    std::thread leveur ([&] {
        tenirAuProcesseur (processeurs[1]);
        for (int j = 1; j < LEVEES_MAX && ! fin.load (std::memory_order_relaxed); ++j)
        {
            const int faites = prisesFaites.load (std::memory_order_acquire);
            if (vues.empty() || vues.back().faites != faites)
                vues.push_back ({ j, faites });
            pointe.elever (valeurLevee (j));
            somme.ajouter (1);
            finie.store (j, std::memory_order_release);
        }
        leveurFini.store (true);
    });

    // Takes between which the raiser did not move, holding the taker's own raise, are checked
    // here and not kept: they add nothing to what the raiser's raises may lie under.
    std::vector<Prise> prises;
    int64_t total = 0;
    int melees = 0, perdues = 0, k = 0;
    auto prendre = [&] (bool apresLevee) {
        Prise p { k, apresLevee, 0.0f, finie.load (std::memory_order_acquire) };
        p.valeur = pointe.prendre();
        total += somme.prendre();
        prisesFaites.store (++k, std::memory_order_release);
        perdues += apresLevee && p.valeur < valeurDuPreneur (p.numero);
        if (! prises.empty())
        {
            const int pas = p.finieAvant - prises.back().finieAvant;
            melees += pas >= 1 && pas <= 8;
            if (apresLevee && pas == 0 && p.valeur == valeurDuPreneur (p.numero))
                return;
        }
        prises.push_back (p);
    };
    while (k < PRISES_MAX && melees < MELEES && ! leveurFini.load (std::memory_order_relaxed))
    {
        pointe.elever (valeurDuPreneur (k));
        prendre (true);
    }
    fin.store (true);
    leveur.join();
    pthread_setaffinity_np (pthread_self(), sizeof (permis), &permis);
    prendre (false); // after every raise
    const int levees = finie.load();
    EXPECT_EQ (total, levees);

    // The takes done when raise j started, as the raiser saw them.
    auto faitesAuDebut = [&] (int j) {
        const auto apres = std::upper_bound (vues.begin(), vues.end(), j, [] (int l, const Vue& u) { return l < u.levee; });
        return std::prev (apres)->faites;
    };

    int tropTard = 0, inconnues = 0;
    for (size_t i = 0; i < prises.size(); ++i)
    {
        const auto v = static_cast<int64_t> (prises[i].valeur);
        if ((float) v != prises[i].valeur || v < 0 || v >= PRISES_MAX + LEVEES_MAX)
            ++inconnues;
        else if (v > PRISES_MAX) // the raiser's raise j
        {
            const int j = (int) (PRISES_MAX + LEVEES_MAX - v);
            const int finieAvantLaPrecedente = i > 0 ? prises[i - 1].finieAvant : 0;
            if (j > levees)
                ++inconnues;
            else if (j <= finieAvantLaPrecedente || faitesAuDebut (j) > prises[i].numero)
                ++tropTard;
        }
        else if (v > 0) // the taker's raise before its take PRISES_MAX - v
        {
            tropTard += ! prises[i].apresLevee || PRISES_MAX - v != prises[i].numero;
        }
    }
    size_t premiere = 0, derniere = 0; // the kept takes that may hold raise j
    for (int j = 1; j <= levees; ++j)
    {
        const int faites = faitesAuDebut (j);
        while (prises[premiere].numero < faites)
            ++premiere;
        derniere = std::max (derniere, premiere);
        while (prises[derniere].finieAvant < j)
            ++derniere;
        float plusHaute = 0.0f;
        for (size_t i = premiere; i <= derniere; ++i)
            plusHaute = std::max (plusHaute, prises[i].valeur);
        perdues += plusHaute < valeurLevee (j);
    }
    EXPECT_EQ (perdues, 0) << "raises under no take";
    EXPECT_EQ (tropTard, 0) << "takes holding a value from before the take before them, or raised after them";
    EXPECT_EQ (inconnues, 0) << "takes holding a value nobody raised";
}

TEST (Relais, TouchesTenuesParMots)
{
    virelane::TouchesTenues t;
    EXPECT_TRUE (t.vide());
    t.tenir (0, true);
    t.tenir (60, true);
    t.tenir (200, true); // clamped to the highest key
    t.tenir (-1, true);  // ignored
    EXPECT_EQ (t.mot (0), 1u);
    EXPECT_EQ (t.mot (1), 1u << 28);
    EXPECT_EQ (t.mot (3), 1u << 31);
    t.tenir (60, false);
    EXPECT_EQ (t.mot (1), 0u);
    t.relacherTout();
    EXPECT_TRUE (t.vide());
}

struct Compte
{
    explicit Compte (int& v) : vivants (v) { ++vivants; }
    ~Compte() { --vivants; }
    int& vivants;
    int valeur = 0;
};

TEST (Relais, BoiteResultatPriseUneFoisEtLibereCeQuiNEstPasPris)
{
    int vivants = 0;
    {
        virelane::BoiteResultat<Compte> boite;
        EXPECT_FALSE (boite.plein());
        EXPECT_EQ (boite.prendre(), nullptr);

        std::thread travail ([&] {
            auto r = std::make_unique<Compte> (vivants);
            r->valeur = 7;
            EXPECT_TRUE (boite.deposer (std::move (r)));
        });
        travail.join();
        EXPECT_TRUE (boite.plein());
        auto pris = boite.prendre();
        ASSERT_NE (pris, nullptr);
        EXPECT_EQ (pris->valeur, 7);
        EXPECT_EQ (boite.prendre(), nullptr); // once
        pris.reset();
        EXPECT_EQ (vivants, 0);

        auto premier = std::make_unique<Compte> (vivants);
        premier->valeur = 1;
        EXPECT_TRUE (boite.deposer (std::move (premier)));
        EXPECT_FALSE (boite.deposer (std::make_unique<Compte> (vivants))); // the box is full: dropped
        EXPECT_EQ (vivants, 1);
        EXPECT_EQ (boite.prendre()->valeur, 1); // the first one stays
        EXPECT_TRUE (boite.deposer (std::make_unique<Compte> (vivants)));
        boite.vider();
        EXPECT_EQ (vivants, 0);
        boite.deposer (std::make_unique<Compte> (vivants));
    }
    EXPECT_EQ (vivants, 0); // the box frees what nobody took
}
} // namespace
