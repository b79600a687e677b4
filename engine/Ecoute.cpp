#include "engine/Ecoute.h"
#include "engine/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#include <iterator>
#include <limits>

namespace virelane
{

namespace
{

inline bool periodeCherchable (double periode) noexcept
{
    return std::isfinite (periode) && periode >= 2.0 && periode <= 1.0e6;
}

inline bool classeDans (int32_t note, uint16_t masque) noexcept
{
    return (masque >> classeDe (note)) & 1u;
}

// The allowed note nearest to y (the lowest on ties), or y rounded when the mask allows none. The
// candidates base - 12 .. base + 13 are walked upwards with their pitch class stepped alongside;
// past y the distance only grows, so the walk stops at the first allowed note no nearer than the
// best so far.
int32_t notePermise (double y, uint16_t masque) noexcept
{
    if (! std::isfinite (y))
        return 60;
    y = std::clamp (y, -1000.0, 1000.0);
    const auto base = static_cast<int32_t> (std::floor (y));
    int32_t meilleure = 0;
    double ecart = 0.0;
    bool trouvee = false;
    int classe = classeDe (base - 12);
    for (int32_t i = base - 12; i <= base + 13; ++i, classe = classe == 11 ? 0 : classe + 1)
    {
        if (! ((masque >> classe) & 1u))
            continue;
        const double d = std::abs (y - i);
        if (! trouvee || d < ecart)
        {
            meilleure = i;
            ecart = d;
            trouvee = true;
        }
        else if (i > y)
        {
            break;
        }
    }
    return trouvee ? meilleure : static_cast<int32_t> (std::lround (y));
}

// Four doubles side by side: lane-wise IEEE operations (no reassociation), one AVX register or two
// SSE2 ones. Passed by reference only, so that no function's interface depends on the width.
using QuatreDoubles = double __attribute__ ((vector_size (32)));

// Eight reference samples r against the four lags from `z`: each lag's sum in c takes the eight
// products in sample order.
inline void huitProduits (QuatreDoubles& c, const double (&r)[8], const double* z) noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        QuatreDoubles v;
        std::memcpy (&v, z + k, sizeof v);
        c += QuatreDoubles { r[k], r[k], r[k], r[k] } * v;
    }
}
// One reference sample r0 against the four lags from `z`.
inline void unProduit (QuatreDoubles& c, double r0, const double* z) noexcept
{
    QuatreDoubles v;
    std::memcpy (&v, z, sizeof v);
    c += QuatreDoubles { r0, r0, r0, r0 } * v;
}

// energies[tau] = sum of y[j + tau]^2 over j = 0..n-1, for tau = 0..nbLags-1: the lagged windows'
// energies slide by one sample per lag.
inline void energiesGlissantes (const double* y, int64_t n, int64_t nbLags, double* energies) noexcept
{
    double e = sommeCarres (y, n);
    energies[0] = e;
    for (int64_t tau = 1; tau < nbLags; ++tau)
    {
        e += y[tau - 1 + n] * y[tau - 1 + n] - y[tau - 1] * y[tau - 1];
        energies[tau] = e;
    }
}

