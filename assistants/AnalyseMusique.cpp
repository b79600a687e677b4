#include "assistants/AnalyseMusique.h"

#include "engine/Theorie.h"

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

// A beat's bass note is one of its main notes from this share of its loudest note's energy on;
// below, it is a faint low rumble whose overtones say nothing.
constexpr double PART_BASSE_PRINCIPALE = 0.1;

// Where among the beats' shares (sorted, 0 the lowest, 1 the highest) the bass's own twelfth is
// read: low enough that the beats where the music also plays that note do not count, high enough
// that the louder notes of a bass whose twelfth varies from note to note are not read as its
// faintest.
constexpr double RANG_ECHO = 0.4;

// How much a note of MIDI 24 + n counts in the treble: from nothing at MIDI 43 to full at 51, full
// to 72, nothing again at 92.
double partAigus (int n) noexcept { return std::clamp ((n - 19) * 0.125, 0.0, 1.0) * std::clamp ((68 - n) / 20.0, 0.0, 1.0); }

// How much it counts in the bass: fully up to MIDI 46, not at all from 58.
double partBasse (int n) noexcept { return std::clamp ((34 - n) / 12.0, 0.0, 1.0); }

// The energy of each of the beat's notes: its two templates together.
void energiesNotes (const double* x, double* e) noexcept
{
    for (int n = 0; n < AnalyseMusique::NB_NOTES; ++n)
        e[n] = x[2 * n] + x[2 * n + 1];
}

// The beat's notes become treble and bass pitch-class weights. A bass note counts from 3 % of the
// beat's loudest note, a treble note from 3 % of the beat's loudest treble note: a chord held in
// the treble dies away while a bass that keeps striking stays loud, and measured against the bass
// its upper tones would drop out long before they stop being heard. Below PLANCHER_AIGUS of the
// beat's loudest note a treble note is the decomposition's dust.
constexpr double SEUIL_NOTE = 0.03;
constexpr double PLANCHER_AIGUS = 0.005;

void profils (const double* energies, CasierMusique& casier) noexcept
{
    double plusForte = 0.0, plusForteAigue = 0.0;
    for (int n = 0; n < AnalyseMusique::NB_NOTES; ++n)
    {
        plusForte = std::max (plusForte, energies[n]);
        if (partAigus (n) > 0.0)
            plusForteAigue = std::max (plusForteAigue, energies[n]);
    }
    const double seuilBasse = SEUIL_NOTE * plusForte;
    const double seuilAigus = std::max (SEUIL_NOTE * plusForteAigue, PLANCHER_AIGUS * plusForte);
    for (int n = 0; n < AnalyseMusique::NB_NOTES; ++n)
    {
        const double v = std::pow (energies[n], 0.75);
        if (energies[n] >= seuilAigus)
            casier.aigus[n % 12] += v * partAigus (n);
        if (energies[n] >= seuilBasse)
            casier.basses[n % 12] += v * partBasse (n);
    }
}

// What a bass note's own overtones leave in the treble profile a twelfth above it (its third and
// sixth harmonics, on the fifth of the bass note's pitch class), as a share of the note's weight
// in the bass profile. Bass sounds differ here (an acoustic or synth bass's twelfth is faint, a
// fingered or picked bass's may be as loud as its fundamental), and so do the notes of one bass,
// so the share is measured on the music: in every beat whose bass note is one of its main notes,
// the treble weight of the notes a twelfth and an octave and a twelfth above it, against the bass
// note's own weight. Where the music also plays those notes the share is higher, so a share below
// the middle of the beats' is taken. Fewer than four such beats measure nothing.
struct MesureEcho
{
    std::vector<double> parts;

    explicit MesureEcho (size_t temps) { parts.reserve (temps); }

    void ajouter (const double* energies)
    {
        constexpr int N = AnalyseMusique::NB_NOTES;
        int basse = -1;
        double plusForte = 0.0, plusForteBasse = 0.0;
        for (int n = 0; n < N; ++n)
        {
            plusForte = std::max (plusForte, energies[n]);
            if (partBasse (n) >= 1.0 && energies[n] > plusForteBasse)
            {
                plusForteBasse = energies[n];
                basse = n;
            }
        }
        if (basse < 0 || plusForteBasse < PART_BASSE_PRINCIPALE * plusForte)
            return;
        const auto poids = [&] (int n) {
            return n < N && energies[n] >= 0.03 * plusForte ? std::pow (energies[n], 0.75) * partAigus (n) : 0.0;
        };
        parts.push_back ((poids (basse + 19) + poids (basse + 31)) / std::pow (plusForteBasse, 0.75));
    }

