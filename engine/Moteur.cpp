#include "engine/Moteur.h"
#include "engine/Primitives.h"
#include "engine/Theorie.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace virelane
{

namespace
{
// -1 dB and the headroom the knee spreads over, up to full scale.
constexpr float SEUIL_GENOU = 0.8912509f;
constexpr float LARGEUR_GENOU = 0.10874909f;

// Samples are limited to this magnitude before they are analysed.
constexpr float ENTREE_MAX = 1.0e6f;

// Length of the callers' trace rows: the largest chunk.
constexpr int TAILLE_TRACES = 1024;

const Reglages REGLAGES_DEFAUT {};

double decibels (double x) noexcept { return std::pow (10.0, x / 20.0); }

// Level gain of a lead or voice level in dB: +6 dB at most, exact silence at -59.99 dB and below.
double gainNiveau (float niveau) noexcept
{
    const double x = std::min (static_cast<double> (niveau), 6.0);
    return x <= -59.99 ? 0.0 : decibels (x);
}

// A NaN setting would poison every sample after it: it falls back to the parameter's default.
void sansNaN (float& valeur, float defaut) noexcept
{
    if (std::isnan (valeur))
        valeur = defaut;
}

void assainir (Reglages& r) noexcept
{
    const Reglages& d = REGLAGES_DEFAUT;
    sansNaN (r.glide, d.glide);
    sansNaN (r.tune, d.tune);
    sansNaN (r.vibrato, d.vibrato);
    sansNaN (r.humanize, d.humanize);
    sansNaN (r.consonnes, d.consonnes);
    sansNaN (r.lead, d.lead);
    sansNaN (r.mix, d.mix);
    sansNaN (r.sortie, d.sortie);
    for (int v = 0; v < 4; ++v)
    {
        auto& x = r.voix[v];
        const auto& y = d.voix[v];
        sansNaN (x.niveau, y.niveau);
        sansNaN (x.pan, y.pan);
        sansNaN (x.formant, y.formant);
        sansNaN (x.detune, y.detune);
        sansNaN (x.delai, y.delai);
    }
}

// Relaxed single-writer access to an accumulator cell shared with the message thread.
float lireAccu (const float& x) noexcept
{
    return std::atomic_ref<float> (const_cast<float&> (x)).load (std::memory_order_relaxed);
}

void ecrireAccu (float& x, float valeur) noexcept
{
    std::atomic_ref<float> (x).store (valeur, std::memory_order_relaxed);
}

void ajouterAccu (float& x, float increment) noexcept
{
    std::atomic_ref<float> a (x);
    a.store (a.load (std::memory_order_relaxed) + increment, std::memory_order_relaxed);
}

// Raises a peak with a sample, ignoring NaN.
void eleverPic (float& pic, float x) noexcept
{
    const float a = std::abs (x);
    if (a > pic)
        pic = a;
}

void lisser (double& valeur, double cible, double alpha, double tolerance) noexcept
{
    if (valeur == cible)
        return; // settled (the usual case): the step below would leave it at the target anyway
    valeur += alpha * (cible - valeur);
    if (std::abs (cible - valeur) <= tolerance)
        valeur = cible;
}

uint32_t fnv (uint32_t h, uint32_t mot) noexcept { return (h ^ mot) * 16777619u; }

uint16_t rotation (unsigned m, int t) noexcept
{
    return static_cast<uint16_t> (((m << t) | (m >> (12 - t))) & 0xfffu);
}

// The scale follower's mask: five- and six-note scales are followed on their parent scale (the
// blues adds its blue note to the minor).
uint16_t masqueSuiveur (const Reglages& r) noexcept
{
    const int t = classeDe (r.tonique);
    switch (r.gamme)
    {
        case 7: return rotation (0xab5u, t);
        case 8: return rotation (0x5adu, t);
        case 9: return static_cast<uint16_t> (rotation (0x5adu, t) | rotation (0x4e9u, t));
        default: return masqueGamme (t, r.gamme);
    }
}

// Signature of the settings that decide target notes (FNV-1a over whole words, always odd).
uint32_t signatureDe (const Reglages& r, const int32_t intervalles[4], const bool allumees[4]) noexcept
{
    uint32_t h = 2166136261u;
    for (int v = 0; v < 4; ++v)
        h = fnv (h, static_cast<uint32_t> (intervalles[v]) | (allumees[v] ? 1u << 6 : 0u));
    h = fnv (h, static_cast<uint32_t> (r.tonique));
    h = fnv (h, static_cast<uint32_t> (r.gamme + 100));
    h = fnv (h, static_cast<uint32_t> (r.mode + 1000));
    return h | 1u;
}

// Eight floats side by side, with lane-wise IEEE operations; comparisons give lane masks. (Loaded and
// stored with memcpy, inside the kernels only: no function passes them by value.)
using Huit = float __attribute__ ((vector_size (32)));
using Masque8 = int32_t __attribute__ ((vector_size (32)));

// Every sample is +0 or -0 (looked at 128 samples at a time, stopping at the first group with another).
TESSALINE_NOYAU bool toutNul (const float* x, int n) noexcept
{
    uint32_t ou = 0;
    int i = 0;
    for (; i + 128 <= n; i += 128)
    {
        Masque8 bits = {};
        for (int h = 0; h < 128; h += 8)
        {
            Masque8 a;
            std::memcpy (&a, x + i + h, sizeof a);
            bits |= a;
        }
        bits &= 0x7fffffff;
        for (int q = 0; q < 8; ++q)
            ou |= static_cast<uint32_t> (bits[q]);
        if (ou != 0)
            return false;
    }
    for (; i < n; ++i)
    {
        uint32_t b = 0;
        std::memcpy (&b, x + i, sizeof b);
        ou |= b;
    }
    return (ou & 0x7fffffffu) == 0;
}

// One voice's chunk after its gains, into the harmony sums: left and right outputs (both 0 when either
// is not finite), added to hg and hd, and the voice's peak raised by their magnitudes. Eight lanes of
// peaks are kept side by side and joined at the end: a maximum of finite values is exact in any order.
TESSALINE_NOYAU void sommerVoix (const float* s, const float* gg, const float* gd, int n, float* hg, float* hd,
                                 float& pic) noexcept
{
    const Huit zero = {};
    Huit pics = zero + pic;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Huit x, a, b, somme;
        std::memcpy (&x, s + i, sizeof x);
        std::memcpy (&a, gg + i, sizeof a);
        std::memcpy (&b, gd + i, sizeof b);
        Huit gauche = x * a;
        Huit droite = x * b;
        Masque8 bitsA, bitsB;
        std::memcpy (&bitsA, &gauche, sizeof gauche);
        std::memcpy (&bitsB, &droite, sizeof droite);
        bitsA &= 0x7fffffff;
        bitsB &= 0x7fffffff;
        std::memcpy (&a, &bitsA, sizeof a); // |gauche|
        std::memcpy (&b, &bitsB, sizeof b); // |droite|
        const Masque8 fini = (a <= FLT_MAX) & (b <= FLT_MAX); // false for infinities and NaN
        gauche = fini ? gauche : zero;
        droite = fini ? droite : zero;
        a = fini ? a : zero;
        b = fini ? b : zero;
        pics = a > pics ? a : pics;
        pics = b > pics ? b : pics;
        std::memcpy (&somme, hg + i, sizeof somme);
        somme += gauche;
        std::memcpy (hg + i, &somme, sizeof somme);
        std::memcpy (&somme, hd + i, sizeof somme);
        somme += droite;
        std::memcpy (hd + i, &somme, sizeof somme);
    }
    float p = pic;
    for (int q = 0; q < 8; ++q)
        p = pics[q] > p ? pics[q] : p;
    for (; i < n; ++i)
    {
        float gauche = s[i] * gg[i];
        float droite = s[i] * gd[i];
        if (! std::isfinite (gauche) || ! std::isfinite (droite))
            gauche = droite = 0.0f;
        eleverPic (p, gauche);
        eleverPic (p, droite);
        hg[i] += gauche;
        hd[i] += droite;
    }
    pic = p;
}

// The lead at gain gl (exactly the lead when gl is 1, so that a unity gain passes it bit for bit);
// only an absurd input at a high gain overflows, and it saturates rather than becoming infinite.
inline float leadA (float sec, float gl) noexcept
{
    const float lead = gl == 1.0f ? sec : sec * gl;
    return std::isfinite (lead) ? lead : std::copysign (FLT_MAX, sec);
}

// The output stage over a run of samples at fixed gains: the delayed lead `sec` at gain gl plus the
// harmony at gain gv, where the sum needs no limiting (no harmony, within -1 dB, or not above the
// lead). True when some samples reach the limiter's knee: their outputs are left to the caller.
template <bool unitaire>
inline bool melangerSansGenou (const float* sec, const float* harmonie, float* sortie, int n, float gl, float gv) noexcept
{
    int genou = 0;
    for (int i = 0; i < n; ++i)
    {
        const float brut = unitaire ? sec[i] : sec[i] * gl;
        const float lead = std::isfinite (brut) ? brut : std::copysign (FLT_MAX, sec[i]);
        const float h = harmonie[i] * gv;
        const float y = h + lead;
        const bool libre = std::abs (y) <= SEUIL_GENOU || std::abs (lead) >= std::abs (y);
        sortie[i] = h == 0.0f ? lead : y;
        genou |= static_cast<int> (h != 0.0f && ! libre);
    }
    return genou != 0;
}

// The output stage with no voice in service: the harmony is 0 throughout, so the output is the lead
// at gain gl alone (exactly the lead when gl is 1).
TESSALINE_NOYAU void leadSeul (const float* sec, float* sortie, int n, float gl) noexcept
{
    if (gl == 1.0f)
        for (int i = 0; i < n; ++i)
            sortie[i] = leadA (sec[i], 1.0f);
    else
        for (int i = 0; i < n; ++i)
            sortie[i] = leadA (sec[i], gl);
}

TESSALINE_NOYAU bool melanger (const float* sec, const float* harmonie, float* sortie, int n, float gl, float gv) noexcept
{
    return gl == 1.0f ? melangerSansGenou<true> (sec, harmonie, sortie, n, gl, gv)
                      : melangerSansGenou<false> (sec, harmonie, sortie, n, gl, gv);
}

// Per-sample step 1 over a run of samples: each channel's input, non-finite as silence, into its
// delay line; the mono analysis input (the mean of the channels, non-finite as silence) limited to
// +-1e6.
TESSALINE_NOYAU void entreeStereo (const float* gauche, const float* droite, int n, float* ligneGauche, float* ligneDroite,
                                   float* mono) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float g = std::isfinite (gauche[i]) ? gauche[i] : 0.0f;
        const float d = std::isfinite (droite[i]) ? droite[i] : 0.0f;
        ligneGauche[i] = g;
        ligneDroite[i] = d;
        const float m = (g + d) * 0.5f;
        mono[i] = std::isfinite (m) ? std::clamp (m, -ENTREE_MAX, ENTREE_MAX) : 0.0f;
    }
}

