#pragma once
// The harmony engine: takes the sung lead chunk by chunk and writes back, in place, the lead at the
// reported latency plus up to four pitch-shifted harmony voices. Audio thread only, except the chord
// grid, its revision counter and the sung-chord accumulators, which other threads touch as described
// beside them. No lock, no allocation after preparer().

#include "engine/Ecoute.h"
#include "engine/Position.h"
#include "engine/Reglages.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace virelane
{

// Optional per-sample output rows of one call; a null row is not written.
struct Traces
{
    float* lignes[10] = {}; // [0] sung note, [1..4] sounding note of voices 1..4, [5..8] their target, [9] cell
};

class Moteur
{
public:
    struct Grain
    {
        bool actif = false;
        bool voise = false;
        bool sonne = false;
        bool unitaire = false;
        double centre = 0.0;
        double source = 0.0;
        double rapport = 1.0;
        float gain = 1.0f;
        double avant = 0.0;
        double apres = -1.0;
        int64_t base = 0;
        float coefs[16] = {};
        float note = 0.0f;
        float cible = 0.0f;
    };

    struct Voix
    {
        Grain grains[32];
        int32_t dernier = 0;
        double prochain = 0.0;
        bool actif = false;
        double ecart = 0.0;
        bool noteValide = false;
        int32_t segment = 0;
        int32_t chantee = 0;
        int32_t cible = 0;
        double depart = 0.0;
        double debutGlisse = 0.0;
        double dureeGlisse = 0.0;
        double deviation = 0.0;
        double note = 0.0;
        int32_t cacheChantee = -1000;
        uint16_t cacheAccord = 0;
        uint32_t cacheSignature = 0;
        int32_t cacheCible = 0;
        double gainGauche = 0.0;
        double gainDroite = 0.0;
        float traceNote = 0.0f;
        float traceCible = 0.0f;
    };

    Moteur();
    ~Moteur();
    Moteur (const Moteur&) = delete;
    Moteur& operator= (const Moteur&) = delete;

    // Host thread, never concurrently with traiter(): full reset of the signal state for a rate
    // and channel count (1 or 2). The grid, its revision and the accumulators are kept.
    void preparer (double sampleRate, int channels);

    // Audio thread: processes n (1..1024) samples of the channels in place.
    void traiter (float* const* audio, int nbCanaux, int n, const Reglages& reglages,
                  const Position& position, const Traces& traces);

    // Delay in samples at which voice v reads the lead at synthesis time t.
    double retardDe (const ReglagesVoix& voixReglages, int v, double t) const;

    // Chord grid, shared with the editor, the assistants, MIDI recording and the state restore:
    // writers store cells with writeCase() (or relaxed 16-bit stores) and then bump versionCases.
    std::atomic<uint16_t> cases[256];
    std::atomic<int32_t> versionCases { 1 };
    std::atomic<bool> ecouteSuggestion { false };
    float chromaChante[256][12] = {};
    float secondesChantees[256] = {};

    double frequence = 48000.0;
    int32_t latence = 720;
    int32_t canaux = 2;
    int64_t masque = 0;
    Ecoute ecoute;
    std::vector<std::vector<float>> retards;
    std::vector<int16_t> anneauCases;
    std::vector<double> anneauPositions;
    std::vector<uint16_t> anneauAccords;
    Voix voix[4];
    float picsVoix[4] = {};
    uint16_t carte[256] = {};
    int32_t nbCasesCarte = 0;
    int32_t versionCarte = 0;
    int32_t lectureCarte = -1;
    int32_t intervallesVoix[4] = {};
    bool voixAllumees[4] = {};
    uint32_t signature = 1;
    int32_t marquesVues = 0;
    Reglages reglages;
    double mixLisse = 0.0;
    double leadLisse = 0.0;
    double sortieLisse = 0.0;
    double presenceLisse = 0.0;
    bool premierBloc = true;
    float noteChantee = 0.0f;
    std::vector<float> tableSinc;
    std::vector<float> fenetre;

    // Grid access for every writer and reader outside the audio thread.
    uint16_t lireCase (int i) const noexcept { return cases[i].load (std::memory_order_relaxed); }
    void ecrireCase (int i, uint16_t code) noexcept
    {
        cases[i].store (code, std::memory_order_relaxed);
        versionCases.fetch_add (1, std::memory_order_release);
    }

private:
    // Per-sample work of one harmony voice (targets and grains): returns its left and right output
    // for gain targets gl, gr at listener time `maintenant` (the counter before this sample).
    void voixEchantillon (int v, double gl, double gr, double maintenant, float& gauche, float& droite);

    // Pieces of the voice rendering, kept beside voixEchantillon.
    void planifierGrain (int v, double maintenant);
    float rendreGrains (int v, double maintenant);
    void activerVoix (int v, double maintenant);

    // Ring lookups at a listener time, clamped to the samples still held.
    int64_t indexAnneau (double t) const noexcept;

    // Harmony targets and grain helpers (engine/Voix.cpp).
    uint16_t accordA (double a) const noexcept;
    bool cibleVoix (int v, const Ecoute::Marque& m, double a, int& cible, int& chantee, double& dev) noexcept;
    void majNote (int v, int cible, int chantee, double dev, int32_t segmentMarque, double ts) noexcept;
    double noteSonnante (int v, double p, double decalage) noexcept;
    double bruitPosition (double t, uint64_t graine) const noexcept;
    void grainMuet (int v, double t0, bool silence) noexcept;
    void rangerGrain (int v, const Grain& g) noexcept;
    void tapsFixes (Grain& g) const noexcept;
    double alphaVoix = 0.0;      // gain smoothing coefficient for frequenceAlpha
    double frequenceAlpha = 0.0;
};

// Chords-mode voicing of the four voices around sung note n for chord `accord`.
void notesAccord (int chantee, uint16_t accord, const int32_t intervalles[4], const bool allumees[4], int notes[4]);

} // namespace virelane
