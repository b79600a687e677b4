#pragma once
// The harmony engine: takes the sung lead chunk by chunk and writes back, in place, the lead at the
// reported latency plus up to four pitch-shifted harmony voices. Audio thread only, except the chord
// grid, its revision counter and the sung-chord accumulators, which other threads touch as described
// beside them. No lock, no allocation after preparer().

#include "engine/Ecoute.h"
#include "engine/Position.h"
#include "engine/Reglages.h"
#include "engine/Theorie.h"
#include "engine/TicketsSuggestion.h"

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

// The cell ring stores, for a sample taken while the transport was stopped, the selected cell plus
// this mark (1000..1255); while it plays, the cell under the sample (-1 for none, else 0..255).
inline constexpr int CELLULE_ARRET = 1000;
// A stored cell as the cell row shows it: the stopped mark removed.
constexpr int celluleSansMarque (int stockee) noexcept { return stockee >= CELLULE_ARRET ? stockee - CELLULE_ARRET : stockee; }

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
        // A voiced grain reads the two marks either side of its analysis time, weighted by their
        // distance from it: `source` with weight 1 - `poids2` and `source2` with `poids2` (0: one
        // mark only). Fixed taps, when `unitaire`, carry the weights.
        double source2 = 0.0;
        float poids2 = 0.0f;
        // Below the sung pitch: how much shallower than a raised cosine the window is between the
        // grain's own sung pulse and its neighbours' (0: plain raised-cosine halves), and the width
        // of the narrow steps that take it to 1 at its centre and to 0 at its ends (samples).
        double aplat = 0.0;
        double creux = 0.0;
        int64_t base2 = 0;
        float coefs2[16] = {};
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
        static constexpr int32_t CACHE_VIDE = -1000; // no sung note is this far down
        int32_t cacheChantee = CACHE_VIDE;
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
    // and channel count (1 or 2). The rate is limited as the listener and the detector limit it
    // (frequenceSure). The grid, its revision and the accumulators are kept; allocates.
    void preparer (double sampleRate, int channels);

    // Audio thread: processes n samples of the channels in place (n >= 1; a call of any length is
    // taken in chunks, and the trace rows, 1024 long, get its first 1024 samples). No lock, no allocation.
    void traiter (float* const* audio, int nbCanaux, int n, const Reglages& reglages,
                  const Position& position, const Traces& traces) noexcept;

    // Audio thread. Delay in samples at which voice v reads the lead at synthesis time t.
    double retardDe (const ReglagesVoix& voixReglages, int v, double t) const noexcept;

    // Revision of the chord grid (`cases`, below): every ecrireCase() bumps it.
    std::atomic<int32_t> versionCases { 1 };

    // Sung-chord accumulators, filled by the audio thread while the suggestion's pass is open and
    // the transport plays, handed over through `tickets`; the suggestion side goes through the
    // calls below.
    TicketsSuggestion tickets;
    float chromaChante[256][12] = {};
    float secondesChantees[256] = {};

    // Message thread. Starts a listening pass: asks the engine to clear the accumulators at the start
    // of its next call and opens the pass. Never waits.
    void ouvrirEcouteSuggestion() noexcept;
    // Message thread. Closes the pass and returns a ticket; the accumulators
    // are final once accumulationsStables(ticket) holds, i.e. once every engine call that might have
    // seen the flag still set has returned. Never waits.
    uint64_t fermerEcouteSuggestion() noexcept;
    bool accumulationsStables (uint64_t ticket) const noexcept;
    // Copies the accumulators for a closed pass; false while they are not yet stable. A pass during
    // which the engine never ran reads as all zero.
    bool lireAccumulations (uint64_t ticket, float chroma[256][12], float secondes[256]) const noexcept;
    // Seconds accumulated so far in a cell during an open pass (0 until the engine took the clear).
    float secondesDe (int cellule) const noexcept;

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

    // The grid's one guarded access, for every reader and writer: the editor, the assistants and
    // their undo, MIDI recording (also on the audio thread) and the state. Any thread; no lock, no
    // allocation. An index outside 0..255 reads as Hold and is never written; a value above
    // ACCORD_MAX is no grid code and is never stored, so the cell keeps what it held. Every write
    // bumps versionCases, so the map and the views see it; false when nothing was written.
    uint16_t lireCase (int i) const noexcept
    {
        return i >= 0 && i < 256 ? cases[i].load (std::memory_order_relaxed) : ACCORD_TENU;
    }
    bool ecrireCase (int i, uint16_t code) noexcept
    {
        if (i < 0 || i >= 256 || code > ACCORD_MAX)
            return false;
        cases[i].store (code, std::memory_order_relaxed);
        versionCases.fetch_add (1, std::memory_order_release);
        return true;
    }