// The cell row for a run of the cell ring: celluleSansMarque() of each stored cell, without a branch.
TESSALINE_NOYAU void lignesCellules (const int16_t* __restrict anneau, int n, float* __restrict ligne) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const int cellule = anneau[i];
        ligne[i] = static_cast<float> (cellule - CELLULE_ARRET * static_cast<int> (cellule >= CELLULE_ARRET));
    }
}

TESSALINE_NOYAU void entreeMonophonique (const float* entree, int n, float* ligne, float* mono) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float x = std::isfinite (entree[i]) ? entree[i] : 0.0f;
        ligne[i] = x;
        mono[i] = std::clamp (x, -ENTREE_MAX, ENTREE_MAX);
    }
}
} // namespace

float sortieLimitee (float lead, float harmonie) noexcept
{
    if (harmonie == 0.0f)
        return lead;

    const float y = harmonie + lead;
    const float ay = std::abs (y);
    const float al = std::abs (lead);
    if (ay <= SEUIL_GENOU || al >= ay)
        return y;

    // ay may be +inf when a saturated lead meets a large harmony: tanh then gives exactly 1.
    const float genou = SEUIL_GENOU + LARGEUR_GENOU * std::tanh ((ay - SEUIL_GENOU) / LARGEUR_GENOU);
    return std::copysign (std::max (al, genou), y);
}

