#include "engine/Tonalite.h"

#include "engine/Theorie.h"

#include <cmath>
#include <numbers>

namespace virelane
{

namespace
{
    // Krumhansl-Kessler key profiles with their means subtracted (index 0 = tonic).
    constexpr double MAJEUR[12] = { 6.35 - 3.4825, 2.23 - 3.4825, 3.48 - 3.4825, 2.33 - 3.4825,
                                    4.38 - 3.4825, 4.09 - 3.4825, 2.52 - 3.4825, 5.19 - 3.4825,
                                    2.39 - 3.4825, 3.66 - 3.4825, 2.29 - 3.4825, 2.88 - 3.4825 };
    constexpr double MOYENNE_MINEUR = 44.51 / 12.0;
    constexpr double MINEUR[12] = { 6.33 - MOYENNE_MINEUR, 2.68 - MOYENNE_MINEUR, 3.52 - MOYENNE_MINEUR,
                                    5.38 - MOYENNE_MINEUR, 2.60 - MOYENNE_MINEUR, 3.53 - MOYENNE_MINEUR,
                                    2.54 - MOYENNE_MINEUR, 4.75 - MOYENNE_MINEUR, 3.98 - MOYENNE_MINEUR,
                                    2.69 - MOYENNE_MINEUR, 3.34 - MOYENNE_MINEUR, 3.17 - MOYENNE_MINEUR };

    double sommeCarres (const double (&v)[12]) noexcept
    {
        double s = 0.0;
        for (double e : v)
            s += e * e;
        return s;
    }

    // Correlation of the centred profile x, rotated so that `tonique` is index 0, with a centred
    // key profile. sxx is the sum of squares of x; 0 means a flat profile, which correlates with
    // nothing.
    double correler (const double (&x)[12], double sxx, int tonique, const double (&cle)[12], double scc) noexcept
    {
        if (! (sxx > 0.0))
            return 0.0;
        double sxy = 0.0;
        for (int k = 0; k < 12; ++k)
            sxy += x[(tonique + k) % 12] * cle[k];
        return sxy / std::sqrt (sxx * scc);
    }

    double borner01 (double v) noexcept { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

    void replier (const Histogramme& h, double a, double echelle, double (&profil)[12]) noexcept
    {
        for (double& p : profil)
            p = 0.0;
        for (int b = 0; b < 120; ++b)
        {
            const double w = h.poids[b];
            if (! (w > 0.0) || ! std::isfinite (w))
                continue;
            // The tuning offset comes off before each bin goes to its nearest semitone.
            const long p = std::lround (b / 10.0 - a);
            profil[classeDe (static_cast<int> (p))] += w * echelle;
        }
    }
} // namespace

namespace
{
    // The tuning offset in semitones, -0.5..0.5, from the weighted sums of the fractional pitches.
    double accord (const Histogramme& h) noexcept
    {
        const double a = std::atan2 (h.sommeSin, h.sommeCos) / (2.0 * std::numbers::pi);
        return std::isfinite (a) ? a : 0.0;
    }

    // The folded pitch-class profile. Weights near the largest double can overflow their sum; the
    // key only depends on the profile's shape, so then fold again relative to the largest weight.
    void plier (const Histogramme& h, double a, double (&profil)[12]) noexcept
    {
        replier (h, a, 1.0, profil);
        bool fini = true;
        for (double p : profil)
            fini = fini && std::isfinite (p);
        if (fini)
            return;
        double plusGrand = 0.0;
        for (double w : h.poids)
            if (w > plusGrand && std::isfinite (w))
                plusGrand = w;
        replier (h, a, 1.0 / plusGrand, profil);
    }

