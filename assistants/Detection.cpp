#include "assistants/Detection.h"

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using virelane::utf8;

constexpr double SURVEILLANCE_MS = 250.0;  // the detection thread's look at the transport
constexpr int ATTENTE_MS = 25;
constexpr int PRISES_MAX = 4096;
constexpr int ARRET_FIL_MS = 8000;
constexpr double CONFIANCE_MIN = 0.55;
constexpr float MUSIQUE_MIN_S = 0.2f; // seconds of music frames below which nothing was heard
constexpr float SILENCE_S = 12.0f;    // seconds of listening after which a silent side chain concludes

const char* const REGLAGES_SAUVES[] = { "mode", "lecture", "dureeCase", "longueur", "depart", "tonique", "gamme" };

const char* const PAS_PRET = "le plugin n'est pas encore prêt : lance la lecture, puis reclique";
const char* const FREQUENCE = "le logiciel a changé de fréquence pendant l'écoute : reclique";
const char* const RIEN_JOUE = "rien n'a joué : lance la lecture du morceau, puis clique sur Detect chords";
const char* const MUET = "je n'entends rien dans le Side Chain. Choisis-y la piste ou le bus de ta musique (sans ta "
                         "voix), puis reclique";
const char* const DEBRANCHE = "le Side Chain n'est pas branché. Choisis-y la piste ou le bus de ta musique (sans ta "
                              "voix), puis reclique";
const char* const TROP_COURT = "trop court : laisse jouer au moins une mesure";
const char* const FLOU = "je n'ai pas reconnu d'accord : choisis dans le Side Chain un instrument qui joue les accords "
                         "(piano, guitare, nappe…)";

bool cleRetenue (const virelane::Tonalite& t) noexcept { return t.trouvee && t.confiance >= CONFIANCE_MIN; }
} // namespace

DetectionAccords::DetectionAccords (VirelaneProcessor& proprietaire)
    : juce::Thread ("Tessaline : Detect chords"), processeur (proprietaire)
{
}

DetectionAccords::~DetectionAccords()
{
    stopTimer();
    arreterFil();
    resultat.vider();
}

double DetectionAccords::maintenant() const
{
    return horloge ? horloge() : virelane::horlogeMs();
}

bool DetectionAccords::arreterFil()
{
    file.actif.store (false);
    signalThreadShouldExit();
    notify();
    return stopThread (ARRET_FIL_MS);
}

void DetectionAccords::preparer (double sampleRate)
{
    if (std::abs (sampleRate - frequence) < 0.5 && file.dimensionnee())
        return;
    file.actif.store (false);
    bool arrete = false;
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        stopThread (ARRET_FIL_MS);
        file.actif.store (false);
        arrete = true;
    }
    frequence = sampleRate;
    file.dimensionner (sampleRate);
    // A stopped thread publishes nothing, so the timer finds it gone without a result and reports
    // the change of rate. A result published just before is left for the timer: it describes
    // music fully heard, and only the message thread frees results.
    if (arrete)
        conclure.store (true);
}

void DetectionAccords::lancer()
{
    arreterFil();
    if (! file.dimensionnee() || ! (frequence > 0.0))
    {
        echouer (utf8 (PAS_PRET), false);
        return;
    }
    resultat.vider();
    conclure.store (false);
    avancement.toursDifferents.store (false);
    avancement.progression.store (0.0f);
    avancement.mesuresEntendues.store (0.0f);
    avancement.secondesMusique.store (0.0f);
    avancement.secondesEcoutees.store (0.0f);
    avancement.secondesSignal.store (0.0f);
    messageActuel = {};
    aideSideChain = false;
    commencerVeille (maintenant());
    etat = EN_ECOUTE;
    // The queue starts taking the music at the click, not when the low-priority thread first gets
    // the processor: on a busy machine that can be long after, and the music played meanwhile would
    // be lost (a muted side chain would then not reach its 12 s of listening while the host plays
    // on). No reader runs here, so emptying the queue is the reader's to do.
    file.vider();
    file.reinitialiser.store (true);
    file.actif.store (true);
    startThread (juce::Thread::Priority::low);
    startTimer (100);
}