Moteur::Moteur()
{
    for (auto& c : cases)
        c.store (ACCORD_TENU, std::memory_order_relaxed);
    // Factory grid: C, G, Am, F, then Hold.
    cases[0].store (2, std::memory_order_relaxed);
    cases[1].store (9, std::memory_order_relaxed);
    cases[2].store (23, std::memory_order_relaxed);
    cases[3].store (7, std::memory_order_relaxed);

    // Kaiser-windowed sinc, 512 entries per sample over +-8 samples, beta 8.
    constexpr double I0_8 = 427.56411572180474;
    tableSinc.assign (8194, 0.0f);
    for (int i = 0; i < 8194; ++i)
    {
        const double x = i / 512.0 - 8.0;
        if (std::abs (x) >= 8.0)
            continue;
        if (i % 512 == 0)
        {
            tableSinc[static_cast<size_t> (i)] = i == 4096 ? 1.0f : 0.0f;
            continue;
        }
        const double u = x / 8.0;
        const double kaiser = besselI0 (8.0 * std::sqrt (std::max (0.0, 1.0 - u * u))) / I0_8;
        tableSinc[static_cast<size_t> (i)] = static_cast<float> (kaiser * std::sin (std::numbers::pi * x) / (std::numbers::pi * x));
    }

    // Falling half of a raised cosine, read at 1024 u; the two guard entries keep interpolation in range.
    fenetre.assign (1026, 0.0f);
    for (int i = 0; i < 1024; ++i)
        fenetre[static_cast<size_t> (i)] = static_cast<float> (0.5 + 0.5 * std::cos (std::numbers::pi * i / 1024.0));
    fenetre[0] = 1.0f;
    fenetre[1024] = 0.0f;
    fenetre[1025] = 0.0f;
}

Moteur::~Moteur() = default;

void Moteur::preparer (double sampleRate, int channels)
{
    const double sr = frequenceSure (sampleRate);
    frequence = sr;
    canaux = std::clamp (channels, 1, 2);
    latence = static_cast<int32_t> (std::lround (0.015 * sr));

    const int64_t base = latence + static_cast<int64_t> (std::ceil (0.112 * sr)) + 512;
    const int64_t L1 = puissanceDeDeux (base);
    masque = L1 - 1;
    ecoute.preparer (sr, latence);

    // A chunk's input goes into the delay lines and the listener's ring before its outputs and its
    // grains read back (the mix and the rendering follow the chunk's analysis), so a chunk is never
    // longer than either ring holds beyond what is read back: the latency in the delay lines; in the
    // listener's ring, what a grain reads, which the engine's own ring length before rounding covers.
    // From 8 kHz up this is the whole trace length; below, the rings are shorter than that.
    morceauMax = static_cast<int32_t> (std::clamp<int64_t> (std::min (L1 - latence, ecoute.taille - base), 1, TAILLE_TRACES));

    const auto taille = static_cast<size_t> (L1);
    retards.assign (static_cast<size_t> (canaux), std::vector<float> (taille, 0.0f));
    anneauCases.assign (taille, static_cast<int16_t> (-1));
    anneauPositions.assign (taille, 0.0);
    anneauAccords.assign (taille, static_cast<uint16_t> (0));

    for (auto& v : voix)
        v = Voix {};

    marquesVues = 0;
    versionCarte = 0;
    lectureCarte = -1;
    mixLisse = 0.0;
    leadLisse = 1.0;
    sortieLisse = 0.0;
    presenceLisse = 1.0;
    premierBloc = true;
    noteChantee = 0.0f;
    dernierNonNul = -1;
    dernierAccordMidi = -1;
    casesUniformes = { -1, -L1 }; // as if samples before the first had been stored with the rings' initial values
    accordsUniformes = { 0, -L1 };
    gainsMemorises = false;
    for (auto& s : slotsOccupes)
        s = 0;
    for (auto& p : picsVoix)
        p = 0.0f;
    lissage = 1.0 - std::exp (-1.0 / (0.02 * frequence));
}

// Audio thread. Zeroes the meters, then checks the call: no samples, no channels or an engine never
// prepared leave the audio untouched.
bool Moteur::appelValide (float* const* audio, int nbCanaux, int n, int& k) noexcept
{
    for (auto& p : picsVoix)
        p = 0.0f;
    k = std::min (nbCanaux, static_cast<int> (canaux));
    if (n <= 0 || k <= 0 || audio == nullptr || retards.size() < static_cast<size_t> (k))
        return false;
    for (int j = 0; j < k; ++j)
        if (audio[j] == nullptr)
            return false;
    return true;
}

// Audio thread. Numbers the call for the sung-chord hand-over and takes a pending clear of the
// accumulators; returns whether the suggestion listens during this call.
bool Moteur::ouvrirAppel (uint64_t& numeroAppel) noexcept
{
    // The clear is done here, at the start of the call, before any add of this call.
    uint64_t remise = 0;
    const bool ecouteAppel = tickets.commencerAppel (numeroAppel, remise);
    if (remise != 0)
    {
        for (auto& ligne : chromaChante)
            for (auto& x : ligne)
                ecrireAccu (x, 0.0f);
        for (auto& x : secondesChantees)
            ecrireAccu (x, 0.0f);
        tickets.remiseFaiteJusqua (remise);
    }
    return ecouteAppel;
}

// Audio thread. Rebuilds the effective chord of every cell (Hold resolved) when the grid, its cell
// count or the playback mode changed since the last build.
void Moteur::majCarte() noexcept
{
    const auto& grille = reglages.grille;
    const int32_t nbCases = grille.nbCases();
    const int32_t version = versionCases.load (std::memory_order_acquire);
    const int32_t lecture = grille.enChanson() ? LECTURE_CHANSON : LECTURE_BOUCLE;
    if (version == versionCarte && nbCases == nbCasesCarte && lecture == lectureCarte)
        return;
    versionCarte = version;
    nbCasesCarte = nbCases;
    lectureCarte = lecture;

    uint16_t copie[256];
    for (int s = 0; s < 256; ++s)
        copie[s] = lireCase (s);

    // What a Hold at the start inherits: in Loop, the loop's last chord; in Song, Tacet.
    uint16_t heritage = ACCORD_TACET;
    if (lecture == LECTURE_BOUCLE)
        for (int s = nbCases - 1; s >= 0; --s)
            if (copie[s] != ACCORD_TENU)
            {
                heritage = copie[s];
                break;
            }

    uint16_t courant = heritage;
    for (int s = 0; s < 256; ++s)
    {
        if (s >= nbCases)
        {
            carte[s] = ACCORD_TACET;
            continue;
        }
        if (copie[s] != ACCORD_TENU)
            courant = copie[s];
        carte[s] = estAccord (courant) ? courant : ACCORD_TACET;
    }
}

