#include "assistants/AnalyseMusique.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <optional>

namespace virelane
{
namespace
{
constexpr double PI = std::numbers::pi;
constexpr int NB_BANDES = NB_BANDES_MUSIQUE;
constexpr int TAILLE_FFT = Fourier8192::TAILLE;

// Per-beat sums while the frames are gathered.
struct Somme
{
    float spectre[NB_BANDES] = {}; // sum of w x frame bands
    double sommePoids = 0.0;
    double sommeNiveaux = 0.0;     // sum of w^2 x frame level
    double sommePoidsCarres = 0.0;
    int nombre = 0;
};

// Harmonic note templates on the band scale, unit length, with their dot products.
struct Dictionnaire
{
    static constexpr int taille = AnalyseMusique::NB_MODELES;
    std::vector<float> modeles; // taille x NB_BANDES; 2n and 2n + 1 belong to MIDI note 24 + n
    std::vector<float> gram;    // taille x taille

    const float* modele (int k) const noexcept { return modeles.data() + static_cast<size_t> (k) * NB_BANDES; }
};

// The shape of a Hann window's main lobe, x in bins of the frame length.
double lobe (double x) noexcept
{
    if (std::abs (x) < 1e-6)
        return 1.0;
    if (std::abs (std::abs (x) - 1.0) < 1e-6)
        return 0.5;
    return std::abs (std::sin (PI * x) / (PI * x) / (1.0 - x * x));
}

Dictionnaire construireDictionnaire (const std::vector<Bande>& banc, double fd, int longueurTrame, double accordage)
{
    Dictionnaire d;
    d.modeles.assign (static_cast<size_t> (Dictionnaire::taille) * NB_BANDES, 0.0f);
    d.gram.assign (static_cast<size_t> (Dictionnaire::taille) * Dictionnaire::taille, 0.0f);
    const double binHz = fd / TAILLE_FFT;
    const double demiLobeHz = 2.0 * fd / longueurTrame;
    for (int n = 0; n < AnalyseMusique::NB_NOTES; ++n)
    {
        float* vif = d.modeles.data() + static_cast<size_t> (2 * n) * NB_BANDES; // fast harmonic decay
        float* riche = vif + NB_BANDES;                                          // slow decay
        const double f0 = 440.0 * std::pow (2.0, (24.0 + n + accordage - 69.0) / 12.0);
        for (int h = 1; h <= 14; ++h)
        {
            const double hz = h * f0;
            if (hz > 0.45 * fd || hz > 4300.0)
                break;
            const auto ampVif = static_cast<float> (std::pow (0.5, h - 1));
            const auto ampRiche = static_cast<float> (std::pow (0.86, h - 1));
            const int jBas = std::max (1, static_cast<int> (std::ceil ((hz - demiLobeHz) / binHz)));
            const int jHaut = std::min (TAILLE_FFT / 2 - 1, static_cast<int> (std::floor ((hz + demiLobeHz) / binHz)));
            for (int k = 0; k < NB_BANDES; ++k)
            {
                const auto& bande = banc[static_cast<size_t> (k)];
                const int debut = std::max (jBas, bande.debut);
                const int fin = std::min (jHaut, bande.debut + static_cast<int> (bande.poids.size()) - 1);
                for (int j = debut; j <= fin; ++j)
                {
                    const double x = (j * binHz - hz) * longueurTrame / fd;
                    const auto v = static_cast<float> (bande.poids[static_cast<size_t> (j - bande.debut)] * lobe (x));
                    vif[k] += v * ampVif;
                    riche[k] += v * ampRiche;
                }
            }
        }
    }
    for (int m = 0; m < Dictionnaire::taille; ++m)
    {
        float* t = d.modeles.data() + static_cast<size_t> (m) * NB_BANDES;
        double norme = 0.0;
        for (int k = 0; k < NB_BANDES; ++k)
            norme += static_cast<double> (t[k]) * t[k];
        const double inverse = 1.0 / std::sqrt (std::max (norme, 1e-12));
        for (int k = 0; k < NB_BANDES; ++k)
            t[k] = static_cast<float> (t[k] * inverse);
    }
    for (int a = 0; a < Dictionnaire::taille; ++a)
        for (int b = a; b < Dictionnaire::taille; ++b)
        {
            float s = 0.0f;
            const float* ta = d.modele (a);
            const float* tb = d.modele (b);
            for (int k = 0; k < NB_BANDES; ++k)
                s += ta[k] * tb[k];
            d.gram[static_cast<size_t> (a * Dictionnaire::taille + b)] = s;
            d.gram[static_cast<size_t> (b * Dictionnaire::taille + a)] = s;
        }
    return d;
}

// Non-negative sparse coding of the spectrum `s` by coordinate descent on
// 1/2 |s - sum x_k T_k|^2 + lambda sum x_k, x >= 0. Fills x (taille values).
void decomposer (const Dictionnaire& d, const float* s, double* x, double* gx, double* c) noexcept
{
    constexpr int taille = Dictionnaire::taille;
    double maximum = 0.0;
    for (int k = 0; k < taille; ++k)
    {
        const float* t = d.modele (k);
        float v = 0.0f;
        for (int b = 0; b < NB_BANDES; ++b)
            v += t[b] * s[b];
        c[k] = v;
        maximum = std::max (maximum, c[k]);
        x[k] = 0.0;
        gx[k] = 0.0;
    }
    if (maximum <= 0.0)
        return;
    const double lambda = 0.012 * maximum;
    const double tolerance = 0.001 * maximum;
    for (int balayage = 0; balayage < 80; ++balayage)
    {
        double plusGrand = 0.0;
        for (int k = 0; k < taille; ++k)
        {
            const double nouveau = std::max (0.0, c[k] + x[k] - lambda - gx[k]);
            const double delta = nouveau - x[k];
            if (delta == 0.0)
                continue;
            x[k] = nouveau;
            const float* colonne = d.gram.data() + static_cast<size_t> (k) * taille; // symmetric
            for (int l = 0; l < taille; ++l)
                gx[l] += delta * colonne[l];
            plusGrand = std::max (plusGrand, std::abs (delta));
        }
        if (plusGrand < tolerance)
            break;
    }
}

// The beat's notes become treble and bass pitch-class weights.
void profils (const double* x, CasierMusique& casier) noexcept
{
    double energies[AnalyseMusique::NB_NOTES];
    double plusForte = 0.0;
    for (int n = 0; n < AnalyseMusique::NB_NOTES; ++n)
    {
        energies[n] = x[2 * n] + x[2 * n + 1];
        plusForte = std::max (plusForte, energies[n]);
    }
    const double seuil = 0.03 * plusForte;
    for (int n = 0; n < AnalyseMusique::NB_NOTES; ++n)
    {
        if (energies[n] < seuil)
            continue;
        const double v = std::pow (energies[n], 0.75);
        // Treble: from nothing at MIDI 43 to full at 51, full to 72, nothing again at 92.
        casier.aigus[n % 12] += v * std::clamp ((n - 19) * 0.125, 0.0, 1.0) * std::clamp ((68 - n) / 20.0, 0.0, 1.0);
        // Bass: full up to MIDI 46, nothing from 58.
        casier.basses[n % 12] += v * std::clamp ((34 - n) / 12.0, 0.0, 1.0);
    }
}
} // namespace

double AnalyseMusique::poidsTrame (double phase) noexcept
{
    return 0.25 + 0.75 * std::min (1.0, 2.2 * std::min (1.0 - phase, phase + 0.04));
}

namespace
{
// Where the frames fall: each frame's beat and weight, its level, and the span of beats.
struct Places
{
    struct Place { int trame; int temps; double poids; };
    std::vector<Place> places;
    std::vector<float> niveaux;
    double bas = 0.0, haut = 0.0;
};

// The beat of every frame in [premiere, fin) at a position of 0 or more, a loop folding positions
// into it. Nothing when a frame lies far outside any song (or at no position at all).
std::optional<Places> placerTrames (const EcouteMusique& ecoute, double temps, double origine, double boucle,
                                    int premiere, int fin)
{
    const bool enBoucle = boucle > 0.0;
    const long tempsBoucle = enBoucle ? std::max (1L, std::lround (boucle / temps)) : 0;
    Places r;
    r.places.reserve (static_cast<size_t> (fin - premiere));
    r.niveaux.reserve (static_cast<size_t> (fin - premiere));
    for (int i = premiere; i < fin; ++i)
    {
        const Trame& t = ecoute.trames[static_cast<size_t> (i)];
        if (! (t.ppq >= -1e-6))
            continue;
        double p = t.ppq - origine;
        if (enBoucle)
        {
            p -= std::floor (p / boucle) * boucle;
            if (p >= boucle)
                p = 0.0;
        }
        const double g = p / temps + 1e-7;
        double temps_ = std::floor (g);
        if (enBoucle)
            temps_ = std::min (temps_, static_cast<double> (tempsBoucle - 1));
        if (! (std::abs (temps_) < INT_MAX / 2)) // far outside any song; also NaN
            return std::nullopt;
        const int indice = static_cast<int> (temps_);
        if (r.places.empty())
            r.bas = r.haut = indice;
        r.bas = std::min (r.bas, static_cast<double> (indice));
        r.haut = std::max (r.haut, static_cast<double> (indice));
        r.places.push_back ({ i, indice, AnalyseMusique::poidsTrame (g - std::floor (g)) });
        r.niveaux.push_back (t.niveau);
    }
    return r;
}

// The 95th-percentile frame level. Reorders `niveaux`.
double niveauReference (std::vector<float>& niveaux)
{
    const auto rang = std::min (static_cast<size_t> (std::floor (0.95 * static_cast<double> (niveaux.size()))), niveaux.size() - 1);
    std::nth_element (niveaux.begin(), niveaux.begin() + static_cast<std::ptrdiff_t> (rang), niveaux.end());
    return niveaux[rang];
}

// Tuning in semitones: three bands per semitone, so the mean phase of the bands over a semitone is
// the music's offset from equal temperament.
double mesurerAccordage (const EcouteMusique& ecoute, const Places& p) noexcept
{
    double sommeSin = 0.0, sommeCos = 0.0;
    for (const auto& place : p.places)
    {
        if (place.temps < 0)
            continue;
        const auto& bandes = ecoute.trames[static_cast<size_t> (place.trame)].bandes;
        for (int k = 69; k <= 203; ++k)
        {
            const double angle = 2.0 * PI * (k % 3) / 3.0;
            sommeSin += bandes[k] * std::sin (angle);
            sommeCos += bandes[k] * std::cos (angle);
        }
    }
    if (sommeSin != 0.0 || sommeCos != 0.0)
        return std::atan2 (sommeSin, sommeCos) / (2.0 * PI);
    return 0.0;
}

// Per-beat sums, kept only for the beats that hold frames: `emplacement` gives each beat (counted
// from `premierTemps`) its sum in `sommes`, or -1.
void sommerTemps (const EcouteMusique& ecoute, const Places& p, int premierTemps, std::vector<int>& emplacement,
                  std::vector<Somme>& sommes)
{
    sommes.reserve (std::min (emplacement.size(), p.places.size()));
    for (const auto& place : p.places)
    {
        if (place.temps < 0)
            continue;
        auto& e = emplacement[static_cast<size_t> (place.temps - premierTemps)];
        if (e < 0)
        {
            e = static_cast<int> (sommes.size());
            sommes.emplace_back();
        }
        Somme& s = sommes[static_cast<size_t> (e)];
        const Trame& t = ecoute.trames[static_cast<size_t> (place.trame)];
        const auto w = static_cast<float> (place.poids);
        for (int k = 0; k < NB_BANDES; ++k)
            s.spectre[k] += w * t.bandes[k];
        s.sommePoids += place.poids;
        s.sommeNiveaux += place.poids * place.poids * t.niveau;
        s.sommePoidsCarres += place.poids * place.poids;
        s.nombre += 1;
    }
}

// The notes of every beat that holds frames and is loud enough, from its mean spectrum, as
// treble and bass profiles. Returns how many beats hold frames.
int decomposerTemps (const EcouteMusique& ecoute, const std::vector<int>& emplacement, const std::vector<Somme>& sommes,
                     double reference, double accordage, std::vector<CasierMusique>& casiers)
{
    const Dictionnaire dictionnaire = construireDictionnaire (
        ecoute.banc.size() == NB_BANDES ? ecoute.banc : EcouteMusique::poidsLog (ecoute.frequenceReduite),
        ecoute.frequenceReduite, std::max (1, ecoute.longueurTrame), accordage);

    float moyenne[NB_BANDES];
    double x[AnalyseMusique::NB_MODELES], gx[AnalyseMusique::NB_MODELES], c[AnalyseMusique::NB_MODELES];
    int presents = 0;
    for (size_t b = 0; b < emplacement.size(); ++b)
    {
        if (emplacement[b] < 0)
            continue;
        const Somme& s = sommes[static_cast<size_t> (emplacement[b])];
        CasierMusique& casier = casiers[b];
        casier.present = true;
        ++presents;
        casier.niveau = s.sommeNiveaux / s.sommePoidsCarres;
        if (casier.niveau < 0.01 * reference)
            continue;
        for (int k = 0; k < NB_BANDES; ++k)
            moyenne[k] = static_cast<float> (s.spectre[k] / s.sommePoids);
        decomposer (dictionnaire, moyenne, x, gx, c);
        profils (x, casier);
    }
    return presents;
}
} // namespace

void AnalyseMusique::preparer (const EcouteMusique& ecoute, double temps, double origine, double boucle, int premiere,
                               int fin)
{
    casiers.clear();
    premierTemps = 0;
    nbCasiers = 0;
    accordage = 0.0;
    reference = 0.0;
    tonalite = {};
    poidsTonalite = 0.0;
    if (! (temps > 0.0) || ! std::isfinite (temps) || ! std::isfinite (origine) || ! std::isfinite (boucle))
        return;

    const int nbTrames = static_cast<int> (ecoute.trames.size());
    if (fin < 0 || fin > nbTrames)
        fin = nbTrames;
    premiere = std::clamp (premiere, 0, fin);
    auto places = placerTrames (ecoute, temps, origine, boucle, premiere, fin);
    if (! places || places->places.empty() || places->haut - places->bas > MAX_TEMPS)
        return;
    reference = niveauReference (places->niveaux);
    if (reference < 2e-4)
        return;
    accordage = mesurerAccordage (ecoute, *places);

    premierTemps = static_cast<int> (places->bas);
    const auto nbTemps = static_cast<size_t> (places->haut - places->bas) + 1;
    casiers.assign (nbTemps, {});
    std::vector<int> emplacement (nbTemps, -1);
    std::vector<Somme> sommes;
    sommerTemps (ecoute, *places, premierTemps, emplacement, sommes);
    nbCasiers = decomposerTemps (ecoute, emplacement, sommes, reference, accordage, casiers);
}


AnalyseMusique::Chroma AnalyseMusique::chromaDe (int debut, int fin) const noexcept
{
    Chroma r;
    const int64_t longueur = static_cast<int64_t> (fin) - debut;
    if (longueur <= 0)
        return r;
    const int64_t de = std::max<int64_t> (debut, premierTemps);
    const int64_t a = std::min<int64_t> (fin, static_cast<int64_t> (premierTemps) + static_cast<int64_t> (casiers.size()));
    int64_t presents = 0;
    double second = 0.0, sommeNiveaux = 0.0, total = 0.0;
    for (int64_t b = de; b < a; ++b)
    {
        const CasierMusique& casier = casiers[static_cast<size_t> (b - premierTemps)];
        if (! casier.present)
            continue;
        for (int i = 0; i < 12; ++i)
        {
            r.aigus[i] += casier.aigus[i];
            r.basses[i] += casier.basses[i];
            total += casier.aigus[i] + casier.basses[i];
        }
        ++presents;
        if (casier.niveau > r.niveau)
        {
            second = r.niveau;
            r.niveau = casier.niveau;
        }
        else
        {
            second = std::max (second, casier.niveau);
        }
        sommeNiveaux += casier.niveau;
    }
    r.assez = 2 * presents >= longueur;
    r.valide = r.assez && r.niveau > 0.04 * reference
               && sommeNiveaux > static_cast<double> (presents) * 0.05 * reference && total > 1e-9
               && (presents < 3 || second > 0.02 * reference);
    return r;
}

} // namespace virelane