// For the lags tau = 0..nbLags-1 at once: croise[tau] = sum of ref[j] y[j + tau] over j = 0..n-1 (in
// j order) and energies[tau] = sum of y[j + tau]^2 (sliding from lag to lag).
TESSALINE_NOYAU void correlerLags (const double* ref, const double* y, int64_t n, int64_t nbLags, double* croise,
                                   double* energies) noexcept
{
    // Cross products of all lags side by side: for one reference sample the lagged samples are
    // contiguous, so four lags go in one vector with no reduction, while each lag's sum still runs
    // in sample order. Eight reference samples per pass save loads and stores of the sums, and keep
    // the pass long next to the store and reload of each sum between passes. The lags beyond the
    // last whole four are the last four lags taken again as one more vector, its sums kept apart:
    // a lag computed twice comes out with the same bits both times.
    const int64_t pleins = nbLags >= 4 ? nbLags & ~int64_t { 3 } : 0;
    const int64_t queue = nbLags - 4;
    const bool avecQueue = nbLags >= 4 && pleins < nbLags;
    QuatreDoubles sommesQueue = {};
    for (int64_t tau = 0; tau < nbLags; ++tau)
        croise[tau] = 0.0;
    int64_t j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const double r[8] = { ref[j], ref[j + 1], ref[j + 2], ref[j + 3], ref[j + 4], ref[j + 5], ref[j + 6], ref[j + 7] };
        const double* const z = y + j;
        for (int64_t tau = 0; tau < pleins; tau += 4)
        {
            QuatreDoubles c;
            std::memcpy (&c, croise + tau, sizeof c);
            huitProduits (c, r, z + tau);
            std::memcpy (croise + tau, &c, sizeof c);
        }
        if (avecQueue)
            huitProduits (sommesQueue, r, z + queue);
        if (nbLags < 4)
            for (int64_t tau = 0; tau < nbLags; ++tau)
            {
                double c = croise[tau];
                for (int k = 0; k < 8; ++k)
                    c += r[k] * z[tau + k];
                croise[tau] = c;
            }
    }
    for (; j < n; ++j)
    {
        const double r0 = ref[j];
        const double* const z = y + j;
        for (int64_t tau = 0; tau < pleins; tau += 4)
        {
            QuatreDoubles c;
            std::memcpy (&c, croise + tau, sizeof c);
            unProduit (c, r0, z + tau);
            std::memcpy (croise + tau, &c, sizeof c);
        }
        if (avecQueue)
            unProduit (sommesQueue, r0, z + queue);
        if (nbLags < 4)
            for (int64_t tau = 0; tau < nbLags; ++tau)
                croise[tau] += r0 * z[tau];
    }
    if (avecQueue)
        std::memcpy (croise + queue, &sommesQueue, sizeof sommesQueue);
    energiesGlissantes (y, n, nbLags, energies);
}

// c[k] = croise[k] / sqrt(e0 energies[k]) for k = 0..n-1, or 0 where an energy is not positive.
void normerCorrelations (const double* croise, const double* energies, double e0, int64_t n, double* c) noexcept
{
    int64_t k = 0;
#if defined(__SSE2__)
    // Two lags at a time: the product, the square root and the division are correctly rounded lane
    // by lane, so each lag gets the bits of the plain expression below.
    const __m128d e0s = _mm_set1_pd (e0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d e0Positive = _mm_cmpgt_pd (e0s, zero);
    for (; k + 2 <= n; k += 2)
    {
        const __m128d e1 = _mm_loadu_pd (energies + k);
        const __m128d valide = _mm_and_pd (e0Positive, _mm_cmpgt_pd (e1, zero));
        const __m128d produit = _mm_or_pd (_mm_and_pd (valide, _mm_mul_pd (e0s, e1)), _mm_andnot_pd (valide, _mm_set1_pd (1.0)));
        const __m128d r = _mm_div_pd (_mm_loadu_pd (croise + k), _mm_sqrt_pd (produit));
        _mm_storeu_pd (c + k, _mm_and_pd (valide, r));
    }
#endif
    for (; k < n; ++k)
    {
        const double e1 = energies[k];
        c[k] = (e0 > 0.0 && e1 > 0.0) ? croise[k] / std::sqrt (e0 * e1) : 0.0;
    }
}

} // namespace

void FiltreNote::oublier() noexcept
{
    noteConnue = false;
    mediane[0] = mediane[1] = mediane[2] = 0.0;
    nbMediane = 0;
    derniereNote = 0.0;
    tempsSaut = 0.0;
    tempsTenue = 0.0;
    dureeCourse = 0.0;
    nbHistorique = 0;
    teteHistorique = 0;
    suiveurChromatique.valide = false;
    suiveurEchelle.valide = false;
}

