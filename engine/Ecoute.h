#pragma once
// The lead-voice listener: input rings, the pitch detector, the note filter with its two note
// followers, and the ring of pitch marks (one per sung period) that the grain renderer reads.
// Everything here runs on the audio thread; vectors are sized in preparer() and never grow.

#include "engine/Detecteur.h"
#include "engine/Primitives.h"

#include <cstdint>
#include <vector>

namespace virelane
{

inline constexpr float LENT_MAX = 0.5f;

// The sung note behind each pitch mark: a jump filter that folds octave-type detector errors back
// and holds large jumps back briefly, a median of three, and two note followers (all twelve pitch
// classes, and the current scale) with their intonation deviations. Audio thread only.
class FiltreNote
{
public:
    // Longest time, in seconds of marks, for which an octave-type jump is folded back as a
    // detector error before it may pass as a sung leap.
    static constexpr double SAUT_MAX = 0.03;

    struct Suiveur
    {
        bool valide = false;
        bool rapide = false;
        int32_t note = 0;
        double lisseCourt = 0.0;
        double lisseLong = 0.0;
        double tempsLoin = 0.0;
        double tempsNote = 0.0;
        double derive1 = 0.0, derive2 = 0.0, derive3 = 0.0;

        // Audio thread. One filtered note, dt seconds after the previous one; `forcer` lets a far
        // note be taken at once; `masque` holds the allowed pitch classes.
        void avancer (double note, double dt, bool forcer, uint16_t masque) noexcept;
    };

    // What one mark's note came to.
    struct Resultat
    {
        double note = 0.0;        // filtered sung note (fractional MIDI)
        bool redemarre = false;   // a new run of notes started here (followers restarted)
        double courseAvant = 0.0; // length of the run before this mark, s
    };

    // Audio thread. Filters the raw note of a mark at sample time `temps`, dt seconds after the
    // previous mark, and advances both followers (the scale one on `masqueEchelle`).
    Resultat ajouter (double brute, double temps, double dt, double frequence, uint16_t masqueEchelle) noexcept;

    // Audio thread. Forgets the sung note: the jump filter, its history and both followers start
    // afresh at the next mark.
    void oublier() noexcept;

    // Audio thread. Followers' notes and clamped deviations, as a mark records them.
    const Suiveur& chromatique() const noexcept { return suiveurChromatique; }
    const Suiveur& echelle() const noexcept { return suiveurEchelle; }

private:
    bool noteConnue = false;
    double mediane[3] = { 0.0, 0.0, 0.0 };
    int32_t nbMediane = 0;
    double derniereNote = 0.0;
    double tempsSaut = 0.0;
    double tempsTenue = 0.0;
    double dureeCourse = 0.0;
    double historiqueTemps[16] = {};
    double historiqueNotes[16] = {};
    int32_t nbHistorique = 0;
    int32_t teteHistorique = 0;
    Suiveur suiveurChromatique;
    Suiveur suiveurEchelle;

    double filtrerSaut (double brute, double dt, bool& redemarre) noexcept;
    bool forcerDepuis (double temps, double note, double frequence) const noexcept;
};

class Ecoute
{
public:
    struct Marque
    {
        double temps = 0.0;          // sample time, in compteur units (fractional)
        double periode = 0.0;        // samples
        float note = 0.0f;           // filtered sung note, fractional MIDI
        int32_t noteChromatique = 0;
        int32_t noteEchelle = 0;
        float lentChromatique = 0.0f;
        float rapideChromatique = 0.0f;
        float lentEchelle = 0.0f;
        float rapideEchelle = 0.0f;
        int32_t segment = 0;
        int32_t numero = 0;
    };

    using Suiveur = FiltreNote::Suiveur;

    using Filtre = Biquad;

    // Host thread, inside the engine's preparation. Sizes the rings for the sample rate and the
    // engine's latency, clears every mark and all analysis state, and prepares the detector;
    // allocates.
    void preparer (double sr, int latence);

