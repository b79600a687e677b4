#include "engine/Moteur.h"
#include "engine/Anneaux.h"
#include "engine/Theorie.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace virelane
{

namespace
{
constexpr double PI = 3.14159265358979323846;

// -1 dB and the headroom the knee spreads over, up to full scale.
constexpr float SEUIL_GENOU = 0.8912509f;
constexpr float LARGEUR_GENOU = 0.10874909f;

// Samples are limited to this magnitude before they are analysed.
constexpr float ENTREE_MAX = 1.0e6f;

// Length of the callers' trace rows: the largest chunk.
constexpr int TAILLE_TRACES = 1024;

const Reglages REGLAGES_DEFAUT {};

// Modified Bessel function of the first kind, order 0, by its power series (30 terms).
double besselI0 (double beta) noexcept
{
    double terme = 1.0;
    double somme = 1.0;
    for (int k = 1; k <= 29; ++k)
    {
        const double f = beta / (2.0 * k);
        terme *= f * f;
        somme += terme;
    }
    return somme;
}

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
        tableSinc[static_cast<size_t> (i)] = static_cast<float> (kaiser * std::sin (PI * x) / (PI * x));
    }

    // Falling half of a raised cosine, read at 1024 u; the two guard entries keep interpolation in range.
    fenetre.assign (1026, 0.0f);
    for (int i = 0; i < 1024; ++i)
        fenetre[static_cast<size_t> (i)] = static_cast<float> (0.5 + 0.5 * std::cos (PI * i / 1024.0));
    fenetre[0] = 1.0f;
    fenetre[1024] = 0.0f;
    fenetre[1025] = 0.0f;
}

Moteur::~Moteur() = default;

void Moteur::preparer (double sampleRate, int channels)
{
    const double sr = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
    frequence = sr;
    canaux = std::clamp (channels, 1, 2);
    latence = static_cast<int32_t> (std::lround (0.015 * sr));

    const int64_t base = latence + static_cast<int64_t> (std::ceil (0.112 * sr)) + 512;
    const int64_t L1 = puissanceDeDeux (base);
    masque = L1 - 1;
    ecoute.preparer (sr, latence);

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
    for (auto& p : picsVoix)
        p = 0.0f;
    lissage = 1.0 - std::exp (-1.0 / (0.02 * frequence));
}