// Audio thread. The gain targets of this call: mix, lead, presence, output and each voice's left and
// right gain after its level, solo and pan.
void Moteur::ciblesGains (Appel& appel) const noexcept
{
    appel.cibleMix = reglages.mix < 0.0f ? 0.0 : std::min (100.0, static_cast<double> (reglages.mix)) * 0.01;
    appel.cibleLead = gainNiveau (reglages.lead);
    bool solo = false;
    for (const auto& v : reglages.voix)
        solo = solo || (v.on && v.solo);
    appel.ciblePresence = reglages.leadMuet || solo ? 0.0 : 1.0;
    for (int v = 0; v < 4; ++v)
    {
        const auto& rv = reglages.voix[v];
        const double g = rv.on && (! solo || rv.solo) ? gainNiveau (rv.niveau) : 0.0;
        if (appel.k == 1)
        {
            appel.cibleGauche[v] = appel.cibleDroite[v] = g;
            continue;
        }
        const double theta = (1.0 + std::clamp (static_cast<double> (rv.pan), -100.0, 100.0) / 100.0) * std::numbers::pi / 4.0;
        double gauche = g * std::sqrt (2.0) * std::cos (theta);
        if (std::abs (gauche) < 1e-9)
            gauche = 0.0;
        appel.cibleGauche[v] = gauche;
        appel.cibleDroite[v] = g * std::sqrt (2.0) * std::sin (theta);
    }
    appel.cibleSortie = reglages.sortie < -12.0f ? decibels (-12.0)
                                                 : decibels (std::min (static_cast<double> (reglages.sortie), 12.0));
}

Moteur::EntreesGains Moteur::entreesGains (const Reglages& r, int k) noexcept
{
    static_assert (sizeof (EntreesGains) == 21 * 4, "no padding: the record is compared byte for byte");
    EntreesGains e;
    e.mix = r.mix;
    e.lead = r.lead;
    e.sortie = r.sortie;
    e.leadMuet = r.leadMuet ? 1 : 0;
    e.k = k;
    for (int v = 0; v < 4; ++v)
    {
        e.niveau[v] = r.voix[v].niveau;
        e.pan[v] = r.voix[v].pan;
        e.on[v] = r.voix[v].on ? 1 : 0;
        e.solo[v] = r.voix[v].solo ? 1 : 0;
    }
    return e;
}

// Audio thread. The gain targets of this call, computed again only when a setting they depend on
// changed since the last call (the usual call reuses them, without their powers and sines).
void Moteur::ciblesGainsMemorisees (Appel& appel) noexcept
{
    const EntreesGains entrees = entreesGains (reglages, appel.k);
    if (! gainsMemorises || std::memcmp (&entrees, &entreesMemorisees, sizeof entrees) != 0)
    {
        ciblesGains (appel);
        entreesMemorisees = entrees;
        gainsMemorises = true;
        memoMix = appel.cibleMix;
        memoLead = appel.cibleLead;
        memoSortie = appel.cibleSortie;
        memoPresence = appel.ciblePresence;
        std::copy_n (appel.cibleGauche, 4, memoGauche);
        std::copy_n (appel.cibleDroite, 4, memoDroite);
        return;
    }
    appel.cibleMix = memoMix;
    appel.cibleLead = memoLead;
    appel.cibleSortie = memoSortie;
    appel.ciblePresence = memoPresence;
    std::copy_n (memoGauche, 4, appel.cibleGauche);
    std::copy_n (memoDroite, 4, appel.cibleDroite);
}

// Audio thread. Voices that are idle with both gain targets at 0 stay idle for the whole call (only
// their own step could wake them, and it would just hold their gains at 0): they are left out of the
// per-sample loop, their gains are set to 0 once and their trace rows are 0 throughout.
void Moteur::choisirVoixEnService (Appel& appel) noexcept
{
    appel.nbEnService = 0;
    for (int v = 0; v < 4; ++v)
    {
        if (! voix[v].actif && appel.cibleGauche[v] == 0.0 && appel.cibleDroite[v] == 0.0)
        {
            voix[v].gainGauche = 0.0;
            voix[v].gainDroite = 0.0;
            for (float* ligne : { appel.lignes[1 + v], appel.lignes[5 + v] })
                if (ligne != nullptr)
                    std::fill (ligne, ligne + appel.nbTraces, 0.0f);
            continue;
        }
        appel.enService[appel.nbEnService++] = v;
    }
}

float Moteur::gainLead() const noexcept
{
    const float mf = static_cast<float> (mixLisse);
    return (1.0f + mf * (static_cast<float> (leadLisse) - 1.0f)) * static_cast<float> (sortieLisse)
           * static_cast<float> (presenceLisse);
}

float Moteur::gainVoix() const noexcept { return static_cast<float> (mixLisse) * static_cast<float> (sortieLisse); }

