// The music listening front end: the transform against a direct DFT, the decimation filter's taps
// and response, frame sizes and stamps, the band scale measured with pure tones, the segments and
// passages over stops, loop wraps and tempo changes, the music counters, and the coverage of beats.

#include "assistants/EcouteMusique.h"
#include "support/CompteurAllocations.h"
#include "support/Musique.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using virelane::EcouteMusique;
using virelane::FileMusique;
using virelane::Fourier8192;

// Size of both the transform under test and the direct sum that checks it. The band test also
// takes its bin width from it, as reduced rate / N.
constexpr int N = Fourier8192::TAILLE;

// ------------------------------------------------------------------------------------------------
// Transform

// Direct DFT in double precision.
std::vector<std::complex<double>> dft (const std::vector<float>& re, const std::vector<float>& im)
{
    std::vector<std::complex<double>> w (N), x (N);
    // Tabulating the N roots of unity once leaves only products and sums for the double loop
    // below.
    for (int k = 0; k < N; ++k)
        w[static_cast<size_t> (k)] = std::polar (1.0, -2.0 * std::numbers::pi * k / N);
    std::vector<std::complex<double>> entree (N);
    for (int n = 0; n < N; ++n)
        entree[static_cast<size_t> (n)] = { re[static_cast<size_t> (n)], im[static_cast<size_t> (n)] };
    for (int k = 0; k < N; ++k)
    {
        std::complex<double> s = 0.0;
        // The roots repeat every N steps, so k * n is reduced modulo N to index the table: k = 3,
        // n = 4000 gives 12000, hence entry 3808.
        for (int n = 0; n < N; ++n)
            s += entree[static_cast<size_t> (n)] * w[static_cast<size_t> ((static_cast<int64_t> (k) * n) % N)];
        x[static_cast<size_t> (k)] = s;
    }
    return x;
}

// The noise and the three tones go through both transforms. The error is judged against the
// largest bin of the whole spectrum, because rounding in single precision scales with that peak
// and would look huge relative to a nearly empty bin.
TEST (EcouteMusiqueFourier, CommeUneDFTDirecte)
{
    // The fixed seed gives the same noise on each run, so a failure can be reproduced.
    std::mt19937 alea (17);
    std::normal_distribution<float> normale (0.0f, 1.0f);
    struct Cas { const char* nom; std::vector<float> re, im; };
    std::vector<Cas> cas;
    {
        // Independent noise in both parts avoids the mirror symmetry of a real signal's spectrum,
        // which could hide an error in the handling of the imaginary input.
        Cas c { "bruit_complexe", std::vector<float> (N), std::vector<float> (N) };
        for (int i = 0; i < N; ++i)
        {
            c.re[static_cast<size_t> (i)] = normale (alea);
            c.im[static_cast<size_t> (i)] = normale (alea);
        }
        cas.push_back (c);
    }
    // One tone exactly on a bin, one between bins so that it leaks over many, and one half a bin
    // below N / 2, where it meets its own mirror image.
    for (const double bin : { 100.0, 1234.37, 4095.5 })
    {
        Cas c { "ton", std::vector<float> (N), std::vector<float> (N, 0.0f) };
        for (int i = 0; i < N; ++i)
            c.re[static_cast<size_t> (i)] = static_cast<float> (0.5 * std::cos (2.0 * std::numbers::pi * bin * i / N + 0.3));
        cas.push_back (c);
    }
    Fourier8192 fourier;
    for (auto& c : cas)
    {
        // The reference has to be computed first: transformer() works in place and overwrites re
        // and im.
        const auto attendu = dft (c.re, c.im);
        fourier.transformer (c.re.data(), c.im.data());
        double pire = 0.0, crete = 0.0;
        for (int k = 0; k < N; ++k)
        {
            const std::complex<double> obtenu (c.re[static_cast<size_t> (k)], c.im[static_cast<size_t> (k)]);
            pire = std::max (pire, std::abs (obtenu - attendu[static_cast<size_t> (k)]));
            crete = std::max (crete, std::abs (attendu[static_cast<size_t> (k)]));
        }
        EXPECT_LT (pire / crete, 1e-4) << c.nom;
    }
}

