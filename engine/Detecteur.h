#pragma once
// Pitch detector for a monophonic sung voice: normalised squared difference function (McLeod) on a
// low-passed, decimated copy of the input, refined at the full rate. Allocates only in preparer().

#include "engine/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace virelane
{

// The octave guard's allowance after `suite` consecutive voiced analyses, 0..1: nothing up to the
// third, then a fortieth more with every analysis, whole from the 43rd on. The longer a note has
// been held, the more a rival maximum near the previous period is trusted over a candidate an
// octave (or a twelfth) away.
constexpr double margeGarde (int32_t suite) noexcept
{
    const double marge = (suite - 3) / 40.0;
    return marge < 1.0 ? marge : 1.0;
}

// The normalisation's denominators m(tau), tau = 1..retardMax: on entry masse[tau] holds the change
// of the lagged window's energy from lag tau - 1 to lag tau; on return the window's energy at lag
// tau, v plus those changes up to tau (never below 0), plus v. Any thread.
void massesDesRetards (double* masse, int32_t retardMax, double v) noexcept;

class Detecteur
{
public:
    // The octave guard gives a shorter candidate (a higher octave) way to the previous lag in at
    // most this many analyses in a row (40 ms at the 2 ms hop).
    static constexpr int32_t GARDE_MAX = 20;

    // Host or worker thread, before any pousser(). Configures for the sample rate (<= 0 means 48000,
    // absurd rates are limited to 1 kHz..768 kHz) and resets all state; allocates.
    void preparer (double sr);

    // Audio thread (or the key finder's worker). Pushes one input sample; true exactly when an
    // analysis ran on this sample. No lock, no allocation.
    bool pousser (float x) noexcept
    {
        if (anneau.empty())
            return false; // never prepared
        return recevoir (x, filtrerEntree (filtre1, filtre2, x));
    }

    // pousser() in two halves, for a caller that steps the filter itself (the listener, next to its
    // own filter). Any thread. One step of the anti-aliasing low-pass's two sections (filtre1,
    // filtre2 or copies of them): the output for input sample x.
    static double filtrerEntree (Biquad& premiere, Biquad& seconde, float x) noexcept
    {
        // A zero sample into resting filters leaves them at rest with a zero output, as the sections
        // would compute it (their states are never -0: they are flushed to +0).
        if (x == 0.0f && premiere.s1 == 0.0 && premiere.s2 == 0.0 && seconde.s1 == 0.0 && seconde.s2 == 0.0)
            return 0.0;
        return filtrer (seconde, filtrer (premiere, static_cast<double> (x)));
    }
    // Audio thread. The rest of pousser() for sample x, whose filter output filtrerEntree() gave as
    // y: the rings, the decimation and the analysis. Samples go in the order they were filtered.
    // Inline up to the decimation, which lets most samples through after a store and a count.
    bool recevoir (float x, double y) noexcept
    {
        if (anneau.empty())
            return false; // never prepared
        anneauBrut[static_cast<size_t> (compteurBrut & masqueBrut)] = x;
        ++compteurBrut;
        if (++phase < decimation)
            return false;
        return recevoirReduit (y);
    }
    // Audio thread. How many of the next samples recevoir() takes without an analysis: the m-th
    // sample the decimation keeps from now on is analysed once its hop is complete (attente + m
    // reaches pas) and the frame is full (compteur + m reaches retardMax + fenetre).
    int64_t echantillonsSansAnalyse() const noexcept
    {
        int64_t m = static_cast<int64_t> (pas) - attente;
        m = std::max (m, static_cast<int64_t> (retardMax) + fenetre - compteur);
        m = std::max<int64_t> (m, 1);
        return (decimation - 1 - phase) + (m - 1) * decimation;
    }
    // Audio thread. recevoir() for n of those samples (x, with their filter outputs y), in order:
    // only the rings and the counts move.
    void recevoirSansAnalyse (const float* x, const double* y, int n) noexcept
    {
        versAnneau (x, n, anneauBrut.data(), masqueBrut, compteurBrut);
        compteurBrut += n;
        int32_t k = decimation - 1 - phase; // the samples the decimation keeps
        for (; k < n; k += decimation)
        {
            stockerReduit (y[k]);
            ++attente;
        }
        phase = decimation - 1 - (k - n); // the next one kept is k - n samples on
    }

    double frequence = 48000.0;
    double frequenceReduite = 12000.0;
    int32_t decimation = 4;
    int32_t retardMin = 12;
    int32_t retardMax = 0;
    int32_t fenetre = 0;
    int32_t pas = 24;
    int32_t masque = 0;
    int32_t masqueBrut = 0;
    Biquad filtre1, filtre2;
    std::vector<float> anneau;
    std::vector<float> anneauBrut;
    std::vector<float> differences;
    std::vector<float> nsdf;
    std::vector<double> affinage;
    int64_t compteurBrut = 0;
    int64_t compteur = 0;
    int32_t phase = 0;
    int32_t attente = 0;
    int32_t etendueBrute = 0;

    // Outputs, valid after pousser() returned true.
    bool voise = false;
    int32_t suite = 0;
    double periodeLissee = 0.0;
    double periode = 0.0;
    double instant = 0.0;
    double historique[3] = { 0.0, 0.0, 0.0 };
    int32_t nbHistorique = 0;
    float clarte = 0.0f;
    // Consecutive analyses, up to this one, in which the octave guard replaced a shorter candidate.
    int32_t gardesSuccessives = 0;
    // The sum of the squares of the newest decimation x fenetre raw samples, as the last analysis
    // that was not of digital silence measured it for its voicing decision.
    double energieBrute = 0.0;

private:
    // A test brings the detector back to rest through this one peer (tests/support).
    friend struct AccesDetecteur;

    // The maxima of one analysis' normalised function, in lag order, with their heights.
    struct Maxima
    {
        int32_t retards[64];
        float hauteurs[64];
        int32_t nb = 0;
    };

    // recevoir() for a sample the decimation keeps: the decimated ring, the hop and the analysis.
    bool recevoirReduit (double y) noexcept;
    // The decimated ring (and its reverse) take the kept sample y, flushed below 1e-30.
    void stockerReduit (double y) noexcept
    {
        phase = 0;
        if (std::abs (y) < 1e-30)
            y = 0.0;
        if (y != 0.0)
            dernierNonNul = compteur;
        const auto place = static_cast<size_t> (compteur & masque);
        const auto taille = static_cast<size_t> (masque) + 1;
        const auto reduit = static_cast<float> (y);
        anneau[place] = reduit;
        anneau[place + taille] = reduit;
        inverse[taille - 1 - place] = reduit;
        inverse[2 * taille - 1 - place] = reduit;
        ++compteur;
    }
    void analyser() noexcept;
    void analyserSilence() noexcept;
    void placerTrame() noexcept;
    void convertirBrut() noexcept;
    void sommerDifferences() noexcept;
    void normaliser (double v) noexcept;
    void chercherMaxima (Maxima& maxima) const noexcept;
    int32_t choisirCandidat (Maxima& maxima) const noexcept;
    int32_t garderOctave (const Maxima& maxima, int32_t choisi, bool etaitVoise) noexcept;
    bool estVoise (int32_t retard, double h, double v, double energieFenetre, bool etaitVoise) const noexcept;
    void noterPeriode (double lag) noexcept;
    double affiner (double j) noexcept;
    void devenirSourd() noexcept;
    // The pieces of preparer(): the rate's periods, the rings sized for them, the state at rest.
    void reglerPeriodes() noexcept;
    void dimensionnerAnneaux();
    void remettreAZero() noexcept;

    // The squared differences of one analysis are summed block by block: the window is the newest
    // `nbBlocs` hops plus a remainder, and a hop's per-lag sums stay valid for the following
    // analyses, so each analysis computes only its newest hop and the remainder afresh.
    void sommesParRetard (int32_t debut, int32_t fin, float* sortie) const noexcept;
    std::vector<float> inverse;     // `anneau` reversed, so that a frame's lagged samples are contiguous
    const float* trame = nullptr;   // the analysis' frame in `anneau`, oldest first, and reversed
    const float* trameInverse = nullptr;
    int64_t convertis = 0;          // raw samples converted into `affinage` so far
    std::vector<float> blocs;       // per-lag sums of the last nbBlocs hops, `largeurBlocs` per hop
    std::vector<int64_t> finBlocs;  // decimated sample count at which each stored hop ends; -1 none
    std::vector<float> sommesReste; // per-lag sums over the part of the window older than the hops
    std::vector<double> masses;     // m(tau) of the analysis
    // The raw samples of each stored hop, squared and summed, and the raw sample count at which
    // each ends (-1: none): the raw window's energy is summed hop by hop like the squared differences.
    std::vector<double> energiesHops;
    std::vector<int64_t> finEnergies;
    double energieFenetreBrute() noexcept;
    int32_t nbBlocs = 0;
    int32_t largeurBlocs = 0;
    // Decimated sample count of the newest non-zero sample in `anneau` (-1: none since preparer):
    // a frame older than it is digital silence, whose analysis has a known outcome.
    int64_t dernierNonNul = -1;
};

} // namespace virelane