    // Audio thread. The per-sample analysis step (the engine hands over runs instead, below): filter,
    // rings, detector and pitch-mark placement. x is the mono input (clamped here); masqueEchelle the
    // current scale's 12-bit pitch-class mask. No lock, no allocation.
    void analyser (float x, uint16_t masqueEchelle) noexcept;

    // Longest run that recevoirBloc() takes.
    static constexpr int BLOC = 1024;
    // Audio thread. analyser() for a run of samples, in two halves: recevoirBloc() takes the run's n
    // (0..BLOC) samples, clamps them and steps the filters over them; analyserJusqua() then analyses
    // them in order, each with the bits analyser() would give (rings, detector, marks), from the next
    // one up to the run's sample `fin` (excluded; at most the run's end). It stops early just after a sample on which a mark was
    // placed, so that the caller sees the marks sample by sample, and returns how many of the run's
    // samples are analysed so far. Until the run is used up, nothing else may step the listener.
    void recevoirBloc (const float* x, int n) noexcept;
    int analyserJusqua (int fin, uint16_t masqueEchelle) noexcept;

    // Audio thread. Records one mark at sample time `temps` with its period.
    void ajouterMarque (double temps, double periode, uint16_t masque) noexcept;
    // Audio thread. The period after the mark at `depart`; false while its input has not arrived.
    bool chercherSuivante (int64_t depart, double periode, double& decalage, double& score) noexcept;
    // Audio thread. The analysis mark for time `temps` not later than `limite`, and its period.
    bool trouver (double temps, double limite, double& marque, double& periode) const noexcept;

    // The k-th newest mark (0 = the newest); k below nbMarques.
    const Marque& marqueRecente (int32_t k) const noexcept { return marques[(tete - 1 - k) & 255]; }

    // Read-only views of the mark placement's state.
    bool enSuivi() const noexcept { return suivi; }
    double espacementMarques() const noexcept { return periodeMarques; }
    int32_t segmentCourant() const noexcept { return segment; }
    // Correlation searches actually computed by chercherSuivante since preparation (a cost measure).
    int64_t recherches() const noexcept { return nbRecherches; }

    double frequence = 48000.0;
    int64_t masque = 0;
    int64_t compteur = 0;
    int64_t taille = 0;
    std::vector<float> anneauBrut;
    std::vector<float> anneauFiltre;
    Filtre filtre;
    Detecteur detecteur;
    Marque marques[256];
    int32_t nbMarques = 0;
    int32_t tete = 0;
    int32_t numeroMarque = 0;
    std::vector<double> correlations;
    std::vector<double> echantillons;
    FiltreNote filtreNote;

private:
    // Tests place the mark placement's state through this one peer (tests/support).
    friend struct AccesEcoute;

    int32_t segment = 0;
    bool suivi = false;
    double periodeMarques = 0.0;
    double debutSegment = 0.0;
    double periodePrecedente = 0.0;
    int32_t stables = 0;
    int64_t nbRecherches = 0;

    // The forward step's first search for the period after the newest mark, kept while the step
    // waits for the input a retry with the old spacing needs, so that it is computed only once.
    struct Attente
    {
        bool valide = false;
        int32_t numero = 0;
        double decalage = 0.0;
        double score = -2.0;
    };
    Attente attente;
    uint16_t masqueCourant = 0xFFF; // scale mask of the current sample, handed to the marks

    // The run given to recevoirBloc(), each sample as analysed (clamped) with the listener's and the
    // detector's filter outputs, and how many of them analyserJusqua() has taken.
    float entreesBloc[BLOC] = {};
    float sortiesEcoute[BLOC] = {};
    double sortiesDetecteur[BLOC] = {};
    int32_t nbBloc = 0;
    int32_t lusBloc = 0;