    double part() noexcept
    {
        if (parts.size() < 4)
            return 0.0;
        const auto rang = static_cast<std::ptrdiff_t> (static_cast<double> (parts.size()) * RANG_ECHO);
        std::nth_element (parts.begin(), parts.begin() + rang, parts.end());
        return parts[static_cast<size_t> (rang)];
    }
};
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
// Also measures the bass's twelfth in the treble over those beats.
int decomposerTemps (const EcouteMusique& ecoute, const std::vector<int>& emplacement, const std::vector<Somme>& sommes,
                     double reference, double accordage, std::vector<CasierMusique>& casiers, double& echoQuinte)
{
    const Dictionnaire dictionnaire = construireDictionnaire (
        ecoute.banc.size() == NB_BANDES ? ecoute.banc : EcouteMusique::poidsLog (ecoute.frequenceReduite),
        ecoute.frequenceReduite, std::max (1, ecoute.longueurTrame), accordage);

    float moyenne[NB_BANDES];
    double x[AnalyseMusique::NB_MODELES], gx[AnalyseMusique::NB_MODELES], c[AnalyseMusique::NB_MODELES];
    double energies[AnalyseMusique::NB_NOTES];
    MesureEcho mesure (sommes.size());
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
        energiesNotes (x, energies);
        profils (energies, casier);
        mesure.ajouter (energies);
    }
    echoQuinte = mesure.part();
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
    echoQuinte = 0.0;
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
    nbCasiers = decomposerTemps (ecoute, emplacement, sommes, reference, accordage, casiers, echoQuinte);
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

// ------------------------------------------------------------------------------------------------
// Chord and key decoding from the per-beat profiles: the scores of the 108 candidate chords of a
// beat range, the key of the music, the Viterbi decoding of grid cells with their grading, the
// share of bars that change chord inside the bar, and the comparison of the last two passes of a
// loop.

