// Chord detection end to end through the processor: music rendered by fluidsynth from progressions
// written here is fed to the side chain while a simulated host transport plays (as a song, or
// looping), the detection thread listens and concludes, the timer applies the grid, its timing and
// the key; the cells are compared with the progression. Then the failure paths, the undo, and the
// texts.

#include "assistants/Detection.h"
#include "engine/Theorie.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"
#include "support/Musique.h"
#include "support/Requis.h"
#include "support/Transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using musique::code;
using virelane::utf8;
using musique::Instrument;
using musique::Jeu;

constexpr int MAJ = 0, MIN = 1, SEPT = 2, MAJ7 = 3, MIN7 = 4;

// One processor with its side chain, a transport the test steers and a clock only the test moves;
// the detection's 100 ms timer is ticked by hand as the clock passes it.
class HoteDetection
{
public:
    explicit HoteDetection (double sr = 44100.0, bool sideChain = true) : frequence (sr)
    {
        p = std::make_unique<VirelaneProcessor>();
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (juce::AudioChannelSet::stereo());
        l.inputBuses.add (sideChain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
        l.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p->setBusesLayout (l));
        p->setRateAndBufferSizeDetails (sr, 512);
        p->prepareToPlay (sr, 512);
        p->setPlayHead (&tete);
        p->detection.horloge = [this] { return ms; };
        // Song playback unless a test says otherwise: only a stop or the button then concludes (in
        // Loop playback two equal passes of the grid's loop would conclude by themselves).
        regler ("lecture", 1.0f);
        arreterTransport();
    }

    ~HoteDetection()
    {
        if (p != nullptr)
            p->setPlayHead (nullptr);
    }

    void regler (const juce::String& id, float valeur)
    {
        auto* parametre = p->etatParametres.getParameter (id);
        ASSERT_NE (parametre, nullptr) << id;
        parametre->setValueNotifyingHost (parametre->convertTo0to1 (valeur));
    }
    float valeur (const juce::String& id) const { return p->etatParametres.getRawParameterValue (id)->load(); }

    void arreterTransport()
    {
        tete.info = {};
        tete.info.setIsPlaying (false);
        tete.info.setPpqPosition (0.0);
        tete.info.setBpm (120.0);
        tete.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { num, den });
    }

    // Plays `x` on the side chain from song position `ppq` at `bpm`; with fin > debut the host loops
    // back to `debut` whenever a block would start at or after `fin`. Stops early once the detection
    // left listening by itself (when `jusquAuBout` is false).
    void jouer (const std::vector<float>& x, double ppq, double bpm, double debut = 0.0, double fin = 0.0,
                bool jusquAuBout = false)
    {
        const double parEchantillon = bpm / (60.0 * frequence);
        for (size_t i = 0; i < x.size(); i += BLOC)
        {
            if (fin > debut && ppq >= fin)
                ppq = debut + std::fmod (ppq - debut, fin - debut);
            const int n = static_cast<int> (std::min<size_t> (BLOC, x.size() - i));
            tete.jouer (ppq, bpm, num, den);
            bloc (x.data() + i, n);
            ppq += n * parEchantillon;
            if ((i / BLOC) % 64 == 63)
            {
                attendreFile();
                if (! jusquAuBout && p->detection.etat != DetectionAccords::EN_ECOUTE)
                    return;
            }
        }
        attendreFile();
    }

    // The transport stopped for `secondes` of blocks (the side chain silent).
    void arreter (double secondes)
    {
        arreterTransport();
        const std::vector<float> silence (BLOC, 0.0f);
        for (double t = 0.0; t < secondes; t += BLOC / frequence)
            bloc (silence.data(), static_cast<int> (BLOC));
    }

    // Ticks the timer (real time passing) until the detection leaves listening and analysing.
    void attendreFin (double secondesMax = 60.0)
    {
        const auto debut = std::chrono::steady_clock::now();
        while (p->detection.etat == DetectionAccords::EN_ECOUTE || p->detection.etat == DetectionAccords::EN_ANALYSE)
        {
            p->detection.timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            if (std::chrono::steady_clock::now() - debut > std::chrono::duration<double> (secondesMax))
            {
                ADD_FAILURE() << "the detection did not conclude";
                return;
            }
        }
    }

    // Waits until the detection thread took everything queued (at most 60 s: a generous ceiling for
    // a loaded machine; the ring holds about 5 s and a block that does not fit is lost).
    void attendreFile()
    {
        const auto debut = std::chrono::steady_clock::now();
        while (p->detection.isThreadRunning() && p->detection.file.actif.load()
               && p->detection.file.lus() < p->detection.file.ecrits()
               && std::chrono::steady_clock::now() - debut < std::chrono::seconds (60))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    void avancer (double duree)
    {
        const double fin = ms + duree;
        while (prochainTic <= fin)
        {
            ms = std::max (ms, prochainTic);
            prochainTic += 100.0;
            if (p->detection.etat == DetectionAccords::EN_ECOUTE || p->detection.etat == DetectionAccords::EN_ANALYSE)
                p->detection.timerCallback();
        }
        ms = fin;
    }

    static constexpr size_t BLOC = 512;
    double frequence;
    int num = 4, den = 4;
    double ms = 1.0e6;
    double prochainTic = 1.0e6 + 100.0;
    essai::TeteSimulee tete;
    std::unique_ptr<VirelaneProcessor> p;

private:
    void bloc (const float* x, int n)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (p->getTotalNumInputChannels(), n);
        b.clear();
        for (int c = 2; c < b.getNumChannels(); ++c)
            b.copyFrom (c, 0, x, n);
        p->processBlock (b, midi);
        p->instantMoteur.store (ms);
        avancer (1000.0 * n / frequence);
    }
};

// ------------------------------------------------------------------------------------------------
// Accuracy

struct CasDetection
{
    const char* nom;
    musique::Progression progression;
    bool boucleHote = false;   // the host loops over one pass of the progression
    double ppqDepart = 0.0;    // the host position of the music's first beat
    int lectureAvant = 1;      // the grid's playback before the detection (0 Loop, 1 Song)
    // Expected layout and key.
    int lecture = 1;
    int dureeCase = 2;
    int longueurIndice = -1;   // -1: not checked (Song)
    int depart = 1;
    int tonique = 0;
    bool mineur = false;
};

struct Mesures
{
    int temps = 0;
    int justes = 0;       // beats with the right root and quality (major-like or minor-like)
    int exactes = 0;      // beats with the chord itself
    int cases = 0;        // grid cells lying on the music
    int casesJustes = 0;  // cells whose chord has the right root and quality at their middle
};

musique::Progression nette (musique::Progression p)
{
    p.programmeBasse = -1;
    p.batterie = false;
    return p;
}

musique::Progression avecGroupe (musique::Progression p)
{
    p.programmeBasse = 33;
    p.batterie = true;
    return p;
}

