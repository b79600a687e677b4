#pragma once
// Listening front end of the chord detection: turns the side-chain music taken from the queue into
// frames of a whitened spectrum on a third-of-a-semitone scale, each stamped with its position in
// quarter notes, and into the list of played ranges that tells which stretch of the song was heard.
// Detection thread only; every buffer is sized by preparer(), so no frame allocates.

#include "assistants/FileMusique.h"

#include <cstdint>
#include <vector>

namespace virelane
{
// One band of the filter bank: triangular weights over the FFT bins from `debut` on.
struct Bande
{
    int debut = 0;
    std::vector<float> poids;
};

// The transport between two marks.
struct Segment
{
    int64_t echantillon = 0;           // queue sample index where it starts
    double ppq = 0.0;                  // position there, in quarter notes
    double noiresParEchantillon = 0.0; // 0 when stopped
    bool enLecture = false;
    bool rupture = true;               // false only when it plays on from the previous segment
};

// A range heard while playing without a jump, in quarter notes.
struct Passage
{
    double debut = 0.0;
    double fin = 0.0;
    bool saut = false; // began with a jump while already playing (a loop wrap)
};

constexpr int NB_BANDES_MUSIQUE = 259; // band k centred on MIDI note 22 + k / 3

// One analysed frame.
struct Trame
{
    double ppq = 0.0;   // position of the frame's centre
    float niveau = 0.0f; // RMS of its decimated samples before windowing
    float bandes[NB_BANDES_MUSIQUE] = {};
};

// In-place radix-2 decimation-in-time transform of 8192 complex points, with its twiddle tables and
// bit-reversal permutation computed once. Forward: X[k] = sum x[n] e^(-2 pi i k n / N).
class Fourier8192
{
public:
    static constexpr int TAILLE = 8192;

    Fourier8192(); // allocates the tables

    void transformer (float* reel, float* imag) const noexcept;

private:
    std::vector<float> cosinus; // cos(2 pi j / N), j < N / 2
    std::vector<float> sinus;   // -sin(2 pi j / N)
    std::vector<int> inversion; // 13-bit bit reversal
};

class EcouteMusique
{
public:
    static constexpr int MAX_TRAMES = 36000;
    static constexpr int TAILLE_FFT = Fourier8192::TAILLE;

    // Detection thread, at the start of each listening: builds the filter, the window and the bank
    // for the host rate, and empties every list. Allocates (the frame store included).
    void preparer (double sampleRate);

    // Detection thread: one chunk taken from the queue; `premierIndex` is the queue index of its first
    // sample (FileMusique::debutPrise) and `reperes` the marks inside it. Does nothing before
    // preparer(). Frames never allocate; only the segment and passage lists may grow, once per mark.
    void traiter (const float* echantillons, int n, long long premierIndex,
                  const std::vector<FileMusique::Repere>& reperes);

    // Detection thread, after a conclusion: empties the lists and counters as preparer() does and
    // gives the frame store back.
    void vider();

    // The 259-band filter bank for an 8192-point transform at `frequenceReduite`.
    static std::vector<Bande> poidsLog (double frequenceReduite);

    // What the analysis and the detection read.
    double frequence = 0.0;        // input rate, at least 4000 Hz
    double frequenceReduite = 0.0; // after decimation
    int decimation = 4;
    std::vector<float> filtre;     // low-pass FIR taps (odd count, unity gain at DC)
    int longueurTrame = 0;         // frame length, decimated samples
    int pas = 0;                   // hop, decimated samples
    std::vector<Bande> banc;
    std::vector<Segment> segments;
    std::vector<Trame> trames;     // at most MAX_TRAMES
    std::vector<Passage> passages;
    double secondesEcoutees = 0.0; // side-chain seconds taken while the transport played
    double secondesMusique = 0.0;  // seconds of frames louder than 5e-4 RMS
    // Seconds of hops (pas decimated samples) louder than 5e-4 RMS, taken while the transport
    // played: music reaching the side chain, heard from its first hop on, before any frame exists.
    double secondesSignal = 0.0;

private:
    // Step 2 of a chunk: the transport marks become segments and passages.
    void noterRepere (const FileMusique::Repere& r);
    // Position at queue index s after the last segment, or of the segment holding s.
    static double positionDans (const Segment& segment, double s) noexcept;
    int dernierSegmentAvant (double s) const noexcept;
    // Steps 3 and 4: one input sample; a decimated output and a frame when they are due.
    void avancer (float x) noexcept;
    void faireTrame() noexcept;
    // The whitened bands of the windowed frame now in `reel`.
    void spectre (Trame& trame) noexcept;

    Fourier8192 fourier;
    std::vector<float> ligne;      // FIR delay line, each sample stored twice
    int indexLigne = 0;
    int phase = 0;
    int64_t compteur = 0;          // queue index of the next input sample
    int64_t compteurReduit = 0;    // decimated samples produced
    bool premier = true;
    std::vector<float> anneau;     // the last longueurTrame + pas decimated samples
    int attente = 0;
    double energieSaut = 0.0;      // squares of the decimated samples of the current hop
    int echantillonsSaut = 0;      // decimated samples in it
    int sautsForts = 0;            // hops of the current chunk louder than 5e-4 RMS
    std::vector<float> fenetre;    // Hann window of longueurTrame
    std::vector<float> reel, imag; // transform work arrays
    std::vector<float> module;     // |X| of bins 0..4096
    std::vector<float> brut;       // band values before whitening
    std::vector<float> tri;        // whitening scratch
};

// The share, 0..1, of the steps of length `pas` from `a` to `b` (quarter notes) that the passages
// cover; a step counts once a passage reaches three quarters into it.
double couverture (const EcouteMusique& ecoute, double a, double b, double pas);

} // namespace virelane