namespace
{
// A chord tone sounds in the treble when it reaches this share of the chord's loudest treble tone;
// below it, it is the ring of a previous chord or an overtone rather than a played note.
constexpr double SEUIL_TON_JOUE = 0.3;

int typeDe (int indice) noexcept { return TYPES_ESSAYES[indice / 12]; }
int racineDe (int indice) noexcept { return indice % 12; }
bool mineurDe (int indice) noexcept { return typeMineur (typeDe (indice)); }

// Floor division, for beat and bar indices that may lie before the origin.
int diviserBas (int a, int b) noexcept
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int moduloPositif (int a, int b) noexcept { return ((a % b) + b) % b; }

// The weight of a chord tone `e` semitones above the root in the treble match.
double poidsTon (int e) noexcept
{
    if (e == 6 || e == 7 || e == 8)
        return 0.85;
    if (e == 10 || e == 11)
        return 0.75;
    return 1.0;
}

// The weight of a bass note `e` semitones above the root: the root supports the chord fully, its
// other tones a little, anything else counts against it. A chord the treble plays whole is as well
// supported by a bass on its third or fifth as by one on its root: that is how an inversion sounds,
// and it leaves the treble to tell the chord from the one built on the bass note.
double poidsBasse (int e, bool tonDeLAccord, bool joueEntier) noexcept
{
    if (e == 0)
        return 1.0;
    if (! tonDeLAccord)
        return -0.35;
    if (joueEntier && (e == 3 || e == 4 || e == 6 || e == 7 || e == 8))
        return 1.0;
    if (e == 6 || e == 7 || e == 8)
        return 0.3;
    if (e == 10 || e == 11)
        return 0.1;
    return 0.35;
}

double penaliteType (int type) noexcept
{
    switch (type)
    {
        case 2: case 3: case 4: return 0.03;  // sevenths
        case 5: case 8: return 0.09;          // sus2, aug
        case 6: return 0.075;                 // sus4
        case 7: return 0.05;                  // dim
        default: return 0.0;
    }
}

unsigned masqueAccord (int indice) noexcept
{
    unsigned m = 0;
    for (int j = 0; j < 4; ++j)
        if (NOTES_TYPES[typeDe (indice)][j] >= 0)
            m |= 1u << classeDe (racineDe (indice) + NOTES_TYPES[typeDe (indice)][j]);
    return m;
}

// How well a chord fits a major (RM) or minor (Rm) key, by the root's interval above the tonic and
// the chord's quality (major-like, minor-like).
constexpr double RM[12][2] = { { 1.0, -0.4 }, { -0.4, -0.5 }, { -0.1, 0.55 }, { -0.1, -0.4 },
                               { -0.05, 0.5 }, { 0.8, 0.0 },   { -0.5, -0.3 }, { 0.85, -0.1 },
                               { 0.0, -0.4 },  { -0.1, 0.7 },  { 0.1, -0.4 },  { -0.4, 0.1 } };
constexpr double Rm[12][2] = { { -0.2, 1.0 }, { 0.0, -0.4 },  { -0.1, 0.15 }, { 0.65, -0.4 },
                               { -0.4, -0.3 }, { 0.2, 0.75 },  { -0.5, -0.4 }, { 0.65, 0.5 },
                               { 0.75, -0.3 }, { -0.4, -0.4 }, { 0.7, -0.2 },  { -0.3, 0.05 } };

// The chord of one key segment.
struct AccordSegment
{
    int racine = 0;
    bool mineur = false;
    bool tierceFloue = false; // its third is too weak to tell major from minor
};

double accordDansTonalite (const AccordSegment& a, int tonique, bool mineur) noexcept
{
    const auto& table = mineur ? Rm : RM;
    const auto& ligne = table[classeDe (a.racine - tonique)];
    return a.tierceFloue ? std::max (ligne[0], ligne[1]) : ligne[a.mineur ? 1 : 0];
}

bool commenceSurTonique (const AccordSegment& a, int tonique, bool mineur) noexcept
{
    return a.racine == tonique && (a.tierceFloue || a.mineur == mineur);
}

int premierMaximum (const std::vector<double>& v) noexcept
{
    int meilleur = 0;
    for (int i = 1; i < static_cast<int> (v.size()); ++i)
        if (v[static_cast<size_t> (i)] > v[static_cast<size_t> (meilleur)])
            meilleur = i;
    return meilleur;
}

// Cost of changing chord between two cells, by where the later cell starts in its bar.
double coutChangement (int debutCase, int tempsParMesure) noexcept
{
    const int p = moduloPositif (debutCase, std::max (1, tempsParMesure));
    if (p == 0)
        return 0.015;
    if (2 * p == tempsParMesure)
        return 0.065;
    return 0.12;
}
} // namespace

namespace
{
// A range's profiles as the chord scores read them.
struct LectureChroma
{
    double aigus[12];   // the treble without the bass's own overtones
    double melange[12]; // the treble with some bass mixed in
    double norme = 0.0; // of melange
    double sb = 0.0;    // the bass's total
    double rho = 0.0;   // how much the bass may count
    double seuilTierce = 0.2;
    int basse = -1;     // the bass's loudest pitch class, -1 without a bass
};

LectureChroma lireChroma (const AnalyseMusique::Chroma& c, double echoQuinte) noexcept
{
    LectureChroma l;
    double sa = 0.0, sb = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        sa += c.aigus[k];
        sb += c.basses[k];
    }
    // A bass note's third harmonic, a twelfth above it, reaches the treble as the fifth of the
    // bass note: on an inversion that is a tone the treble does not play (the F sharp of G over B).
    // The treble is read without that echo, at the share measured on this music.
    for (int k = 0; k < 12; ++k)
        l.aigus[k] = std::max (0.0, c.aigus[k] - echoQuinte * c.basses[classeDe (k - 7)]);
    // The bass joins the treble profile, strongly when it is almost all there is.
    const double beta = 0.15 * sb > sa ? 0.6 : 0.12;
    double carres = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        l.melange[k] = l.aigus[k] + beta * c.basses[k];
        carres += l.melange[k] * l.melange[k];
    }
    l.norme = std::sqrt (std::max (carres, 1e-18));
    const double total = std::max (sa + sb, 1e-9);
    double plusForteBasse = 0.0;
    for (int k = 0; k < 12; ++k)
        if (c.basses[k] > plusForteBasse)
        {
            plusForteBasse = c.basses[k];
            l.basse = k;
        }
    l.sb = sb;
    l.rho = sb > 1e-9 ? std::min (1.0, 3.0 * sb / total) : 0.0;
    const double partAigus = sa / total;
    l.seuilTierce = partAigus > 0.5 ? 0.2 : 0.2 + 0.35 * std::min (1.0, (0.5 - partAigus) / 0.4);
    return l;
}