std::vector<CasDetection> casAccords()
{
    std::vector<CasDetection> cas;
    {
        CasDetection c { "pop_boucle_hote_4_4" };
        c.progression.bpm = 110.0;
        c.progression.accords = { { code (0, MAJ), 4 }, { code (7, MAJ), 4 }, { code (9, MIN), 4 }, { code (5, MAJ), 4 } };
        c.progression.instruments = { { 0, Jeu::battu, 55, 85 } };
        c.progression.repetitions = 2;
        c.boucleHote = true;
        c.lectureAvant = 0;
        c.lecture = 0;
        c.longueurIndice = 3; // 16 beats
        cas.push_back (c);
    }
    {
        CasDetection c { "boucle_de_la_grille_sans_boucle_hote" }; // two equal passes conclude
        c.progression.bpm = 116.0;
        c.progression.accords = { { code (2, MIN), 4 }, { code (7, MIN), 4 }, { code (9, SEPT), 4 }, { code (2, MIN), 4 } };
        c.progression.instruments = { { 0, Jeu::battu, 55, 85 } };
        c.progression.repetitions = 3;
        c.lectureAvant = 0;
        c.lecture = 0;
        c.longueurIndice = 3;
        c.tonique = 2;
        c.mineur = true;
        cas.push_back (c);
    }
    {
        CasDetection c { "septiemes_chanson_4_4" };
        c.progression.bpm = 120.0;
        c.progression.accords = { { code (2, MIN7), 4 }, { code (7, SEPT), 4 }, { code (0, MAJ7), 4 },
                                  { code (9, MIN7), 4 }, { code (5, MAJ7), 4 }, { code (7, SEPT), 4 },
                                  { code (0, MAJ), 4 }, { code (0, MAJ), 4 } };
        c.progression.instruments = { { 0, Jeu::plaque, 53, 85 }, { 48, Jeu::plaque, 60, 55 } };
        cas.push_back (c);
    }
    {
        CasDetection c { "mineur_valse_chanson_3_4" };
        c.progression.bpm = 132.0;
        c.progression.numerateur = 3;
        c.progression.accords = { { code (9, MIN), 3 }, { code (2, MIN), 3 }, { code (4, SEPT), 3 }, { code (9, MIN), 3 },
                                  { code (5, MAJ), 3 }, { code (2, MIN), 3 }, { code (4, MAJ), 3 }, { code (9, MIN), 3 } };
        c.progression.instruments = { { 48, Jeu::plaque, 57, 70 }, { 0, Jeu::arpege, 60, 75 } };
        c.tonique = 9;
        c.mineur = true;
        cas.push_back (c);
    }
    {
        CasDetection c { "demi_mesures_boucle_mesure_5" };
        c.progression.bpm = 100.0;
        c.progression.accords = { { code (0, MAJ), 2 }, { code (9, MIN), 2 }, { code (5, MAJ), 2 }, { code (7, MAJ), 2 },
                                  { code (4, MIN), 2 }, { code (9, MIN), 2 }, { code (2, MIN), 2 }, { code (7, SEPT), 2 } };
        c.progression.instruments = { { 0, Jeu::battu, 55, 85 } };
        c.progression.repetitions = 2;
        c.boucleHote = true;
        c.ppqDepart = 16.0;
        c.lectureAvant = 0;
        c.lecture = 0;
        c.dureeCase = 1;
        c.longueurIndice = 3;
        c.depart = 5;
        cas.push_back (c);
    }
    {
        CasDetection c { "mineur_huit_mesures_boucle_mesure_5" };
        c.progression.bpm = 120.0;
        c.progression.accords = { { code (4, MIN), 4 }, { code (0, MAJ), 4 }, { code (7, MAJ), 4 }, { code (2, MAJ), 4 },
                                  { code (4, MIN), 4 }, { code (9, MIN), 4 }, { code (11, SEPT), 4 }, { code (4, MIN), 4 } };
        c.progression.instruments = { { 25, Jeu::gratte, 52, 90, true } };
        c.progression.repetitions = 2;
        c.boucleHote = true;
        c.ppqDepart = 16.0;
        c.lectureAvant = 0;
        c.lecture = 0;
        c.longueurIndice = 5; // 32 beats
        c.depart = 5;
        c.tonique = 4;
        c.mineur = true;
        cas.push_back (c);
    }
    {
        CasDetection c { "valse_changements_dans_la_mesure" };
        c.progression.bpm = 120.0;
        c.progression.numerateur = 3;
        c.progression.accords = { { code (2, MIN), 2 }, { code (9, SEPT), 1 }, { code (2, MIN), 3 },
                                  { code (10, MAJ), 2 }, { code (0, SEPT), 1 }, { code (5, MAJ), 3 },
                                  { code (7, MIN), 2 }, { code (9, SEPT), 1 }, { code (2, MIN), 3 } };
        c.progression.instruments = { { 0, Jeu::plaque, 55, 85 } };
        c.dureeCase = 0;
        c.tonique = 2;
        c.mineur = true;
        cas.push_back (c);
    }
    return cas;
}

struct Issue
{
    Mesures m;
    bool ok = false;
    std::string erreur;
    std::string texte;
};

// The chord the grid plays at song position `ppq`: Hold continues the cell before it.
uint16_t accordJoue (const VirelaneProcessor& p, const virelane::ReglagesGrille& g, double ppq)
{
    int i = g.caseA (ppq);
    while (i > 0 && p.moteur.lireCase (i) == virelane::ACCORD_TENU)
        --i;
    return i < 0 ? virelane::ACCORD_TENU : p.moteur.lireCase (i);
}

bool memeRacineEtQualite (uint16_t a, uint16_t b)
{
    if (! virelane::estAccord (a) || ! virelane::estAccord (b))
        return false;
    const int x = a - 2, y = b - 2;
    return x % 12 == y % 12 && virelane::typeMineur (x / 12) == virelane::typeMineur (y / 12);
}

