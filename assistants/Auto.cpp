/*
 * Records a few seconds of the playing track, has a worker thread compute settings from it, then
 * applies them to the parameters and remembers the old values for undo. The audio side fills the
 * capture buffer while `enregistre` is set, and a 100 ms timer moves `etat` from listening to
 * calculating to applied or failed. The worker reads a private copy of the recording and hands its
 * result back through `boite`. preparer() must have sized the capture before lancer() can start.
 * The voice key search at the end is a calculation that returns such a result.
 */
#include "assistants/Auto.h"

#include "engine/Detecteur.h"
#include "engine/Theorie.h"
#include "engine/Tonalite.h"
#include "processor/ServicesHote.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brevane::autoreglage
{
namespace
{
using virelane::utf8;

constexpr double SECONDES_CAPTURE = 6.0;
// Silent blocks are not recorded, so filling six seconds of capture may take longer; this limit
// ends the wait.
constexpr double LIMITE_ECOUTE_MS = 25000.0;
constexpr float SEUIL_SILENCE = 0.001f;
constexpr double CONFIANCE_MIN = 0.55;

// Mono mix of a recording: the mean of its first two channels, or its only channel.
std::vector<float> mono (const juce::AudioBuffer<float>& voix)
{
    const int n = voix.getNumSamples();
    std::vector<float> x (static_cast<size_t> (std::max (0, n)), 0.0f);
    // An empty recording leaves before a channel pointer is asked for.
    if (n < 1 || voix.getNumChannels() < 1)
        return x;
    const float* a = voix.getReadPointer (0);
    if (voix.getNumChannels() >= 2)
    {
        const float* b = voix.getReadPointer (1);
        for (int i = 0; i < n; ++i)
            x[static_cast<size_t> (i)] = 0.5f * (a[i] + b[i]);
    }
    else
        std::copy (a, a + n, x.begin());
    return x;
}

// One voiced analysis into the histogram: its pitch to the nearest tenth of a semitone, weighted by
// its clarity times the time it stands for; its deviation from the nearest semitone into the tuning.
void noterHauteur (virelane::Histogramme& h, double f, const virelane::Detecteur& d, double w) noexcept
{
    const double p = d.periode > 0.0 ? f / d.periode : 0.0;
    const double m = 69.0 + 12.0 * std::log2 (std::max (1.0e-9, p) / 440.0);
    if (! std::isfinite (m) || ! std::isfinite (d.clarte))
        return;
    const double t = std::max (0.0, static_cast<double> (d.clarte)) * w;
    // The second fmod brings negative pitches into 0..1200. A 440 Hz tone gives m = 69, 6900
    // cents, hence 900 and bin 90; 1196 cents rounds to 120, which the modulo wraps to bin 0.
    const double cents = std::fmod (std::fmod (100.0 * m, 1200.0) + 1200.0, 1200.0);
    const int bin = static_cast<int> (std::floor (cents / 10.0 + 0.5)) % 120;
    h.poids[bin] += t;
    // The deviation is summed as an angle, so -0.5 and +0.5 semitone, which are the same tuning,
    // reinforce each other instead of averaging to zero.
    const double ecart = m - std::round (m);
    h.sommeCos += t * std::cos (2.0 * std::numbers::pi * ecart);
    h.sommeSin += t * std::sin (2.0 * std::numbers::pi * ecart);
    h.quantite += w;
}
} // namespace

Auto::~Auto()
{
    // The timer stops first so that no new calculation starts, then the worker is joined, since
    // destroying a joinable std::thread ends the program. The flag shortens that wait only for a
    // calculation that polls it.
    stopTimer();
    abandon.store (true);
    joindre();
}

double Auto::maintenant() const
{
    return horloge ? horloge() : virelane::horlogeMs();
}

void Auto::ecrireTexte (const juce::String& t)
{
    const std::lock_guard<std::mutex> garde (verrou);
    texte = t;
}

juce::String Auto::lireTexte() const
{
    const std::lock_guard<std::mutex> garde (verrou);
    return texte;
}

void Auto::joindre()
{
    if (fil.joinable())
        fil.join();
}

float Auto::progression() const noexcept
{
    const int s = tailleCapture();
    if (s < 1)
        return 0.0f;
    return static_cast<float> (enregistres.load (std::memory_order_relaxed)) / static_cast<float> (s);
}

void Auto::preparer (double f, int nbCanaux)
{
    const std::lock_guard<std::mutex> garde (verrou);
    const int c = std::clamp (nbCanaux, 1, 2);
    // At 48000 Hz this is 288000 samples. A zero, negative, NaN or huge rate gives size 0, which
    // makes lancer() refuse to start.
    const double secondes = std::ceil (SECONDES_CAPTURE * f);
    const int s = secondes > 0.0 && secondes < 1.0e8 ? static_cast<int> (secondes) : 0;
    const bool autreTaille = c != capture.getNumChannels() || s != capture.getNumSamples();
    // A repeated call with the same format leaves a running recording alone; a real change stops
    // it and discards the samples counted so far.
    if (std::abs (f - frequence) > 0.5 || autreTaille)
    {
        enregistre.store (false);
        if (autreTaille)
        {
            capture.setSize (c, s, false, false, false);
            taille.store (s);
        }
        frequence = f;
        enregistres.store (0);
    }
}

void Auto::ecouter (const juce::AudioBuffer<float>& bloc) noexcept
{
    if (! enregistre.load (std::memory_order_acquire))
        return;
    const int n = bloc.getNumSamples();
    const int ch = bloc.getNumChannels();
    const int position = enregistres.load (std::memory_order_acquire);
    const int libre = capture.getNumSamples() - position;
    if (n < 1 || ch < 1 || libre < 1 || bloc.hasBeenCleared())
        return;
    // Written as a negation so that a NaN peak is rejected along with the quiet ones.
    if (! (virelane::piqueFinie (bloc, 0, ch, n) >= SEUIL_SILENCE))
        return;

    const int m = std::min (libre, n);
    // A mono block feeds both channels of a stereo capture, because the source index is held at
    // the last channel available.
    for (int i = 0; i < capture.getNumChannels(); ++i)
        std::copy_n (bloc.getReadPointer (std::min (i, ch - 1)), m, capture.getWritePointer (i, position));

    // A new listening started meanwhile resets the count: this block then belongs to the old one.
    int attendu = position;
    if (enregistres.compare_exchange_strong (attendu, position + m, std::memory_order_acq_rel)
        && position + m >= capture.getNumSamples())
        enregistre.store (false, std::memory_order_release);
}

void Auto::lancer()
{
    if (tailleCapture() < 1 || ! calcul)
    {
        echouer (utf8 ("le plugin n'est pas encore prêt : relance la lecture"));
        return;
    }
    // The count is reset before the release store below, so an audio block that sees `enregistre`
    // set also sees the new count.
    enregistres.store (0);
    ecrireTexte ({});
    debut = maintenant();
    etat.store (EN_ECOUTE);
    enregistre.store (true, std::memory_order_release);
    startTimer (100);
}

void Auto::arreter()
{
    enregistre.store (false);
    etat.store (INACTIF);
    stopTimer();
    ecrireTexte (utf8 ("Auto arrêté."));
}

void Auto::annuler()
{
    // `avant` was filled just before the result was applied; clearing it makes a second undo
    // change nothing.
    poser (avant);
    avant.clear();
    etat.store (INACTIF);
    ecrireTexte (utf8 ("Réglages d'avant l'Auto remis."));
}

void Auto::echouer (const juce::String& message)
{
    enregistre.store (false);
    // The prefix and the full stop are added here, so messages are passed without them. The text
    // is written before the state, so whoever sees ECHEC finds it ready.
    ecrireTexte ("Auto : " + message + ".");
    etat.store (ECHEC);
    stopTimer();
}

void Auto::poser (const Valeurs& valeurs)
{
    if (apvts == nullptr)
        return;
    // A value outside the range is clamped, and one already there is set again all the same.
    for (const auto& [id, valeur] : valeurs)
        virelane::reglerBrutParGeste (*apvts, id, valeur, virelane::Geste::toujours);
}

void Auto::timerCallback()
{
    const int e = etat.load();
    if (e == EN_ECOUTE)
    {
        const int n = enregistres.load();
        if (n < tailleCapture() && maintenant() - debut < LIMITE_ECOUTE_MS)
            return;
        // Recording is switched off before the count is read again, since blocks may have arrived
        // since the first read.
        enregistre.store (false);
        const int recus = enregistres.load();
        double f = 0.0;
        {
            const std::lock_guard<std::mutex> garde (verrou);
            f = frequence;
        }
        // At least two seconds must have been recorded, 96000 samples at 48000 Hz, even when the
        // time limit ended the listening.
        if (recus < static_cast<int> (2.0 * f))
        {
            echouer (utf8 ("je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto"));
            return;
        }
        etat.store (EN_CALCUL);
        lancerCalcul (recus);
        return;
    }

    if (e == EN_CALCUL)
    {
        auto pris = boite.prendre();
        if (pris == nullptr)
            return;
        // The worker deposits its result as its last step, so this join hardly waits.
        joindre();
        resultat = std::move (*pris);
        if (resultat.erreur.isNotEmpty())
        {
            echouer (resultat.erreur);
            return;
        }
        // The current values must be saved before poser() overwrites them; identifiers without a
        // parameter are skipped.
        avant.clear();
        if (apvts != nullptr)
            for (const auto& paire : resultat.valeurs)
                if (auto* brute = apvts->getRawParameterValue (paire.first))
                    avant.emplace_back (paire.first, brute->load());
        poser (resultat.valeurs);
        ecrireTexte (resultat.message);
        etat.store (APPLIQUE);
        stopTimer();
        return;
    }

    stopTimer();
}

void Auto::lancerCalcul (int n)
{
    // Assigning to a thread that is still joinable would end the program, and the previous worker
    // may still be reading `copie`.
    joindre();

    // An audio block still finishing writes past the first n samples, never into them.
    double f = 0.0;
    {
        const std::lock_guard<std::mutex> garde (verrou);
        // The capture may have been resized since the count was taken, so it is clamped again
        // under the lock. The rate is read under the same lock to match the copied samples.
        n = std::clamp (n, 0, capture.getNumSamples());
        copie.setSize (capture.getNumChannels(), n, false, false, false);
        for (int c = 0; c < capture.getNumChannels(); ++c)
            copie.copyFrom (c, 0, capture, c, 0, n);
        f = frequence;
    }

    boite.vider();
    fil = std::thread ([this, f] {
        auto r = std::make_unique<Resultat>();
        // An exception leaving the thread function would end the program, so it becomes an error
        // result that the timer reports.
        try
        {
            *r = calcul (copie, f);
        }
        catch (...)
        {
            *r = {};
            r->erreur = utf8 ("le calcul a échoué");
        }
        boite.deposer (std::move (r));
    });
}

Resultat tonaliteDeLaVoix (const juce::AudioBuffer<float>& voix, double f, const std::atomic<bool>* abandon)
{
    Resultat resultat;
    const auto x = mono (voix);
    virelane::Histogramme h;

    if (! x.empty() && f > 0.0)
    {
        virelane::Detecteur detecteur;
        detecteur.preparer (f);
        // The seconds each analysis stands for: a decimation of 4 with a step of 120 at 48000 Hz
        // would give 0.01.
        const double w = detecteur.decimation * detecteur.pas / f;
        if (w > 0.0 && std::isfinite (w))
            for (size_t i = 0; i < x.size(); ++i)
            {
                // A stop request is honoured every few thousand samples (well under a millisecond).
                if (abandon != nullptr && (i & 4095) == 0 && abandon->load (std::memory_order_relaxed))
                {
                    resultat.erreur = utf8 ("le calcul a été interrompu");
                    return resultat;
                }
                // Bad samples become zero rather than being dropped, so the detector's timing is
                // kept.
                const float s = std::isfinite (x[i]) ? x[i] : 0.0f;
                if (detecteur.pousser (s) && detecteur.voise && detecteur.suite > 2)
                    noterHauteur (h, f, detecteur, w);
            }
    }

    const auto k = virelane::tonaliteDe (h);
    if (! k.trouvee)
    {
        resultat.erreur = utf8 ("je n'ai pas assez entendu chanter : lance un passage où la voix tient des notes");
        return resultat;
    }

    const auto pct = juce::String (static_cast<long long> (std::lround (100.0 * k.confiance)));
    const auto nom = juce::String (virelane::nomTonalite (k));
    // The test uses the unrounded confidence: 0.546 is shown as 55 % yet refused. A refusal
    // carries no values, so no parameter moves.
    if (k.confiance >= CONFIANCE_MIN)
    {
        // A tonic of 9 in minor sets `tonique` to 9 and `gamme` to 2.
        resultat.valeurs = { { "tonique", static_cast<float> (std::clamp (k.tonique, 0, 11)) },
                             { "gamme", k.mineur ? 2.0f : 1.0f } };
        resultat.message = utf8 ("Tonalité trouvée : ") + nom + " (confiance " + pct
                           + utf8 (" %) — Key et Scale réglés");
    }
    else
        resultat.erreur = utf8 ("tonalité pas assez sûre (confiance ") + pct + utf8 (" %, peut-être ") + nom
                          + utf8 (") : je n'ai rien changé, choisis Key et Scale à l'oreille");
    return resultat;
}

} // namespace brevane::autoreglage
