#include "engine/Detecteur.h"
#include "engine/Primitives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace virelane
{

namespace
{

// sortie[tau] = sum over frame positions i in [debut, fin) of (f[i] - f[i - tau])^2, for every lag
// 1..retardMax. Sample by sample, all lags are updated side by side: with the frame reversed
// (`inverse`), the lagged samples of one position are contiguous, so the inner loop vectorises
// without any horizontal reduction. Each lag's sum stays in single precision, in sample order.
// Four positions are taken per pass over the lags (added one after the other, as in a plain
// running sum), which saves three quarters of the loads and stores of the sums.
TESSALINE_NOYAU void sommesDifferences (const float* f, const float* inverse, int32_t longueur, int32_t retardMax,
                                        int32_t debut, int32_t fin, float* sortie) noexcept
{
    float* const s = sortie + 1;
    for (int32_t tau = 0; tau < retardMax; ++tau)
        s[tau] = 0.0f;
    int32_t i = debut;
    for (; i + 4 <= fin; i += 4)
    {
        const float a0 = f[i], a1 = f[i + 1], a2 = f[i + 2], a3 = f[i + 3];
        const float* const r = inverse + (longueur - i); // r[tau - 1] = f[i - tau]
        for (int32_t tau = 0; tau < retardMax; ++tau)
        {
            const float d0 = a0 - r[tau];
            const float d1 = a1 - r[tau - 1];
            const float d2 = a2 - r[tau - 2];
            const float d3 = a3 - r[tau - 3];
            float somme = s[tau];
            somme += d0 * d0;
            somme += d1 * d1;
            somme += d2 * d2;
            somme += d3 * d3;
            s[tau] = somme;
        }
    }
    for (; i < fin; ++i)
    {
        const float a = f[i];
        const float* const r = inverse + (longueur - i);
        for (int32_t tau = 0; tau < retardMax; ++tau)
        {
            const float diff = a - r[tau];
            s[tau] += diff * diff;
        }
    }
}

// d[tau] += the hops' sums, for tau = 1..retardMax, oldest hop first: four per pass over the lags,
// then one by one.
TESSALINE_NOYAU void ajouterBlocs (float* d, const float* const* parts, int32_t nbParts, int32_t retardMax) noexcept
{
    int32_t q = 0;
    for (; q + 4 <= nbParts; q += 4)
    {
        const float *p0 = parts[q], *p1 = parts[q + 1], *p2 = parts[q + 2], *p3 = parts[q + 3];
        for (int32_t tau = 1; tau <= retardMax; ++tau)
            d[tau] = (((d[tau] + p0[tau]) + p1[tau]) + p2[tau]) + p3[tau];
    }
    for (; q < nbParts; ++q)
    {
        const float* const p = parts[q];
        for (int32_t tau = 1; tau <= retardMax; ++tau)
            d[tau] += p[tau];
    }
}

// The change of the lagged window's energy from lag tau - 1 to lag tau, for tau = 1..retardMax:
// the sample f[retardMax - tau] enters, f[retardMax + fenetre - tau] leaves. Read from the reversed
// frame, where both run forwards with tau.
TESSALINE_NOYAU void pasEnergie (const float* inverse, int32_t fenetre, int32_t retardMax, double* pas) noexcept
{
    const float* const entre = inverse + fenetre - 1; // entre[tau] = f[retardMax - tau]
    for (int32_t tau = 1; tau <= retardMax; ++tau)
    {
        const double a = entre[tau];
        const double b = inverse[tau - 1]; // f[retardMax + fenetre - tau]
        pas[tau] = a * a - b * b;
    }
}

// n(tau) = 1 - d / m for tau = 1..retardMax, in a loop without branches (the max only keeps a
// negligible m from dividing by zero). True when some m is negligible: the caller zeroes those lags.
TESSALINE_NOYAU bool quotients (const float* d, const double* masse, float* n, int32_t retardMax) noexcept
{
    int negligeable = 0;
    for (int32_t tau = 1; tau <= retardMax; ++tau)
    {
        n[tau] = static_cast<float> (1.0 - d[tau] / std::max (masse[tau], 1e-20));
        negligeable |= ! (masse[tau] > 1e-20);
    }
    return negligeable != 0;
}

// Two or four doubles side by side: lane-wise IEEE operations (no reassociation), one SSE2 or one
// AVX register.
using DeuxDoubles = double __attribute__ ((vector_size (16)));
using QuatreDoubles = double __attribute__ ((vector_size (32)));

// Lags k0 .. k0 + nbVecteurs x (lanes of Vecteur) - 1 of differencesCarrees, held in registers over
// the whole window.
template <typename Vecteur, int nbVecteurs>
inline void groupeDifferences (const double* a, int64_t debut, int64_t fin, int64_t tMax, int64_t k0, int64_t nbLags,
                               double* sortie) noexcept
{
    constexpr int voies = static_cast<int> (sizeof (Vecteur) / sizeof (double));
    Vecteur s[nbVecteurs] = {};
    const double* const b = a - tMax + k0; // b[i + q] = a[i - t] for t = tMax - k0 - q
    for (int64_t i = debut; i < fin; ++i)
    {
        Vecteur xs = {};
        for (int v = 0; v < voies; ++v)
            xs[v] = a[i];
        for (int g = 0; g < nbVecteurs; ++g)
        {
            Vecteur r;
            std::memcpy (&r, b + i + voies * g, sizeof r);
            const Vecteur d = xs - r;
            s[g] += d * d;
        }
    }
    double somme[voies * nbVecteurs];
    std::memcpy (somme, s, sizeof s);
    for (int64_t q = 0; q < voies * nbVecteurs && k0 + q < nbLags; ++q)
        sortie[k0 + q] = somme[q];
}

// The full-rate squared differences of the refinement: sortie[k] = sum over samples i in
// [debut, fin), in sample order, of (a[i] - a[i - (tMax - k)])^2, for k = 0..nbLags-1. Up to twelve
// lags are held in registers over the whole window; the last group may compute up to eleven lags
// beyond the range (shorter ones, reading at most eleven samples past fin - 1), which are dropped.
template <typename Vecteur>
inline void differencesParGroupes (const double* a, int64_t debut, int64_t fin, int64_t tMax, int64_t nbLags,
                                   double* sortie) noexcept
{
    constexpr int voies = static_cast<int> (sizeof (Vecteur) / sizeof (double));
    int64_t k0 = 0;
    for (; nbLags - k0 > 8; k0 += 12)
        groupeDifferences<Vecteur, 12 / voies> (a, debut, fin, tMax, k0, nbLags, sortie);
    if (nbLags - k0 > 4)
        groupeDifferences<Vecteur, 8 / voies> (a, debut, fin, tMax, k0, nbLags, sortie);
    else if (nbLags - k0 > 0)
        groupeDifferences<Vecteur, 4 / voies> (a, debut, fin, tMax, k0, nbLags, sortie);
}

// Four-wide vectors are written out for AVX; without it the compiler would split them poorly, so
// the baseline copy uses two-wide ones (the same sums, lane by lane).
TESSALINE_VERSIONS_DEBUT
#if TESSALINE_NOYAUX_AVX2
__attribute__ ((target ("avx2"))) TESSALINE_APLATI void differencesCarrees (const double* a, int64_t debut, int64_t fin,
                                                                     int64_t tMax, int64_t nbLags, double* sortie) noexcept
{
    differencesParGroupes<QuatreDoubles> (a, debut, fin, tMax, nbLags, sortie);
}
__attribute__ ((target ("default"))) void differencesCarrees (const double* a, int64_t debut, int64_t fin, int64_t tMax,
                                                              int64_t nbLags, double* sortie) noexcept
{
    differencesParGroupes<DeuxDoubles> (a, debut, fin, tMax, nbLags, sortie);
}
#else
void differencesCarrees (const double* a, int64_t debut, int64_t fin, int64_t tMax, int64_t nbLags, double* sortie) noexcept
{
    differencesParGroupes<DeuxDoubles> (a, debut, fin, tMax, nbLags, sortie);
}
#endif
TESSALINE_VERSIONS_FIN

// Sums of squares of the frame and of the raw ring, as the shared primitives compute them.
TESSALINE_NOYAU double energie (const float* x, int64_t n) noexcept
{
    return sommeCarres (x, n);
}
TESSALINE_NOYAU double energieAnneau (const float* anneau, int64_t masque, int64_t debut, int64_t n) noexcept
{
    return sommeCarresAnneau (anneau, masque, debut, n);
}

constexpr int64_t DEBORD_AFFINAGE = 12; // samples `affinage` holds beyond its two copies of the ring, for the above

} // namespace

// The running sum is taken as four runs of consecutive lags, each from zero, stepped side by side
// so that their additions do not wait on one another; each run then starts from the total of those
// before it. The sums are rounded differently from one running sum, by a few units in the last
// place of a double.
void massesDesRetards (double* masse, int32_t retardMax, double v) noexcept
{
    const int32_t longueur = (retardMax + 3) / 4;
    double somme[4] = {};
    for (int32_t k = 0; k < longueur; ++k)
        for (int32_t r = 0; r < 4; ++r)
        {
            const int32_t tau = 1 + r * longueur + k;
            if (tau <= retardMax)
            {
                somme[r] += masse[tau];
                masse[tau] = somme[r];
            }
        }
    double depart = v;
    for (int32_t r = 0; r < 4; ++r)
    {
        const int32_t debut = 1 + r * longueur;
        const int32_t fin = std::min (retardMax + 1, debut + longueur);
        for (int32_t tau = debut; tau < fin; ++tau)
            masse[tau] = std::max (depart + masse[tau], 0.0) + v;
        depart += somme[r];
    }
}

void Detecteur::preparer (double sr)
{
    // A rate that is not a positive finite number is taken as 48 kHz; absurd rates are limited so
    // that the rings stay of a sane size.
    frequence = frequenceSure (sr);
    reglerPeriodes();
    dimensionnerAnneaux();
    remettreAZero();
}

// The decimation, the anti-alias sections and the lag range, hop and window that follow from the rate.
void Detecteur::reglerPeriodes() noexcept
{
    decimation = static_cast<int32_t> (std::floor (frequence / 11000.0));
    if (decimation < 2)
        decimation = 1;
    frequenceReduite = frequence / decimation;

    const double fc = std::min ({ 0.45 * frequence, 0.3 * frequenceReduite, 3000.0 });
    reglerPasseBas (filtre1, frequence, fc, 0.5411961);
    reglerPasseBas (filtre2, frequence, fc, 1.30656296);

    retardMin = static_cast<int32_t> (std::floor (frequenceReduite / 1000.0));
    if (retardMin < 3)
        retardMin = 2;
    const auto plancher = static_cast<int32_t> (std::ceil (frequenceReduite / 70.0));
    retardMax = plancher + 2;
    fenetre = retardMax;
    pas = static_cast<int32_t> (std::lround (0.002 * frequenceReduite));
    if (pas < 2)
        pas = 1;
}

void Detecteur::dimensionnerAnneaux()
{
    const auto plancher = static_cast<int32_t> (std::ceil (frequenceReduite / 70.0));
    const auto tailleAnneau = static_cast<int32_t> (puissanceDeDeux (2 * static_cast<int64_t> (plancher) + 20));
    const auto tailleBrute = static_cast<int32_t> (puissanceDeDeux (
        3 * (static_cast<int64_t> (std::ceil (frequence / 70.0)) + 2 * static_cast<int64_t> (decimation)) + 88));
    masque = tailleAnneau - 1;
    masqueBrut = tailleBrute - 1;

    // The decimated ring, its reverse and the raw ring's double copy are each held twice over, so
    // that the frame, the reversed frame and the refinement's window are contiguous wherever the
    // ring's head stands, and are read in place.
    anneau.assign (2 * static_cast<size_t> (tailleAnneau), 0.0f);
    anneauBrut.assign (static_cast<size_t> (tailleBrute), 0.0f);
    affinage.assign (2 * static_cast<size_t> (tailleBrute) + DEBORD_AFFINAGE, 0.0);
    differences.assign (static_cast<size_t> (retardMax + 2), 0.0f);
    nsdf.assign (static_cast<size_t> (retardMax + 2), 1.0f);
    etendueBrute = decimation * fenetre;

    inverse.assign (2 * static_cast<size_t> (tailleAnneau), 0.0f);
    nbBlocs = fenetre / pas;
    largeurBlocs = retardMax + 1;
    blocs.assign (static_cast<size_t> (nbBlocs) * static_cast<size_t> (largeurBlocs), 0.0f);
    finBlocs.assign (static_cast<size_t> (nbBlocs), -1);
    sommesReste.assign (static_cast<size_t> (largeurBlocs), 0.0f);
    masses.assign (static_cast<size_t> (retardMax + 2), 0.0);
    energiesHops.assign (static_cast<size_t> (nbBlocs), 0.0);
    finEnergies.assign (static_cast<size_t> (nbBlocs), -1);
}

// Everything an analysis reads back is cleared or marked invalid here, so that the detector starts
// afresh whatever it heard before: the rings, the filters' states, the raw samples already converted
// for the refinement, and the per-hop sums and energies kept from earlier analyses.
void Detecteur::remettreAZero() noexcept
{
    std::fill (anneau.begin(), anneau.end(), 0.0f);
    std::fill (inverse.begin(), inverse.end(), 0.0f);
    std::fill (anneauBrut.begin(), anneauBrut.end(), 0.0f);
    std::fill (affinage.begin(), affinage.end(), 0.0);
    convertis = 0;
    std::fill (finBlocs.begin(), finBlocs.end(), -1);
    std::fill (finEnergies.begin(), finEnergies.end(), -1);
    filtre1.s1 = filtre1.s2 = filtre2.s1 = filtre2.s2 = 0.0;
    compteurBrut = 0;
    compteur = 0;
    phase = 0;
    attente = 0;
    voise = false;
    suite = 0;
    periodeLissee = 0.0;
    periode = 0.0;
    instant = 0.0;
    historique[0] = historique[1] = historique[2] = 0.0;
    gardesSuccessives = 0;
    nbHistorique = 0;
    clarte = 0.0f;
    energieBrute = 0.0;
    dernierNonNul = -1;
}

bool Detecteur::recevoirReduit (double y) noexcept
{
    stockerReduit (y);
    if (++attente < pas)
        return false;
    if (compteur < static_cast<int64_t> (retardMax) + fenetre)
        return false;
    attente = 0;

    if (dernierNonNul < compteur - (retardMax + fenetre))
        analyserSilence();
    else
        analyser();
    return true;
}

void Detecteur::sommesParRetard (int32_t debut, int32_t fin, float* sortie) const noexcept
{
    sommesDifferences (trame, trameInverse, retardMax + fenetre, retardMax, debut, fin, sortie);
}

void Detecteur::placerTrame() noexcept
{
    // The newest retardMax + fenetre decimated samples, oldest first, and the same reversed, read in
    // place: sample c stands at c & masque in the first half of `anneau` and again in the second,
    // and at (taille - 1 - (c & masque)) in `inverse`, again one ring further on.
    const int32_t longueurTrame = retardMax + fenetre;
    const int64_t taille = static_cast<int64_t> (masque) + 1;
    trame = anneau.data() + ((compteur - longueurTrame) & masque);
    trameInverse = inverse.data() + (taille - 1 - ((compteur - 1) & masque));
}

void Detecteur::sommerDifferences() noexcept
{
    // Squared difference per lag, in single precision. The window is split into the newest nbBlocs
    // hops and the older remainder; a hop's sums do not change while it stays in the window, so
    // only the newest hop (and the remainder) is computed here, the others are kept from the
    // previous analyses. A hop whose stored sums do not match (the start, or after an irregular
    // gap) is simply computed again.
    const int32_t longueurTrame = retardMax + fenetre;
    float* const d = differences.data();
    const int32_t debutBlocs = longueurTrame - nbBlocs * pas;
    sommesParRetard (retardMax, debutBlocs, sommesReste.data());
    for (int32_t tau = 1; tau <= retardMax; ++tau)
        d[tau] = sommesReste[static_cast<size_t> (tau)];
    const float* parts[64];
    int32_t nbParts = 0;
    for (int32_t k = nbBlocs - 1; k >= 0; --k)
    {
        const int64_t fin = compteur - static_cast<int64_t> (k) * pas;
        const auto place = static_cast<size_t> ((fin / pas) % nbBlocs);
        float* const b = blocs.data() + place * static_cast<size_t> (largeurBlocs);
        if (finBlocs[place] != fin)
        {
            sommesParRetard (longueurTrame - (k + 1) * pas, longueurTrame - k * pas, b);
            finBlocs[place] = fin;
        }
        parts[nbParts++] = b; // hops are added oldest first
        if (nbParts == 64)
        {
            ajouterBlocs (d, parts, nbParts, retardMax);
            nbParts = 0;
        }
    }
    ajouterBlocs (d, parts, nbParts, retardMax);
}

void Detecteur::normaliser (double v) noexcept
{
    // m(tau), with the lagged window's energy updated incrementally from lag to lag, then
    // n(tau) = 1 - d / m; the lags whose m is negligible, if any, are set to 0.
    float* const n = nsdf.data();
    float* const d = differences.data();
    n[0] = 1.0f;
    d[0] = 0.0f;
    double* const masse = masses.data();
    pasEnergie (trameInverse, fenetre, retardMax, masse);
    massesDesRetards (masse, retardMax, v);
    if (quotients (d, masse, n, retardMax))
        for (int32_t tau = 1; tau <= retardMax; ++tau)
            if (! (masse[tau] > 1e-20))
                n[tau] = 0.0f;
    n[retardMax + 1] = 0.0f;
}

void Detecteur::chercherMaxima (Maxima& maxima) const noexcept
{
    // Key maxima: one per positive lobe after the first zero crossing.
    const float* const n = nsdf.data();
    maxima.nb = 0;
    int32_t premierZero = 0;
    for (int32_t tau = 1; tau < retardMax; ++tau)
        if (n[tau] <= 0.0f)
        {
            premierZero = tau;
            break;
        }
    if (premierZero == 0)
        return;

    int32_t tau = premierZero;
    while (tau < retardMax && maxima.nb < 64)
    {
        while (tau < retardMax && n[tau] <= 0.0f)
            ++tau;
        if (tau >= retardMax)
            break;
        int32_t meilleur = tau;
        float haut = n[tau]; // kept in a register: no reload of n[meilleur] per lag
        while (tau < retardMax && n[tau] > 0.0f)
        {
            if (n[tau] > haut)
            {
                haut = n[tau];
                meilleur = tau;
            }
            ++tau;
        }
        const bool ouvert = tau >= retardMax;
        if (ouvert && meilleur >= retardMax - 1)
            break;
        if (meilleur >= retardMin)
            maxima.retards[maxima.nb++] = meilleur;
    }
}

int32_t Detecteur::choisirCandidat (Maxima& maxima) const noexcept
{
    // Heights through a parabola over each maximum; the candidate is the first maximum that comes
    // close to the highest.
    const float* const n = nsdf.data();
    float plusHaute = 0.0f;
    for (int32_t i = 0; i < maxima.nb; ++i)
    {
        const int32_t p = maxima.retards[i];
        const float c = n[p - 1] - 2.0f * n[p] + n[p + 1];
        float h = n[p];
        if (c < -1e-9f)
        {
            const float a = n[p - 1] - n[p + 1];
            h = std::min (n[p] - 0.125f * a * a / c, 1.0f);
        }
        maxima.hauteurs[i] = h;
        plusHaute = std::max (plusHaute, h);
    }
    for (int32_t i = 0; i < maxima.nb; ++i)
        if (maxima.hauteurs[i] >= 0.9f * plusHaute)
            return i;
    return 0;
}

int32_t Detecteur::garderOctave (const Maxima& maxima, int32_t choisi, bool etaitVoise) noexcept
{
    // Octave guard: during a steady run, a candidate at a simple ratio of the previous lag gives way
    // to a maximum near the previous lag. The allowance grows smoothly with the length of the run
    // (0 after three analyses, the full 0.05 after 43): the longer the note has been held, the more
    // the previous period is trusted. A shorter candidate (a higher note) is replaced for at most
    // GARDE_MAX analyses in a row: a detector error is over by then, while a note sung an octave up
    // over the release of the previous one would otherwise be held until that release has died.
    bool gardeLongue = false;
    if (etaitVoise && suite >= 3 && periodeLissee > 0.0)
    {
        const double s = periodeLissee / decimation;
        const double candidat = maxima.retards[choisi];
        const double rapport = candidat / s;
        const auto dans = [rapport] (double a, double b) { return rapport > a && rapport < b; };
        if (dans (1.8, 2.2) || dans (0.45, 0.55) || dans (2.8, 3.2) || dans (0.31, 0.36))
        {
            const double hc = maxima.hauteurs[choisi];
            const double seuil = hc - margeGarde (suite) * 0.05;
            const double manque = 1.0 - hc;
            const double tolerance = std::max (0.06 * s, 1.5);
            for (int32_t i = 0; i < maxima.nb; ++i)
            {
                const double lagD = maxima.retards[i];
                if (std::abs (lagD - s) > tolerance)
                    continue;
                const double hd = maxima.hauteurs[i];
                const bool plusLongue = lagD > candidat;
                const bool accepte = plusLongue ? manque > 3.0 * (1.0 - hd) && gardesSuccessives < GARDE_MAX
                                                : hd >= seuil;
                if (accepte)
                {
                    gardeLongue = plusLongue;
                    choisi = i;
                    break;
                }
            }
        }
    }
    gardesSuccessives = gardeLongue ? gardesSuccessives + 1 : 0;
    return choisi;
}

bool Detecteur::estVoise (int32_t retard, double h, double v, double energieFenetre, bool etaitVoise) const noexcept
{
    // Level, band, clarity, envelope (neither dying away nor a fresh onset still settling), lag.
    bool ok = energieFenetre / etendueBrute > 1e-7;
    ok = ok && energieFenetre > 0.0 && (v * decimation) / energieFenetre > 0.3;
    ok = ok && h >= (etaitVoise ? 0.6 : 0.75);
    if (ok)
    {
        const int64_t p0 = static_cast<int64_t> (retard) * decimation;
        const int64_t largeur = std::max<int64_t> (p0, std::lround (0.004 * frequence));
        const int64_t ecart = std::max<int64_t> (2 * largeur, std::lround (0.012 * frequence));
        if (compteurBrut - 1 >= largeur + ecart && largeur + ecart < masqueBrut + 1)
        {
            const double e0 = energieAnneau (anneauBrut.data(), masqueBrut, compteurBrut - largeur, largeur);
            const double e1 = energieAnneau (anneauBrut.data(), masqueBrut, compteurBrut - ecart - largeur, largeur);
            if (e0 < 0.2 * e1 || (e0 > 5.0 * e1 && ! etaitVoise))
                ok = false;
        }
    }
    return ok && retard >= retardMin;
}

void Detecteur::noterPeriode (double lag) noexcept
{
    // A voiced analysis: the period joins the history; a jitter of less than 3 % around the median
    // of the last three is replaced by that median; then the full-rate refinement.
    const double p = lag * decimation;
    if (nbHistorique == 3)
    {
        historique[0] = historique[1];
        historique[1] = historique[2];
        historique[2] = p;
    }
    else
    {
        historique[nbHistorique++] = p;
    }

    double j = p;
    if (nbHistorique == 3)
    {
        const double a = historique[0], b = historique[1], c = historique[2];
        const double med = std::max (std::min (a, b), std::min (std::max (a, b), c));
        if (std::abs (std::log (med / p)) <= 0.03)
            j = med;
    }
    periodeLissee = j;

    if (! (decimation == 1 && j > 2.0))
        j = affiner (j);

    periode = j;
    voise = true;
    if (suite < INT32_MAX)
        ++suite; // a voiced run of months saturates rather than overflowing
    instant = static_cast<double> (compteurBrut) - 0.5 * decimation * fenetre - 0.5 * j;
}

void Detecteur::analyserSilence() noexcept
{
    // The whole frame is digital silence: every squared difference and every energy is 0, so the
    // normalised function is 0 at every lag, no maximum is found and the analysis is unvoiced with
    // clarity 0. That outcome is written without computing it; the stored hop sums (all 0 for
    // hops of a silent frame) are kept as an analysis would have left them.
    for (int32_t k = nbBlocs - 1; k >= 0; --k)
    {
        const int64_t fin = compteur - static_cast<int64_t> (k) * pas;
        const auto place = static_cast<size_t> ((fin / pas) % nbBlocs);
        if (finBlocs[place] != fin)
        {
            std::fill_n (blocs.begin() + static_cast<std::ptrdiff_t> (place * static_cast<size_t> (largeurBlocs)),
                         largeurBlocs, 0.0f);
            finBlocs[place] = fin;
        }
    }
    std::fill (differences.begin(), differences.begin() + retardMax + 1, 0.0f);
    nsdf[0] = 1.0f;
    std::fill (nsdf.begin() + 1, nsdf.begin() + retardMax + 2, 0.0f);
    clarte = 0.0f;
    devenirSourd();
}

double Detecteur::energieFenetreBrute() noexcept
{
    // The raw window's energy, split as the decimated window is: the part older than the hops, then
    // the hops, oldest first. A hop's energy is kept while it stays in the window, so each analysis
    // sums only its newest hop's raw samples (and the older part) afresh; one whose stored energy
    // does not match (the start, or after an irregular gap) is summed again.
    const int64_t hop = static_cast<int64_t> (pas) * decimation;
    const int64_t debutHops = compteurBrut - nbBlocs * hop;
    double somme = energieAnneau (anneauBrut.data(), masqueBrut, compteurBrut - etendueBrute,
                                  debutHops - (compteurBrut - etendueBrute));
    for (int32_t k = nbBlocs - 1; k >= 0; --k)
    {
        const int64_t fin = compteurBrut - k * hop;
        const auto place = static_cast<size_t> ((fin / hop) % nbBlocs);
        if (finEnergies[place] != fin)
        {
            energiesHops[place] = energieAnneau (anneauBrut.data(), masqueBrut, fin - hop, hop);
            finEnergies[place] = fin;
        }
        somme += energiesHops[place];
    }
    return somme;
}

void Detecteur::analyser() noexcept
{
    placerTrame();
    const double v = energie (trame + retardMax, fenetre);
    energieBrute = energieFenetreBrute();
    sommerDifferences();
    normaliser (v);

    const bool etaitVoise = voise;
    Maxima maxima;
    chercherMaxima (maxima);
    if (maxima.nb == 0)
    {
        clarte = 0.0f;
        devenirSourd();
        return;
    }
    const int32_t choisi = garderOctave (maxima, choisirCandidat (maxima), etaitVoise);

    // Lag refinement of the chosen maximum through a parabola, with the clarity at its vertex.
    const float* const n = nsdf.data();
    const int32_t dLag = maxima.retards[choisi];
    double lag = dLag;
    double h = n[dLag];
    if (dLag >= 2 && dLag < retardMax)
    {
        const double nm = n[dLag - 1], n0 = n[dLag], np = n[dLag + 1];
        const double c = nm - 2.0 * n0 + np;
        if (c < -1e-12)
        {
            const double delta = std::clamp (0.5 * (nm - np) / c, -0.5, 0.5);
            lag = dLag + delta;
            h = std::min (n0 - 0.25 * (nm - np) * delta, 1.0);
        }
    }

    const bool ok = estVoise (dLag, h, v, energieBrute, etaitVoise);
    clarte = static_cast<float> (std::max (h, 0.0));
    if (! ok || dLag >= retardMax - 1)
    {
        devenirSourd();
        return;
    }
    noterPeriode (lag);
}

void Detecteur::convertirBrut() noexcept
{
    // The raw samples received since the last call (at most a ring's worth), in double, into both
    // halves of `affinage`.
    const int64_t taille = static_cast<int64_t> (masqueBrut) + 1;
    int64_t c = std::max (convertis, compteurBrut - taille);
    while (c < compteurBrut)
    {
        const int64_t pos = c & masqueBrut;
        const int64_t run = std::min (compteurBrut - c, taille - pos);
        const float* const src = anneauBrut.data() + pos;
        double* const bas = affinage.data() + pos;
        double* const haut = bas + taille;
        for (int64_t i = 0; i < run; ++i)
        {
            const double v = src[i];
            bas[i] = v;
            haut[i] = v;
        }
        c += run;
    }
    convertis = compteurBrut;
}

double Detecteur::affiner (double j) noexcept
{
    // d(t) over the newest raw samples for the lags around j; the first minimum over lo..hi, moved
    // to the vertex of a parabola through its neighbours when it lies strictly inside the range.
    const int32_t taille = masqueBrut + 1;
    const int64_t moitie = decimation / 2;
    int64_t lo = static_cast<int64_t> (std::floor (j)) - moitie - 2;
    if (lo < 3)
        lo = 2;
    const int64_t hi = static_cast<int64_t> (std::ceil (j)) + moitie + 2;

    double lw = std::max (0.005 * frequence, 2.0 * j);
    if (lw < 64.0)
        lw = 64.0;
    else
    {
        const double reste = taille - std::ceil (j) - 2.0 * decimation;
        lw = std::min (lw, reste >= 73.0 ? reste - 8.0 : 64.0);
    }
    const int64_t longueur = std::lround (lw);
    const int64_t m = longueur + hi + 2;
    if (compteurBrut < m || m > taille || m + DEBORD_AFFINAGE > static_cast<int64_t> (affinage.size()))
        return j;

    convertirBrut();
    const double* const a = affinage.data() + ((compteurBrut - m) & masqueBrut);

    // Only lo..hi are computed: the minimum is sought there, and its neighbours are read only when
    // it lies strictly inside, so lo - 1 and hi + 1 would never be read.
    std::array<double, 96> dt; // only the first nbLags are written and read
    const int64_t dernier = std::min (hi, lo + 93);
    const int64_t nbLags = std::min (hi, lo + 94) - lo + 1;
    std::array<double, 96> sk;
    differencesCarrees (a, m - longueur, m, lo + nbLags - 1, nbLags, sk.data());
    for (int64_t k = 0; k < nbLags; ++k)
        dt[static_cast<size_t> (k)] = sk[static_cast<size_t> (nbLags - 1 - k)];
    const auto d = [&] (int64_t t) { return dt[static_cast<size_t> (t - lo)]; };

    int64_t meilleur = lo;
    for (int64_t t = lo + 1; t <= dernier; ++t)
        if (d (t) < d (meilleur))
            meilleur = t;

    if (meilleur > lo && meilleur < hi)
    {
        const double c = d (meilleur - 1) - 2.0 * d (meilleur) + d (meilleur + 1);
        if (c > 1e-20)
            return static_cast<double> (meilleur) + std::clamp (0.5 * (d (meilleur - 1) - d (meilleur + 1)) / c, -0.5, 0.5);
    }
    if (std::abs (static_cast<double> (meilleur) - j) < decimation + 1)
        return static_cast<double> (meilleur);
    return j;
}

void Detecteur::devenirSourd() noexcept
{
    voise = false;
    suite = 0;
    gardesSuccessives = 0;
    nbHistorique = 0;
    periodeLissee = 0.0;
    periode = 0.0;
}

} // namespace virelane