Issue detecter (const CasDetection& c, const musique::Progression& progression)
{
    Issue issue;
    const double sr = 44100.0;
    const auto morceau = musique::rendre (progression, sr);
    if (! morceau.erreur.empty())
    {
        issue.erreur = morceau.erreur;
        return issue;
    }
    HoteDetection h (sr);
    h.num = progression.numerateur;
    h.den = progression.denominateur;
    h.regler ("lecture", static_cast<float> (c.lectureAvant));
    h.regler ("gamme", 0.0f); // Chromatic: the key found is applied
    h.p->detection.lancer();
    EXPECT_EQ (h.p->detection.etat, DetectionAccords::EN_ECOUTE) << c.nom;

    const double tour = morceau.noires / std::max (1, progression.repetitions);
    if (c.boucleHote)
        h.jouer (morceau.signal.x, c.ppqDepart, progression.bpm, c.ppqDepart, c.ppqDepart + tour);
    else
        h.jouer (morceau.signal.x, c.ppqDepart, progression.bpm);
    if (h.p->detection.etat == DetectionAccords::EN_ECOUTE)
        h.arreter (1.2);
    h.attendreFin();
    issue.texte = h.p->detection.message().toStdString();
    if (h.p->detection.etat != DetectionAccords::APPLIQUE)
        return issue;

    const auto r = h.p->reglagesActuels();
    const auto& g = r.grille;
    // Every beat of one pass (Loop) or of the whole music (Song), at the middle of the beat.
    const double a = 4.0 / progression.denominateur;
    const bool boucle = c.boucleHote || c.lecture == 0;
    const double fin = boucle ? tour : morceau.noires;
    for (double x = 0.5 * a; x < fin; x += a)
    {
        const auto* attendu = morceau.accordA (x);
        if (attendu == nullptr)
            continue;
        const uint16_t joue = accordJoue (*h.p, g, x + c.ppqDepart);
        ++issue.m.temps;
        issue.m.justes += memeRacineEtQualite (joue, attendu->code) ? 1 : 0;
        issue.m.exactes += joue == attendu->code ? 1 : 0;
    }
    // Every cell of the applied layout that lies on the music, at its middle.
    const double cellule = g.dureeCellule();
    const double origine = (g.depart - 1) * g.numerateur * a;
    for (int i = 0; i < g.nbCases(); ++i)
    {
        double x = origine + (i + 0.5) * cellule - c.ppqDepart;
        if (boucle)
            x -= std::floor (x / tour) * tour;
        const auto* attendu = morceau.accordA (x);
        if (attendu == nullptr || x >= fin)
            continue;
        ++issue.m.cases;
        issue.m.casesJustes += memeRacineEtQualite (accordJoue (*h.p, g, x + c.ppqDepart), attendu->code) ? 1 : 0;
    }
    EXPECT_EQ (g.lecture, c.lecture) << c.nom;
    EXPECT_EQ (g.dureeCase, c.dureeCase) << c.nom;
    if (c.longueurIndice >= 0)
    {
        EXPECT_EQ (h.valeur ("longueur"), static_cast<float> (c.longueurIndice)) << c.nom;
    }
    EXPECT_EQ (g.depart, c.depart) << c.nom;
    EXPECT_EQ (r.tonique, c.tonique) << c.nom;
    EXPECT_EQ (r.gamme, c.mineur ? 2 : 1) << c.nom;
    EXPECT_EQ (r.mode, 1) << c.nom;
    issue.ok = true;
    return issue;
}

class DetectionPrecision : public ::testing::TestWithParam<bool> {};

TEST_P (DetectionPrecision, CasesJustesEtCalage)
{
    const bool groupe = GetParam();
    const double seuil = groupe ? 0.8 : 0.9;
    int cases = 0, justes = 0, temps = 0, tempsJustes = 0;
    for (const auto& c : casAccords())
    {
        const auto issue = detecter (c, groupe ? avecGroupe (c.progression) : nette (c.progression));
        if (! issue.erreur.empty())
            ESSAI_ABSENT (issue.erreur);
        ASSERT_TRUE (issue.ok) << c.nom << ": " << issue.texte;
        const double part = static_cast<double> (issue.m.casesJustes) / std::max (1, issue.m.cases);
        const double partTemps = static_cast<double> (issue.m.justes) / std::max (1, issue.m.temps);
        std::printf ("[ measure  ] %s%s: %d cells, root and quality %.1f %%; %d beats, root and quality %.1f %%, "
                     "exact chord %.1f %%\n",
                     c.nom, groupe ? " + bass and drums" : "", issue.m.cases, 100.0 * part, issue.m.temps,
                     100.0 * partTemps, 100.0 * issue.m.exactes / std::max (1, issue.m.temps));
        std::printf ("             %s\n", issue.texte.c_str());
        EXPECT_GE (issue.m.cases, 4) << c.nom;
        EXPECT_GE (part, seuil) << c.nom;
        EXPECT_GE (partTemps, seuil) << c.nom;
        cases += issue.m.cases;
        justes += issue.m.casesJustes;
        temps += issue.m.temps;
        tempsJustes += issue.m.justes;
    }
    std::printf ("[ measure  ] all%s: %d cells, root and quality %.1f %%; %d beats, %.1f %%\n",
                 groupe ? " with bass and drums" : "", cases, 100.0 * justes / std::max (1, cases), temps,
                 100.0 * tempsJustes / std::max (1, temps));
}

INSTANTIATE_TEST_SUITE_P (Musique, DetectionPrecision, ::testing::Values (false, true),
                          [] (const auto& cas) { return std::string (cas.param ? "AvecBasseEtBatterie" : "Nette"); });


// ------------------------------------------------------------------------------------------------
// Failures: each gives its text (or nothing), leaves the grid and the settings as they were, and
// never needs the thread killed.

std::vector<uint16_t> grilleDe (const VirelaneProcessor& p)
{
    std::vector<uint16_t> g (256);
    for (int i = 0; i < 256; ++i)
        g[static_cast<size_t> (i)] = p.moteur.lireCase (i);
    return g;
}

std::vector<float> musiqueSimple (double sr, double secondes)
{
    // C major then F major as steady harmonic tones.
    std::vector<float> x (static_cast<size_t> (secondes * sr), 0.0f);
    for (const double note : { 48.0, 60.0, 64.0, 67.0 })
    {
        const auto t = musique::note (sr, note, secondes, 0.05);
        for (size_t i = 0; i < std::min (x.size(), t.size()); ++i)
            x[i] += t[i];
    }
    return x;
}

struct CasEchec
{
    const char* nom;
    const char* texte;   // after "Detect chords : ", before "."
    bool sideChain;      // the help card shows
};

const CasEchec CAS_ECHECS[] = {
    { "pas_prepare", "le plugin n'est pas encore prêt : lance la lecture, puis reclique", false },
    { "side_chain_debranche", "le Side Chain n'est pas branché. Choisis-y la piste ou le bus de ta musique (sans ta voix), puis reclique", true },
    { "side_chain_muet", "je n'entends rien dans le Side Chain. Choisis-y la piste ou le bus de ta musique (sans ta voix), puis reclique", true },
    { "trop_court", "trop court : laisse jouer au moins une mesure", false },
    { "rien_n_a_joue", "rien n'a joué : lance la lecture du morceau, puis clique sur Detect chords", false },
    { "changement_de_frequence", "le logiciel a changé de fréquence pendant l'écoute : reclique", false },
};

class DetectionEchec : public ::testing::TestWithParam<CasEchec> {};