// Audio thread. Everything one call decides before its samples: the settings copy, the chord map,
// the target signature, the scale follower's mask, the gain targets and the voices in service.
Moteur::Appel Moteur::preparerAppel (const Reglages& r, const Position& position, const Traces& traces, int k, int n,
                                     bool ecouteAppel) noexcept
{
    reglages = r;
    assainir (reglages);
    majCarte();

    for (int v = 0; v < 4; ++v)
    {
        voixAllumees[v] = reglages.voix[v].on;
        intervallesVoix[v] = std::clamp (reglages.voix[v].intervalle, 0, 10);
    }
    signature = signatureDe (reglages, intervallesVoix, voixAllumees);

    Appel appel;
    appel.k = k;
    appel.ecoute = ecouteAppel;
    appel.masqueEchelle = masqueSuiveur (reglages);
    ciblesGainsMemorisees (appel);

    if (premierBloc)
    {
        mixLisse = appel.cibleMix;
        leadLisse = appel.cibleLead;
        sortieLisse = appel.cibleSortie;
        presenceLisse = appel.ciblePresence;
        for (int v = 0; v < 4; ++v)
        {
            voix[v].gainGauche = appel.cibleGauche[v];
            voix[v].gainDroite = appel.cibleDroite[v];
        }
        premierBloc = false;
    }

    // A position the host cannot express as a finite number counts as stopped.
    appel.enLecture = position.enLecture && std::isfinite (position.ppq) && std::isfinite (position.noiresParEchantillon);
    appel.ppq = position.ppq;
    appel.noiresParEchantillon = position.noiresParEchantillon;
    appel.caseArret = std::clamp (reglages.grille.caseChoisie, 0, 255) + CELLULE_ARRET;
    appel.accord = estAccord (reglages.accordMidi) ? reglages.accordMidi : 0;
    appel.seconde = static_cast<float> (1.0 / frequence);
    appel.lignesRetard[0] = retards[0].data();
    appel.lignesRetard[1] = k == 2 ? retards[1].data() : nullptr;

    // The row pointers, read once rather than after every call made per sample.
    for (int q = 0; q < 10; ++q)
        appel.lignes[q] = traces.lignes[q];
    appel.nbTraces = std::min (n, TAILLE_TRACES);
    choisirVoixEnService (appel);

    // Once every smoothed gain sits on its target it stays there for the whole call (the targets
    // are fixed per call): the smoothing and the mix gains are then taken out of the loop.
    appel.gainsEtablis = mixLisse == appel.cibleMix && leadLisse == appel.cibleLead && sortieLisse == appel.cibleSortie
                         && presenceLisse == appel.ciblePresence;
    appel.gl = gainLead();
    appel.gv = gainVoix();
    return appel;
}

// The per-sample steps below are defined once, in this file, and called from the one loop in
// traiterMorceau() (inline where they run every sample), or done for a run of samples where nothing
// in between reads their results.

// Per-sample step 1, for a whole chunk: the input of every channel into its delay line (non-finite
// as silence); the mono analysis input, limited to +-1e6, into entreeMono. Nothing reads the delay
// lines before the chunk's output is mixed, so they are written ahead of the analysis.
void Moteur::lireEntrees (float* const* audio, const Appel& appel, int debut, int n, int64_t premier) noexcept
{
    const float* const gauche = audio[0] + debut;
    const float* const droite = appel.k == 2 ? audio[1] + debut : nullptr;
    // The chunk's slots of the delay lines, in at most two runs (up to the end of the ring, then from
    // its start).
    for (int fait = 0; fait < n;)
    {
        const auto place = static_cast<int64_t> ((premier + fait) & masque);
        const int run = static_cast<int> (std::min<int64_t> (n - fait, masque + 1 - place));
        if (droite != nullptr)
            entreeStereo (gauche + fait, droite + fait, run, appel.lignesRetard[0] + place,
                          appel.lignesRetard[1] + place, entreeMono + fait);
        else
            entreeMonophonique (gauche + fait, run, appel.lignesRetard[0] + place, entreeMono + fait);
        fait += run;
    }
}

// Per-sample steps 2 and 3 for chunk samples [anneauxFaits, jusqua): the song position (while the
// transport plays; stopped, it follows from the sample's time), cell and MIDI chord under each sample
// into their rings, and the seconds spent in each cell while the suggestion listens. Only the voices'
// full steps, the sung-chord accumulation, the cell row and the rendering read those rings, so the loop
// stores them in runs just before any of these (instead of one sample at a time): every read sees the
// rings as they would stand sample by sample.
void Moteur::ecrireAnneaux (const Appel& appel, int jusqua) noexcept
{
    while (anneauxFaits < jusqua)
    {
        const int64_t instant = premierMorceau + anneauxFaits;
        const auto place = static_cast<int64_t> (instant & masque);
        const int run = static_cast<int> (std::min<int64_t> (jusqua - anneauxFaits, masque + 1 - place));
        if (appel.enLecture)
            ecrireLecture (appel, place, run, instant);
        else // the positions follow from the listener times (positionArret)
            remplirUniforme (anneauCases.data(), casesUniformes, appel.caseArret, instant, place, run);
        remplirUniforme (anneauAccords.data(), accordsUniformes, appel.accord, instant, place, run);
        if (appel.accord != 0)
            dernierAccordMidi = instant + run - 1;
        anneauxFaits += run;
    }
}

// A run of the rings while the transport plays: each sample's position and cell, and the seconds in
// each cell while the suggestion listens.
void Moteur::ecrireLecture (const Appel& appel, int64_t place, int run, int64_t instant) noexcept
{
    double* const positions = anneauPositions.data() + place;
    int16_t* const cellules = anneauCases.data() + place;
    for (int k = 0; k < run; ++k)
    {
        const double p = appel.ppq + (debutMorceauAppel + anneauxFaits + k) * appel.noiresParEchantillon;
        const int32_t caseIci = reglages.grille.caseA (p);
        positions[k] = p;
        cellules[k] = static_cast<int16_t> (caseIci);
        if (appel.ecoute && caseIci >= 0 && caseIci < 256)
            ajouterAccu (secondesChantees[caseIci], appel.seconde);
    }
    casesUniformes = { VALEUR_VARIABLE, instant + run };
}

// One value for a run of samples from listener time `instant` (ring slots from `place`). Slots already
// hold it when every sample they held since the ring last came round was stored with it: then nothing
// is written (while the transport stays stopped, and with no MIDI chord, the usual case).
template <typename T>
void Moteur::remplirUniforme (T* anneau, Uniforme& uniforme, int32_t valeur, int64_t instant, int64_t place, int run) noexcept
{
    if (valeur != uniforme.valeur)
        uniforme = { valeur, instant };
    if (instant - (masque + 1) < uniforme.depuis)
        std::fill (anneau + place, anneau + place + run, static_cast<T> (valeur));
}

// Per-sample steps 4 and 5 for chunk samples [i, fin): the listener's analysis of each sample; after a
// sample on which it placed marks, their sung pitch classes, once the rings hold that sample. Returns fin.
inline int Moteur::analyserJusqua (const Appel& appel, int i, int fin) noexcept
{
    while (i < fin)
    {
        i = ecoute.analyserJusqua (fin, appel.masqueEchelle); // rings, detector, marks; stops after a mark
        if (ecoute.numeroMarque != marquesVues)
        {
            ecrireAnneaux (appel, i);
            accumulerMarques (premierMorceau + i - 1);
        }
    }
    return i;
}

