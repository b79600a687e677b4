/*
 * Sings synthetic vowels and measures pitch, level, delay and spectrum in recorded samples. An
 * Enveloppe gives the amplitude of a harmonic from its frequency; voyelle, ensemble and
 * sautRefrappe build raw tones with voyelleBrute and scale them once at the end, whereas
 * melodieChantee sets the gain note by note. For pitch, hauteurBrute finds the period by
 * autocorrelation, hauteur refines it with the harmonic energies that harmoniques measures, and
 * ecartCents compares it with a note. Nothing is kept between calls, so each result depends on the
 * arguments alone.
 */
#include "support/SignauxVoix.h"

#include "support/Signaux.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <complex>
#include <numbers>
#include <random>

namespace essai
{
namespace
{

// Hann window of n points.
std::vector<double> hann (size_t n)
{
    // Symmetric window, zero at both ends. It divides by n - 1, so n must be at least 2, which the
    // callers check first.
    std::vector<double> w (n);
    for (size_t i = 0; i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * double (i) / double (n - 1));
    return w;
}

// DFT at exactly f Hz of the w.size() samples from x on, weighted by w (the phase rotates by complex
// multiplication from sample to sample).
std::complex<double> dft (const float* x, const std::vector<double>& w, double sr, double f)
{
    const double dphi = 2.0 * std::numbers::pi * f / sr;
    const double cr = std::cos (dphi), si = std::sin (dphi);
    // re and im hold the rotating unit phasor, sr_ and si_ the weighted sums. The result is not
    // normalised, so its size grows with the window.
    double re = 1.0, im = 0.0, sr_ = 0.0, si_ = 0.0;
    for (size_t i = 0; i < w.size(); ++i)
    {
        const double v = w[i] * x[i];
        sr_ += v * re;
        si_ -= v * im;
        // Held aside because the new im still needs the old re.
        const double r2 = re * cr - im * si;
        im = re * si + im * cr;
        re = r2;
    }
    return { sr_, si_ };
}

// Sum over k = 1..nb of a[k] sin(k theta), by the Chebyshev recurrence: one sine and one cosine.
double sommeHarmoniques (double theta, const std::vector<double>& a, int nb)
{
    // Uses sin((k+1)t) = 2 cos(t) sin(kt) - sin((k-1)t), starting from sin(0) = 0. The table
    // counts from 1: a[0] is not read, and a needs nb + 1 entries.
    const double c2 = 2.0 * std::cos (theta);
    double sPrec = 0.0, s = std::sin (theta), somme = 0.0;
    for (int k = 1; k <= nb; ++k)
    {
        somme += a[size_t (k)] * s;
        const double suivant = c2 * s - sPrec;
        sPrec = s;
        s = suivant;
    }
    return somme;
}
} // namespace

Enveloppe voyelleA()
{
    return [] (double f) {
        struct F { double centre, largeur, gain; };
        static const F formants[] = { { 730.0, 160.0, 1.0 }, { 1090.0, 180.0, 0.6 }, { 2440.0, 250.0, 0.25 } };
        // Three resonances stand on a small floor that keeps every harmonic present, under a slope
        // that halves the amplitude at 3000 Hz. Each largeur is the distance from the centre at
        // which that resonance falls to half. At 730 Hz the result is about 0.92.
        double a = 0.02;
        for (const auto& r : formants)
        {
            const double x = (f - r.centre) / r.largeur;
            a += r.gain / (1.0 + x * x);
        }
        return a / (1.0 + f / 3000.0);
    };
}

Enveloppe bosse (double centre, double largeur)
{
    // Captured by value, since the returned function outlives this call. largeur is a standard
    // deviation: one away from the centre the amplitude is 0.61, three away about 0.011.
    return [centre, largeur] (double f) {
        const double x = (f - centre) / largeur;
        return std::exp (-0.5 * x * x);
    };
}

namespace
{
// The harmonic tone of `voyelle` before normalisation, sung `decalage` semitones off the notes and
// starting at phase `phaseDepart` (cycles of the fundamental).
std::vector<double> voyelleBrute (const std::vector<NoteChantee>& notes, double sr, const Enveloppe& enveloppe,
                                  double decalage, double phaseDepart)
{
    // There are no rests here, unlike in melodieChantee: a note of 0 is sung at about 8 Hz.
    size_t total = 0;
    for (const auto& n : notes)
        total += size_t (std::lround (n.secondes * sr));
    std::vector<double> x (total, 0.0);

    double phase = phaseDepart; // fundamental phase in cycles, continuous across notes
    size_t i = 0;
    std::vector<double> amplitudes;
    // Starting from the first note itself makes a glide on that note flat.
    double notePrecedente = notes.empty() ? 60.0 : notes.front().note;
    for (const auto& n : notes)
    {
        double f0 = signaux::hzDeMidi (n.note);
        int nb = 0;
        // Retunes the tone and reads the envelope again at the new harmonic frequencies, so the
        // formants stay in place while the pitch moves. This also sets the harmonic count, 98 for
        // 220 Hz at 48 kHz. It must run before each change of pitch is heard.
        auto accorder = [&] (double note) {
            f0 = signaux::hzDeMidi (note + decalage);
            nb = std::max (1, int (0.45 * sr / f0));
            amplitudes.assign (size_t (nb) + 1, 0.0);
            for (int k = 1; k <= nb; ++k)
                amplitudes[size_t (k)] = enveloppe (k * f0);
        };
        accorder (n.note);
        const size_t debutNote = i;
        const size_t finLiaison = i + size_t (std::lround (n.liaison * sr));
        const size_t fin = i + size_t (std::lround (n.secondes * sr));
        for (; i < fin; ++i)
        {
            // The glide is linear in semitones and retunes at every sample: a quarter of the way
            // from 60 to 64 it is at 61. The divisor cannot be zero, as i lies between debutNote
            // and finLiaison.
            if (i < finLiaison)
                accorder (notePrecedente + (n.note - notePrecedente) * double (i - debutNote) / double (finLiaison - debutNote));
            else if (i == finLiaison && finLiaison > debutNote)
                accorder (n.note);

            x[i] = sommeHarmoniques (2.0 * std::numbers::pi * phase, amplitudes, nb);
            phase += f0 / sr;
            // Kept within one cycle for precision; whole multiples of the phase are not affected.
            phase -= std::floor (phase);
        }
        notePrecedente = n.note;
    }
    return x;
}

// Peak-normalises to `crete`, with linear fades of `fondu` seconds at both ends.
std::vector<float> normaliser (const std::vector<double>& x, double sr, double crete, double fondu = 0.01)
{
    double pic = 0.0;
    for (double v : x)
        pic = std::max (pic, std::abs (v));
    const size_t total = x.size();
    const size_t n = size_t (fondu * sr);
    std::vector<float> sortie (total);
    for (size_t j = 0; j < total; ++j)
    {
        // Silence gets gain 0 instead of a division by zero. The peak is found before the fades,
        // so a tone whose highest point lies inside a fade ends up below crete.
        double g = pic > 0.0 ? crete / pic : 0.0;
        if (j < n)
            g *= double (j) / double (n);
        if (total - j < n)
            g *= double (total - j) / double (n);
        sortie[j] = float (x[j] * g);
    }
    return sortie;
}
} // namespace

std::vector<float> voyelle (const std::vector<NoteChantee>& notes, double sr, const Enveloppe& enveloppe, double crete)
{
    return normaliser (voyelleBrute (notes, sr, enveloppe, 0.0, 0.0), sr, crete);
}

std::vector<float> ensemble (const std::vector<NoteChantee>& notes, double sr, const Enveloppe& enveloppe,
                             const std::vector<double>& cents, double crete)
{
    std::vector<double> somme;
    for (size_t c = 0; c < cents.size(); ++c)
    {
        // Starting phases spread by the golden ratio: no two copies start in step.
        const double phase = 0.618033988749895 * double (c);
        // Cents become semitones, 7 cents being 0.07, and only the fraction of the phase is kept:
        // the third copy starts at 0.236.
        const auto copie = voyelleBrute (notes, sr, enveloppe, cents[c] / 100.0, phase - std::floor (phase));
        // Sets the length on the first pass; later copies have the same length, which depends on
        // the notes alone.
        somme.resize (copie.size(), 0.0);
        for (size_t i = 0; i < copie.size(); ++i)
            somme[i] += copie[i];
    }
    // Scaled after the sum, so crete is the peak of the whole ensemble and not of one copy.
    return normaliser (somme, sr, crete);
}

std::vector<float> sautRefrappe (double de, double vers, double avant, double apres, double sr,
                                 const Enveloppe& enveloppe, double chuteDb, double release, double crete)
{
    // The first note rings on under the second (the same tone, phase continuous), then dies away.
    const auto premiere = voyelleBrute ({ { de, avant + apres } }, sr, enveloppe, 0.0, 0.0);
    // Starts a quarter of a cycle in, where the waveform is not at zero; the 10 ms attack below
    // keeps that from clicking.
    const auto seconde = voyelleBrute ({ { vers, apres } }, sr, enveloppe, 0.0, 0.25);
    const auto debut = size_t (std::lround (avant * sr));
    const auto attaque = size_t (0.01 * sr);
    std::vector<double> x (premiere);
    for (size_t i = debut; i < x.size(); ++i)
    {
        const double t = double (i - debut) / sr;
        // The level falls by chuteDb every release seconds, in a straight line in dB: with 60 dB
        // and 0.2 s the gain is about 0.032 after 0.1 s and 0.001 after 0.2 s. release must be
        // above zero.
        x[i] *= std::pow (10.0, -chuteDb / 20.0 * t / release);
        const size_t j = i - debut;
        // The two tones are rounded to samples separately, so the second may end one sample
        // earlier.
        if (j < seconde.size())
            x[i] += seconde[j] * std::min (1.0, double (j) / double (attaque));
    }
    return normaliser (x, sr, crete);
}

std::vector<float> melodieChantee (const std::vector<NoteChantee>& notes, double sr, double vibratoCents,
                                   double crete, uint32_t graine)
{
    std::mt19937 gen (graine);
    std::uniform_real_distribution<double> souffle (-1.0, 1.0);
    const auto voyelle = voyelleA();
    std::vector<float> x;
    // Runs on from one sung note to the next, so the vibrato does not restart with each syllable.
    double phaseVibrato = 0.0;
    for (const auto& n : notes)
    {
        const size_t total = size_t (std::lround (n.secondes * sr));
        const size_t debut = x.size();
        x.resize (debut + total, 0.0f);
        // The resize has already filled a rest with zeros.
        if (n.note <= 0.0)
            continue;
        // Each note is 15 ms of silence, 30 ms of noise as a consonant, then the vowel. The first
        // two are cut to fit: at 48 kHz a 20 ms note of 960 samples has 720 silent ones, 240 of
        // noise and no vowel.
        const size_t silence = std::min (total, size_t (0.015 * sr));
        const size_t consonne = std::min (total - silence, size_t (0.03 * sr));
        for (size_t i = silence; i < silence + consonne; ++i)
            x[debut + i] = float (0.25 * crete * souffle (gen));

        // The harmonics keep the amplitudes of the vowel at the note's own pitch; the vibrato moves
        // every harmonic's frequency together.
        const double f0 = signaux::hzDeMidi (n.note);
        // The 3 % margin leaves room for a vibrato of about 51 cents before the top harmonic
        // passes 0.45 of the sample rate.
        const int nb = std::max (1, int (0.45 * sr / (f0 * 1.03)));
        std::vector<double> a (size_t (nb) + 1, 0.0);
        double somme = 0.0;
        for (int k = 1; k <= nb; ++k)
            somme += a[size_t (k)] = voyelle (k * f0);
        const size_t voix = total - silence - consonne;
        // At most half the voiced part, so the two fades do not overlap, and at least one sample,
        // so they do not divide by zero.
        const size_t fondu = std::max<size_t> (1, std::min (voix / 2, size_t (0.01 * sr)));
        double phase = 0.0;
        for (size_t i = 0; i < voix; ++i)
        {
            const double y = sommeHarmoniques (2.0 * std::numbers::pi * phase, a, nb);
            double g = 2.0 * crete / somme;
            if (i < fondu)
                g *= double (i) / double (fondu);
            if (voix - i < fondu)
                g *= double (voix - i) / double (fondu);
            x[debut + silence + consonne + i] = float (y * g);
            const double f = f0 * std::pow (2.0, vibratoCents / 1200.0 * std::sin (2.0 * std::numbers::pi * phaseVibrato));
            phase += f / sr;
            phase -= std::floor (phase);
            phaseVibrato += 5.5 / sr;
        }
    }
    return x;
}

// Declared ahead because hauteur calls it before its definition.
double hauteurBrute (const std::vector<float>& x, size_t debut, size_t n, double sr, double fmin, double fmax);

namespace
{
// Energy of the first harmonics of f over the section (exact-frequency DFTs, Hann window).
double energiePeigne (const std::vector<float>& x, size_t debut, size_t n, double sr, double f)
{
    // The sum peaks when f lines up with all six harmonics at once. An error in f is multiplied by
    // k at harmonic k, so the upper ones sharpen the peak; those too high to measure come back as
    // 0.
    const auto a = harmoniques (x, debut, n, sr, f, 6);
    double e = 0.0;
    for (double v : a)
        e += v * v;
    return e;
}
} // namespace

double hauteur (const std::vector<float>& x, size_t debut, size_t n, double sr, double fmin, double fmax, bool affiner)
{
    // A result of 0 means that no pitch was found and is passed on as it is.
    const double brute = hauteurBrute (x, debut, n, sr, fmin, fmax);
    if (! affiner || brute <= 0.0)
        return brute;
    // 1-cent grid over +-25 cents, then a parabola through the best point and its neighbours.
    constexpr int DEMI = 25;
    double e[2 * DEMI + 1];
    int meilleur = 0;
    for (int i = 0; i <= 2 * DEMI; ++i)
    {
        e[i] = energiePeigne (x, debut, n, sr, brute * std::exp2 ((i - DEMI) / 1200.0));
        if (e[i] > e[meilleur])
            meilleur = i;
    }
    double decalage = 0.0;
    // At either end of the grid one neighbour is missing, so the grid point is used as it stands.
    if (meilleur > 0 && meilleur < 2 * DEMI)
    {
        const double courbure = e[meilleur - 1] - 2.0 * e[meilleur] + e[meilleur + 1];
        // Vertex of the parabola, in cents from the best point. Energies 3, 5 and 4 give a
        // curvature of -3 and an offset of +0.17, towards the stronger neighbour.
        if (courbure < 0.0)
            decalage = 0.5 * (e[meilleur - 1] - e[meilleur + 1]) / courbure;
    }
    return brute * std::exp2 ((meilleur - DEMI + decalage) / 1200.0);
}

double hauteurBrute (const std::vector<float>& x, size_t debut, size_t n, double sr, double fmin, double fmax)
{
    if (debut + n > x.size())
        return 0.0;
    // Range of periods in samples: 80 to 1000 Hz at 48 kHz gives 48 to 600. The minimum of 2 keeps
    // the lag below it at 1 or more.
    const int tmin = std::max (2, int (std::floor (sr / fmax)));
    const int tmax = int (std::ceil (sr / fmin));
    // The section must hold two of the longest periods plus a margin, 1204 samples in that
    // example, so that every lag still compares at least half of it.
    if (size_t (tmax + 2) * 2 > n)
        return 0.0;
    const float* s = x.data() + debut;

    std::vector<double> nsdf (size_t (tmax + 2), 0.0);
    // One lag more on each side than the search covers, because the peak test reads both
    // neighbours.
    for (int tau = tmin - 1; tau <= tmax + 1; ++tau)
    {
        double croise = 0.0, energie = 0.0;
        const size_t fin = n - size_t (tau);
        for (size_t i = 0; i < fin; ++i)
        {
            croise += double (s[i]) * s[i + size_t (tau)];
            energie += double (s[i]) * s[i] + double (s[i + size_t (tau)]) * s[i + size_t (tau)];
        }
        // Dividing by the energy of just the samples compared keeps the value between -1 and 1 and
        // stops long lags, with their shorter overlap, from scoring lower.
        nsdf[size_t (tau)] = energie > 0.0 ? 2.0 * croise / energie : 0.0;
    }

    double maxGlobal = -1.0;
    for (int tau = tmin; tau <= tmax; ++tau)
        maxGlobal = std::max (maxGlobal, nsdf[size_t (tau)]);
    // Below 0.5 even the best lag repeats too poorly to be called a pitch.
    if (maxGlobal < 0.5)
        return 0.0;

    // The shortest period whose peak is near the best one: avoids settling on a multiple.
    for (int tau = tmin; tau <= tmax; ++tau)
    {
        const double a = nsdf[size_t (tau - 1)], b = nsdf[size_t (tau)], c = nsdf[size_t (tau + 1)];
        // With peaks of 0.97 at lag 109 and 0.98 at 218, the threshold is 0.882 and 109 is taken:
        // about 440 Hz at 48 kHz, not the octave below.
        if (b > a && b >= c && b >= 0.9 * maxGlobal)
        {
            const double courbure = a - 2.0 * b + c;
            // Places the peak between samples. At lag 109 one whole sample is already worth about
            // 16 cents.
            const double decalage = courbure < 0.0 ? 0.5 * (a - c) / courbure : 0.0;
            return sr / (tau + decalage);
        }
    }
    return 0.0;
}

double ecartCents (const std::vector<float>& y, double debut, double duree, double sr, double note)
{
    const auto echantillons = [sr] (double secondes) { return static_cast<size_t> (std::lround (secondes * sr)); };
    const double f = hauteur (y, echantillons (debut), echantillons (duree), sr);
    // When no pitch is found the huge value fails any sensible tolerance, whereas 0 would look
    // like perfect tuning. A positive result means the voice is sharp.
    return f > 0.0 ? signaux::centsEntre (f, signaux::hzDeMidi (note)) : 1.0e9;
}

std::vector<double> harmoniques (const std::vector<float>& x, size_t debut, size_t n, double sr, double f0, int nb)
{
    std::vector<double> a (size_t (nb), 0.0);
    // A section that runs past the end gives all zeros, not a partial measurement.
    if (debut + n > x.size() || n < 2)
        return a;
    const auto w = hann (n);
    double sommeW = 0.0;
    for (double v : w)
        sommeW += v;
    for (int k = 1; k <= nb; ++k)
    {
        const double f = k * f0;
        // Harmonics from here up keep their 0, so the result has nb entries in every case.
        if (f >= 0.45 * sr)
            break;
        const auto c = dft (x.data() + debut, w, sr, f);
        // Dividing by the window's sum and doubling gives back the amplitude of a sine. Index 0 is
        // the fundamental here, unlike the synthesis tables, which count from 1.
        a[size_t (k - 1)] = 2.0 * std::hypot (c.real(), c.imag()) / sommeW;
    }
    return a;
}

double centroide (const std::vector<double>& amplitudes, double f0)
{
    double num = 0.0, den = 0.0;
    for (size_t k = 0; k < amplitudes.size(); ++k)
    {
        // Weighted by power, not amplitude: amplitudes 2 and 1 over 100 Hz give (4 x 100 + 1 x
        // 200) / 5 = 120 Hz.
        const double p = amplitudes[k] * amplitudes[k];
        num += double (k + 1) * f0 * p;
        den += p;
    }
    return den > 0.0 ? num / den : 0.0;
}

int retardMesure (const std::vector<float>& x, const std::vector<float>& y, size_t debut, size_t n, int maxRetard,
                  double* correlation)
{
    int meilleur = -1;
    double meilleure = -2.0;
    double ey = 0.0;
    for (size_t i = debut; i < debut + n && i < y.size(); ++i)
        ey += double (y[i]) * y[i];
    for (int l = 0; l <= maxRetard; ++l)
    {
        double c = 0.0, ex = 0.0;
        for (size_t i = debut; i < debut + n && i < y.size(); ++i)
        {
            // Compares y with x delayed by l samples and takes x as zero outside its range.
            // Negative delays are not tried.
            const long j = long (i) - l;
            const double xv = (j >= 0 && size_t (j) < x.size()) ? x[size_t (j)] : 0.0;
            c += y[i] * xv;
            ex += xv * xv;
        }
        const double r = (ex > 0.0 && ey > 0.0) ? c / std::sqrt (ex * ey) : 0.0;
        // Strictly greater, so the shortest delay wins a tie. The sign counts, so an inverted copy
        // is no match; if either signal is silent the correlation is 0 and the delay 0.
        if (r > meilleure)
        {
            meilleure = r;
            meilleur = l;
        }
    }
    if (correlation != nullptr)
        *correlation = meilleure;
    return meilleur;
}

double gainMesure (const std::vector<float>& x, const std::vector<float>& y, size_t debut, size_t n, int retard)
{
    double c = 0.0, e = 0.0;
    for (size_t i = debut; i < debut + n && i < y.size(); ++i)
    {
        const long j = long (i) - retard;
        const double xv = (j >= 0 && size_t (j) < x.size()) ? x[size_t (j)] : 0.0;
        // Least-squares gain, the sum of x times y over the sum of x squared: y = 0.5 x gives 0.5,
        // and an inverted copy a negative gain. retard must be the true delay, or the result reads
        // low.
        c += y[i] * xv;
        e += xv * xv;
    }
    return e > 0.0 ? c / e : 0.0;
}

double rms (const std::vector<float>& x, size_t debut, size_t n)
{
    double e = 0.0;
    size_t k = 0;
    for (size_t i = debut; i < debut + n && i < x.size(); ++i, ++k)
        e += double (x[i]) * x[i];
    // Divides by the samples actually read, so a section cut off by the end of the signal is not
    // diluted.
    return k > 0 ? std::sqrt (e / double (k)) : 0.0;
}

double rmsDb (const std::vector<float>& x, size_t debut, size_t n)
{
    const double r = rms (x, debut, n);
    // Silence gives minus infinity, which still compares correctly as below any threshold.
    return r > 0.0 ? 20.0 * std::log10 (r) : -std::numeric_limits<double>::infinity();
}


double energieBande (const std::vector<float>& x, size_t debut, size_t n, double sr, double f, double largeur)
{
    if (debut + n > x.size() || n < 2)
        return 0.0;
    // DFTs one bin apart across the band: by Parseval their squared magnitudes add up to the band's
    // share of the windowed section's energy, beating sidebands included.
    const double bin = sr / double (n);
    const auto w = hann (n);
    double somme = 0.0;
    // largeur is the reach on each side of f. With 4800 samples at 48 kHz a bin is 10 Hz, so 25 Hz
    // gives two bins each way: five DFTs from f - 20 to f + 20.
    const int demi = int (std::floor (largeur / bin));
    for (int k = -demi; k <= demi; ++k)
    {
        const double fk = f + k * bin;
        if (fk > 0.0 && fk < 0.5 * sr)
            somme += std::norm (dft (x.data() + debut, w, sr, fk));
    }
    // The window's own loss is not made up for, so compare values from sections of equal length.
    return somme / double (n);
}
} // namespace essai