TEST_P (DetectionEchec, TexteEtRienDeChange)
{
    const auto& c = GetParam();
    const std::string nom = c.nom;
    const double sr = 44100.0;
    std::unique_ptr<HoteDetection> h;
    if (nom == "pas_prepare")
    {
        // A processor the host has not prepared yet.
        auto p = std::make_unique<VirelaneProcessor>();
        p->detection.lancer();
        EXPECT_EQ (p->detection.etat, DetectionAccords::ECHEC);
        EXPECT_EQ (p->detection.message(), "Detect chords : " + utf8 (c.texte) + ".");
        EXPECT_FALSE (p->detection.isThreadRunning());
        // Once prepared, the same button listens.
        p->setRateAndBufferSizeDetails (sr, 512);
        p->prepareToPlay (sr, 512);
        p->detection.lancer();
        EXPECT_EQ (p->detection.etat, DetectionAccords::EN_ECOUTE);
        EXPECT_TRUE (p->detection.arreterFil());
        return;
    }
    h = std::make_unique<HoteDetection> (sr, nom != "side_chain_debranche");
    h->regler ("tonique", 7.0f);
    h->regler ("dureeCase", 0.0f);
    const auto grilleAvant = grilleDe (*h->p);
    const float toniqueAvant = h->valeur ("tonique"), dureeAvant = h->valeur ("dureeCase");
    h->p->detection.lancer();
    ASSERT_EQ (h->p->detection.etat, DetectionAccords::EN_ECOUTE);

    if (nom == "side_chain_debranche" || nom == "side_chain_muet")
    {
        // 12.5 s of playback with nothing on the side chain: concludes by itself.
        h->jouer (std::vector<float> (static_cast<size_t> (12.5 * sr), 0.0f), 0.0, 120.0, 0.0, 0.0, true);
        h->attendreFin();
    }
    else if (nom == "trop_court")
    {
        // Music only during the count-in, before bar 1, then a stop.
        h->jouer (musiqueSimple (sr, 3.0), -8.0, 120.0, 0.0, 0.0, true);
        h->arreter (1.2);
        h->attendreFin();
    }
    else if (nom == "rien_n_a_joue")
    {
        h->arreter (24.5);
        EXPECT_EQ (h->p->detection.etat, DetectionAccords::EN_ECOUTE);
        h->arreter (0.7);
    }
    else if (nom == "changement_de_frequence")
    {
        h->jouer (musiqueSimple (sr, 2.0), 0.0, 120.0, 0.0, 0.0, true);
        h->p->prepareToPlay (48000.0, 512);
        EXPECT_FALSE (h->p->detection.isThreadRunning());
        h->avancer (150.0);
    }
    const auto& d = h->p->detection;
    EXPECT_EQ (d.etat, DetectionAccords::ECHEC) << nom;
    EXPECT_EQ (d.message(), "Detect chords : " + utf8 (c.texte) + ".") << nom;
    EXPECT_EQ (d.echecSideChain(), c.sideChain) << nom;
    EXPECT_FALSE (d.file.actif.load()) << nom;
    EXPECT_FALSE (d.isThreadRunning()) << nom;
    EXPECT_FALSE (d.isTimerRunning()) << nom;
    EXPECT_EQ (grilleDe (*h->p), grilleAvant) << nom;
    EXPECT_EQ (h->valeur ("tonique"), toniqueAvant) << nom;
    EXPECT_EQ (h->valeur ("dureeCase"), dureeAvant) << nom;
    EXPECT_EQ (h->valeur ("mode"), 0.0f) << nom;
}

INSTANTIATE_TEST_SUITE_P (Echecs, DetectionEchec, ::testing::ValuesIn (CAS_ECHECS),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

// Listens to `secondes` of music, asks for the result and waits until the thread has published it
// (the timer not yet ticked).
void ecouterJusquAuResultat (HoteDetection& h, double secondes)
{
    h.p->detection.lancer();
    h.jouer (musiqueSimple (h.frequence, secondes), 0.0, 120.0, 0.0, 0.0, true);
    h.p->detection.demanderConclusion();
    while (h.p->detection.isThreadRunning())
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

TEST (DetectionArret, FermeePendantLEcouteEtPendantLAnalyse)
{
    const double sr = 44100.0;
    {
        // Closed while listening: the destructor stops the thread, which answers at once.
        HoteDetection h (sr);
        h.p->detection.lancer();
        h.jouer (musiqueSimple (sr, 2.0), 0.0, 120.0, 0.0, 0.0, true);
        ASSERT_TRUE (h.p->detection.isThreadRunning());
        const auto debut = std::chrono::steady_clock::now();
        h.p->setPlayHead (nullptr);
        h.p.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - debut, std::chrono::seconds (4)); // no 8 s forced stop
    }
    {
        // Stopped while building the result: it leaves between two costly steps, by itself.
        HoteDetection h (sr);
        h.p->detection.lancer();
        h.jouer (musiqueSimple (sr, 20.0), 0.0, 120.0, 0.0, 0.0, true);
        h.p->detection.demanderConclusion();
        while (h.p->detection.file.actif.load() && h.p->detection.isThreadRunning())
            std::this_thread::yield();
        EXPECT_TRUE (h.p->detection.arreterFil());
        // Stopped before it published: reported as a lost listening; finished just before: applied.
        const bool publie = h.p->detection.resultat.plein();
        h.p->detection.timerCallback();
        EXPECT_EQ (h.p->detection.etat, publie ? DetectionAccords::APPLIQUE : DetectionAccords::ECHEC);
    }
    {
        // A result left unapplied when the plug-in closes is freed with it.
        HoteDetection h (sr);
        ecouterJusquAuResultat (h, 6.0);
        EXPECT_TRUE (h.p->detection.resultat.plein());
        h.p->setPlayHead (nullptr);
        h.p.reset();
    }
}

TEST (DetectionArret, UnResultatPretSurvitAUnChangementDeFrequence)
{
    // The thread finished before the host changed its rate: the result is the music fully heard and
    // is applied, never freed behind the message thread's back nor reported as a rate change.
    const double sr = 44100.0;
    HoteDetection h (sr);
    ecouterJusquAuResultat (h, 6.0);
    h.p->prepareToPlay (48000.0, 512);
    h.p->detection.timerCallback();
    EXPECT_EQ (h.p->detection.etat, DetectionAccords::APPLIQUE) << h.p->detection.message();
}

// ------------------------------------------------------------------------------------------------
// Application of a result: grid, timing, key, message, undo. A result is handed to the timer the
// way the thread hands it over.

// Counts the host gestures of every parameter change.
struct Gestes : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changements; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++debuts; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++fins; }
    int changements = 0, debuts = 0, fins = 0;
};

void remettre (DetectionAccords& d, const virelane::Calage& c)
{
    d.etat = DetectionAccords::EN_ANALYSE;
    d.resultat.deposer (std::make_unique<virelane::Calage> (c));
    d.timerCallback();
}