// Treble match of chord i, normalised by the chord's own weights. `joueEntier` receives whether
// every tone of the chord sounds in the treble, none of them faintly; the bass's own pitch class
// is left out of that test, since the bass's octaves put it in the treble whatever is played.
double scoreAigus (int i, const LectureChroma& l, bool& joueEntier) noexcept
{
    const int type = typeDe (i);
    const int r = racineDe (i);
    const unsigned masque = masqueAccord (i);
    const double tierceMineure = l.melange[classeDe (r + 3)];
    const double tierceMajeure = l.melange[classeDe (r + 4)];
    const bool avecTierce = type <= 4;
    const bool tierceFaible = avecTierce && l.melange[r] * l.seuilTierce > std::max (tierceMineure, tierceMajeure);
    const int propreTierce = classeDe (r + (typeMineur (type) ? 3 : 4));
    double produit = tierceFaible ? 0.5 * (tierceMineure + tierceMajeure) : 0.0;
    double s2 = 0.0;
    double mn = 1e300, mx = 0.0;
    double aigusMin = 1e300, aigusMax = 0.0;
    for (int j = 0; j < 12; ++j)
    {
        if (! (masque & (1u << j)))
            continue;
        const double u = poidsTon (classeDe (j - r));
        s2 += u * u;
        mn = std::min (mn, l.melange[j]);
        mx = std::max (mx, l.melange[j]);
        if (j != l.basse)
        {
            aigusMin = std::min (aigusMin, l.aigus[j]);
            aigusMax = std::max (aigusMax, l.aigus[j]);
        }
        if (! (tierceFaible && j == propreTierce))
            produit += l.melange[j] * u;
    }
    if (tierceFaible)
        s2 -= 1.0;
    double score = produit / (std::sqrt (std::max (s2, 0.5)) * l.norme) - (tierceFaible ? 0.07 : 0.0);
    // Chords whose colour rests on one tone lose when that tone is missing.
    if (type >= 5 && type <= 8)
        score -= 0.2 * std::clamp (1.0 - mn / (0.3 * std::max (mx, 1e-12)), 0.0, 1.0);
    joueEntier = aigusMax > 0.0 && aigusMin >= SEUIL_TON_JOUE * aigusMax;
    return score;
}

// The pitch classes a range's treble plays, as a mask: those reaching SEUIL_TON_JOUE of its
// loudest treble class.
unsigned classesJouees (const AnalyseMusique::Chroma& c) noexcept
{
    double plusFort = 0.0;
    for (int k = 0; k < 12; ++k)
        plusFort = std::max (plusFort, c.aigus[k]);
    unsigned m = 0;
    for (int k = 0; k < 12; ++k)
        if (plusFort > 0.0 && c.aigus[k] >= SEUIL_TON_JOUE * plusFort)
            m |= 1u << k;
    return m;
}

// Bass match of chord i, over the bass's total.
double scoreBasse (int i, const AnalyseMusique::Chroma& c, const LectureChroma& l, bool joueEntier) noexcept
{
    const int r = racineDe (i);
    const unsigned masque = masqueAccord (i);
    double b = 0.0;
    for (int j = 0; j < 12; ++j)
        b += c.basses[j] * poidsBasse (classeDe (j - r), (masque & (1u << j)) != 0, joueEntier);
    return l.sb > 1e-9 ? b / l.sb : 0.0;
}

// The key's prior on chord i (y > 0): a bonus for a chord inside the key, a penalty growing with
// its tones outside (a minor key's V and vii may use the leading tone).
double priorTonalite (int i, const Tonalite& t, double y, unsigned masqueCle) noexcept
{
    unsigned masque = masqueCle;
    const int degre = classeDe (racineDe (i) - t.tonique);
    if (t.mineur && (degre == 7 || degre == 11))
        masque |= 1u << classeDe (t.tonique + 11); // the leading tone of V and vii
    int dehors = 0;
    for (int j = 0; j < 12; ++j)
        if ((masqueAccord (i) & (1u << j)) && ! (masque & (1u << j)))
            ++dehors;
    return y * (dehors == 0 ? 0.045 : (dehors == 1 ? -0.005 : -0.03));
}
} // namespace