void Ecoute::preparer (double sr, int latence)
{
    frequence = frequenceSure (sr);
    const int64_t retard = std::clamp<int64_t> (latence, 0, static_cast<int64_t> (frequence));

    const int64_t l1 = retard + static_cast<int64_t> (std::ceil (0.112 * frequence)) + 512;
    taille = puissanceDeDeux (l1 + static_cast<int64_t> (std::ceil (0.08 * frequence)));
    masque = taille - 1;

    anneauBrut.assign (static_cast<size_t> (taille + 64), 0.0f);
    anneauFiltre.assign (static_cast<size_t> (taille), 0.0f);

    reglerPasseBas (filtre, frequence, std::min (0.45 * frequence, 2000.0), 0.70710678);

    detecteur.preparer (frequence);
    const Biquad& d = detecteur.filtre1;
    const double paires[10] = { filtre.b0, d.b0, filtre.b1, d.b1, filtre.b2, d.b2, filtre.a1, d.a1, filtre.a2, d.a2 };
    std::copy (std::begin (paires), std::end (paires), coefficientsPaire);

    correlations.assign (static_cast<size_t> (std::ceil (0.25 * frequence / 70.0)) + 8, 0.0);
    croisements.assign (correlations.size(), 0.0);
    energiesLags.assign (correlations.size(), 0.0);
    echantillons.assign (static_cast<size_t> (std::ceil (0.002 * frequence) + std::ceil (2.2 * frequence / 70.0)) + 64, 0.0);

    compteur = 0;
    for (auto& m : marques)
        m = {};
    nbMarques = 0;
    tete = 0;
    numeroMarque = 0;
    segment = 0;
    suivi = false;
    periodeMarques = 0.0;
    debutSegment = 0.0;
    periodePrecedente = 0.0;
    stables = 0;
    filtreNote = {};
    nbRecherches = 0;
    attente = {};
    veille = {};
}

void Ecoute::correler (const double* ref, const double* y, int64_t n, int64_t nbLags, double* croise,
                       double* energies) noexcept
{
    correlerLags (ref, y, n, nbLags, croise, energies);
}

Ecoute::Bornes Ecoute::bornes (double periode) const noexcept
{
    return { std::max<int64_t> (std::lround (0.5 * periode), std::lround (0.001 * frequence)),
             static_cast<int64_t> (std::floor (0.94 * periode)), static_cast<int64_t> (std::ceil (1.06 * periode)) };
}

int64_t Ecoute::compteRequis (int64_t depart, double periode) const noexcept
{
    // A search that would give up at once (bad period, unprepared) never waits.
    if (! periodeCherchable (periode) || taille == 0)
        return std::numeric_limits<int64_t>::min();
    const Bornes b = bornes (periode);
    return depart + b.hi + b.h + 2;
}

bool Ecoute::chercherSuivante (int64_t depart, double periode, double& decalage, double& score) noexcept
{
    // Both outputs are always written: a caller that reads them after a refusal gets a neutral
    // spacing and the "no result" score rather than stale values.
    decalage = std::isfinite (periode) ? std::clamp (periode, 0.0, 1.0e6) : 0.0;
    score = -2.0;
    if (! periodeCherchable (periode) || taille == 0)
        return true;

    const Bornes b = bornes (periode);
    const int64_t h = b.h, lo = b.lo, hi = b.hi;

    if (depart + hi + h + 2 >= compteur)
        return false;

    if (static_cast<int64_t> (correlations.size()) < hi - lo + 3
        || static_cast<int64_t> (echantillons.size()) <= hi + 2 * h + 2)
        return true;
    // The reference window must still be in the ring.
    if (depart - h < std::max<int64_t> (0, compteur - taille))
        return true;

    ++nbRecherches;
    const int64_t n = hi + 2 * h + 3;
    double* const x = echantillons.data();
    copierAnneau (anneauFiltre.data(), masque, depart - h, n, x);

    const int64_t longueur = 2 * h + 1;
    const double e0 = sommeCarres (x, longueur);

    correler (x, x + (lo - 1), longueur, hi - lo + 3, croisements.data(), energiesLags.data());
    const double* const croise = croisements.data();
    const double* const e1s = energiesLags.data();
    double* const c = correlations.data();
    normerCorrelations (croise, e1s, e0, hi - lo + 3, c);
    // The first highest correlation of the range, its height held beside its lag (not read back
    // through the lag, which would chain each comparison to the previous one through memory).
    int64_t meilleur = -1;
    double plusHaute = 0.0;
    for (int64_t tau = lo; tau <= hi; ++tau)
    {
        const double r = c[tau - (lo - 1)];
        if (r > -2.0 && (meilleur < 0 || r > plusHaute))
        {
            meilleur = tau;
            plusHaute = r;
        }
    }

    if (meilleur < 0)
        return true;

    const double cm = c[meilleur - 1 - (lo - 1)];
    const double c0 = c[meilleur - (lo - 1)];
    const double cp = c[meilleur + 1 - (lo - 1)];
    score = c0;
    decalage = static_cast<double> (meilleur);
    const double courbure = cm - 2.0 * c0 + cp;
    if (courbure < -1e-12)
        decalage += std::clamp (0.5 * (cm - cp) / courbure, -0.5, 0.5);
    return true;
}