virelane::Calage calageDe (std::vector<uint16_t> codes, int lecture = 1)
{
    virelane::Calage c;
    c.succes = true;
    c.lecture = lecture;
    for (size_t i = 0; i < codes.size(); ++i)
    {
        c.accords[i] = codes[i];
        c.entendues.set (i);
    }
    c.mesures = static_cast<int> (codes.size());
    return c;
}

struct CasMessage
{
    const char* nom;
    std::vector<uint16_t> codes;
    double confiance;       // of a key found: E minor
    int mesures;
    bool toursDifferents, tronquee;
    int douteuses;
    const char* attendu;
};

const uint16_t C_ = 2, G_ = 9, AM = 23, F_ = 7, DM = 16, EM = 18, BB = 12;

const CasMessage CAS_MESSAGES[] = {
    { "sept_accords", { C_, G_, AM, F_, DM, EM, BB }, 0.0, 7, false, false, 0,
      "Accords entendus : C · G · Am · F · Dm · Em … — Song, 7 bars — à toi de juger, chaque case se change" },
    { "repetes_apres_un_autre", { C_, C_, 0, C_, G_, C_ }, 0.0, 1, false, false, 0,
      "Accords entendus : C · G · C — Song, 1 bar — à toi de juger, chaque case se change" },
    { "cle_a_0_54", { EM, C_ }, 0.54, 0, false, false, 0,
      "Accords entendus : Em · C — Song, 0 bar — à toi de juger, chaque case se change" },
    { "cle_a_0_55_et_le_reste", { EM, C_ }, 0.55, 2, true, true, 1,
      "Accords entendus : Em · C — E Minor — Song, 2 bars (les accords changent d'un tour à l'autre) (la grille s'arrête "
      "à 256 cases) — 1 case à vérifier (point orange) — à toi de juger, chaque case se change" },
    { "cases_a_verifier", { EM, C_, G_ }, 0.0, 3, false, false, 3,
      "Accords entendus : Em · C · G — Song, 3 bars — 3 cases à vérifier (point orange) — à toi de juger, chaque case "
      "se change" },
};

class DetectionMessage : public ::testing::TestWithParam<CasMessage> {};

TEST_P (DetectionMessage, Resume)
{
    const auto& c = GetParam();
    HoteDetection h;
    auto r = calageDe (c.codes);
    r.tonalite.trouvee = true;
    r.tonalite.tonique = 4;
    r.tonalite.mineur = true;
    r.tonalite.confiance = c.confiance;
    r.mesures = c.mesures;
    r.toursDifferents = c.toursDifferents;
    r.tronquee = c.tronquee;
    for (int i = 0; i < c.douteuses; ++i)
        r.douteuses.set (static_cast<size_t> (i));
    r.nbDouteuses = c.douteuses;
    remettre (h.p->detection, r);
    EXPECT_EQ (h.p->detection.etat, DetectionAccords::APPLIQUE);
    EXPECT_EQ (h.p->detection.message(), utf8 (c.attendu));
}