void AnalyseMusique::emission (const Chroma& c, std::vector<double>& scores) const
{
    scores.assign (NB_ACCORDS, 0.0);
    const LectureChroma l = lireChroma (c, echoQuinte);

    double s[NB_ACCORDS];
    double basse[NB_ACCORDS];
    double plusHaut = 0.0;
    for (int i = 0; i < NB_ACCORDS; ++i)
    {
        bool joueEntier = false;
        s[i] = scoreAigus (i, l, joueEntier);
        plusHaut = std::max (plusHaut, s[i]);
        basse[i] = scoreBasse (i, c, l, joueEntier);
    }

    // The bass counts more when no chord matches the treble well.
    const double ecart = (0.86 - plusHaut) / 0.22;
    const double poidsBasseTotal = l.rho * (ecart < 0.0 ? 0.2 : 0.2 + 0.45 * std::min (1.0, ecart));

    const double y = poidsTonalite;
    const unsigned masqueCle = y > 0.0 ? masqueGamme (tonalite.tonique, tonalite.mineur ? 2 : 1) : 0u;
    for (int i = 0; i < NB_ACCORDS; ++i)
    {
        double score = s[i] + poidsBasseTotal * basse[i] - penaliteType (typeDe (i));
        if (y > 0.0)
            score += priorTonalite (i, tonalite, y, masqueCle);
        scores[static_cast<size_t> (i)] = score;
    }
}

namespace
{
// The chord of every key segment (half bars, or bars when a bar has an odd number of beats) whose
// range names a chord, and the summed pitch-class profile of those segments.
std::vector<AccordSegment> accordsDesSegments (const AnalyseMusique& analyse, int m, double (&profil)[12])
{
    const int h = m % 2 == 0 ? m / 2 : m;
    const int premiere = diviserBas (analyse.premierTemps, m);
    const int derniere = diviserBas (analyse.premierTemps + static_cast<int> (analyse.casiers.size()) - 1, m);
    std::vector<AccordSegment> accords;
    std::vector<double> scores;
    for (int mesure = premiere; mesure <= derniere; ++mesure)
        for (int s = 0; s < m; s += h)
        {
            const auto c = analyse.chromaDe (mesure * m + s, mesure * m + s + h);
            if (! c.valide)
                continue;
            double v[12];
            double somme = 0.0;
            for (int k = 0; k < 12; ++k)
            {
                v[k] = c.aigus[k] + 0.5 * c.basses[k];
                somme += v[k];
            }
            if (! (somme > 0.0))
                continue;
            analyse.emission (c, scores);
            const int meilleur = premierMaximum (scores);
            const int r = racineDe (meilleur);
            AccordSegment a;
            a.racine = r;
            a.mineur = mineurDe (meilleur);
            a.tierceFloue = 0.16 * (c.aigus[r] + c.basses[r])
                            > std::max (c.aigus[classeDe (r + 3)], c.aigus[classeDe (r + 4)]);
            accords.push_back (a);
            for (int k = 0; k < 12; ++k)
                profil[k] += v[k] / somme;
        }
    return accords;
}

// Each of the 24 keys (0..11 major, 12..23 minor) scored half by the profile's correlation, half
// by how well the segment chords sit in it, with a bonus when the music starts or ends on its tonic.
void scoresDesCles (const double (&profil)[12], const std::vector<AccordSegment>& accords, double (&score)[24],
                    double (&correlation)[24])
{
    const int n = static_cast<int> (accords.size());
    for (int cle = 0; cle < 24; ++cle)
    {
        const int tonique = cle % 12;
        const bool mineur = cle >= 12;
        correlation[cle] = correlationTonalite (profil, tonique, mineur);
        double f = 0.0;
        for (const auto& a : accords)
            f += accordDansTonalite (a, tonique, mineur);
        f /= n;
        double bonus = 0.0;
        if (commenceSurTonique (accords.front(), tonique, mineur))
            bonus += 0.1;
        if (commenceSurTonique (accords.back(), tonique, mineur))
            bonus += 0.03;
        score[cle] = 0.5 * correlation[cle] + 0.5 * f + bonus;
    }
}
} // namespace

