// Pitch-mark placement: the listener's per-sample step. A mark sequence starts at an onset (the
// energy peak of the latest period once the detector is steady, with up to 60 ms of earlier marks
// filled in backwards by correlation) and then follows forwards one period at a time.

#include "engine/Ecoute.h"
#include "engine/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace virelane
{

int64_t Ecoute::demiLargeur (double periode) const noexcept
{
    const int64_t e = std::min<int64_t> (std::lround (0.0004 * frequence), static_cast<int64_t> (periode / 8.0));
    return e < 2 ? 1 : e;
}

// The position q in a..b whose 2e + 1 raw samples around it carry the most energy; an earlier
// position wins near-ties. Positions whose window is not entirely in the ring are left out.
double Ecoute::picEnergie (int64_t a, int64_t b, int64_t e) const noexcept
{
    const int64_t plusAncien = std::max<int64_t> (0, compteur - taille + 64) + e;
    const int64_t plusRecent = compteur - 1 - e;
    const int64_t debut = std::max (a, plusAncien);
    const int64_t fin = std::min (b, plusRecent);
    if (debut > fin)
        return static_cast<double> (std::clamp (a, plusAncien, std::max (plusAncien, plusRecent)));

    const float* const brut = anneauBrut.data();
    double somme = 0.0;
    for (int64_t i = debut - e; i <= debut + e; ++i)
    {
        const double s = brut[i & masque];
        somme += s * s;
    }
    int64_t meilleur = debut;
    double seuil = somme * 1.000001; // a later position must beat the best by this much
    // The window slides one sample per position: the running sum takes the entering sample's square
    // minus the leaving one's. The sum is one chain of additions from position to position, and the
    // rest of each step (the squares, the comparison) runs beside it. The threshold moves only at a
    // new best, and new bests come in runs (while the energy rises): a branch the predictor follows,
    // rather than a select that would chain each comparison to the previous one.
    for (int64_t q = debut + 1; q <= fin; ++q)
    {
        const double entrant = brut[(q + e) & masque];
        const double sortant = brut[(q - e - 1) & masque];
        somme += entrant * entrant - sortant * sortant;
        if (__builtin_expect (somme > seuil, 0))
        {
            seuil = somme * 1.000001;
            meilleur = q;
        }
    }
    return static_cast<double> (meilleur);
}

bool Ecoute::veilleEnCours (bool analyse) const noexcept
{
    // Still waiting for the same input: the full forward step would return at once too. The
    // detector's outputs change only on a sample where it analysed, and the newest mark only with
    // the mark count or the ring's head, so the rest is compared only after an analysis.
    if (! (veille.active && compteur <= veille.jusqua && numeroMarque == veille.numero && tete == veille.tete
           && periodeMarques == veille.espacement))
        return false;
    return ! analyse
           || (detecteur.voise && detecteur.periode == veille.periode && detecteur.clarte == veille.clarte
               && derniere().temps == veille.temps);
}

namespace
{
// The clamped analysis input of a sample: non-finite as silence, limited to +-1e6 (the limits are
// exact in single precision). Written as selects, so that a run of them vectorises.
inline float entreeSure (float e) noexcept
{
    const float borne = e < -1.0e6f ? -1.0e6f : (e > 1.0e6f ? 1.0e6f : e);
    return std::abs (e) <= std::numeric_limits<float>::max() ? borne : 0.0f;
}

// One step of the listener's low-pass: a zero sample into the resting filter leaves it at rest with
// a zero output; a tiny output is flushed to 0.
inline float filtrerEcoute (Biquad& f, double x) noexcept
{
    if (x == 0.0 && f.s1 == 0.0 && f.s2 == 0.0)
        return 0.0f;
    const double y = filtrer (f, x);
    return static_cast<float> (std::abs (y) < 1e-30 ? 0.0 : y);
}

using Paire = double __attribute__ ((vector_size (16)));
using MasquePaire = int64_t __attribute__ ((vector_size (16)));

// The three filter sections as a run of samples holds them, in registers: the listener's section
// and the detector's first one (they take the same input) as the two lanes of one vector, the
// listener's first, and the detector's second section on its own.
struct Sections
{
    Paire b0, b1, b2, a1, a2; // coefficients side by side
    Paire s1, s2;             // states side by side
    Biquad seconde;
};

// Whether any of the new states n1, n2 (pairs) and m1, m2 is below 1e-30 in magnitude: one test for
// the six, since that almost never happens while there is sound.
inline bool unEtatMinuscule (Paire n1, Paire n2, double m1, double m2) noexcept
{
    const MasquePaire sansSigne = { INT64_MAX, INT64_MAX };
    const auto valeur = [&] (Paire v) { return reinterpret_cast<Paire> (reinterpret_cast<MasquePaire> (v) & sansSigne); };
    const Paire m = { m1, m2 };
#if defined(__SSE2__)
    const Paire plus = _mm_min_pd (_mm_min_pd (valeur (n1), valeur (n2)), valeur (m));
    return _mm_movemask_pd (_mm_cmplt_pd (plus, _mm_set1_pd (1e-30))) != 0;
#else
    const MasquePaire petits = (valeur (n1) < 1e-30) | (valeur (n2) < 1e-30) | (valeur (m) < 1e-30);
    return (petits[0] | petits[1]) != 0;
#endif
}

// One sample through the three sections: the listener's output (flushed below 1e-30, in single
// precision) and, in yd, the detector's. Each lane does what filtrer() does, in its order, with the
// same flush of tiny states, so the bits are those of the sections stepped one by one.
inline float filtrerSections (Sections& s, float x, double& yd) noexcept
{
    const double entree = x;
    const Paire u = { entree, entree };
    const Paire y = s.b0 * u + s.s1;
    Paire n1 = s.b1 * u - s.a1 * y + s.s2;
    Paire n2 = s.b2 * u - s.a2 * y;
    Biquad& d = s.seconde;
    const double v = y[1];
    yd = d.b0 * v + d.s1;
    double m1 = d.b1 * v - d.a1 * yd + d.s2;
    double m2 = d.b2 * v - d.a2 * yd;
    if (unEtatMinuscule (n1, n2, m1, m2)) [[unlikely]]
    {
        const Paire plafond = { 1e-30, 1e-30 };
        const Paire zero = {};
        n1 = ((n1 < plafond) & (n1 > -plafond)) ? zero : n1;
        n2 = ((n2 < plafond) & (n2 > -plafond)) ? zero : n2;
        m1 = std::abs (m1) < 1e-30 ? 0.0 : m1;
        m2 = std::abs (m2) < 1e-30 ? 0.0 : m2;
    }
    s.s1 = n1;
    s.s2 = n2;
    d.s1 = m1;
    d.s2 = m2;
    return static_cast<float> (std::abs (y[0]) < 1e-30 ? 0.0 : y[0]);
}

// The sections' states from the listener's section and the detector's two, with the pair's
// coefficients (b0, b1, b2, a1, a2, each for both lanes); and the states put back.
inline Sections lireSections (const double* coefficients, const Biquad& ecoute, const Detecteur& d) noexcept
{
    Sections s;
    std::memcpy (&s.b0, coefficients, sizeof s.b0);
    std::memcpy (&s.b1, coefficients + 2, sizeof s.b1);
    std::memcpy (&s.b2, coefficients + 4, sizeof s.b2);
    std::memcpy (&s.a1, coefficients + 6, sizeof s.a1);
    std::memcpy (&s.a2, coefficients + 8, sizeof s.a2);
    s.s1 = Paire { ecoute.s1, d.filtre1.s1 };
    s.s2 = Paire { ecoute.s2, d.filtre1.s2 };
    s.seconde = d.filtre2;
    return s;
}
inline void rangerSections (const Sections& s, Biquad& ecoute, Detecteur& d) noexcept
{
    ecoute.s1 = s.s1[0];
    ecoute.s2 = s.s2[0];
    d.filtre1.s1 = s.s1[1];
    d.filtre1.s2 = s.s2[1];
    d.filtre2.s1 = s.seconde.s1;
    d.filtre2.s2 = s.seconde.s2;
}
// The sections over n clamped samples x: each one's listener output into `ecoute` and detector
// output into `detecteur`. The states stay in registers for the whole run.
TESSALINE_NOYAU void filtrerRun (Sections& sections, const float* x, int n, float* ecoute, double* detecteur) noexcept
{
    Sections s = sections;
    for (int i = 0; i < n; ++i)
        ecoute[i] = filtrerSections (s, x[i], detecteur[i]);
    sections = s;
}

// entreeSure() for n samples, side by side.
TESSALINE_NOYAU void bornerEntrees (const float* x, int n, float* sortie) noexcept
{
    for (int i = 0; i < n; ++i)
        sortie[i] = entreeSure (x[i]);
}
} // namespace

void Ecoute::analyser (float entree, uint16_t masqueEchelle) noexcept
{
    analyserSur (entreeSure (entree), masqueEchelle);
}

void Ecoute::recevoirBloc (const float* x, int n) noexcept
{
    n = std::clamp (n, 0, BLOC);
    nbBloc = n;
    lusBloc = 0;
    bornerEntrees (x, n, entreesBloc);
    if (taille == 0 || detecteur.anneau.empty())
        return; // never prepared: analyserJusqua() takes the samples one by one
    // Zero samples into resting sections leave them at rest with zero outputs. (Stepping the
    // sections would give the same bits: a resting state is +0, and a zero the arithmetic leaves as
    // -0 is flushed to +0.)
    int i = 0;
    if (sectionsAuRepos())
        while (i < n && entreesBloc[i] == 0.0f)
            ++i;
    std::fill (sortiesEcoute, sortiesEcoute + i, 0.0f);
    std::fill (sortiesDetecteur, sortiesDetecteur + i, 0.0);
    if (i == n)
        return;
    // The rest of the run is filtered here: the sections depend on nothing but the input, and their
    // recursions, chains of dependent operations, run best in one loop with the states in registers.
    Sections s = lireSections (coefficientsPaire, filtre, detecteur);
    filtrerRun (s, entreesBloc + i, n - i, sortiesEcoute + i, sortiesDetecteur + i);
    rangerSections (s, filtre, detecteur);
}

int Ecoute::analyserJusqua (int fin, uint16_t masqueEchelle) noexcept
{
    fin = std::clamp (fin, lusBloc, nbBloc);
    masqueCourant = masqueEchelle;
    const int32_t numero = numeroMarque;
    const bool prepare = taille != 0 && ! detecteur.anneau.empty();
    while (lusBloc < fin)
    {
        if (! prepare)
        {
            analyserSur (entreesBloc[lusBloc++], masqueEchelle);
            continue;
        }
        // The calm samples first (nothing but the rings), then the one sample that does more.
        const auto calmes = static_cast<int> (std::clamp<int64_t> (echantillonsCalmes(), 0, fin - lusBloc));
        rangerCalmes (lusBloc, calmes);
        lusBloc += calmes;
        if (lusBloc == fin)
            break;
        const int k = lusBloc++;
        etape (entreesBloc[k], sortiesEcoute[k], sortiesDetecteur[k], masqueEchelle);
        if (numeroMarque != numero)
            break;
    }
    return lusBloc;
}

int64_t Ecoute::echantillonsCalmes() const noexcept
{
    const int64_t n = detecteur.echantillonsSansAnalyse();
    if (! (suivi && nbMarques > 0))
        return n;
    // Following marks: calm while the forward step would still wait for the same input (its wait
    // depends on nothing that changes on a sample without an analysis or a mark, but the count).
    if (! (veille.active && numeroMarque == veille.numero && tete == veille.tete && periodeMarques == veille.espacement))
        return 0;
    return std::min (n, veille.jusqua - compteur);
}

bool Ecoute::sectionsAuRepos() const noexcept
{
    const Biquad& premiere = detecteur.filtre1;
    const Biquad& seconde = detecteur.filtre2;
    return filtre.s1 == 0.0 && filtre.s2 == 0.0 && premiere.s1 == 0.0 && premiere.s2 == 0.0 && seconde.s1 == 0.0
           && seconde.s2 == 0.0;
}

void Ecoute::rangerCalmes (int debut, int n) noexcept
{
    // The run's samples debut .. debut + n - 1, already filtered, into the rings, a stretch at a time.
    if (n <= 0)
        return;
    const float* const x = entreesBloc + debut;
    const float* const y = sortiesEcoute + debut;
    versAnneau (x, n, anneauBrut.data(), masque, compteur);
    versAnneau (y, n, anneauFiltre.data(), masque, compteur);
    // The ring's first 64 samples are held again past its end: brought up to date when the run
    // wrote any of them.
    const int64_t place = compteur & masque;
    if (place < 64 || place + n > taille)
        std::copy (anneauBrut.data(), anneauBrut.data() + 64, anneauBrut.data() + taille);
    compteur += n;
    detecteur.recevoirSansAnalyse (x, sortiesDetecteur + debut, n);
}

void Ecoute::analyserSur (float x, uint16_t masqueEchelle) noexcept
{
    if (taille == 0)
    {
        etape (x, 0.0f, 0.0, masqueEchelle);
        return;
    }
    if (detecteur.anneau.empty())
    {
        etape (x, filtrerEcoute (filtre, x), 0.0, masqueEchelle);
        return;
    }
    // A zero sample into resting sections leaves them at rest with zero outputs.
    if (x == 0.0f && sectionsAuRepos())
    {
        etape (x, 0.0f, 0.0, masqueEchelle);
        return;
    }
    Sections s = lireSections (coefficientsPaire, filtre, detecteur);
    double yd = 0.0;
    const float y = filtrerSections (s, x, yd);
    rangerSections (s, filtre, detecteur);
    etape (x, y, yd, masqueEchelle);
}

// One sample's analysis step once its filters have run: x the clamped input, y the listener's
// filter output, yd the detector's.
void Ecoute::etape (float x, float y, double yd, uint16_t masqueEchelle) noexcept
{
    masqueCourant = masqueEchelle;
    if (taille == 0)
    {
        ++compteur; // never prepared: only keep time
        return;
    }
    rangerEchantillon (x, y);

    const bool analyse = detecteur.recevoir (x, yd);
    if (analyse)
        etapeAnalyse (detecteur.periode);

    if (suivi && nbMarques > 0 && ! veilleEnCours (analyse))
        avancerSuivi();
}

void Ecoute::etapeAnalyse (double p) noexcept
{
    if (! detecteur.voise)
    {
        stables = 0;
        periodePrecedente = 0.0;
        return;
    }

    if (periodePrecedente > 2.0 && std::abs (std::log2 (p / periodePrecedente)) < 0.7 / 12.0)
        stables = stables < INT32_MAX ? stables + 1 : stables;
    else
        stables = 1;
    periodePrecedente = p;

    const auto cnt = static_cast<double> (compteur);
    if (suivi)
    {
        // A confirmed large jump soon after the onset means the onset caught the wrong octave:
        // take its marks back and look for a fresh onset at once.
        if (detecteur.clarte >= 0.9f && periodeMarques > 2.0 && stables >= 2
            && std::abs (std::log2 (p / periodeMarques)) > 0.4 && cnt - debutSegment < 0.08 * frequence)
            retirerSegment();
        else
            return;
    }
    chercherDebut (p);
}

void Ecoute::retirerSegment() noexcept
{
    while (nbMarques > 0 && derniere().segment == segment)
    {
        tete = (tete + 255) & 255;
        --nbMarques;
    }
    suivi = false;
    attente = {};
}

bool Ecoute::reculerUnePeriode (double t, double q, double& lag, double& score) noexcept
{
    // The period that ends at mark time t, by normalised cross-correlation of the band-limited input:
    // the 2W' + 1 samples centred on t against the windows 0.94 q .. 1.06 q earlier (and one lag
    // beyond each end). False when the input or the scratch does not reach, or no maximum lies
    // inside the range.
    const double sr = frequence;
    const int64_t cnt = compteur;
    const int64_t plusAncien = std::max<int64_t> (0, cnt - taille + 64);
    const int64_t centre = std::lround (t);
    const int64_t wp = std::max<int64_t> (std::lround (q / 2.0), std::lround (0.001 * sr));
    const auto lo = static_cast<int64_t> (std::floor (0.94 * q));
    const auto hi = static_cast<int64_t> (std::ceil (1.06 * q));
    if (lo < 1 || centre - hi - 1 - wp < plusAncien || centre + wp >= cnt
        || static_cast<int64_t> (correlations.size()) < hi - lo + 3
        || static_cast<int64_t> (echantillons.size()) <= hi + 2 * wp + 1)
        return false;

    const int64_t debut = centre - hi - 1 - wp;
    const int64_t n = hi + 2 * wp + 2;
    double* const x = echantillons.data();
    copierAnneau (anneauFiltre.data(), masque, debut, n, x);

    const int64_t longueur = 2 * wp + 1;
    const double* const ref = x + hi + 1;
    const double eRef = sommeCarres (ref, longueur);

    // Lags lo - 1 .. hi + 1 look back from the reference: the window of lag tau starts at
    // ref - tau, so they are computed from the longest (index 0) to the shortest.
    double* const cor = correlations.data();
    const int64_t nbLags = hi - lo + 3;
    correler (ref, ref - (hi + 1), longueur, nbLags, croisements.data(), energiesLags.data());
    for (int64_t tau = lo - 1; tau <= hi + 1; ++tau)
    {
        const auto k = static_cast<size_t> (hi + 1 - tau);
        const double croise = croisements[k];
        const double eLag = energiesLags[k];
        cor[tau - (lo - 1)] = (eRef > 0.0 && eLag > 0.01 * eRef) ? croise / std::sqrt (eRef * eLag) : 0.0;
    }
    const auto cr = [&] (int64_t tau) { return cor[tau - (lo - 1)]; };

    int64_t meilleur = -1;
    for (int64_t tau = lo; tau <= hi; ++tau)
        if (cr (tau) > cr (tau - 1) && cr (tau) >= cr (tau + 1))
        {
            meilleur = tau;
            break;
        }
    if (meilleur < 0)
        return false;

    lag = static_cast<double> (meilleur);
    const double courbure = cr (meilleur - 1) - 2.0 * cr (meilleur) + cr (meilleur + 1);
    if (courbure < -1e-12)
        lag += std::clamp (0.5 * (cr (meilleur - 1) - cr (meilleur + 1)) / courbure, -0.5, 0.5);
    score = cr (meilleur);
    return true;
}

int32_t Ecoute::remplirArriere (double t0, double p, double (&temps)[64], double (&lags)[64]) noexcept
{
    // Marks before the onset candidate, newest first, for up to 60 ms, while the correlation stays
    // at 0.8 or more and the marks stay clear of the existing sequence.
    int32_t nb = 0;
    double t = t0;
    double q = p;
    while (nb < 64 && t0 - t < 0.06 * frequence)
    {
        double lag = 0.0, score = 0.0;
        if (! reculerUnePeriode (t, q, lag, score) || score < 0.8)
            break;
        if (nbMarques > 0 && t - lag <= derniere().temps + q / 2.0)
            break;
        t -= lag;
        temps[nb] = t;
        lags[nb] = lag;
        ++nb;
        q = lag;
    }
    return nb;
}

void Ecoute::chercherDebut (double p) noexcept
{
    if (stables < 2 || ! (detecteur.clarte >= 0.95f || stables >= 15) || ! (p >= 2.0))
        return;

    // The onset candidate: the energy peak of the most recent period, W + e + 2 samples back.
    const int64_t cnt = compteur;
    const int64_t w = std::max<int64_t> (std::lround (p / 2.0), std::lround (0.001 * frequence));
    const int64_t e = demiLargeur (p);
    const int64_t premier = cnt - w - e - static_cast<int64_t> (std::ceil (p)) - 2;
    if (premier < e)
        return;
    const double t0 = picEnergie (premier, cnt - w - e - 2, e);
    if (nbMarques > 0 && derniere().temps + p / 2.0 >= t0)
        return;

    double temps[64];
    double lags[64];
    const int32_t nb = remplirArriere (t0, p, temps, lags);

    // A new segment: the sung note starts afresh, the marks go in oldest first.
    segment = suivant (segment);
    debutSegment = static_cast<double> (cnt);
    filtreNote.oublier();
    for (int32_t k = nb - 1; k >= 0; --k)
        ajouterMarque (temps[k], lags[k], masqueCourant);
    ajouterMarque (t0, nb > 0 ? lags[0] : p, masqueCourant);
    periodeMarques = p;
    suivi = true;
    attente = {};
}

void Ecoute::attendre (int64_t jusqua, double temps, double periode) noexcept
{
    veille.active = true;
    veille.jusqua = jusqua;
    veille.numero = numeroMarque;
    veille.tete = tete;
    veille.temps = temps;
    veille.espacement = periodeMarques;
    veille.periode = periode;
    veille.clarte = detecteur.clarte;
}

bool Ecoute::mesurerSuivante (double l, double p, bool saut, double& lag, double& rho) noexcept
{
    // The period after the newest mark (at l) for the detector's period p; on a jump with a weak
    // correlation, retried with the old spacing. False while the input either search needs has not
    // arrived (the first result is kept meanwhile, so the wait costs one comparison per sample).
    const int64_t depart = std::lround (l);
    const int32_t numero = derniere().numero;
    if (attente.valide && attente.numero == numero)
    {
        lag = attente.decalage;
        rho = attente.score;
    }
    else
    {
        const int64_t requis = compteRequis (depart, p);
        if (compteur <= requis)
        {
            attendre (requis, l, p);
            return false;
        }
        if (! chercherSuivante (depart, p, lag, rho))
            return false;
        attente.valide = true;
        attente.numero = numero;
        attente.decalage = lag;
        attente.score = rho;
    }

    if (saut && rho < 0.6)
    {
        double lag2 = 0.0, rho2 = -2.0;
        const int64_t requis = compteRequis (depart, periodeMarques);
        if (compteur <= requis)
        {
            attendre (requis, l, p);
            return false;
        }
        if (! chercherSuivante (depart, periodeMarques, lag2, rho2))
            return false;
        if (rho2 >= 0.8)
        {
            lag = lag2;
            rho = rho2;
        }
    }
    attente = {};
    return true;
}

void Ecoute::placerSuivante (double l, double lag) noexcept
{
    // The next mark one lag after l, drawn towards the local energy peak once its window is complete:
    // all the way after a jump, by at most 0.2 % of the lag otherwise.
    double t = l + lag;
    const double r = std::abs (std::log2 (lag / std::max (periodeMarques, 2.0)));
    const int64_t e = demiLargeur (lag);
    const auto w = static_cast<int64_t> (r > 0.25 ? lag / 2.0 : lag / 3.0);
    const int64_t tr = std::lround (t);
    if (tr + w + e < compteur)
    {
        const double b = picEnergie (tr - w, tr + w, e);
        if (r > 0.25)
            t = std::max (l + 2.0, b);
        else if (std::abs (b - t) > 0.1 * lag)
            t += std::clamp (0.1 * (b - t), -0.002 * lag, 0.002 * lag);
    }
    ajouterMarque (t, lag, masqueCourant);
    periodeMarques = r > 0.25 ? lag : (t - l + periodeMarques) / 2.0;
}

void Ecoute::avancerSuivi() noexcept
{
    veille.active = false;
    if (! detecteur.voise)
    {
        suivi = false;
        return;
    }
    const double p = detecteur.periode;
    if (! (p >= 2.0))
        return;

    const double l = derniere().temps;
    const bool saut = periodeMarques > 2.0 && std::abs (std::log2 (p / periodeMarques)) > 0.25;
    if (saut && detecteur.clarte < 0.85f)
    {
        suivi = false;
        return;
    }

    double lag = 0.0, rho = -2.0;
    if (! mesurerSuivante (l, p, saut, lag, rho))
        return;
    if (rho < 0.5)
    {
        suivi = false;
        return;
    }
    placerSuivante (l, lag);
}

} // namespace virelane