// Per-sample step 5: the sung pitch classes per cell, from the marks placed since the last sample.
void Moteur::accumulerMarques (int64_t instant) noexcept
{
    const int32_t d = ecartNumeros (ecoute.numeroMarque, marquesVues);
    if (d == 0)
        return;
    marquesVues = ecoute.numeroMarque;
    if (! tickets.ouverteMaintenant())
        return;
    const int nb = std::max (0, std::min ({ d, 200, ecoute.nbMarques }));
    const float clarte = ecoute.detecteur.clarte;
    const int64_t plusAncien = std::max<int64_t> (0, instant - masque);
    for (int q = 0; q < nb; ++q)
    {
        const auto& marque = ecoute.marqueRecente (q);
        double tm = std::floor (marque.temps);
        if (! (tm >= static_cast<double> (plusAncien)))
            tm = static_cast<double> (plusAncien);
        if (tm > static_cast<double> (instant))
            tm = static_cast<double> (instant);
        TESSALINE_VERIFIER (anneauxTiennent (static_cast<int64_t> (tm)));
        const int cellule = anneauCases[static_cast<size_t> (static_cast<int64_t> (tm) & masque)];
        // Stopped (cell + CELLULE_ARRET) and no cell (-1) both carry nothing.
        if (cellule < 0 || cellule > 255)
            continue;
        const float poids = static_cast<float> (marque.periode / frequence) * clarte;
        if (! std::isfinite (poids))
            continue;
        ajouterAccu (chromaChante[cellule][classeDe (marque.noteChromatique)], poids);
    }
}

// Per-sample step 6, for a whole chunk once every voice's bookkeeping has run: each voice in service
// renders what is left of the chunk; its outputs after its gains, its meter, and the harmony sums
// (added in voice order, as sample by sample).
void Moteur::sommeVoix (const Appel& appel, int n) noexcept
{
    float* hg = tampons.harmonie[0];
    float* hd = tampons.harmonie[1];
    if (appel.nbEnService == 0 && appel.gainsEtablis)
        return; // the output stage takes the lead alone (ecrireSorties)
    std::fill (hg, hg + n, 0.0f);
    std::fill (hd, hd + n, 0.0f);
    for (int q = 0; q < appel.nbEnService; ++q)
    {
        const int v = appel.enService[q];
        rendreJusqua (v, n);
        TESSALINE_VERIFIER (rendu[v] == n);
        // A voice that rendered only zeros (silent grains, silent input) adds zeros that change no
        // sum (the sums start at +0 and never become -0) and raise no meter: it is left out.
        if (! toutNul (tampons.somme[v], n))
            sommerVoix (tampons.somme[v], tampons.gauche[v], tampons.droite[v], n, hg, hd, picsVoix[v]);
    }
}

// Per-sample step 7: the 20 ms gain smoothing, each gain snapping onto its target at the end.
inline void Moteur::lisserGains (Appel& appel) noexcept
{
    if (appel.gainsEtablis)
        return;
    lisser (mixLisse, appel.cibleMix, lissage, 1e-6);
    lisser (leadLisse, appel.cibleLead, lissage, 1e-6);
    lisser (sortieLisse, appel.cibleSortie, lissage, 1e-6 * appel.cibleSortie);
    lisser (presenceLisse, appel.ciblePresence, lissage, 1e-6);
    appel.gl = gainLead();
    appel.gv = gainVoix();
    // Once all four sit on their targets they stay there for the rest of the call.
    appel.gainsEtablis = mixLisse == appel.cibleMix && leadLisse == appel.cibleLead
                         && sortieLisse == appel.cibleSortie && presenceLisse == appel.ciblePresence;
}

// Per-sample step 8: the delayed lead at its gain plus the harmony through the limiter.
inline void Moteur::ecrireSortie (float* const* audio, const Appel& appel, int i, int64_t instant, float gauche,
                                  float droite) noexcept
{
    const float harmonie[2] = { gauche, droite };
    const auto ici = static_cast<size_t> ((instant - latence) & masque);
    for (int j = 0; j < appel.k; ++j)
    {
        audio[j][i] = sortieLimitee (leadA (appel.lignesRetard[j][ici], appel.gl), harmonie[j] * appel.gv);
    }
}

// Per-sample steps 7 and 8 over a whole chunk, once the voices are summed: sample by sample while the
// gains move; once they all sit on their targets (the usual case), channel by channel through the
// limiter's fast path, the few samples that reach its knee done again one by one.
void Moteur::ecrireSorties (float* const* audio, Appel& appel, int debut, int n, int64_t premier) noexcept
{
    int i = 0;
    for (; i < n && ! appel.gainsEtablis; ++i)
    {
        lisserGains (appel);
        ecrireSortie (audio, appel, debut + i, premier + i, tampons.harmonie[0][i], tampons.harmonie[1][i]);
    }
    for (int j = 0; j < appel.k && i < n; ++j)
    {
        const float* const ligne = appel.lignesRetard[j];
        const float* const harmonie = tampons.harmonie[j];
        float* const sortie = audio[j] + debut;
        // The delayed lead in at most two runs (up to the end of the ring, then from its start).
        for (int fait = i; fait < n;)
        {
            const auto place = static_cast<int64_t> ((premier + fait - latence) & masque);
            const int run = static_cast<int> (std::min<int64_t> (n - fait, masque + 1 - place));
            if (appel.nbEnService == 0)
                leadSeul (ligne + place, sortie + fait, run, appel.gl);
            else if (melanger (ligne + place, harmonie + fait, sortie + fait, run, appel.gl, appel.gv))
                for (int q = 0; q < run; ++q)
                    sortie[fait + q] = sortieLimitee (leadA (ligne[place + q], appel.gl), harmonie[fait + q] * appel.gv);
            fait += run;
        }
    }
}