void AnalyseMusique::chercherTonalite (int m, int)
{
    tonalite = {};
    poidsTonalite = 0.0;
    if (casiers.empty() || nbCasiers == 0 || m < 1)
        return;
    double profil[12] = {};
    const auto accords = accordsDesSegments (*this, m, profil);
    const int n = static_cast<int> (accords.size());
    if (n < 2)
        return;

    double score[24], correlation[24];
    scoresDesCles (profil, accords, score, correlation);
    int meilleure = 0;
    for (int cle = 1; cle < 24; ++cle)
        if (score[cle] > score[meilleure])
            meilleure = cle;
    // The relative key shares every note, so it does not count as a rival.
    const int relative = meilleure < 12 ? 12 + (meilleure + 9) % 12 : (meilleure - 12 + 3) % 12;
    double second = -10.0;
    for (int cle = 0; cle < 24; ++cle)
        if (cle != meilleure && cle != relative)
            second = std::max (second, score[cle]);

    tonalite.trouvee = true;
    tonalite.tonique = meilleure % 12;
    tonalite.mineur = meilleure >= 12;
    tonalite.correlation = correlation[meilleure];
    tonalite.marge = score[meilleure] - second;
    tonalite.quantite = n;
    tonalite.cents = 100.0 * accordage;
    for (int k = 0; k < 12; ++k)
        tonalite.profil[k] = profil[k];
    const double g = std::clamp (tonalite.marge / 0.12, 0.0, 1.0);
    const double b = score[meilleure] / 0.45 < 0.6 ? 0.0 : std::min (1.0, score[meilleure] / 0.45);
    const double a = n / 6.0 < 0.4 ? 0.4 : std::min (1.0, n / 6.0);
    tonalite.confiance = a * b * g;
    poidsTonalite = 0.3 + 0.7 * tonalite.confiance;
}

std::vector<CaseDetectee> AnalyseMusique::cases (const Reglage& r) const
{
    std::vector<CaseDetectee> resultat (static_cast<size_t> (std::max (0, r.nbCases)));
    if (casiers.empty() || nbCasiers == 0 || r.tempsParCase < 1)
        return resultat;

    struct Etape
    {
        int indexCase = 0;
        std::vector<double> scores;
    };
    std::vector<Etape> etapes;
    const auto debutCase = [&r] (int k) { return (r.premiereCase + k) * r.tempsParCase; };
    for (int k = 0; k < r.nbCases; ++k)
    {
        const int debut = debutCase (k) + r.origine;
        const Chroma c = chromaDe (debut, debut + r.tempsParCase);
        resultat[static_cast<size_t> (k)].entendue = c.assez;
        if (c.valide)
        {
            etapes.push_back ({ k, {} });
            emission (c, etapes.back().scores);
        }
    }
    if (etapes.empty())
        return resultat;

    // Viterbi: a chord keeps its own path unless switching from the best one, less the cost of a
    // change at this place in the bar, does better.
    const size_t nbEtapes = etapes.size();
    std::vector<int> retours (nbEtapes * NB_ACCORDS, 0);
    std::vector<double> totaux (etapes[0].scores), suivants (NB_ACCORDS);
    for (size_t e = 1; e < nbEtapes; ++e)
    {
        const int meilleur = premierMaximum (totaux);
        const double seuil = totaux[static_cast<size_t> (meilleur)]
                             - coutChangement (debutCase (etapes[e].indexCase), r.tempsParMesure);
        for (int i = 0; i < NB_ACCORDS; ++i)
        {
            const auto ii = static_cast<size_t> (i);
            const bool garde = totaux[ii] >= seuil;
            retours[e * NB_ACCORDS + ii] = garde ? i : meilleur;
            suivants[ii] = (garde ? totaux[ii] : seuil) + etapes[e].scores[ii];
        }
        std::swap (totaux, suivants);
    }
    int choix = premierMaximum (totaux);
    for (size_t e = nbEtapes; e-- > 0;)
    {
        const auto& etape = etapes[e];
        auto& cellule = resultat[static_cast<size_t> (etape.indexCase)];
        cellule.accord = static_cast<uint16_t> (choix + 2);

        // Grading: how far the chosen chord stands above another root, and above another root or
        // the same root with the other quality.
        const double h = etape.scores[static_cast<size_t> (choix)];
        double autreRacine = -1e300, autreQualite = -1e300;
        for (int i = 0; i < NB_ACCORDS; ++i)
        {
            const double v = etape.scores[static_cast<size_t> (i)];
            if (racineDe (i) != racineDe (choix))
            {
                autreRacine = std::max (autreRacine, v);
                autreQualite = std::max (autreQualite, v);
            }
            else if (mineurDe (i) != mineurDe (choix))
            {
                autreQualite = std::max (autreQualite, v);
            }
        }
        cellule.nette = h - autreRacine > 0.05;
        cellule.sure = h - autreQualite > 0.06;
        cellule.confiance = std::clamp ((h - autreQualite) / 0.12 + 0.5, 0.0, 1.0);
        choix = retours[e * NB_ACCORDS + static_cast<size_t> (choix)];
    }
    return resultat;
}