INSTANTIATE_TEST_SUITE_P (Textes, DetectionMessage, ::testing::ValuesIn (CAS_MESSAGES),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (DetectionApplication, TonaliteAppliqueeSeulementQuandLaGammeNeVaPas)
{
    const struct { const char* nom; int tonique, gamme; bool mineur; int toniqueTrouvee; double confiance;
                   int toniqueApres, gammeApres; } cas[] = {
        { "chromatique", 0, 0, true, 9, 0.55, 9, 2 },
        { "meme_notes", 0, 1, true, 9, 0.9, 0, 1 },      // C major already fits A minor
        { "note_dehors", 0, 1, true, 4, 0.55, 4, 2 },    // F is not in E minor
        { "trop_peu_sur", 0, 0, false, 7, 0.54, 0, 0 },
    };
    for (const auto& k : cas)
    {
        HoteDetection h;
        h.regler ("tonique", static_cast<float> (k.tonique));
        h.regler ("gamme", static_cast<float> (k.gamme));
        auto r = calageDe ({ C_, G_ });
        r.tonalite.trouvee = true;
        r.tonalite.tonique = k.toniqueTrouvee;
        r.tonalite.mineur = k.mineur;
        r.tonalite.confiance = k.confiance;
        remettre (h.p->detection, r);
        EXPECT_EQ (h.valeur ("tonique"), static_cast<float> (k.toniqueApres)) << k.nom;
        EXPECT_EQ (h.valeur ("gamme"), static_cast<float> (k.gammeApres)) << k.nom;
    }
}

TEST (DetectionApplication, GrilleReglagesGestesEtAnnulation)
{
    HoteDetection h;
    auto& d = h.p->detection;
    auto& moteur = h.p->moteur;
    // The user's grid and settings before.
    for (int i = 0; i < 256; ++i)
        moteur.ecrireCase (i, static_cast<uint16_t> (i % 7 == 0 ? virelane::ACCORD_TACET : 2 + i % 100));
    h.regler ("lecture", 1.0f);
    h.regler ("dureeCase", 0.0f);
    h.regler ("depart", 9.0f);
    h.regler ("gamme", 0.0f);
    h.regler ("tonique", 3.0f);
    const auto grilleAvant = grilleDe (*h.p);
    std::vector<float> avant;
    for (const char* id : { "mode", "lecture", "dureeCase", "longueur", "depart", "tonique", "gamme" })
        avant.push_back (h.p->etatParametres.getParameter (id)->getValue());
    h.p->suggestion.etat = SuggestionAccords::APPLIQUE;
    h.p->suggestion.casesAvant.assign (256, 2);

    // An 8-bar 4/4 loop starting on bar 5: Loop, 32 beats (length choice 5), start bar 5.
    auto r = calageDe ({ EM, C_, G_, 0, 200 }, 0);
    r.dureeCase = 2;
    r.longueur = 32;
    r.depart = 5;
    r.douteuses.set (1);
    r.nbDouteuses = 1;
    r.tonalite = { true, 4, true, 0.8 };
    Gestes gestes;
    h.p->addListener (&gestes);
    const int version = moteur.versionCases.load();
    remettre (d, r);
    h.p->removeListener (&gestes);

    ASSERT_EQ (d.etat, DetectionAccords::APPLIQUE);
    EXPECT_EQ (h.valeur ("lecture"), 0.0f);
    EXPECT_EQ (h.valeur ("longueur"), 5.0f);
    EXPECT_EQ (h.valeur ("depart"), 5.0f);
    EXPECT_EQ (h.valeur ("dureeCase"), 2.0f);
    EXPECT_EQ (h.valeur ("mode"), 1.0f);
    EXPECT_EQ (h.valeur ("tonique"), 4.0f);
    EXPECT_EQ (h.valeur ("gamme"), 2.0f);
    EXPECT_EQ (gestes.debuts, gestes.changements); // every change inside its own gesture
    EXPECT_EQ (gestes.fins, gestes.changements);
    EXPECT_EQ (gestes.changements, 7);
    EXPECT_EQ (moteur.lireCase (0), EM);
    EXPECT_EQ (moteur.lireCase (3), 0);
    EXPECT_EQ (moteur.lireCase (4), grilleAvant[4]); // not a chord code: the cell is left alone
    EXPECT_GE (moteur.versionCases.load() - version, 255);
    ASSERT_EQ (d.aVerifier.size(), 256u);
    EXPECT_EQ (d.aVerifier[1], C_);
    EXPECT_EQ (d.aVerifier[0], 0);
    EXPECT_EQ (h.p->suggestion.etat, SuggestionAccords::INACTIF); // the suggestion's undo is gone

    // Undo: the grid and the seven settings exactly as they were.
    const int versionMarques = d.versionAVerifier;
    d.annuler();
    EXPECT_EQ (d.etat, DetectionAccords::INACTIF);
    EXPECT_EQ (grilleDe (*h.p), grilleAvant);
    int k = 0;
    for (const char* id : { "mode", "lecture", "dureeCase", "longueur", "depart", "tonique", "gamme" })
        EXPECT_EQ (h.p->etatParametres.getParameter (id)->getValue(), avant[static_cast<size_t> (k++)]) << id;
    EXPECT_TRUE (d.aVerifier.empty());
    EXPECT_EQ (d.versionAVerifier, versionMarques + 1);
    EXPECT_EQ (d.message(), utf8 ("Grille et réglages d'avant remis."));

    // Applied again, then a grid edit: the undo goes, the dots and the message stay.
    remettre (d, r);
    const auto message = d.message();
    d.oublier();
    EXPECT_EQ (d.etat, DetectionAccords::INACTIF);
    EXPECT_FALSE (d.annulable());
    EXPECT_EQ (d.aVerifier.size(), 256u);
    EXPECT_EQ (d.message(), message);
}

TEST (DetectionApplication, EchecsDuResultat)
{
    const struct { const char* nom; const char* raison; float musique; bool sideChain; const char* texte; bool aide; } cas[] = {
        { "rien", "rien", 3.0f, true, "trop court : laisse jouer au moins une mesure", false },
        { "silence", "silence", 3.0f, true, "je n'ai pas reconnu d'accord : choisis dans le Side Chain un instrument qui joue les accords (piano, guitare, nappe…)", false },
        { "flou", "flou", 3.0f, true, "je n'ai pas reconnu d'accord : choisis dans le Side Chain un instrument qui joue les accords (piano, guitare, nappe…)", false },
        { "muet", "silence", 0.1f, true, "je n'entends rien dans le Side Chain. Choisis-y la piste ou le bus de ta musique (sans ta voix), puis reclique", true },
        { "debranche", "rien", 0.0f, false, "le Side Chain n'est pas branché. Choisis-y la piste ou le bus de ta musique (sans ta voix), puis reclique", true },
    };
    for (const auto& k : cas)
    {
        HoteDetection h;
        const auto grilleAvant = grilleDe (*h.p);
        virelane::Calage r;
        r.raison = k.raison;
        h.p->detection.avancement.secondesMusique.store (k.musique);
        h.p->detection.sideChainPresent.store (k.sideChain);
        remettre (h.p->detection, r);
        EXPECT_EQ (h.p->detection.etat, DetectionAccords::ECHEC) << k.nom;
        EXPECT_EQ (h.p->detection.message(), "Detect chords : " + utf8 (k.texte) + ".") << k.nom;
        EXPECT_EQ (h.p->detection.echecSideChain(), k.aide) << k.nom;
        EXPECT_EQ (grilleDe (*h.p), grilleAvant) << k.nom;
        EXPECT_EQ (h.valeur ("mode"), 0.0f) << k.nom;
    }
}


TEST (DetectionMinuterie, LaFileEcouteDesLeClicSansAttendreLeFil)
{
    // The music that plays right after the click is queued even when the low-priority thread has
    // not run yet: on a loaded machine it may start long after, and a muted side chain would then
    // never reach its 12 s of listening while the host plays.
    HoteDetection h;
    auto& d = h.p->detection;
    const auto avant = d.file.ecrits();
    d.lancer();
    EXPECT_TRUE (d.file.actif.load());
    h.jouer (std::vector<float> (HoteDetection::BLOC, 0.0f), 0.0, 120.0, 0.0, 0.0, true);
    EXPECT_EQ (d.file.ecrits() - avant, HoteDetection::BLOC);
    EXPECT_EQ (d.file.blocsPerdus(), 0u);
}

TEST (DetectionMinuterie, LectureFraicheEtArretDeNeufDixiemes)
{
    // The host counts as playing only while the engine's last block is less than 400 ms old; a stop
    // concludes once 0.9 s passed after the last block seen playing.
    HoteDetection h;
    auto& d = h.p->detection;
    d.lancer();
    h.p->lectureEnCours.store (true);
    h.p->instantMoteur.store (h.ms - 450.0);
    h.avancer (100.0);
    EXPECT_FALSE (d.aJoue);
    h.p->instantMoteur.store (h.ms - 250.0);
    h.avancer (100.0);
    EXPECT_TRUE (d.aJoue);
    const double vu = d.derniereLecture;
    h.p->lectureEnCours.store (false);
    h.avancer (vu + 950.0 - h.ms); // ticks 0.1 .. 0.9 s after: exactly 0.9 s is not more
    EXPECT_EQ (d.etat, DetectionAccords::EN_ECOUTE);
    h.avancer (100.0);
    EXPECT_EQ (d.etat, DetectionAccords::EN_ANALYSE);
    EXPECT_TRUE (d.conclure.load());
    h.attendreFin();
    EXPECT_EQ (d.etat, DetectionAccords::ECHEC); // nothing was heard
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Songs made of equal passes, conclusions that come early, and chords over their inversions: the
// detection driven the way a user drives it, listening from the moment its thread is ready.

namespace
{
// Starts a listening and waits until the thread takes what the side chain brings (at most 10 s).
void lancerEtAttendre (HoteDetection& h)
{
    h.p->detection.lancer();
    const auto debut = std::chrono::steady_clock::now();
    while (! h.p->detection.file.actif.load() && std::chrono::steady_clock::now() - debut < std::chrono::seconds (10))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (h.p->detection.file.actif.load());
}

// The samples of `m` from song position `de` to `a` (quarter notes).
std::vector<float> extrait (const musique::Morceau& m, double de, double a)
{
    const double parNoire = m.signal.frequence / m.noiresParSeconde;
    const auto debut = static_cast<size_t> (std::clamp (de * parNoire, 0.0, static_cast<double> (m.signal.x.size())));
    const auto fin = static_cast<size_t> (std::clamp (a * parNoire, static_cast<double> (debut), static_cast<double> (m.signal.x.size())));
    return { m.signal.x.begin() + static_cast<std::ptrdiff_t> (debut), m.signal.x.begin() + static_cast<std::ptrdiff_t> (fin) };
}

// What one detection made of a progression: per chord of one pass, the chord written and the
// grid's chord at the chord's middle; the message and the settings after it.
struct Entendu
{
    std::string erreur, texte;
    bool applique = false;
    virelane::Reglages reglages;
    float longueur = -1.0f;
    std::vector<std::pair<musique::Accord, uint16_t>> accords;
};

// Plays the progression's music from song position `de` to `a` (the host looping over one pass when
// `boucleHote`), from the grid's playback `lectureAvant`, then stops the transport.
Entendu entendre (const musique::Progression& progression, int lectureAvant, bool boucleHote, double de = 0.0,
                  double a = 1e9)
{
    Entendu e;
    const auto morceau = musique::rendre (progression, 44100.0);
    if (! morceau.erreur.empty())
    {
        e.erreur = morceau.erreur;
        return e;
    }
    HoteDetection h (44100.0);
    h.num = progression.numerateur;
    h.den = progression.denominateur;
    h.regler ("lecture", static_cast<float> (lectureAvant));
    h.regler ("gamme", 0.0f);
    lancerEtAttendre (h);
    const double tour = morceau.noires / std::max (1, progression.repetitions);
    const auto x = extrait (morceau, de, a);
    if (boucleHote)
        h.jouer (x, de, progression.bpm, 0.0, tour);
    else
        h.jouer (x, de, progression.bpm);
    if (h.p->detection.etat == DetectionAccords::EN_ECOUTE)
        h.arreter (1.2);
    h.attendreFin();
    e.texte = h.p->detection.message().toStdString();
    e.applique = h.p->detection.etat == DetectionAccords::APPLIQUE;
    e.reglages = h.p->reglagesActuels();
    e.longueur = h.valeur ("longueur");
    double debut = 0.0;
    for (const auto& accord : morceau.accords)
    {
        const double duree = accord.temps * morceau.noiresParTemps;
        e.accords.emplace_back (accord, e.applique ? accordJoue (*h.p, e.reglages.grille, debut + 0.5 * duree)
                                                    : virelane::ACCORD_TENU);
        debut += duree;
    }
    return e;
}

std::string nomAvecBasse (const musique::Accord& a)
{
    auto nom = virelane::nomAccord (a.code);
    if (a.basse >= 0 && a.basse != (a.code - 2) % 12)
        nom += "/" + virelane::nomAccord (code (a.basse, MAJ));
    return nom;
}

std::string nomDe (uint16_t code) { return virelane::estAccord (code) ? virelane::nomAccord (code) : "-"; }

// Steel guitar "A E F#m D" at 160 bpm with drums and bass, three passes.
musique::Progression guitareTroisTours()
{
    musique::Progression p;
    p.bpm = 160.0;
    p.accords = { { code (9, MAJ), 4 }, { code (4, MAJ), 4 }, { code (6, MIN), 4 }, { code (2, MAJ), 4 } };
    p.instruments = { { 25, Jeu::gratte, 52, 90, true } };
    p.repetitions = 3;
    return p;
}

TEST (DetectionTours, UnMorceauDeToursEgauxSuitLaBoucleDeLaGrille)
{
    // Played as a song from the grid's Loop of 16 beats: two equal passes are the grid's loop,
    // wherever in the first bar the listening began, and never "chords that change".
    const struct { const char* nom; double de, a; } cas[] = {
        { "deux_tours_depuis_le_debut", 0.0, 32.0 },
        { "deux_tours_rejoints_dans_la_premiere_mesure", 1.5, 32.0 },
        { "deux_tours_rejoints_a_la_deuxieme_mesure", 4.0, 32.0 },
        { "arret_au_milieu_du_troisieme_tour", 0.0, 40.0 },
    };
    for (const auto& k : cas)
    {
        const auto e = entendre (guitareTroisTours(), 0, false, k.de, k.a);
        if (! e.erreur.empty())
            ESSAI_ABSENT (e.erreur);
        std::printf ("             %s: %s\n", k.nom, e.texte.c_str());
        ASSERT_TRUE (e.applique) << k.nom << ": " << e.texte;
        EXPECT_EQ (e.texte.find ("les accords changent"), std::string::npos) << k.nom;
        EXPECT_EQ (e.reglages.grille.lecture, 0) << k.nom;
        EXPECT_EQ (e.longueur, 3.0f) << k.nom; // 16 beats
        for (const auto& [ecrit, grille] : e.accords)
            EXPECT_TRUE (memeRacineEtQualite (grille, ecrit.code)) << k.nom << ": " << nomAvecBasse (ecrit) << " -> " << nomDe (grille);
    }
}

TEST (DetectionTours, DesToursQuiChangentLeDisent)
{
    // The same guitar whose second pass changes two chords: a song, with the note.
    auto p = guitareTroisTours();
    p.repetitions = 1;
    p.accords.insert (p.accords.end(), { { code (9, MAJ), 4 }, { code (1, MIN), 4 }, { code (11, MIN), 4 }, { code (2, MAJ), 4 } });
    const auto e = entendre (p, 0, false, 1.5);
    if (! e.erreur.empty())
        ESSAI_ABSENT (e.erreur);
    std::printf ("             %s\n", e.texte.c_str());
    ASSERT_TRUE (e.applique) << e.texte;
    EXPECT_NE (e.texte.find ("les accords changent"), std::string::npos);
    EXPECT_EQ (e.reglages.grille.lecture, 1);
}

// A second click on DETECT CHORDS, `secondes` after the first, while the host plays `x` into the
// side chain (or into none).
struct SecondClic
{
    std::string texte;
    bool aide = false;
};

SecondClic secondClic (const std::vector<float>& x, double secondes, bool sideChain)
{
    HoteDetection h (44100.0, sideChain);
    lancerEtAttendre (h);
    const auto n = std::min (x.size(), static_cast<size_t> (secondes * h.frequence));
    h.jouer ({ x.begin(), x.begin() + static_cast<std::ptrdiff_t> (n) }, 0.0, 160.0, 0.0, 0.0, true);
    h.p->detection.demanderConclusion();
    h.attendreFin();
    EXPECT_EQ (h.p->detection.etat == DetectionAccords::APPLIQUE || h.p->detection.etat == DetectionAccords::ECHEC, true);
    return { h.p->detection.message().toStdString(), h.p->detection.echecSideChain() };
}

TEST (DetectionConclusionPrecoce, LeSideChainNestAccuseQueSilencieuxOuAbsent)
{
    const auto morceau = musique::rendre (guitareTroisTours(), 44100.0);
    if (! morceau.erreur.empty())
        ESSAI_ABSENT (morceau.erreur);
    const std::vector<float> silence (morceau.signal.x.size(), 0.0f);
    const std::string trop = "Detect chords : trop court : laisse jouer au moins une mesure.";
    const std::string muet = "Detect chords : je n'entends rien dans le Side Chain. Choisis-y la piste ou le bus de ta "
                             "musique (sans ta voix), puis reclique.";
    const std::string debranche = "Detect chords : le Side Chain n'est pas branché. Choisis-y la piste ou le bus de ta "
                                  "musique (sans ta voix), puis reclique.";
    const struct { const char* nom; bool musique, sideChain; double secondes; const char* texte; bool aide; } cas[] = {
        { "musique_0_2_s", true, true, 0.2, trop.c_str(), false },
        { "musique_0_35_s", true, true, 0.35, trop.c_str(), false },
        { "musique_1_s", true, true, 1.0, nullptr, false }, // whatever was heard, not the side chain's fault
        { "silence_0_35_s", false, true, 0.35, muet.c_str(), true },
        { "silence_1_s", false, true, 1.0, muet.c_str(), true },
        { "debranche_0_35_s", true, false, 0.35, debranche.c_str(), true },
    };
    for (const auto& k : cas)
    {
        const auto r = secondClic (k.musique ? morceau.signal.x : silence, k.secondes, k.sideChain);
        std::printf ("             %s: %s%s\n", k.nom, r.texte.c_str(), r.aide ? " [help card]" : "");
        if (k.texte != nullptr)
        {
            EXPECT_EQ (r.texte, k.texte) << k.nom;
        }
        else
        {
            EXPECT_NE (r.texte, muet) << k.nom;
            EXPECT_NE (r.texte, debranche) << k.nom;
        }
        EXPECT_EQ (r.aide, k.aide) << k.nom;
    }
}

// A piano whose left hand plays the written bass, doubled by a bass guitar.
musique::Progression surBasseDoublee (std::vector<musique::Accord> accords)
{
    musique::Progression p;
    p.bpm = 100.0;
    p.accords = std::move (accords);
    p.instruments = { { 0, Jeu::battu, 55, 85 } };
    p.instruments[0].mainGauche = true;
    p.batterie = false;
    return p;
}

TEST (DetectionRenversements, LaBasseDoubleeNeRenommePasLAccord)
{
    // First and second inversions, triads and sevenths, major and minor, in C and in F major: each
    // chord's root and quality, not those of its bass.
    int cellules = 0, justes = 0;
    for (const int t : { 0, 5 })
    {
        const auto p = surBasseDoublee ({ { code (t, MAJ), 4, (t + 4) % 12 },        // I6
                                          { code (t + 2, MIN), 4, (t + 5) % 12 },    // ii6
                                          { code (t + 7, SEPT), 4, (t + 2) % 12 },   // V43
                                          { code (t + 9, MIN), 4, (t + 4) % 12 },    // vi64
                                          { code (t + 5, MAJ), 4, t },               // IV64
                                          { code (t + 2, MIN7), 4, (t + 5) % 12 },   // ii65
                                          { code (t + 7, SEPT), 4, (t + 11) % 12 },  // V65
                                          { code (t + 9, MIN7), 4, (t + 4) % 12 } }); // vi7 over its fifth
        const auto e = entendre (p, 1, false);
        if (! e.erreur.empty())
            ESSAI_ABSENT (e.erreur);
        ASSERT_TRUE (e.applique) << e.texte;
        for (const auto& [ecrit, grille] : e.accords)
        {
            const bool juste = memeRacineEtQualite (grille, ecrit.code);
            std::printf ("[ measure  ] %-8s -> %-6s %s\n", nomAvecBasse (ecrit).c_str(), nomDe (grille).c_str(),
                         juste ? "" : "(wrong)");
            ++cellules;
            justes += juste ? 1 : 0;
        }
        std::printf ("             %s\n", e.texte.c_str());
    }
    std::printf ("[ measure  ] inversions: %d of %d right\n", justes, cellules);
    EXPECT_GE (10 * justes, 9 * cellules);
}

TEST (DetectionRenversements, PianoEtBasseEnBoucleHote)
{
    // "C G/B Am C/G F C/E Dm7 G", one bar each, the host looping over the eight bars: every bar
    // named as written, and the key of C major found.
    auto p = surBasseDoublee ({ { code (0, MAJ), 4 }, { code (7, MAJ), 4, 11 }, { code (9, MIN), 4 },
                                { code (0, MAJ), 4, 7 }, { code (5, MAJ), 4 }, { code (0, MAJ), 4, 4 },
                                { code (2, MIN7), 4 }, { code (7, MAJ), 4 } });
    p.repetitions = 2;
    const auto e = entendre (p, 0, true);
    if (! e.erreur.empty())
        ESSAI_ABSENT (e.erreur);
    ASSERT_TRUE (e.applique) << e.texte;
    std::printf ("             %s\n", e.texte.c_str());
    for (const auto& [ecrit, grille] : e.accords)
        EXPECT_TRUE (memeRacineEtQualite (grille, ecrit.code)) << nomAvecBasse (ecrit) << " -> " << nomDe (grille);
    EXPECT_EQ (e.reglages.grille.lecture, 0);
    EXPECT_EQ (e.longueur, 5.0f); // 32 beats
    EXPECT_EQ (e.reglages.tonique, 0);
    EXPECT_EQ (e.reglages.gamme, 1);
}

TEST (DetectionRenversements, PianoTenuEnBoucleGardeSesMesures)
{
    // The same loop on a piano that holds each chord over its bar, dying away while the bass
    // strikes every beat, over four bass sounds: the bars are not split into the chord the treble
    // plays and the one built on the bass note, and the key of C major is found, for all four
    // (before a new chord's tone had to grow clearly to split a bar, the picked bass split some).
    int tenues = 0;
    for (const int basse : { 33, 34, 35, 39 })
    {
        auto p = surBasseDoublee ({ { code (0, MAJ), 4 }, { code (7, MAJ), 4, 11 }, { code (9, MIN), 4 },
                                    { code (0, MAJ), 4, 7 }, { code (5, MAJ), 4 }, { code (0, MAJ), 4, 4 },
                                    { code (2, MIN7), 4 }, { code (7, MAJ), 4 } });
        p.instruments = { { 0, Jeu::plaque, 57, 85 } };
        p.programmeBasse = basse;
        p.repetitions = 2;
        const auto e = entendre (p, 0, true);
        if (! e.erreur.empty())
            ESSAI_ABSENT (e.erreur);
        ASSERT_TRUE (e.applique) << e.texte;
        int justes = 0;
        for (const auto& [ecrit, grille] : e.accords)
            justes += memeRacineEtQualite (grille, ecrit.code) ? 1 : 0;
        std::printf ("[ measure  ] bass %d: %d of 8 bars; %s\n", basse, justes, e.texte.c_str());
        tenues += e.reglages.grille.dureeCase == 2 && e.reglages.tonique == 0 && e.reglages.gamme == 1 && justes >= 6;
    }
    EXPECT_EQ (tenues, 4);
}
} // namespace