// ------------------------------------------------------------------------------------------------
// Set-up: decimation, frames, bands

double gainDb (const std::vector<float>& taps, double hz, double sr)
{
    // Sums the taps against a rotating phasor at hz. Taking the magnitude discards the filter's
    // delay, and taps summing to 1 give 0 dB at 0 Hz.
    std::complex<double> h = 0.0;
    for (size_t j = 0; j < taps.size(); ++j)
        h += static_cast<double> (taps[j]) * std::polar (1.0, -2.0 * std::numbers::pi * hz / sr * static_cast<double> (j));
    return 20.0 * std::log10 (std::abs (h));
}

TEST (EcouteMusiqueReglage, DecimationEtTrames)
{
    // The expected lengths correspond to frames of 0.36 s every 0.045 s at the reduced rate: 44100
    // / 4 = 11025 Hz gives 3969 samples and a hop of 496 (496.125 before rounding). The 3000 Hz
    // row shows the floor on the rate: it is treated as 4000 Hz, hence 1440 and 180.
    const struct { double sr; int d; size_t taps; int longueur, pas; } cas[] = {
        { 44100.0, 4, 53, 3969, 496 }, { 48000.0, 4, 53, 4320, 540 }, { 96000.0, 8, 105, 4320, 540 },
        { 22050.0, 2, 27, 3969, 496 }, { 16000.0, 1, 1, 5760, 720 }, { 3000.0, 1, 1, 1440, 180 },
    };
    for (const auto& c : cas)
    {
        EcouteMusique e;
        e.preparer (c.sr);
        EXPECT_EQ (e.decimation, c.d) << c.sr;
        EXPECT_EQ (e.filtre.size(), c.taps) << c.sr;
        EXPECT_EQ (e.longueurTrame, c.longueur) << c.sr;
        EXPECT_EQ (e.pas, c.pas) << c.sr;
        EXPECT_DOUBLE_EQ (e.frequenceReduite, std::max (c.sr, 4000.0) / c.d);
        double somme = 0.0;
        for (const float t : e.filtre)
            somme += t;
        EXPECT_NEAR (somme, 1.0, 1e-6) << c.sr;
        if (c.d == 1)
        {
            // Without decimation the filter is a single unit tap, so the symmetry and stop band
            // checks have nothing to measure.
            EXPECT_EQ (e.filtre[0], 1.0f);
            continue;
        }
        // The symmetry also fixes the delay at (taps - 1) / 2 input samples, 26 for 53 taps, which
        // CadenceEtPositionDuCentre counts on.
        for (size_t j = 0; j < c.taps; ++j) // linear phase
            EXPECT_EQ (e.filtre[j], e.filtre[c.taps - 1 - j]);
        // Pass band up to the highest analysed harmonic, stop band where the decimation folds back
        // onto it.
        const double fd = e.frequenceReduite;
        EXPECT_NEAR (gainDb (e.filtre, 1000.0, c.sr), 0.0, 0.05) << c.sr;
        EXPECT_NEAR (gainDb (e.filtre, 0.3 * fd, c.sr), 0.0, 0.1) << c.sr;
        // After decimation 0.75 fd lands on 0.25 fd, inside the analysed range: at 44100 Hz,
        // 8268.75 Hz would appear at 2756.25 Hz.
        EXPECT_LT (gainDb (e.filtre, 0.75 * fd, c.sr), -50.0) << c.sr;
        // With a decimation of 2, 1.5 fd is 0.75 sr, beyond the input's own Nyquist frequency, so
        // the check applies from a decimation of 4 upwards.
        if (1.5 * fd < 0.5 * c.sr)
        {
            EXPECT_LT (gainDb (e.filtre, 1.5 * fd, c.sr), -50.0) << c.sr;
        }
    }
}