void DetectionAccords::demanderConclusion()
{
    if (etat != EN_ECOUTE)
        return;
    etat = EN_ANALYSE;
    conclure.store (true);
    notify();
}

void DetectionAccords::annuler()
{
    if (etat != APPLIQUE)
        return;
    for (size_t i = 0; i < std::min<size_t> (casesAvant.size(), 256); ++i)
        processeur.moteur.ecrireCase (static_cast<int> (i), casesAvant[i]);
    for (const auto& [id, valeur] : reglagesAvant)
        if (auto* p = processeur.etatParametres.getParameter (id))
            // Undo leaves a value alone unless it moved by more than 1e-6 (a move of exactly
            // 1e-6 is left too), so its own test stays here rather than Geste::siChange's.
            if (std::abs (p->getValue() - valeur) > 1e-6f)
                virelane::reglerParGeste (p, valeur, virelane::Geste::toujours);
    casesAvant.clear();
    reglagesAvant.clear();
    if (! aVerifier.empty())
    {
        aVerifier.clear();
        ++versionAVerifier;
    }
    messageActuel = utf8 ("Grille et réglages d'avant remis.");
    etat = INACTIF;
}

void DetectionAccords::oublier()
{
    if (etat != APPLIQUE)
        return;
    casesAvant.clear();
    reglagesAvant.clear();
    etat = INACTIF;
}

void DetectionAccords::echouer (const juce::String& texte, bool sideChain)
{
    file.actif.store (false);
    stopTimer();
    messageActuel = "Detect chords : " + texte + ".";
    aideSideChain = sideChain;
    etat = ECHEC;
}

void DetectionAccords::regler (const char* id, float valeur)
{
    virelane::reglerBrutParGeste (processeur.etatParametres, id, valeur, virelane::Geste::siChange);
}

// ------------------------------------------------------------------------------------------------
// Message thread

void DetectionAccords::timerCallback()
{
    const auto prendreResultat = [this]() -> bool {
        if (etat != EN_ECOUTE && etat != EN_ANALYSE)
            return false;
        const auto c = resultat.prendre();
        if (c == nullptr)
            return false;
        stopTimer();
        appliquer (*c);
        return true;
    };
    if (prendreResultat())
        return;
    if (etat != EN_ECOUTE && etat != EN_ANALYSE)
    {
        stopTimer();
        return;
    }
    if (! isThreadRunning())
    {
        // The thread may have published its result between the first look and now: a finished
        // detection is never taken for a change of rate.
        if (! prendreResultat())
            echouer (utf8 (FREQUENCE), false);
        return;
    }
    if (etat == EN_ANALYSE)
        return;

    const double t = maintenant();
    regarder (virelane::lectureFraiche (processeur, t), t);
    if (arretApresLecture (t)
        || (avancement.secondesEcoutees.load() > SILENCE_S && avancement.secondesMusique.load() < MUSIQUE_MIN_S))
    {
        etat = EN_ANALYSE;
        conclure.store (true);
        notify();
    }
    else if (sansLecture (t))
    {
        arreterFil();
        echouer (utf8 (RIEN_JOUE), false);
    }
}

juce::String DetectionAccords::resume (const virelane::Calage& c, bool cleNommee) const
{
    juce::StringArray noms;
    bool plus = false;
    int dernier = -1;
    for (size_t i = 0; i < 256; ++i)
    {
        const uint16_t code = c.accords[i];
        if (! c.entendues[i] || ! virelane::estAccord (code) || code == dernier)
            continue;
        dernier = code;
        if (noms.size() < 6)
            noms.add (juce::String (virelane::nomAccord (code)));
        else
            plus = true;
    }
    auto texte = "Accords entendus : " + noms.joinIntoString (utf8 (" · "));
    if (plus)
        texte += utf8 (" …");
    if (cleNommee)
        texte += utf8 (" — ") + juce::String (virelane::nomTonalite (c.tonalite));
    texte += utf8 (" — ") + (c.lecture == virelane::LECTURE_CHANSON ? "Song" : "Loop") + ", " + juce::String (c.mesures)
             + (c.mesures < 2 ? " bar" : " bars");
    if (c.toursDifferents)
        texte += utf8 (" (les accords changent d'un tour à l'autre)");
    if (c.tronquee)
        texte += utf8 (" (la grille s'arrête à 256 cases)");
    if (c.nbDouteuses > 0)
        texte += utf8 (" — ") + juce::String (c.nbDouteuses)
                 + utf8 (c.nbDouteuses == 1 ? " case à vérifier (point orange)" : " cases à vérifier (point orange)");
    texte += utf8 (" — à toi de juger, chaque case se change");
    return texte;
}