// Per-sample step 9, first half: every 64 samples (the loop calls it at the listener times that are
// multiples of 64), the sung note under the sample now leaving the delay line, held in between.
inline void Moteur::majNoteChantee (int64_t instant) noexcept
{
    const double a = static_cast<double> (instant - latence);
    double temps = 0.0, periode = 0.0;
    noteChantee = 0.0f;
    if (ecoute.nbMarques > 0 && ecoute.trouver (a, std::numeric_limits<double>::max(), temps, periode))
    {
        for (int q = 0; q < ecoute.nbMarques; ++q)
        {
            const auto& marque = ecoute.marqueRecente (q);
            if (marque.temps <= a + marque.periode / 2.0)
            {
                noteChantee = marque.note;
                break;
            }
        }
    }
}

// Per-sample step 9, second half: the cell under the sample now leaving the delay line, as the cell
// row shows it (the stopped mark removed; -1 until the ring holds that sample).
inline float Moteur::celluleSortante (int64_t instant) const noexcept
{
    const int64_t a = instant - latence;
    if (! (a >= 0 && a >= instant - masque))
        return -1.0f;
    return static_cast<float> (celluleSansMarque (anneauCases[static_cast<size_t> (a & masque)]));
}

// Per-sample step 9, second half, for a whole chunk once its loop is done: the cells of the ring
// `latence` samples back. A chunk is never longer than the ring holds beyond the latency, so every
// sample from the first the ring holds on reads its slot as it stood at that sample, in at most two
// runs (up to the ring's end, then from its start).
void Moteur::ecrireLigneCases (float* ligne, int n, int64_t premier) const noexcept
{
    TESSALINE_VERIFIER (anneauxTiennent (premier + n - 1));
    int i = 0;
    for (; i < n && premier + i - latence < 0; ++i)
        ligne[i] = celluleSortante (premier + i);
    while (i < n)
    {
        const auto place = static_cast<int64_t> ((premier + i - latence) & masque);
        const int run = static_cast<int> (std::min<int64_t> (n - i, masque + 1 - place));
        lignesCellules (anneauCases.data() + place, run, ligne + i);
        i += run;
    }
}

// The voice's per-sample step does nothing but store its gains while the voice sounds, its gains sit on
// their targets (gl, gr, not both 0) and no grain is due (the sample's time is before `prochain`). Only
// its full step changes any of these, so from chunk sample `debut` on, with nothing changed since, the
// first sample that needs the full step is known: `debut` itself when the voice is not settled, else
// the first whose time reaches `prochain` (n when none in the chunk).
int Moteur::echeanceVoix (const Appel& appel, int v, int debut, int n, int64_t premier) const noexcept
{
    const Voix& voixV = voix[v];
    const double gl = appel.cibleGauche[v], gr = appel.cibleDroite[v];
    if (! (voixV.actif && gl == voixV.gainGauche && gr == voixV.gainDroite && (gl != 0.0 || gr != 0.0)))
        return debut;
    if (! (static_cast<double> (premier + debut) < voixV.prochain))
        return debut; // also a NaN time
    // Sample times are integers: the first one not below `prochain` is its ceiling (exact below 2^53;
    // above, far beyond the chunk anyway), and it is after `debut`.
    const double d = std::ceil (voixV.prochain) - static_cast<double> (premier);
    return d >= static_cast<double> (n) ? n : static_cast<int> (d);
}

// The per-sample steps of voice v that only stored its settled gains, for chunk samples [debut, fin):
// the gains (already equal to their targets) set to the targets, and the stored gains.
void Moteur::stockerGainsEtablis (const Appel& appel, int v, int debut, int fin) noexcept
{
    if (debut >= fin)
        return;
    const double gl = appel.cibleGauche[v], gr = appel.cibleDroite[v];
    TESSALINE_VERIFIER (voix[v].actif && voix[v].gainGauche == gl && voix[v].gainDroite == gr);
    voix[v].gainGauche = gl;
    voix[v].gainDroite = gr;
    std::fill (tampons.gauche[v] + debut, tampons.gauche[v] + fin, static_cast<float> (gl));
    std::fill (tampons.droite[v] + debut, tampons.droite[v] + fin, static_cast<float> (gr));
}

// Brings dernierNonNul up to chunk sample jusqua - 1, from the first sample not yet looked at.
void Moteur::suivreNonNuls (int jusqua) noexcept
{
    int& vus = nonNulsVus;
    const int64_t premier = premierMorceau;
    // Back over eight samples at a time while all of them are 0 (no magnitude bit set in any; -0 is 0
    // as the comparison has it), then sample by sample within the eight that hold the last non-zero one.
    int j = jusqua;
    for (; j - 8 >= vus; j -= 8)
    {
        uint64_t mots[4];
        std::memcpy (mots, entreeMono + j - 8, sizeof mots);
        if (((mots[0] | mots[1] | mots[2] | mots[3]) & uint64_t { 0x7fffffff7fffffff }) != 0)
            break;
    }
    for (--j; j >= vus; --j)
        if (entreeMono[j] != 0.0f)
        {
            dernierNonNul = premier + j;
            break;
        }
    vus = std::max (vus, jusqua);
}

void Moteur::traiter (float* const* audio, int nbCanaux, int n, const Reglages& r, const Position& position,
                      const Traces& traces) noexcept
{
    int k = 0;
    if (! appelValide (audio, nbCanaux, n, k))
        return;
    uint64_t numeroAppel = 0;
    const bool ecouteAppel = ouvrirAppel (numeroAppel);
    Appel appel = preparerAppel (r, position, traces, k, n, ecouteAppel);
    // Chunks of at most morceauMax samples, none across the end of the trace rows.
    for (int debut = 0; debut < n; debut += TAILLE_TRACES)
    {
        const int fin = std::min (n, debut + TAILLE_TRACES);
        for (int morceau = debut; morceau < fin; morceau += morceauMax)
            traiterMorceau (audio, appel, morceau, std::min (morceauMax, fin - morceau));
    }
    tickets.terminerAppel (numeroAppel);
}