    // The profile minus its mean, scaled to at most 1 so that its squares can neither overflow nor
    // underflow; returns the sum of squares, 0 for a profile whose deviations from its mean are only
    // rounding residue (flat).
    double centrer (const double (&profil)[12], double (&x)[12]) noexcept
    {
        double m = 0.0;
        for (double p : profil)
            m += p;
        m /= 12.0;

        double ecartMax = 0.0, valeurMax = 0.0;
        for (int k = 0; k < 12; ++k)
        {
            x[k] = profil[k] - m;
            ecartMax = std::fmax (ecartMax, std::fabs (x[k]));
            valeurMax = std::fmax (valeurMax, std::fabs (profil[k]));
        }
        if (! (ecartMax > valeurMax * 1e-12 && ecartMax > 0.0))
            return 0.0;
        for (double& e : x)
            e /= ecartMax;
        return sommeCarres (x);
    }

    // The best key: tonics in order, major before minor; a key replaces the best only when its
    // correlation is strictly greater.
    double meilleureTonalite (const double (&x)[12], double sxx, Tonalite& r) noexcept
    {
        const double sMaj = sommeCarres (MAJEUR);
        const double sMin = sommeCarres (MINEUR);
        double meilleure = -2.0;
        for (int j = 0; j < 12; ++j)
        {
            const double rMaj = correler (x, sxx, j, MAJEUR, sMaj);
            if (rMaj > meilleure)
            {
                meilleure = rMaj;
                r.tonique = j;
                r.mineur = false;
            }
            const double rMin = correler (x, sxx, j, MINEUR, sMin);
            if (rMin > meilleure)
            {
                meilleure = rMin;
                r.tonique = j;
                r.mineur = true;
            }
        }
        return meilleure;
    }

    // Runner-up among keys of another pitch-class set: the relative major or minor shares the
    // found key's notes and says nothing about how clearly the notes were identified.
    double secondeTonalite (const double (&x)[12], double sxx, const Tonalite& r) noexcept
    {
        const double sMaj = sommeCarres (MAJEUR);
        const double sMin = sommeCarres (MINEUR);
        const uint16_t S = masqueGamme (r.tonique, r.mineur ? 2 : 1);
        double second = -2.0;
        for (int j = 0; j < 12; ++j)
        {
            if (masqueGamme (j, 1) != S)
                second = std::fmax (second, correler (x, sxx, j, MAJEUR, sMaj));
            if (masqueGamme (j, 2) != S)
                second = std::fmax (second, correler (x, sxx, j, MINEUR, sMin));
        }
        return second;
    }
} // namespace

Tonalite tonaliteDe (const Histogramme& h)
{
    Tonalite r;
    r.quantite = std::isfinite (h.quantite) ? h.quantite : 0.0;
    if (! (r.quantite >= 1.5))
        return r;

    const double a = accord (h);
    r.cents = 100.0 * a;
    plier (h, a, r.profil);

    double x[12];
    const double sxx = centrer (r.profil, x);
    const double meilleure = meilleureTonalite (x, sxx, r);
    const double second = secondeTonalite (x, sxx, r);

    r.correlation = meilleure;
    r.marge = meilleure - second;
    r.confiance = std::sqrt (borner01 ((meilleure - 0.45) / 0.55) * borner01 (r.marge / 0.3));
    r.trouvee = true;
    return r;
}

double correlationTonalite (const double (&profil)[12], int tonique, bool mineur) noexcept
{
    double m = 0.0;
    for (double p : profil)
        m += p;
    m /= 12.0;
    double x[12];
    double ecartMax = 0.0, valeurMax = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        x[k] = profil[k] - m;
        ecartMax = std::fmax (ecartMax, std::fabs (x[k]));
        valeurMax = std::fmax (valeurMax, std::fabs (profil[k]));
    }
    if (! (ecartMax > valeurMax * 1e-12 && ecartMax > 0.0) || ! std::isfinite (ecartMax))
        return 0.0;
    for (double& e : x)
        e /= ecartMax;
    const auto& cle = mineur ? MINEUR : MAJEUR;
    return correler (x, sommeCarres (x), classeDe (tonique), cle, sommeCarres (cle));
}

} // namespace virelane