TEST (EcouteMusiqueReglage, BancDeBandes)
{
    for (const double fd : { 11025.0, 12000.0, 16000.0, 4000.0 })
    {
        const auto banc = EcouteMusique::poidsLog (fd);
        // Three bands per semitone from MIDI 22 to 108, both ends included: 86 * 3 + 1 = 259.
        ASSERT_EQ (banc.size(), 259u);
        for (size_t k = 0; k < banc.size(); ++k)
        {
            const auto& b = banc[k];
            // A band may be left without weights. At 4000 Hz the spectrum ends at 2000 Hz, well
            // below the top band's centre of about 4186 Hz.
            if (b.poids.empty())
                continue;
            // Together with the next check this keeps bin 0 and bin N / 2 out of every band.
            EXPECT_GE (b.debut, 1) << fd << " band " << k;
            EXPECT_LE (b.debut + static_cast<int> (b.poids.size()) - 1, 4095) << fd << " band " << k;
            // The weights peak at the bin nearest the band's centre note (bands cut by the top of
            // the spectrum aside).
            const double centre = signaux::hzDeMidi (22.0 + static_cast<double> (k) / 3.0) / (fd / N);
            if (centre + 1.0 > 4095.0)
                continue;
            const auto pic = std::max_element (b.poids.begin(), b.poids.end()) - b.poids.begin();
            EXPECT_LE (std::abs (static_cast<double> (b.debut + pic) - centre), 0.5 + 1e-9) << fd << " band " << k;
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Frames on signals

// A chunk's mark list: playing from `ppq` at `noires` quarter notes per sample from sample `debut`.
std::vector<FileMusique::Repere> joue (int64_t debut, double ppq, double noires)
{
    return { { debut, ppq, noires, true } };
}

// The whole signal in one chunk with one playing mark at its start.
EcouteMusique ecouterTout (double sr, const std::vector<float>& x, double bpm = 120.0)
{
    EcouteMusique e;
    e.preparer (sr);
    // bpm / (60 sr) converts the tempo to quarter notes per sample: 120 bpm at 44100 Hz is 2
    // quarters per 44100 samples.
    e.traiter (x.data(), static_cast<int> (x.size()), 0, joue (0, 0.0, bpm / (60.0 * sr)));
    return e;
}

struct CasTon
{
    // Becomes the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores; that is why 76.33 is written 76_33.
    const char* nom;
    double sr;
    // The notes used lie on whole thirds of a semitone, so each tone sits at a band's centre and
    // the expected peak is unambiguous.
    double midi;
};

const CasTon CAS_TONS[] = {
    { "44k_midi30", 44100.0, 30.0 }, { "44k_midi45", 44100.0, 45.0 }, { "44k_midi60", 44100.0, 60.0 },
    { "44k_midi69", 44100.0, 69.0 }, { "44k_midi84", 44100.0, 84.0 }, { "44k_midi100", 44100.0, 100.0 },
    { "48k_midi40", 48000.0, 40.0 }, { "48k_midi76_33", 48000.0, 76.3333333 }, { "96k_midi57", 96000.0, 57.0 },
    { "16k_midi64_67", 16000.0, 64.6666667 },
};

class EcouteMusiqueTon : public ::testing::TestWithParam<CasTon> {};

TEST_P (EcouteMusiqueTon, LeTonTombeDansSaBandeEtSonNiveau)
{
    const auto& c = GetParam();
    const auto s = signaux::sinus (c.sr, signaux::hzDeMidi (c.midi), 2.0, 0.2);
    const auto e = ecouterTout (c.sr, s.x);
    // Stops here if too few frames were made; otherwise the loop below could pass without checking
    // anything.
    ASSERT_GT (e.trames.size(), 20u);
    // Inverse of the band scale: MIDI 69 gives (69 - 22) * 3 = 141.
    const int attendue = static_cast<int> (std::lround ((c.midi - 22.0) * 3.0));
    for (size_t t = 2; t < e.trames.size(); ++t)
    {
        const auto& trame = e.trames[t];
        const auto pic = std::max_element (std::begin (trame.bandes), std::end (trame.bandes)) - std::begin (trame.bandes);
        ASSERT_EQ (pic, attendue) << "frame " << t;
        // The level is an RMS value, so a sine of peak 0.2 is expected at 0.2 / sqrt(2), about
        // 0.141.
        EXPECT_NEAR (20.0 * std::log10 (trame.niveau / (0.2 / std::sqrt (2.0))), 0.0, 0.1) << "frame " << t;
        // Whitened: beyond two semitones nothing stands out above the window's side lobes.
        for (int k = 0; k < 259; ++k)
        {
            if (std::abs (k - attendue) > 6)
            {
                ASSERT_LT (trame.bandes[k], 0.04f * trame.bandes[attendue]) << "frame " << t << " band " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Tons, EcouteMusiqueTon, ::testing::ValuesIn (CAS_TONS),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (EcouteMusiqueTrames, CadenceEtPositionDuCentre)
{
    const double sr = 44100.0;
    const double noires = 120.0 / (60.0 * sr);
    const auto s = signaux::sinus (sr, 440.0, 3.0, 0.2);
    EcouteMusique e;
    e.preparer (sr);
    // In odd chunks, the first one starting at queue index 1000 and at quarter 8.
    std::vector<FileMusique::Repere> marques = joue (1000, 8.0, noires);
    size_t i = 0;
    for (int morceau = 0; i < s.x.size(); ++morceau)
    {
        // Chunks of 333, 1333 and 2333 samples are not multiples of the decimation factor 4, so
        // the decimator's phase and the partial frame must carry over from one call to the next.
        const int n = static_cast<int> (std::min<size_t> (s.x.size() - i, static_cast<size_t> (333 + 1000 * (morceau % 3))));
        e.traiter (s.x.data() + i, n, 1000 + static_cast<long long> (i), marques);
        // The mark goes with the first chunk alone; later positions must be extrapolated from it
        // at the same tempo.
        marques.clear();
        i += static_cast<size_t> (n);
    }
    // Frame t is due at decimated sample 3969 + 496 t, when its newest input sample is
    // 4 (3969 + 496 t) - 1 less the filter's 26-sample delay. The first one (t = 0) would begin
    // 23 samples before the first mark, so it is not made.
    const int64_t decimes = static_cast<int64_t> (s.x.size()) / 4;
    // 132300 samples give 33075 decimated ones, and (33075 - 3969) / 496 rounds down to 58.
    // Counting frame 0 would make 59.
    ASSERT_EQ (static_cast<int64_t> (e.trames.size()), (decimes - 3969) / 496);
    for (size_t k = 0; k < e.trames.size(); ++k)
    {
        // The first stored frame is t = 1, since frame 0 is not made. Its newest sample is 17833
        // and its centre 9897, so its position is about 8.449 quarters.
        const double t = static_cast<double> (k + 1);
        const double fin = 4.0 * (3969.0 + 496.0 * t) - 1.0 - 26.0;
        const double centre = fin - 4.0 * 3968.0 / 2.0;
        ASSERT_NEAR (e.trames[k].ppq, 8.0 + centre * noires, 1e-9) << k;
    }
    EXPECT_NEAR (e.secondesEcoutees, 3.0, 1e-9);
    // Each frame above the music threshold adds one hop, about 45 ms, not its whole length, so
    // overlapping frames are not counted twice.
    EXPECT_NEAR (e.secondesMusique, static_cast<double> (e.trames.size()) * 496.0 / 11025.0, 1e-9);
}

TEST (EcouteMusiqueTrames, SilenceEtMusiqueComptes)
{
    const double sr = 48000.0;
    auto x = signaux::silence (sr, 1.5).x;
    const auto faible = signaux::sinus (sr, 300.0, 1.5, 4e-4 * std::sqrt (2.0)).x; // RMS 4e-4: below 5e-4
    const auto fort = signaux::sinus (sr, 300.0, 1.5, 0.1).x;
    x.insert (x.end(), faible.begin(), faible.end());
    x.insert (x.end(), fort.begin(), fort.end());
    const auto e = ecouterTout (sr, x);
    int musique = 0;
    for (const auto& t : e.trames)
    {
        // Silent frames must hold exact zeros: whitening must not raise rounding noise into bands
        // that look like music.
        if (t.niveau <= 1e-6f)
        {
            for (const float b : t.bandes)
            {
                ASSERT_EQ (b, 0.0f);
            }
        }
        if (t.niveau > 5e-4f)
            ++musique;
    }
    EXPECT_GT (musique, 10);
    // The loud part is the last third of the signal. Were the faint tone counted as music too, the
    // count would exceed half the frames.
    EXPECT_LT (musique, static_cast<int> (e.trames.size()) / 2);
    EXPECT_NEAR (e.secondesMusique, musique * 540.0 / 12000.0, 1e-9);
}

TEST (EcouteMusiqueTrames, PasDAllocationParTrame)
{
    const double sr = 44100.0;
    const auto s = signaux::sinus (sr, 220.0, 4.0, 0.2);
    EcouteMusique e;
    e.preparer (sr);
    // The first chunk, which brings the mark, is processed before the counting starts, so what it
    // allocates for the transport lists is not held against the frames.
    e.traiter (s.x.data(), 1000, 0, joue (0, 0.0, 1e-5));
    compteur::Surveillance surveillance;
    for (size_t i = 1000; i + 1000 <= s.x.size(); i += 1000)
        e.traiter (s.x.data() + i, 1000, static_cast<long long> (i), {});
    EXPECT_EQ (surveillance.bilan().allocations, 0);
    // Makes sure the loop really produced frames; zero allocations would prove little otherwise.
    EXPECT_GT (e.trames.size(), 30u);
}

// ------------------------------------------------------------------------------------------------
// Transport: segments, passages, frames across marks

TEST (EcouteMusiqueTransport, ArretRepriseEtBoucle)
{
    const double sr = 16000.0; // D = 1: one decimated sample per input sample
    const double noires = 120.0 / (60.0 * sr);
    const auto x = signaux::sinus (sr, 440.0, 1.0, 0.2).x;
    EcouteMusique e;
    e.preparer (sr);
    // Every chunk replays the same second of sound. Only the start index and the marks change, and
    // each playing second covers 2 quarters at the base tempo.
    const auto chunk = [&] (int64_t debut, std::vector<FileMusique::Repere> marques) {
        e.traiter (x.data(), 16000, debut, marques);
    };
    chunk (0, joue (0, 0.0, noires));                                              // 0..2 quarters
    chunk (16000, { { 16000, 2.0 + 0.01, noires * 1.1, true } });                   // tempo change, within 0.02
    chunk (32000, { { 32000, 4.2, 0.0, false } });                                 // stop
    const double ecouteesAvantArret = e.secondesEcoutees;
    // No mark means the previous state goes on: the second is not counted as listened to, and no
    // segment is added.
    chunk (48000, {});                                                             // still stopped
    EXPECT_EQ (e.secondesEcoutees, ecouteesAvantArret);
    chunk (64000, { { 64000, 8.0, noires, true } });                               // play again
    // Playing from 8 for one second predicts 10, so a mark at 0 is a jump. It closes one passage
    // and opens another.
    chunk (80000, { { 80000, 0.0, noires, true } });                               // loop wrap from 10 to 0

    ASSERT_EQ (e.passages.size(), 3u);
    EXPECT_EQ (e.passages[0].debut, 0.0);
    // The end is the position extrapolated from the tempo mark, 4.21, not the 4.2 written in the
    // stop mark.
    EXPECT_NEAR (e.passages[0].fin, 2.01 + 1.1 * 2.0, 1e-9); // predicted at the stop mark
    EXPECT_FALSE (e.passages[0].saut);
    EXPECT_EQ (e.passages[1].debut, 8.0);
    EXPECT_NEAR (e.passages[1].fin, 10.0, 1e-9);
    EXPECT_FALSE (e.passages[1].saut); // from a stop
    EXPECT_EQ (e.passages[2].debut, 0.0);
    EXPECT_NEAR (e.passages[2].fin, 2.0, 1e-9);
    EXPECT_TRUE (e.passages[2].saut); // a wrap while playing

    ASSERT_EQ (e.segments.size(), 5u);
    // One segment per mark. The tempo change alone is no break, as its 2.01 is close enough to the
    // predicted 2.0.
    const bool ruptures[] = { true, false, true, true, true };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (e.segments[i].rupture, ruptures[i]) << i;
    EXPECT_NEAR (e.secondesEcoutees, 4.0, 1e-9);

    // Frames: the tempo change lets frames span it; none spans the stop or the wrap.
    const double demi = 0.5 * (e.longueurTrame - 1) * noires; // half a frame in quarter notes
    int traversentTempo = 0, baisses = 0;
    for (size_t i = 0; i < e.trames.size(); ++i)
    {
        const double p = e.trames[i].ppq;
        // Half a frame is about 0.36 quarter, so a frame centred within 0.3 of the tempo change
        // must contain it.
        if (std::abs (p - 2.0) < 0.3)
            ++traversentTempo;
        if (p > 4.0 && p < 10.0)
        {
            EXPECT_TRUE (p <= 4.21 - demi * 1.1 + 1e-9 || p >= 8.0 + demi - 1e-9) << p; // not over the stop
        }
        // Positions rise except at the loop wrap, so a fall between neighbouring frames identifies
        // the first frame after it.
        if (i > 0 && p < e.trames[i - 1].ppq)
        {
            ++baisses;
            EXPECT_GE (p, demi - 1e-9); // the first frame after the wrap lies wholly after it
        }
    }
    EXPECT_GT (traversentTempo, 5);
    EXPECT_EQ (baisses, 1);
}

TEST (EcouteMusiqueTransport, ParLaFileCommeUnHote)
{
    // Two passes of a 4-quarter loop at 120 bpm, through the queue in host blocks.
    const double sr = 44100.0;
    const auto x = signaux::sinus (sr, 330.0, 4.2, 0.2).x;
    EcouteMusique e;
    e.preparer (sr);
    musique::ecouter (e, x, sr, { 120.0, 0.0, 0.0, 4.0 });
    // At 120 bpm the loop lasts 2 s, so 4.2 s of sound makes two full passes and the start of a
    // third.
    ASSERT_EQ (e.passages.size(), 3u);
    EXPECT_FALSE (e.passages[0].saut);
    EXPECT_TRUE (e.passages[1].saut);
    // 0.03 quarter is 15 ms at this tempo.
    EXPECT_NEAR (e.passages[0].fin, 4.0, 0.03);
    EXPECT_NEAR (e.passages[1].debut, 0.0, 0.03);
    EXPECT_NEAR (virelane::couverture (e, 0.0, 4.0, 1.0), 1.0, 1e-12);
    EXPECT_NEAR (e.secondesEcoutees, 4.2, 0.02);
}

// ------------------------------------------------------------------------------------------------
// Coverage

TEST (EcouteMusiqueCouverture, PartDesTempsCouverts)
{
    // A beat tolerates a small gap: it still counts when playing starts 0.49 into it or stops at
    // 0.8, but not when it starts at 0.5 or stops at 0.7. Overlapping passages count a beat once,
    // so 0..6 and 4..8 give 8 / 16. An empty range, 100000.5 steps or a NaN end yields 0.
    const struct { const char* nom; std::vector<virelane::Passage> passages; double a, b, pas, attendu; } cas[] = {
        { "jusqua_15_8", { { 0.0, 15.8, false } }, 0.0, 16.0, 1.0, 1.0 },
        { "jusqua_15_7", { { 0.0, 15.7, false } }, 0.0, 16.0, 1.0, 15.0 / 16.0 },
        { "debut_a_mi_temps", { { 0.5, 16.0, false } }, 0.0, 16.0, 1.0, 15.0 / 16.0 },
        { "debut_avant_mi_temps", { { 0.49, 16.0, false } }, 0.0, 16.0, 1.0, 1.0 },
        { "deux_passages_qui_se_chevauchent", { { 0.0, 6.0, false }, { 4.0, 8.0, true } }, 0.0, 16.0, 1.0, 0.5 },
        { "hors_plage", { { 20.0, 30.0, false } }, 0.0, 16.0, 1.0, 0.0 },
        { "aucune_etape", { { 0.0, 16.0, false } }, 0.0, 0.0, 1.0, 0.0 },
        { "trop_d_etapes", { { 0.0, 16.0, false } }, 0.0, 200001.0, 2.0, 0.0 },
        { "fin_non_finie", { { 0.0, std::nan (""), false } }, 0.0, 16.0, 1.0, 0.0 },
    };
    for (const auto& c : cas)
    {
        EcouteMusique e;
        // The passages are set by hand, with neither preparer() nor sound, because the coverage is
        // expected to depend on them alone.
        e.passages = c.passages;
        EXPECT_DOUBLE_EQ (virelane::couverture (e, c.a, c.b, c.pas), c.attendu) << c.nom;
    }
}
} // namespace