double FiltreNote::filtrerSaut (double brute, double dt, bool& redemarre) noexcept
{
    const double f = dureeCourse;
    double note = brute;
    if (! noteConnue)
    {
        nbMediane = 0;
        dureeCourse = 0.0;
        redemarre = true;
        return note;
    }
    if (nbMediane > 0)
    {
        // Octave-type detector errors are folded back for a short while (0.4 x the run, within
        // SAUT_MAX); large jumps are held back briefly before they are believed. A sung octave leap
        // looks like such an error at first, so the fold must end soon after the errors do.
        const double t = derniereNote;
        const double u = brute - t;
        const double fenetreSaut = std::clamp (0.4 * f, 0.004, SAUT_MAX);
        static constexpr double sauts[] = { 12.0, -12.0, 19.02, -19.02, 24.0, -24.0 };
        double corrigee = brute;
        double distance = std::abs (u);
        bool erreur = false;
        for (double k : sauts)
            if (std::abs (u - k) < 1.2 && tempsSaut < fenetreSaut)
            {
                corrigee = brute - k;
                tempsSaut += dt;
                distance = std::abs (corrigee - t);
                erreur = true;
                break;
            }
        if (! erreur && distance < 3.0)
            tempsSaut = 0.0;

        if (distance > 7.0)
        {
            tempsTenue += dt;
            if (tempsTenue < std::min (std::max (f, 0.004), 0.015))
            {
                note = t;
            }
            else
            {
                tempsSaut = tempsTenue = 0.0;
                nbMediane = 0;
                dureeCourse = 0.0;
                redemarre = true;
                note = corrigee;
            }
        }
        else
        {
            tempsTenue = 0.0;
            note = corrigee;
        }
    }
    if (! redemarre)
        dureeCourse = (tempsSaut <= 0.0 && tempsTenue <= 0.0) ? f + dt : f;
    return note;
}

// Whether the followers may take a far note at once: with an empty history always; otherwise when
// the pitch moved by less than 42 semitones per second since the newest entry at least 8 ms old
// (a glide, not a leap), and never while every entry is more recent than that.
bool FiltreNote::forcerDepuis (double temps, double note, double frequence) const noexcept
{
    if (nbHistorique <= 0)
        return true;
    for (int32_t i = 0; i < nbHistorique; ++i)
    {
        const int32_t k = (teteHistorique - 1 - i + 32) & 15;
        const double age = (temps - historiqueTemps[k]) / frequence;
        if (age >= 0.008)
            return 42.0 * age > std::abs (note - historiqueNotes[k]);
    }
    return false;
}

FiltreNote::Resultat FiltreNote::ajouter (double brute, double temps, double dt, double frequence,
                                          uint16_t masqueEchelle) noexcept
{
    Resultat r;
    r.courseAvant = dureeCourse;
    double note = filtrerSaut (brute, dt, r.redemarre);

    noteConnue = true;
    if (nbMediane == 3)
    {
        mediane[0] = mediane[1];
        mediane[1] = mediane[2];
        mediane[2] = note;
    }
    else
    {
        mediane[nbMediane++] = note;
    }
    if (nbMediane == 3)
    {
        const double a = mediane[0], b = mediane[1], c = mediane[2];
        note = std::max (std::min (a, b), std::min (std::max (a, b), c));
    }
    derniereNote = note;

    bool forcer = true;
    if (r.redemarre)
    {
        suiveurChromatique.valide = false;
        suiveurEchelle.valide = false;
        nbHistorique = 0;
        teteHistorique = 0;
    }
    else
    {
        forcer = forcerDepuis (temps, note, frequence);
    }

    historiqueTemps[teteHistorique] = temps;
    historiqueNotes[teteHistorique] = note;
    teteHistorique = (teteHistorique + 1) & 15;
    nbHistorique = std::min (nbHistorique, 15) + 1;

    suiveurChromatique.avancer (note, dt, forcer, 0xFFF);
    suiveurEchelle.avancer (note, dt, forcer, masqueEchelle);
    r.note = note;
    return r;
}