    // A forward step that had to wait for input, with everything its outcome depended on: while
    // none of it changes and the input is still short, the following samples return at once
    // (a step waits most samples of every period).
    struct Veille
    {
        bool active = false;
        int64_t jusqua = 0; // the wait lasts while compteur is not above this
        int32_t numero = 0; // numeroMarque, tete and the newest mark's time
        int32_t tete = 0;
        double temps = 0.0;
        double espacement = 0.0; // periodeMarques
        double periode = 0.0;    // the detector's outputs
        float clarte = 0.0f;
    };
    Veille veille;
    void attendre (int64_t jusqua, double temps, double periode) noexcept;

    struct Bornes
    {
        int64_t h, lo, hi; // half-width and lag range of a search for the period after a mark
    };
    Bornes bornes (double periode) const noexcept;
    // The input count that chercherSuivante(depart, periode) waits for: it refuses while compteur
    // is not above it.
    int64_t compteRequis (int64_t depart, double periode) const noexcept;

    // For the lags tau = 0..nbLags-1 at once: croise[tau] = sum of ref[j] y[j + tau] over
    // j = 0..n-1 (in j order) and energies[tau] = sum of y[j + tau]^2 (sliding from lag to lag).
    static void correler (const double* ref, const double* y, int64_t n, int64_t nbLags, double* croise,
                          double* energies) noexcept;
    std::vector<double> croisements; // scratch of the searches, sized like correlations
    std::vector<double> energiesLags;

    int64_t demiLargeur (double periode) const noexcept;
    double picEnergie (int64_t a, int64_t b, int64_t e) const noexcept;
    void etapeAnalyse (double periodeDetectee) noexcept;
    void chercherDebut (double periodeDetectee) noexcept;
    int32_t remplirArriere (double t0, double periode, double (&temps)[64], double (&lags)[64]) noexcept;
    bool reculerUnePeriode (double t, double q, double& lag, double& score) noexcept;
    void analyserSur (float x, uint16_t masqueEchelle) noexcept;
    // How many of the next samples are calm: the detector analyses none of them, and the forward
    // step would return at once on each. Such a sample only fills the rings, which rangerCalmes()
    // does for the run's samples debut .. debut + n - 1.
    int64_t echantillonsCalmes() const noexcept;
    void rangerCalmes (int debut, int n) noexcept;
    bool sectionsAuRepos() const noexcept;
    // The listener's rings take sample x (clamped) and its filter output y; the count moves on.
    void rangerEchantillon (float x, float y) noexcept
    {
        const auto i = static_cast<size_t> (compteur & masque);
        anneauFiltre[i] = y;
        anneauBrut[i] = x;
        if (i < 64)
            anneauBrut[static_cast<size_t> (taille) + i] = x;
        ++compteur;
    }
    // The listener's section and the detector's first one take the same input, so they are stepped
    // as the two lanes of one vector: their coefficients side by side (b0, b1, b2, a1, a2; the
    // listener's first), copied from `filtre` and the detector's `filtre1` at preparation.
    alignas (16) double coefficientsPaire[10] = {};
    void etape (float x, float y, double yd, uint16_t masqueEchelle) noexcept;
    bool veilleEnCours (bool analyse) const noexcept;
    void avancerSuivi() noexcept;
    bool mesurerSuivante (double l, double periode, bool saut, double& lag, double& rho) noexcept;
    void placerSuivante (double l, double lag) noexcept;
    void retirerSegment() noexcept;
    const Marque& derniere() const noexcept { return marqueRecente (0); }
    enum class Prolongement
    {
        horsDePortee,
        trouve,
        aReculer
    };
    Prolongement prolongerMarques (double temps, double limite, double& marque, double& periode) const noexcept;
    int32_t marqueProche (double temps) const noexcept;
    void reculerMarque (int32_t k, double limite, double& marque, double& periode) const noexcept;
    double periodeAvec (int32_t k, int32_t voisine) const noexcept;
};

} // namespace virelane