double AnalyseMusique::changementsDansLaMesure (const Reglage& r, int& changements) const
{
    changements = 0;
    if (casiers.empty() || nbCasiers == 0 || r.tempsParCase >= r.tempsParMesure || r.tempsParCase < 1)
        return 0.0;
    const auto cellules = cases (r);
    int mesures = 0;
    bool marquee = false; // a change was already counted in the current bar
    int mesureCourante = 0;
    std::vector<double> avant, apres;
    for (int k = 0; k < static_cast<int> (cellules.size()); ++k)
    {
        const auto& cellule = cellules[static_cast<size_t> (k)];
        if (! estAccord (cellule.accord))
            continue;
        const int debut = (r.premiereCase + k) * r.tempsParCase;
        const int mesure = diviserBas (debut, r.tempsParMesure);
        if (mesure != mesureCourante)
        {
            mesureCourante = mesure;
            marquee = false;
        }
        if (moduloPositif (debut, r.tempsParMesure) == 0)
        {
            ++mesures;
            continue;
        }
        if (k == 0 || marquee)
            continue;
        const auto precedent = cellules[static_cast<size_t> (k - 1)].accord;
        if (! estAccord (precedent))
            continue;
        const int a = precedent - 2, b = cellule.accord - 2;
        if (racineDe (a) == racineDe (b) && mineurDe (a) == mineurDe (b))
            continue;
        const int debutAvant = debut - r.tempsParCase + r.origine;
        const auto chromaAvant = chromaDe (debutAvant, debutAvant + r.tempsParCase);
        emission (chromaAvant, avant);
        const auto chroma = chromaDe (debut + r.origine, debut + r.origine + r.tempsParCase);
        emission (chroma, apres);
        const double quitte = avant[static_cast<size_t> (a)] - avant[static_cast<size_t> (b)];
        const double arrive = apres[static_cast<size_t> (b)] - apres[static_cast<size_t> (a)];
        if (! (quitte > 0.1 && arrive > 0.1 && quitte + arrive > 0.4 && avant[static_cast<size_t> (a)] > 0.82
               && apres[static_cast<size_t> (b)] > 0.82))
            continue;
        // The new chord must be what the treble plays: under a chord held while the bass moves (or
        // a chord dying away over a bass that keeps striking) the bass alone names another, but
        // the tones that chord adds to the old one are not heard, or do not grow. A tone grows
        // when it gains a played tone's share of the louder cell's loudest tone: the bass renews
        // its own overtones in the treble on every beat, so they stay level or drift a little,
        // and what is left of a held chord only falls.
        const unsigned nouveaux = masqueAccord (b) & ~masqueAccord (a);
        double plusFort = 0.0;
        for (int j = 0; j < 12; ++j)
            plusFort = std::max ({ plusFort, chroma.aigus[j], chromaAvant.aigus[j] });
        const unsigned entendus = classesJouees (chroma);
        unsigned arrives = 0;
        for (int j = 0; j < 12; ++j)
        {
            const bool grandit = chroma.aigus[j] - chromaAvant.aigus[j] >= SEUIL_TON_JOUE * plusFort;
            if ((nouveaux & entendus & (1u << j)) && grandit)
                arrives |= 1u << j;
        }
        if (nouveaux == 0 || arrives != 0)
        {
            ++changements;
            marquee = true;
        }
    }
    return mesures > 0 ? static_cast<double> (changements) / mesures : 0.0;
}

Mesure::Mesure (const ReglagesGrille& g) noexcept
{
    a = g.dureeTemps();
    temps = std::min (a, 1.0);
    parTemps = std::max (1, static_cast<int> (std::lround (a / temps)));
    numerateur = g.tempsParMesure();
    parMesure = parTemps * numerateur;
    mesure = g.dureeMesure();
    moities = numerateur % 2 == 0 && numerateur % 3 != 0;
}

int Mesure::tempsParCase (int dureeCase) const noexcept
{
    return dureeCase == 0 ? parTemps : (dureeCase == 1 ? 2 * parTemps : parMesure);
}