void Ecoute::ajouterMarque (double temps, double periode, uint16_t masqueEchelle) noexcept
{
    if (! std::isfinite (temps) || ! std::isfinite (periode))
        return;

    const Marque& precedente = derniere();
    const bool continue_ = nbMarques > 0 && precedente.segment == segment;
    const double dt = continue_ ? std::max ((temps - precedente.temps) / frequence, 1e-4) : 0.005;

    const double brute = 69.0 + 12.0 * std::log2 (std::max (frequence / std::max (periode, 2.0), 1e-9) / 440.0);
    const FiltreNote::Resultat r = filtreNote.ajouter (brute, temps, dt, frequence, masqueEchelle);
    // A restart within a short run that continued the segment opens a new segment.
    if (r.redemarre && continue_ && r.courseAvant < 0.08)
        segment = suivant (segment);

    const double note = r.note;
    const Suiveur& chromatique = filtreNote.chromatique();
    const Suiveur& echelle = filtreNote.echelle();
    Marque& m = marques[tete];
    m.temps = temps;
    m.periode = periode;
    m.note = static_cast<float> (note);
    m.noteChromatique = chromatique.note;
    m.noteEchelle = echelle.note;
    m.lentChromatique = static_cast<float> (std::clamp (chromatique.derive3, -0.5, static_cast<double> (LENT_MAX)));
    m.rapideChromatique = static_cast<float> (std::clamp (note - chromatique.note, -0.9, 0.9)) - m.lentChromatique;
    m.lentEchelle = static_cast<float> (std::clamp (echelle.derive3, -0.5, static_cast<double> (LENT_MAX)));
    m.rapideEchelle = static_cast<float> (std::clamp (note - echelle.note, -0.9, 0.9)) - m.lentEchelle;
    m.segment = segment;
    m.numero = numeroMarque;
    numeroMarque = suivant (numeroMarque);
    tete = (tete + 1) & 255;
    nbMarques = std::min (nbMarques, 255) + 1;
}

void FiltreNote::Suiveur::avancer (double entree, double dt, bool forcer, uint16_t masqueNotes) noexcept
{
    if (! std::isfinite (entree))
        return;
    if (! std::isfinite (dt) || dt < 0.0)
        dt = 0.0;

    if (! valide || ! classeDans (note, masqueNotes))
    {
        valide = rapide = true;
        note = notePermise (entree, masqueNotes);
        lisseCourt = lisseLong = entree;
        tempsLoin = tempsNote = 0.0;
        derive1 = derive2 = derive3 = std::clamp (entree - note, -0.5, 0.5);
        return;
    }

    double constante = 0.045;
    if (rapide)
    {
        if (tempsNote > 0.09)
            rapide = false;
        else
            constante = 0.015;
    }
    lisseCourt += (entree - lisseCourt) * (1.0 - std::exp (-dt / 0.012));
    lisseLong += (entree - lisseLong) * (1.0 - std::exp (-dt / constante));

    const double o = entree - note;
    bool change = false;
    int32_t r = note;
    if (std::abs (o) > 1.3)
    {
        tempsLoin += dt;
        bool envisage = true;
        if (forcer)
            r = notePermise (entree, masqueNotes);
        else if (tempsLoin > 0.06)
            r = notePermise (lisseCourt, masqueNotes);
        else
            envisage = false;
        change = envisage && r != note && std::abs (entree - r) + 0.2 < std::abs (o);
        if (! change)
        {
            tempsNote += dt;
            return;
        }
    }
    else
    {
        tempsLoin = 0.0;
        r = notePermise (lisseLong, masqueNotes);
        change = r != note && std::abs (lisseLong - note) > std::abs (lisseLong - r) + 0.2;
    }

    if (change)
    {
        note = r;
        lisseCourt = lisseLong = entree;
        tempsLoin = tempsNote = 0.0;
        derive1 = derive2 = derive3 = std::clamp (entree - r, -0.5, 0.5);
        return;
    }

    tempsNote += dt;
    const double tau = std::clamp (0.25 * tempsNote, 0.003, 0.06);
    const double k = 1.0 - std::exp (-dt / tau);
    derive1 += (std::clamp (o, -0.9, 0.9) - derive1) * k;
    derive2 += (derive1 - derive2) * k;
    derive3 += (derive2 - derive3) * k;
}