void DetectionAccords::appliquer (const virelane::Calage& c)
{
    // The loop decision taken on the whole listening wins over the one taken while listening.
    avancement.toursDifferents.store (c.toursDifferents);
    if (! c.succes)
    {
        // Music reached the side chain but the listening was concluded (by the button or a stop)
        // before a frame of it could be analysed: the side chain works, the listening was short.
        // The side-chain texts are for a side chain that stayed silent, or the 12 s of listening
        // after which the silence rule concludes.
        const bool ecouteCourte = avancement.secondesSignal.load() > 0.0f && avancement.secondesEcoutees.load() <= SILENCE_S;
        if (avancement.secondesMusique.load() < MUSIQUE_MIN_S && ! ecouteCourte)
            echouer (utf8 (sideChainPresent.load() ? MUET : DEBRANCHE), true);
        else if (avancement.secondesMusique.load() < MUSIQUE_MIN_S)
            echouer (utf8 (TROP_COURT), false);
        else if (c.raison == "rien")
            echouer (utf8 (TROP_COURT), false);
        else
            echouer (utf8 (FLOU), false);
        return;
    }

    processeur.suggestion.oublier();
    auto& moteur = processeur.moteur;
    casesAvant.resize (256);
    for (int i = 0; i < 256; ++i)
        casesAvant[static_cast<size_t> (i)] = moteur.lireCase (i);
    reglagesAvant.clear();
    for (const char* id : REGLAGES_SAUVES)
        if (auto* p = processeur.etatParametres.getParameter (id))
            reglagesAvant.emplace_back (id, p->getValue());

    for (int i = 0; i < 256; ++i)
        moteur.ecrireCase (i, c.accords[static_cast<size_t> (i)]);

    regler ("dureeCase", static_cast<float> (c.dureeCase));
    regler ("depart", static_cast<float> (c.depart));
    if (c.lecture == virelane::LECTURE_BOUCLE)
    {
        const auto* fin = std::end (virelane::LONGUEURS);
        const auto* l = std::find (std::begin (virelane::LONGUEURS), fin, c.longueur);
        if (l != fin)
            regler ("longueur", static_cast<float> (l - std::begin (virelane::LONGUEURS)));
    }
    regler ("lecture", c.lecture == virelane::LECTURE_CHANSON ? 1.0f : 0.0f);

    const bool cleNommee = cleRetenue (c.tonalite);
    if (cleNommee)
    {
        const auto r = processeur.reglagesActuels();
        const uint16_t trouvee = virelane::masqueGamme (c.tonalite.tonique, c.tonalite.mineur ? 2 : 1);
        const uint16_t actuelle = virelane::masqueGamme (r.tonique, r.gamme);
        if (r.gamme == 0 || (actuelle & ~trouvee & 0xfff) != 0)
        {
            regler ("tonique", static_cast<float> (c.tonalite.tonique));
            regler ("gamme", c.tonalite.mineur ? 2.0f : 1.0f);
        }
    }
    regler ("mode", 1.0f);

    aVerifier.assign (256, 0);
    for (size_t i = 0; i < 256; ++i)
        if (c.douteuses[i])
            aVerifier[i] = c.accords[i];
    ++versionAVerifier;

    messageActuel = resume (c, cleNommee);
    etat = APPLIQUE;
}

// ------------------------------------------------------------------------------------------------
// Detection thread

void DetectionAccords::viderFile (float* prise, std::vector<virelane::FileMusique::Repere>& reperes)
{
    for (int i = 0; i < PRISES_MAX && ! threadShouldExit(); ++i)
    {
        const int n = file.prendre (prise, virelane::FileMusique::TAILLE_PRISE, reperes);
        if (n == 0)
            break;
        ecoute.traiter (prise, n, file.debutPrise(), reperes);
    }
}