void Moteur::traiter (float* const* audio, int nbCanaux, int n, const Reglages& r, const Position& position,
                      const Traces& traces)
{
    for (auto& p : picsVoix)
        p = 0.0f;

    const int k = std::min (nbCanaux, static_cast<int> (canaux));
    if (n <= 0 || k <= 0 || audio == nullptr || retards.size() < static_cast<size_t> (k))
        return;
    for (int j = 0; j < k; ++j)
        if (audio[j] == nullptr)
            return;

    // Every call that may add to the accumulators is numbered, so that the suggestion side can tell
    // when the last call that saw its flag set has returned. The flag is read before the clear request:
    // a flag set by a new pass is then always seen together with that pass's request.
    const uint64_t numeroAppel = appelsCommences.fetch_add (1, std::memory_order_seq_cst) + 1;
    const bool ecouteAppel = ecouteSuggestion.load (std::memory_order_seq_cst);
    const uint64_t demande = remiseDemandee.load (std::memory_order_seq_cst);
    if (demande != remiseFaite.load (std::memory_order_relaxed))
    {
        for (auto& ligne : chromaChante)
            for (auto& x : ligne)
                ecrireAccu (x, 0.0f);
        for (auto& x : secondesChantees)
            ecrireAccu (x, 0.0f);
        remiseFaite.store (demande, std::memory_order_release);
    }

    reglages = r;
    assainir (reglages);
    const auto& grille = reglages.grille;

    // Cell count of the grid timing, with the same fallbacks as the cell lookup.
    int32_t nbCases = 256;
    if (grille.lecture != 1)
    {
        const double num = grille.numerateur >= 1 ? grille.numerateur : 4.0;
        const double den = grille.denominateur >= 1 ? grille.denominateur : 4.0;
        const double temps = 4.0 / den;
        const double L = (grille.longueur >= 1 ? grille.longueur : 1.0) * temps;
        const double C = grille.dureeCase == 0 ? temps : (grille.dureeCase == 1 ? 2.0 * temps : num * temps);
        nbCases = static_cast<int32_t> (std::clamp (std::ceil (L / C - 1e-9), 1.0, 256.0));
    }

    const int32_t version = versionCases.load (std::memory_order_acquire);
    const int32_t lecture = grille.lecture == 1 ? 1 : 0;
    if (version != versionCarte || nbCases != nbCasesCarte || lecture != lectureCarte)
    {
        versionCarte = version;
        nbCasesCarte = nbCases;
        lectureCarte = lecture;

        uint16_t copie[256];
        for (int s = 0; s < 256; ++s)
            copie[s] = lireCase (s);

        // What a Hold at the start inherits: in Loop, the loop's last chord; in Song, Tacet.
        uint16_t heritage = ACCORD_TACET;
        if (lecture == 0)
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

    uint32_t h = 2166136261u;
    for (int v = 0; v < 4; ++v)
    {
        voixAllumees[v] = reglages.voix[v].on;
        intervallesVoix[v] = std::clamp (reglages.voix[v].intervalle, 0, 10);
        h = fnv (h, static_cast<uint32_t> (intervallesVoix[v]) | (voixAllumees[v] ? 1u << 6 : 0u));
    }
    h = fnv (h, static_cast<uint32_t> (reglages.tonique));
    h = fnv (h, static_cast<uint32_t> (reglages.gamme + 100));
    h = fnv (h, static_cast<uint32_t> (reglages.mode + 1000));
    signature = h | 1u;

    // The scale follower's mask: five- and six-note scales are followed on their parent scale (the
    // blues adds its blue note to the minor).
    const int t = ((reglages.tonique % 12) + 12) % 12;
    uint16_t masqueEchelle;
    switch (reglages.gamme)
    {
        case 7: masqueEchelle = rotation (0xab5u, t); break;
        case 8: masqueEchelle = rotation (0x5adu, t); break;
        case 9: masqueEchelle = static_cast<uint16_t> (rotation (0x5adu, t) | rotation (0x4e9u, t)); break;
        default: masqueEchelle = masqueGamme (t, reglages.gamme); break;
    }

    // Gain targets.
    const double cibleMix = reglages.mix < 0.0f ? 0.0 : std::min (100.0, static_cast<double> (reglages.mix)) * 0.01;
    const double cibleLead = gainNiveau (reglages.lead);
    bool solo = false;
    for (const auto& v : reglages.voix)
        solo = solo || (v.on && v.solo);
    const double ciblePresence = reglages.leadMuet || solo ? 0.0 : 1.0;
    double cibleGauche[4], cibleDroite[4];
    for (int v = 0; v < 4; ++v)
    {
        const auto& rv = reglages.voix[v];
        const double g = rv.on && (! solo || rv.solo) ? gainNiveau (rv.niveau) : 0.0;
        if (k == 1)
        {
            cibleGauche[v] = cibleDroite[v] = g;
            continue;
        }
        const double theta = (1.0 + std::clamp (static_cast<double> (rv.pan), -100.0, 100.0) / 100.0) * PI / 4.0;
        double gauche = g * std::sqrt (2.0) * std::cos (theta);
        if (std::abs (gauche) < 1e-9)
            gauche = 0.0;
        cibleGauche[v] = gauche;
        cibleDroite[v] = g * std::sqrt (2.0) * std::sin (theta);
    }
    const double cibleSortie = reglages.sortie < -12.0f ? decibels (-12.0)
                                                        : decibels (std::min (static_cast<double> (reglages.sortie), 12.0));
    const double alpha = lissage;

    if (premierBloc)
    {
        mixLisse = cibleMix;
        leadLisse = cibleLead;
        sortieLisse = cibleSortie;
        presenceLisse = ciblePresence;
        for (int v = 0; v < 4; ++v)
        {
            voix[v].gainGauche = cibleGauche[v];
            voix[v].gainDroite = cibleDroite[v];
        }
        premierBloc = false;
    }

    // A position the host cannot express as a finite number counts as stopped.
    const bool enLecture = position.enLecture && std::isfinite (position.ppq)
                           && std::isfinite (position.noiresParEchantillon);
    const int32_t caseArret = std::clamp (grille.caseChoisie, 0, 255) + 1000;
    const uint16_t accord = estAccord (reglages.accordMidi) ? reglages.accordMidi : 0;
    const float seconde = static_cast<float> (1.0 / frequence);
    const int64_t m = masque;
    constexpr double SANS_LIMITE = std::numeric_limits<double>::max();
    float* const lignesRetard[2] = { retards[0].data(), k == 2 ? retards[1].data() : nullptr };

    // The row pointers, read once rather than after every call made per sample.
    float* lignes[10];
    for (int q = 0; q < 10; ++q)
        lignes[q] = traces.lignes[q];
    const int nbTraces = std::min (n, TAILLE_TRACES);

    // A voice that is idle with both gain targets at 0 stays idle for the whole call (only its
    // own step could wake it, and that step would just hold its gains at 0): it is left out of the
    // per-sample loop, its gains are set to 0 once and its trace rows are 0 throughout.
    int enService[4];
    int nbEnService = 0;
    for (int v = 0; v < 4; ++v)
    {
        if (! voix[v].actif && cibleGauche[v] == 0.0 && cibleDroite[v] == 0.0)
        {
            voix[v].gainGauche = 0.0;
            voix[v].gainDroite = 0.0;
            for (float* ligne : { lignes[1 + v], lignes[5 + v] })
                if (ligne != nullptr)
                    std::fill (ligne, ligne + nbTraces, 0.0f);
            continue;
        }
        enService[nbEnService++] = v;
    }

    // Once every smoothed gain sits on its target it stays there for the whole call (the targets
    // are fixed per call): the smoothing and the mix gains are then taken out of the loop.
    const bool gainsEtablis = mixLisse == cibleMix && leadLisse == cibleLead && sortieLisse == cibleSortie
                              && presenceLisse == ciblePresence;
    const auto gainLead = [this] {
        const float mf = static_cast<float> (mixLisse);
        return (1.0f + mf * (static_cast<float> (leadLisse) - 1.0f)) * static_cast<float> (sortieLisse)
               * static_cast<float> (presenceLisse);
    };
    const auto gainVoix = [this] { return static_cast<float> (mixLisse) * static_cast<float> (sortieLisse); };
    float gl = gainLead();
    float gv = gainVoix();

    for (int i = 0; i < n; ++i)
    {
        const int64_t c = ecoute.compteur;
        const auto r0 = static_cast<size_t> (c & m);

        // 1. Input.
        float x[2] = { 0.0f, 0.0f };
        for (int j = 0; j < k; ++j)
        {
            const float e = audio[j][i];
            x[j] = std::isfinite (e) ? e : 0.0f;
            lignesRetard[j][r0] = x[j];
        }
        float mono = k == 2 ? (x[0] + x[1]) * 0.5f : x[0];
        if (! std::isfinite (mono))
            mono = 0.0f;
        mono = std::clamp (mono, -ENTREE_MAX, ENTREE_MAX);

        // 2. Position and cell.
        double p;
        int32_t caseIci;
        int32_t caseStockee;
        if (enLecture)
        {
            p = position.ppq + i * position.noiresParEchantillon;
            caseIci = grille.caseA (p);
            caseStockee = caseIci;
        }
        else
        {
            p = 2.0 * static_cast<double> (c) / frequence;
            caseIci = -1;
            caseStockee = caseArret;
        }
        anneauPositions[r0] = p;
        anneauCases[r0] = static_cast<int16_t> (caseStockee);
        anneauAccords[r0] = accord;

        // 3. Seconds spent in each cell while the suggestion listens.
        if (ecouteAppel && caseIci >= 0 && caseIci < 256)
            ajouterAccu (secondesChantees[caseIci], seconde);

        // 4. Listener: filter, rings, detector, pitch marks; the counter becomes c + 1.
        ecoute.analyser (mono, masqueEchelle);

        // 5. Sung pitch classes per cell, from the marks placed since the last sample.
        const int32_t d = ecoute.numeroMarque - marquesVues;
        if (d != 0)
        {
            marquesVues = ecoute.numeroMarque;
            if (ecouteSuggestion.load (std::memory_order_relaxed))
            {
                const int nb = std::max (0, std::min ({ d, 200, ecoute.nbMarques }));
                const float clarte = ecoute.detecteur.clarte;
                const int64_t plusAncien = std::max<int64_t> (0, c - m);
                for (int q = 0; q < nb; ++q)
                {
                    const auto& marque = ecoute.marques[(ecoute.tete - 1 - q) & 255];
                    double tm = std::floor (marque.temps);
                    if (! (tm >= static_cast<double> (plusAncien)))
                        tm = static_cast<double> (plusAncien);
                    if (tm > static_cast<double> (c))
                        tm = static_cast<double> (c);
                    const int cellule = anneauCases[static_cast<size_t> (static_cast<int64_t> (tm) & m)];
                    // Stopped (cell + 1000) and no cell (-1) both carry nothing.
                    if (cellule < 0 || cellule > 255)
                        continue;
                    const float poids = static_cast<float> (marque.periode / frequence) * clarte;
                    if (! std::isfinite (poids))
                        continue;
                    const int classe = ((marque.noteChromatique % 12) + 12) % 12;
                    ajouterAccu (chromaChante[cellule][classe], poids);
                }
            }
        }

        // 6. Voices.
        float harmonie[2] = { 0.0f, 0.0f };
        const double maintenant = static_cast<double> (c);
        for (int q = 0; q < nbEnService; ++q)
        {
            const int v = enService[q];
            float gauche = 0.0f, droite = 0.0f;
            voixEchantillon (v, cibleGauche[v], cibleDroite[v], maintenant, gauche, droite);
            if (! std::isfinite (gauche) || ! std::isfinite (droite))
                gauche = droite = 0.0f;
            eleverPic (picsVoix[v], gauche);
            eleverPic (picsVoix[v], droite);
            harmonie[0] += gauche;
            harmonie[1] += droite;
        }

        // 7. Gain smoothing (20 ms), each gain snapping onto its target at the end.
        if (! gainsEtablis)
        {
            lisser (mixLisse, cibleMix, alpha, 1e-6);
            lisser (leadLisse, cibleLead, alpha, 1e-6);
            lisser (sortieLisse, cibleSortie, alpha, 1e-6 * cibleSortie);
            lisser (presenceLisse, ciblePresence, alpha, 1e-6);
            gl = gainLead();
            gv = gainVoix();
        }

        // 8. Mix and limiter.
        const auto rl = static_cast<size_t> ((c - latence) & m);
        for (int j = 0; j < k; ++j)
        {
            const float sec = lignesRetard[j][rl];
            float lead = gl == 1.0f ? sec : sec * gl;
            // Only an absurd input at a high gain overflows; it saturates rather than becoming infinite.
            if (! std::isfinite (lead))
                lead = std::copysign (FLT_MAX, sec);
            audio[j][i] = sortieLimitee (lead, harmonie[j] * gv);
        }

        // 9. Traces.
        if ((c & 63) == 0)
        {
            const double a = static_cast<double> (c - latence);
            double temps = 0.0, periode = 0.0;
            noteChantee = 0.0f;
            if (ecoute.nbMarques > 0 && ecoute.trouver (a, SANS_LIMITE, temps, periode))
            {
                for (int q = 0; q < ecoute.nbMarques; ++q)
                {
                    const auto& marque = ecoute.marques[(ecoute.tete - 1 - q) & 255];
                    if (marque.temps <= a + marque.periode / 2.0)
                    {
                        noteChantee = marque.note;
                        break;
                    }
                }
            }
        }
        // The rows hold one chunk of at most 1024 samples; a longer call keeps them in bounds.
        if (i >= TAILLE_TRACES)
            continue;
        if (float* ligne = lignes[0])
            ligne[i] = noteChantee;
        for (int q = 0; q < nbEnService; ++q)
        {
            const int v = enService[q];
            const bool actif = voix[v].actif;
            if (float* ligne = lignes[1 + v])
                ligne[i] = actif ? voix[v].traceNote : 0.0f;
            if (float* ligne = lignes[5 + v])
                ligne[i] = actif ? voix[v].traceCible : 0.0f;
        }
        if (float* ligne = lignes[9])
        {
            // The cell under the sample now leaving the delay line; none until the ring holds it.
            const int64_t a = c - latence;
            float valeur = -1.0f;
            if (a >= 0 && a >= c - m)
            {
                int cellule = anneauCases[static_cast<size_t> (a & m)];
                if (cellule >= 999)
                    cellule -= 1000;
                valeur = static_cast<float> (cellule);
            }
            ligne[i] = valeur;
        }
    }

    appelsTermines.store (numeroAppel, std::memory_order_release);
}

void Moteur::ouvrirEcouteSuggestion() noexcept
{
    ecouteSuggestion.store (false, std::memory_order_seq_cst);
    remiseDemandee.fetch_add (1, std::memory_order_seq_cst);
    ecouteSuggestion.store (true, std::memory_order_seq_cst);
}

uint64_t Moteur::fermerEcouteSuggestion() noexcept
{
    ecouteSuggestion.exchange (false, std::memory_order_seq_cst);
    return appelsCommences.load (std::memory_order_seq_cst);
}

bool Moteur::accumulationsStables (uint64_t ticket) const noexcept
{
    return appelsTermines.load (std::memory_order_acquire) >= ticket;
}

bool Moteur::lireAccumulations (uint64_t ticket, float chroma[256][12], float secondes[256]) const noexcept
{
    if (! accumulationsStables (ticket))
        return false;

    const bool remis = remiseFaite.load (std::memory_order_acquire) == remiseDemandee.load (std::memory_order_acquire);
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
    if (remiseFaite.load (std::memory_order_acquire) != remiseDemandee.load (std::memory_order_acquire))
        return 0.0f;
    return lireAccu (secondesChantees[cellule]);
}

} // namespace virelane