bool Ecoute::trouver (double temps, double limite, double& marque, double& periode) const noexcept
{
    marque = 0.0;
    periode = periodeMarques;
    if (nbMarques <= 0 || ! (periodeMarques >= 2.0) || ! std::isfinite (periodeMarques)
        || ! std::isfinite (temps) || std::isnan (limite))
        return false;

    if (temps > derniere().temps + 0.5 * periodeMarques)
    {
        switch (prolongerMarques (temps, limite, marque, periode))
        {
            case Prolongement::horsDePortee: return false;
            case Prolongement::trouve: break;
            case Prolongement::aReculer: reculerMarque (0, limite, marque, periode); break;
        }
    }
    else
    {
        const int32_t k = marqueProche (temps);
        if (k < 0)
            return false;
        reculerMarque (k, limite, marque, periode);
    }

    if (! (periode >= 2.0) || ! std::isfinite (periode))
        periode = periodeMarques;
    for (int i = 0; i < 8 && marque > limite; ++i)
        marque -= periode;
    return marque <= limite;
}

// Past the newest mark by more than half a mark period: the marks continued at the mark period, the
// latest one not later than `limite`. Too far past (beyond the hold, or four and a half periods)
// finds nothing; when every continued mark is later than `limite`, the caller walks back instead.
Ecoute::Prolongement Ecoute::prolongerMarques (double temps, double limite, double& marque, double& periode) const noexcept
{
    const double g = derniere().temps;
    const double facteur = detecteur.voise ? 1.5 : 0.75;
    if (! suivi && temps > g + facteur * periodeMarques)
        return Prolongement::horsDePortee;
    const double pas = (temps - g) / periodeMarques;
    if (pas >= 4.5)
        return Prolongement::horsDePortee;
    for (auto n = static_cast<int32_t> (std::lround (pas)); n >= 1; --n)
    {
        const double t = g + n * periodeMarques;
        if (t <= limite)
        {
            marque = t;
            periode = periodeAvec (0, 1);
            return Prolongement::trouve;
        }
    }
    return Prolongement::aReculer;
}

// The mark nearest to `temps`, searched from the newest back until the marks only get further; -1
// when even the nearest is further than three quarters of its period.
int32_t Ecoute::marqueProche (double temps) const noexcept
{
    int32_t k = 0;
    double distance = std::abs (derniere().temps - temps);
    for (int32_t i = 1; i < nbMarques; ++i)
    {
        const Marque& m = marqueRecente (i);
        const double d = std::abs (m.temps - temps);
        if (d < distance)
        {
            distance = d;
            k = i;
        }
        else if (m.temps < temps)
        {
            break;
        }
    }
    if (distance > 0.75 * std::max (marqueRecente (k).periode, 2.0))
        return -1;
    return k;
}

// From the k-th newest mark back along its segment to the first not later than `limite` (or the
// segment's oldest), with its period smoothed with the next newer mark of the segment.
void Ecoute::reculerMarque (int32_t k, double limite, double& marque, double& periode) const noexcept
{
    const int32_t seg = marqueRecente (k).segment;
    while (marqueRecente (k).temps > limite && k + 1 < nbMarques && marqueRecente (k + 1).segment == seg)
        ++k;
    marque = marqueRecente (k).temps;
    periode = periodeAvec (k, k - 1);
}

// The k-th newest mark's period, averaged with the `voisine`-th's when that one exists and lies in
// the same segment.
double Ecoute::periodeAvec (int32_t k, int32_t voisine) const noexcept
{
    const Marque& m = marqueRecente (k);
    if (voisine < 0 || voisine >= nbMarques || marqueRecente (voisine).segment != m.segment)
        return m.periode;
    return 0.5 * (m.periode + marqueRecente (voisine).periode);
}

} // namespace virelane