// Detection thread: the listener's counters, for the button and the status line.
void DetectionAccords::publierCompteurs()
{
    avancement.secondesMusique.store (static_cast<float> (ecoute.secondesMusique));
    avancement.secondesEcoutees.store (static_cast<float> (ecoute.secondesEcoutees));
    avancement.secondesSignal.store (static_cast<float> (ecoute.secondesSignal));
}

// Detection thread: the bars heard, from the earliest passage start to the latest end.
void DetectionAccords::publierMesures (const virelane::Mesure& m)
{
    float mesures = 0.0f;
    if (! ecoute.passages.empty())
    {
        double debut = 1e300, fin = -1e300;
        for (const auto& p : ecoute.passages)
        {
            debut = std::min (debut, std::max (p.debut, 0.0));
            fin = std::max (fin, p.fin);
        }
        if (fin - debut > 0.0 && std::isfinite (fin - debut))
            mesures = static_cast<float> ((fin - debut) / m.mesure);
    }
    avancement.mesuresEntendues.store (mesures);
}

// Detection thread, every 250 ms: publishes the counters and the progress, and says whether the
// loop has been heard well enough: the host's loop covered, or two equal passes of the grid's loop.
bool DetectionAccords::surveiller()
{
    const auto r = processeur.reglagesActuels();
    const virelane::Mesure m (r.grille);
    publierCompteurs();
    publierMesures (m);

    if (const auto b = virelane::boucleHote (ecoute, m.temps))
    {
        const double part = virelane::couverture (ecoute, b->debut, b->fin, m.temps);
        avancement.progression.store (static_cast<float> (part));
        return part > 0.93;
    }
    if (r.grille.lecture != virelane::LECTURE_BOUCLE || avancement.toursDifferents.load())
        return false;
    float part = 0.0f;
    if (! ecoute.passages.empty())
    {
        const auto& p = ecoute.passages.back();
        part = static_cast<float> (std::clamp ((p.fin - p.debut) / (2.0 * r.grille.dureeBoucle()), 0.0, 1.0));
    }
    avancement.progression.store (part);
    const int pareils = virelane::toursPareils (ecoute, r.grille);
    if (pareils == 0)
    {
        // From now on the loop is heard as a song.
        avancement.toursDifferents.store (true);
        avancement.progression.store (0.0f);
    }
    return pareils == 1;
}

// Detection thread: takes the queue until a conclusion is asked for, the loop is heard well
// enough, or the thread is asked to exit; then stops the queue. False when asked to exit.
bool DetectionAccords::ecouter (float* prise, std::vector<virelane::FileMusique::Repere>& reperes)
{
    double prochain = 0.0;
    while (! threadShouldExit())
    {
        viderFile (prise, reperes);
        if (conclure.load())
            break;
        const double t = virelane::horlogeMs();
        if (t >= prochain)
        {
            prochain = t + SURVEILLANCE_MS;
            if (surveiller())
                break;
        }
        wait (ATTENTE_MS);
    }
    file.actif.store (false);
    return ! threadShouldExit();
}

void DetectionAccords::run()
{
    ecoute.preparer (frequence);
    std::vector<float> prise (virelane::FileMusique::TAILLE_PRISE);
    std::vector<virelane::FileMusique::Repere> reperes;

    if (! ecouter (prise.data(), reperes))
    {
        ecoute.vider();
        return;
    }
    viderFile (prise.data(), reperes);

    const auto r = processeur.reglagesActuels();
    std::vector<uint16_t> grille (256);
    for (int i = 0; i < 256; ++i)
        grille[static_cast<size_t> (i)] = processeur.moteur.lireCase (i);
    auto c = virelane::construireCalage (ecoute, grille, r.grille, [this] { return threadShouldExit(); });
    publierCompteurs();
    ecoute.vider();
    if (! c || threadShouldExit())
        return;

    // lancer() emptied the box before starting this thread; the message thread alone frees a
    // published result.
    resultat.deposer (std::make_unique<virelane::Calage> (std::move (*c)));
}