// Up to morceauMax samples of a call, from its sample `debut`: the analysis sample by sample, and at the
// samples where something more happens (a voice's full step, scheduling grains on the analysis as it
// stands at that sample; a sung-note lookup; a new mark) that step; then the voices rendered stretch
// by stretch, then the mix.
void Moteur::traiterMorceau (float* const* audio, Appel& appel, int debut, int n) noexcept
{
    Morceau m = ouvrirMorceau (audio, appel, debut, n);
    // The next chunk sample that needs more than the analysis: a voice's full step or a sung-note lookup.
    auto evenementSuivant = [&m] { return std::min (m.prochaine, m.prochaineNote); };
    int evenement = evenementSuivant();

    for (int i = 0;; ++i)
    {
        // The samples before the next event: their rings and their analysis only.
        i = analyserJusqua (appel, i, evenement);
        if (i >= m.n)
            break;
        analyserJusqua (appel, i, i + 1);
        if (i >= m.prochaine)
            etapesVoixDues (appel, m, i);
        if (i == m.prochaineNote)
            noterChantee (m, i);
        evenement = evenementSuivant();
    }
    fermerMorceau (audio, appel, debut, m);
}

// The chunk's resets, its rows, its input and each voice's first due sample.
Moteur::Morceau Moteur::ouvrirMorceau (float* const* audio, Appel& appel, int debut, int n) noexcept
{
    debutMorceau = static_cast<double> (ecoute.compteur);
    separesValides = false; // the last chunk's split ring may be overwritten from here on
    // The rows hold the first TAILLE_TRACES samples of a call, and no chunk crosses their end.
    const bool lignes = debut < appel.nbTraces;
    auto ligne = [&] (int r) { return lignes && appel.lignes[r] != nullptr ? appel.lignes[r] + debut : nullptr; };
    for (int q = 0; q < 4; ++q)
    {
        rendu[q] = 0;
        lignesVoix[q] = ligne (1 + q);
        lignesVoix[4 + q] = ligne (5 + q);
    }
    nbLignes = lignes ? std::min (n, appel.nbTraces - debut) : 0;

    Morceau m;
    m.n = n;
    // The sung note and cell rows (rows 1..8 are written as the voices render, in rendreJusqua). The
    // cell row reads the cell ring `latence` samples back, so it is filled after the loop.
    m.ligneChantee = ligne (0);
    m.ligneCase = ligne (9);

    m.premier = ecoute.compteur;
    lireEntrees (audio, appel, debut, n, m.premier);
    premierMorceau = m.premier;
    debutMorceauAppel = debut;
    anneauxFaits = 0;
    nonNulsVus = 0;
    ecoute.recevoirBloc (entreeMono, n);
    m.prochaine = n;
    for (int q = 0; q < appel.nbEnService; ++q)
    {
        m.echeances[q] = echeanceVoix (appel, appel.enService[q], 0, n, m.premier);
        m.prochaine = std::min (m.prochaine, m.echeances[q]);
    }
    m.prochaineNote = static_cast<int> ((-m.premier) & 63);
    return m;
}

// Chunk sample i, where at least one voice's full step is due: the runs of settled gains before it
// stored, the step taken, and each voice's next due sample.
void Moteur::etapesVoixDues (Appel& appel, Morceau& m, int i) noexcept
{
    ecrireAnneaux (appel, i + 1); // scheduling reads the chord, cell and position rings
    // Only a full step renders, and rendering reads dernierNonNul: it is brought up to this sample first.
    suivreNonNuls (i + 1);
    const auto instant = static_cast<double> (m.premier + i);
    m.prochaine = m.n;
    for (int q = 0; q < appel.nbEnService; ++q)
    {
        const int v = appel.enService[q];
        if (m.echeances[q] == i)
        {
            stockerGainsEtablis (appel, v, m.libres[q], i);
            etapeVoixComplete (v, i, appel.cibleGauche[v], appel.cibleDroite[v], instant);
            m.libres[q] = i + 1;
            m.echeances[q] = echeanceVoix (appel, v, i + 1, m.n, m.premier);
        }
        m.prochaine = std::min (m.prochaine, m.echeances[q]);
    }
}

// A sung-note lookup at chunk sample i: the row takes the value held since the last one as one run.
void Moteur::noterChantee (Morceau& m, int i) noexcept
{
    TESSALINE_VERIFIER (m.debutNote <= i); // a run that went back would leave row samples unwritten
    if (m.ligneChantee != nullptr)
        std::fill (m.ligneChantee + m.debutNote, m.ligneChantee + i, noteChantee);
    m.debutNote = i;
    majNoteChantee (m.premier + i);
    m.prochaineNote = i + 64;
}

// The chunk's last runs (rings, rows, settled gains), then the voices rendered and mixed.
void Moteur::fermerMorceau (float* const* audio, Appel& appel, int debut, Morceau& m) noexcept
{
    const int n = m.n;
    ecrireAnneaux (appel, n);
    TESSALINE_VERIFIER (m.debutNote <= n);
    if (m.ligneChantee != nullptr)
        std::fill (m.ligneChantee + m.debutNote, m.ligneChantee + n, noteChantee);
    for (int q = 0; q < appel.nbEnService; ++q)
        stockerGainsEtablis (appel, appel.enService[q], m.libres[q], n);
    suivreNonNuls (n);
    if (m.ligneCase != nullptr)
        ecrireLigneCases (m.ligneCase, n, m.premier);

    sommeVoix (appel, n);
    ecrireSorties (audio, appel, debut, n, m.premier);
}

void Moteur::ouvrirEcouteSuggestion() noexcept { tickets.ouvrir(); }

uint64_t Moteur::fermerEcouteSuggestion() noexcept { return tickets.fermer(); }

bool Moteur::accumulationsStables (uint64_t ticket) const noexcept { return tickets.stables (ticket); }

bool Moteur::lireAccumulations (uint64_t ticket, float chroma[256][12], float secondes[256]) const noexcept
{
    if (! accumulationsStables (ticket))
        return false;

    const bool remis = tickets.remis();
    for (int s = 0; s < 256; ++s)
    {
        for (int p = 0; p < 12; ++p)
            chroma[s][p] = remis ? lireAccu (chromaChante[s][p]) : 0.0f;
        secondes[s] = remis ? lireAccu (secondesChantees[s]) : 0.0f;
    }
    return true;
}

float Moteur::secondesDe (int cellule) const noexcept
{
    if (cellule < 0 || cellule > 255)
        return 0.0f;
    if (! tickets.remis())
        return 0.0f;
    return lireAccu (secondesChantees[cellule]);
}

} // namespace virelane
