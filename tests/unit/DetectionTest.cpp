// Chord detection end to end through the processor: music rendered by fluidsynth from progressions
// written here is fed to the side chain while a simulated host transport plays (as a song, or
// looping), the detection thread listens and concludes, the timer applies the grid, its timing and
// the key; the cells are compared with the progression. Then the failure paths, the undo, and the
// texts.

#include "assistants/Detection.h"
#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"
#include "support/Musique.h"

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
using musique::Instrument;
using musique::Jeu;

constexpr int MAJ = 0, MIN = 1, SEPT = 2, MAJ7 = 3, MIN7 = 4;

class TeteHote : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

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
            tete.info = {};
            tete.info.setIsPlaying (true);
            tete.info.setPpqPosition (ppq);
            tete.info.setBpm (bpm);
            tete.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { num, den });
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

    // Waits until the detection thread took everything queued (at most 10 s).
    void attendreFile()
    {
        const auto debut = std::chrono::steady_clock::now();
        while (p->detection.isThreadRunning() && p->detection.file.actif.load()
               && p->detection.file.lus() < p->detection.file.ecrits()
               && std::chrono::steady_clock::now() - debut < std::chrono::seconds (10))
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
    TeteHote tete;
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
    issue.texte = h.p->detection.message.toStdString();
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
        EXPECT_EQ (h.valeur ("longueur"), static_cast<float> (c.longueurIndice)) << c.nom;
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
            GTEST_SKIP() << issue.erreur;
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
                          [] (const auto& info) { return std::string (info.param ? "AvecBasseEtBatterie" : "Nette"); });

} // namespace