private:
    // Tests reach the grain slot rule through this one peer (tests/support).
    friend struct AccesMoteur;

    // The chord grid, shared with the editor, the assistants, MIDI recording and the state restore,
    // reached only through lireCase() and ecrireCase().
    std::atomic<uint16_t> cases[256];

    // One-pole coefficient of the 20 ms gain smoothing at `frequence`, set by preparer().
    double lissage = 0.0;

    // What one call of traiter() decides before its samples, read by every per-sample step.
    struct Appel
    {
        int k = 0;                    // channels processed
        bool ecoute = false;          // the suggestion listens during this call
        uint16_t masqueEchelle = 0;   // the scale follower's pitch classes
        bool enLecture = false;       // the transport plays (with a finite position)
        double ppq = 0.0, noiresParEchantillon = 0.0;
        int32_t caseArret = CELLULE_ARRET; // stored cell while stopped: the selected cell + the mark
        uint16_t accord = 0;          // MIDI keyboard chord, 0 for none
        float seconde = 0.0f;         // one sample in seconds
        float* lignesRetard[2] = {};
        float* lignes[10] = {};
        int nbTraces = 0;
        int enService[4] = {};        // voices that take part in the per-sample loop
        int nbEnService = 0;
        double cibleMix = 0.0, cibleLead = 0.0, cibleSortie = 0.0, ciblePresence = 0.0;
        double cibleGauche[4] = {}, cibleDroite[4] = {};
        bool gainsEtablis = false;    // every smoothed gain already sits on its target
        float gl = 0.0f, gv = 0.0f;   // lead and harmony gains of the current sample
    };

    // The steps of traiter(), in their order (engine/Moteur.cpp). Audio thread, noexcept.
    bool appelValide (float* const* audio, int nbCanaux, int n, int& k) noexcept;
    bool ouvrirAppel (uint64_t& numeroAppel) noexcept;
    Appel preparerAppel (const Reglages& r, const Position& position, const Traces& traces, int k, int n,
                         bool ecouteAppel) noexcept;
    void majCarte() noexcept;
    void ciblesGains (Appel& appel) const noexcept;
    void ciblesGainsMemorisees (Appel& appel) noexcept;
    // The settings the gain targets depend on, as a plain record (4-byte fields, no padding) compared
    // bit for bit with the last call's: the targets of an unchanged record are reused.
    struct EntreesGains
    {
        float mix = 0.0f, lead = 0.0f, sortie = 0.0f;
        int32_t leadMuet = 0, k = 0;
        float niveau[4] = {}, pan[4] = {};
        int32_t on[4] = {}, solo[4] = {};
    };
    static EntreesGains entreesGains (const Reglages& r, int k) noexcept;
    EntreesGains entreesMemorisees;
    bool gainsMemorises = false;
    double memoMix = 0.0, memoLead = 0.0, memoSortie = 0.0, memoPresence = 0.0;
    double memoGauche[4] = {}, memoDroite[4] = {};
    void choisirVoixEnService (Appel& appel) noexcept;
    float gainLead() const noexcept;
    float gainVoix() const noexcept;
    void lireEntrees (float* const* audio, const Appel& appel, int debut, int n, int64_t premier) noexcept;
    void ecrireAnneaux (const Appel& appel, int jusqua) noexcept;
    int analyserJusqua (const Appel& appel, int i, int fin) noexcept;
    [[gnu::noinline]] void accumulerMarques (int64_t instant) noexcept;
    void traiterMorceau (float* const* audio, Appel& appel, int debut, int n) noexcept;
    // Where a chunk's loop stands. Each voice in service (by its place q in the service list) has the
    // chunk sample its full step is next due and the first sample whose gains are not yet stored:
    // between full steps a voice's per-sample step only stores its settled gains, and those runs are
    // stored when the run ends. The sung note is looked up every 64 samples of listener time and held
    // in between.
    struct Morceau
    {
        int n = 0;
        int64_t premier = 0; // the listener's count before the chunk's first sample
        float* ligneChantee = nullptr;
        float* ligneCase = nullptr;
        int echeances[4] = {}, libres[4] = {}; // libres: see stockerGainsEtablis
        int prochaine = 0;     // the earliest of the voices' due samples
        int prochaineNote = 0; // the chunk sample of the next sung-note lookup
        int debutNote = 0;     // the first sample of the sung-note row not yet stored
    };
    Morceau ouvrirMorceau (float* const* audio, Appel& appel, int debut, int n) noexcept;
    void etapesVoixDues (Appel& appel, Morceau& m, int i) noexcept;
    void noterChantee (Morceau& m, int i) noexcept;
    void fermerMorceau (float* const* audio, Appel& appel, int debut, Morceau& m) noexcept;
    void sommeVoix (const Appel& appel, int n) noexcept;
    void lisserGains (Appel& appel) noexcept;
    void ecrireSortie (float* const* audio, const Appel& appel, int i, int64_t instant, float gauche, float droite) noexcept;
    void ecrireSorties (float* const* audio, Appel& appel, int debut, int n, int64_t premier) noexcept;
    void majNoteChantee (int64_t instant) noexcept;
    float celluleSortante (int64_t instant) const noexcept;
    void ecrireLigneCases (float* ligne, int n, int64_t premier) const noexcept;

    // Per-sample bookkeeping of one harmony voice at chunk sample i (listener time `maintenant`, the
    // counter before this sample) for gain targets gl, gr: activation, gains, scheduling. The voice's
    // grains are rendered later, stretch by stretch (rendreJusqua). The loop calls it only at the
    // samples where it does more than store settled gains (echeanceVoix); stockerGainsEtablis does
    // those runs.
    [[gnu::noinline]] void etapeVoixComplete (int v, int i, double gl, double gr, double maintenant) noexcept;
    int echeanceVoix (const Appel& appel, int v, int debut, int n, int64_t premier) const noexcept;
    void stockerGainsEtablis (const Appel& appel, int v, int debut, int fin) noexcept;
    void suivreNonNuls (int jusqua) noexcept;

    // A grain reaching its centre at a chunk sample, with the trace values it publishes. (No default
    // values: rendreJusqua keeps a list of them on the stack at every stretch and fills what it uses.)
    struct Sonnerie
    {
        int echantillon;
        float note, cible;
    };

    // Pieces of the voice rendering (engine/MoteurVoix.cpp).
    void planifierGrain (int v, double maintenant) noexcept;
    void rendreJusqua (int v, int fin) noexcept;
    bool renduDifferable (int v, int i) const noexcept;
    void rendreGrain (int v, int slot, int debut, int fin, Sonnerie* sonneries, int& nbSonneries) noexcept;
    bool lectureMuette (const Grain& g, int j1, int j2) const noexcept;
    bool lireGrain (int v, int slot, int j1, int j2, float* val) noexcept;
    void lireFixe (const Grain& g, int j1, int j2, float* val) noexcept;
    bool lireRegulier (int v, int slot, int j1, int j2) noexcept;
    struct TapsLus;
    void lirePhases (const Grain& g, double source, TapsLus (&jeux)[2], uint8_t& remplace, int j1, int j2, float* somme) noexcept;
    void lireVariable (int v, int slot, int j1, int j2, float* val) noexcept;
    // The analysis time a grain reads from `source` at chunk sample j: source + age x ratio.
    double lecturePosition (const Grain& g, double source, int j) const noexcept
    {
        const double age = (debutMorceau + j) - g.centre;
        return source + age * g.rapport;
    }
    void activerVoix (int v, double maintenant) noexcept;

    // The steps of planifierGrain.
    struct Placement
    {
        double ts = 0.0;        // centre of the new grain
        bool obtenu = false;    // a target came from a mark on the way
    };
    double rapportFormant (const ReglagesVoix& rv) const noexcept;
    double decalageVoix (int v, double t0, double retard) const noexcept;
    struct RechercheMarque
    {
        int trouvee = -1;          // the previous probe's mark (0 the newest), -1 before one is found
        bool ordonnees = false;    // the marks up to it are in time order, with finite times and periods
        double periodeMax = 0.0;   // their longest period
    };
    const Ecoute::Marque* marqueSous (double a, RechercheMarque& recherche) const noexcept;
    bool placerGrain (int v, double t0, double retard, Placement& placement) noexcept;
    struct CibleLue
    {
        const Ecoute::Marque* marque = nullptr; // the mark and chord of the last probe that read a target
        uint16_t accord = 0;
        bool obtenue = false;                   // and whether they gave one
    };
    bool lireCible (int v, const Ecoute::Marque& m, uint16_t accord, double ts, CibleLue& lue) noexcept;
    bool phaseSeule (const Voix& voixV, const RechercheMarque& recherche, double p, uint16_t accordLu) const noexcept;
    bool avancerPhase (int avant, double retard, double pas, double f, double& ts, double& phase, int& essai) const noexcept;
    bool marqueCommencee (int avant, double a) const noexcept;
    void grainVoise (int v, double maintenant, double t0, double ts, double retard, double rapport, double periode) noexcept;

    // Ring lookups at a listener time: the sample read, clamped to the samples still held.
    int64_t instantAnneau (double t) const noexcept;
    // The song position of a sample taken while the transport was stopped (its cell carries
    // CELLULE_ARRET) is not stored but follows from its listener time.
    double positionArret (int64_t instant) const noexcept { return 2.0 * static_cast<double> (instant) / frequence; }
    int64_t dernierAccordMidi = -1; // listener time of the last sample stored with a MIDI chord
    bool aucunAccordALire() const noexcept;
    // The value every sample of a ring from listener time `depuis` on was stored with (VALEUR_VARIABLE:
    // none), so that a run of that value need not be written again once the ring has come round.
    static constexpr int32_t VALEUR_VARIABLE = INT32_MIN;
    struct Uniforme
    {
        int32_t valeur = VALEUR_VARIABLE;
        int64_t depuis = 0;
    };
    Uniforme casesUniformes, accordsUniformes;
    void ecrireLecture (const Appel& appel, int64_t place, int run, int64_t instant) noexcept;
    template <typename T>
    void remplirUniforme (T* anneau, Uniforme& uniforme, int32_t valeur, int64_t instant, int64_t place, int run) noexcept;

    // Harmony targets and grain helpers (engine/MoteurVoix.cpp).
    uint16_t accordA (double a) const noexcept;
    bool cibleVoix (int v, const Ecoute::Marque& m, uint16_t accord, int& cible, int& chantee, double& dev) noexcept;
    void majNote (int v, int cible, int chantee, double dev, int32_t segmentMarque, double ts) noexcept;
    double noteSonnante (int v, double p, double decalage) noexcept;
    double bruitPosition (double t, uint64_t graine) const noexcept;
    void grainMuet (int v, double t0, bool silence) noexcept;
    void rangerGrain (int v, const Grain& g) noexcept;
    void tapsFixes (Grain& g) const noexcept;
    // Audio thread. The mark on the other side of analysis time `analyse` from `marque` (a mark
    // trouver() gave, one it extrapolated past the newest included), of the same segment and not
    // later than `limite`, with its weight by distance (1 at `autre`, 0 at `marque`). False when
    // there is none, or when `marque` sits exactly on the analysis time.
    bool marqueVoisine (double analyse, double marque, double limite, double& autre, float& poids) const noexcept;

    // Interpolation taps of a formant-shifted grain depend only on the fractional reading position
    // and the ratio; at the common ratios 2 and 0.5 that position repeats (every sample, or every
    // other), so each slot keeps its last two tap sets.
    struct TapsLus
    {
        double phase = -1.0;
        double rapport = 0.0;
        float h[32] = {};
    };
    TapsLus tapsLus[4][32][2];
    uint8_t tapsRemplace[4][32] = {};
    TapsLus tapsLus2[4][32][2]; // the same for a grain's second mark
    uint8_t tapsRemplace2[4][32] = {};
    // Slots that may be in use (a set bit is checked against the grain's own flag).
    uint32_t slotsOccupes[4] = {};

    // Scratch of the chunk being processed: each voice's raw grain sum and smoothed gains per sample,
    // the harmony per channel, and one grain's window and reading.
    static constexpr int SEPARES = 8192;
    struct Tampons
    {
        float somme[4][1024];
        float gauche[4][1024];
        float droite[4][1024];
        float harmonie[2][1024];
        float fenetre[1024];
        float valeur[1024];
        float valeur2[1024];
        float lus[2][1024];           // a formant-shifted grain's tap sums, per mark
        float pairs[1024 + 32];       // the ring samples it reads (the even ones at ratio 2)
        float impairs[1024 + 32];     // the odd ones at ratio 2; a phase's sums at ratio 0.5
        float rangee[2 * (1024 + 32)]; // ring samples gathered across the ring's end
        float separes[2][SEPARES / 2 + 32]; // the chunk's split ring: even and odd samples from `origine`
    };
    // The ratio-2 readings of one chunk share one split of the ring into its even and odd samples
    // (tampons.separes): ring samples [origineSepares, + SEPARES), of which [debutSepares, finSepares)
    // are split (samples already received, so final until the ring comes round). Emptied at each chunk.
    int64_t origineSepares = 0, debutSepares = 0, finSepares = 0;
    bool separesValides = false;
    bool lireSepares (int64_t debut, int compte, const float*& pairs, const float*& impairs) noexcept;
    Tampons tampons {};
    int32_t rendu[4] = {};          // chunk samples each voice has rendered
    double debutMorceau = 0.0;      // listener time of the chunk's first sample
    float* lignesVoix[8] = {};      // trace rows 1..8 for this chunk (null: not written)
    int32_t nbLignes = 0;           // samples of those rows that exist
    int64_t dernierNonNul = -1;     // listener time of the last input sample that was not 0
    float entreeMono[1024] = {};    // the chunk's mono analysis input
    int64_t premierMorceau = 0;     // listener count before the chunk's first sample
    int32_t debutMorceauAppel = 0;  // the chunk's first sample within its call
    // The chunk's deferred cursors. Each is brought up to date before anything reads what it covers,
    // and the readers check it (TESSALINE_VERIFIER): the rings before a lookup (anneauxTiennent), the
    // last non-zero input before a voice renders, each voice's rendering before the chunk is mixed,
    // and the sung-note row's pending run (Morceau::debutNote), which only moves forward.
    int32_t anneauxFaits = 0;       // chunk samples whose position, cell and chord the rings hold
    int32_t nonNulsVus = 0;         // chunk samples already looked at for dernierNonNul
    bool anneauxTiennent (int64_t instant) const noexcept { return instant < premierMorceau + anneauxFaits; }
    int32_t morceauMax = 1024;      // longest chunk, set by preparer() from the rings' lengths
};

// Output stage of one sample: the lead plus the scaled harmony sum through the soft limiter, a tanh
// knee above -1 dB that approaches full scale and never brings the sum below the lead's magnitude.
float sortieLimitee (float lead, float harmonie) noexcept;

// Chords-mode voicing of the four voices around sung note n for chord `accord`.
void notesAccord (int chantee, uint16_t accord, const int32_t intervalles[4], const bool allumees[4], int notes[4]);

} // namespace virelane