namespace
{
// The pass of the grid's loop ending at `debut` against the one starting there; with `enPartie`
// the second one was heard only in part, and a silent part tells nothing.
int comparerTours (const EcouteMusique& ecoute, const ReglagesGrille& grille, double debut, bool enPartie)
{
    const Mesure m (grille);
    const double temps = m.temps;
    const double l = grille.dureeBoucle();
    const double origine = grille.origine();
    const int tempsParMesure = m.parMesure;
    AnalyseMusique::Reglage reglage;
    reglage.tempsParMesure = tempsParMesure;
    reglage.tempsParCase = std::min (tempsParMesure, m.tempsParCase (grille.dureeCase));
    reglage.nbCases = std::max (1, static_cast<int> (std::ceil (l / temps / reglage.tempsParCase - 1e-9)));

    // Each pass: the newest unbroken run of frames inside it, analysed on its own.
    const auto passe = [&] (double de, double jusque, std::vector<CaseDetectee>& cellules) {
        int dernierIndice = static_cast<int> (ecoute.trames.size()) - 1;
        const auto dedans = [&] (int i) {
            const double p = ecoute.trames[static_cast<size_t> (i)].ppq;
            return p >= de && p < jusque;
        };
        while (dernierIndice >= 0 && ! dedans (dernierIndice))
            --dernierIndice;
        if (dernierIndice < 0)
            return false;
        int premierIndice = dernierIndice;
        while (premierIndice > 0 && dedans (premierIndice - 1))
            --premierIndice;
        AnalyseMusique analyse;
        analyse.preparer (ecoute, temps, origine, l, premierIndice, dernierIndice + 1);
        analyse.chercherTonalite (tempsParMesure);
        if (! analyse.casiers.empty() && analyse.nbCasiers > 0)
            cellules = analyse.cases (reglage);
        return true;
    };
    std::vector<CaseDetectee> premier, second;
    if (! passe (debut - l, debut, premier) || ! passe (debut, debut + l, second))
        return -1;

    if (enPartie && second.empty())
        return -1;
    if (premier.empty() && second.empty())
        return 1;
    if (premier.size() != second.size())
        return 0;
    int communes = 0, differentes = 0;
    for (size_t k = 0; k < premier.size(); ++k)
    {
        if (! premier[k].entendue || ! second[k].entendue)
            continue;
        ++communes;
        const bool a1 = estAccord (premier[k].accord), a2 = estAccord (second[k].accord);
        if (a1 != a2)
            ++differentes;
        else if (a1)
        {
            const int x = premier[k].accord - 2, y = second[k].accord - 2;
            if (racineDe (x) != racineDe (y) || mineurDe (x) != mineurDe (y))
                ++differentes;
        }
    }
    // Fewer than half of the loop's cells heard in both passes: too little to tell yet.
    if (2 * communes < static_cast<int> (premier.size()))
        return -1;
    return 4 * differentes < communes ? 1 : 0;
}
} // namespace

int toursPareils (const EcouteMusique& ecoute, const ReglagesGrille& grille, bool fini)
{
    if (ecoute.passages.empty())
        return -1;
    const double temps = Mesure (grille).temps;
    const double l = grille.dureeBoucle();
    const double origine = grille.origine();
    const auto& dernier = ecoute.passages.back();

    // The passes are the grid's own turns of its loop, [origine + k l, origine + (k + 1) l): the
    // newest turn heard to its end (within 0.1 beat) inside the current passage, and the turn
    // before it, however much of it was heard. Turns taken from wherever the listening began
    // would straddle the loop's cells and ask for two whole loops after that point, which a song
    // of two passes joined in its first bar never gives.
    const double complet = std::floor ((dernier.fin + 0.1 * temps - origine) / l) - 1.0;
    const auto valable = [&] (double tour) {
        const double debut = origine + tour * l;
        return std::isfinite (debut) && debut >= std::max (dernier.debut, 0.0) - 0.3 * temps;
    };
    // Once the listening is over, the turn it ended in counts too when enough of it was heard.
    if (fini && valable (complet + 1.0))
        if (const int r = comparerTours (ecoute, grille, origine + (complet + 1.0) * l, true); r >= 0)
            return r;
    if (! valable (complet))
        return -1;
    return comparerTours (ecoute, grille, origine + complet * l, false);
}

} // namespace virelane
