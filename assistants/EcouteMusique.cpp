/*
 * Turns side-chain samples and transport marks into the timed, whitened spectral frames and the
 * played passages that the chord analysis works from. preparer() derives the reduced rate, filter,
 * window and bands, and must come before traiter(), which ignores its input until then. For a
 * chunk, traiter() first files the marks as segments, which map sample indices to musical
 * positions, then pushes the samples through a low-pass and decimator into a ring, from which a
 * frame is cut at every hop. The running input count is the clock shared by marks and samples.
 * couverture() reads the passages to measure how much of a loop was played.
 */
#include "assistants/EcouteMusique.h"

#include "engine/Primitives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace virelane
{
namespace
{
constexpr double PI = std::numbers::pi;
constexpr int DEMI_FFT = Fourier8192::TAILLE / 2;
constexpr int VOISINS_BLANCHIMENT = 18; // bands each side whose 40 % quantile is the floor
constexpr float SEUIL_MUSIQUE = 5e-4f;  // frame RMS counted as music
constexpr float SEUIL_SILENCE = 1e-6f;  // below: no transform, zero bands
constexpr double TOLERANCE_SUITE = 0.02; // quarter notes: a mark within it plays on

// Kaiser-windowed sinc low-pass for decimation by d, normalised to unity gain at DC.
std::vector<float> filtreDecimation (int d)
{
    if (d < 2)
        return { 1.0f };
    // The half-length grows with d: for d = 4, ceil(25.7) = 26, so 53 taps. The odd count makes
    // the delay a whole number of samples, which faireTrame() subtracts.
    const int demi = static_cast<int> (std::ceil (3.6 * d / 0.56));
    std::vector<float> taps (static_cast<size_t> (2 * demi + 1));
    const double i0Beta = besselI0 (5.65);
    double somme = 0.0;
    for (int j = 0; j < static_cast<int> (taps.size()); ++j)
    {
        const double x = j - demi;
        // The cutoff 0.5 / d is the Nyquist limit of the reduced rate; at x = 0 the quotient would
        // be 0 / 0, so its limit 1 / d is used.
        const double sinc = std::abs (x) < 1e-9 ? 1.0 / d : std::sin (2.0 * PI * (0.5 / d) * x) / (PI * x);
        const double r = x / demi;
        const double fenetre = besselI0 (5.65 * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        taps[static_cast<size_t> (j)] = static_cast<float> (sinc * fenetre);
        somme += taps[static_cast<size_t> (j)];
    }
    for (auto& t : taps)
        t = static_cast<float> (t / somme);
    return taps;
}
} // namespace

// ------------------------------------------------------------------------------------------------
// Transform

Fourier8192::Fourier8192()
    : cosinus (TAILLE / 2), sinus (TAILLE / 2), inversion (TAILLE)
{
    for (int j = 0; j < TAILLE / 2; ++j)
    {
        const double angle = 2.0 * PI * j / TAILLE;
        cosinus[static_cast<size_t> (j)] = static_cast<float> (std::cos (angle));
        sinus[static_cast<size_t> (j)] = static_cast<float> (-std::sin (angle));
    }
    // Bit-reversed order over 13 bits, as 2^13 = 8192: index 1 maps to 4096, index 3 to 6144.
    for (int i = 0; i < TAILLE; ++i)
    {
        int r = 0;
        for (int b = 0; b < 13; ++b)
            r |= ((i >> b) & 1) << (12 - b);
        inversion[static_cast<size_t> (i)] = r;
    }
}

// In-place forward radix-2 transform, without scaling; spectre() applies the scale. Both arrays
// must hold TAILLE values.
void Fourier8192::transformer (float* reel, float* imag) const noexcept
{
    for (int i = 0; i < TAILLE; ++i)
    {
        const int j = inversion[static_cast<size_t> (i)];
        // Reversal is its own inverse, so swapping only when i < j keeps a pair from being swapped
        // back.
        if (i < j)
        {
            std::swap (reel[i], reel[j]);
            std::swap (imag[i], imag[j]);
        }
    }
    for (int etendue = 2; etendue <= TAILLE; etendue <<= 1)
    {
        const int moitie = etendue / 2;
        // One table serves every stage: blocks of 2 use only entry 0, blocks of 8 step by 1024,
        // and the last stage steps by 1.
        const int saut = TAILLE / etendue;
        for (int debut = 0; debut < TAILLE; debut += etendue)
        {
            float* ra = reel + debut;
            float* ia = imag + debut;
            float* rb = ra + moitie;
            float* ib = ia + moitie;
            for (int k = 0; k < moitie; ++k)
            {
                const float wr = cosinus[static_cast<size_t> (k * saut)];
                const float wi = sinus[static_cast<size_t> (k * saut)];
                const float tr = wr * rb[k] - wi * ib[k];
                const float ti = wr * ib[k] + wi * rb[k];
                rb[k] = ra[k] - tr;
                ib[k] = ia[k] - ti;
                ra[k] += tr;
                ia[k] += ti;
            }
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Set-up

std::vector<Bande> EcouteMusique::poidsLog (double frequenceReduite)
{
    std::vector<Bande> bandes (NB_BANDES_MUSIQUE);
    const double binHz = frequenceReduite / Fourier8192::TAILLE;
    for (int k = 0; k < NB_BANDES_MUSIQUE; ++k)
    {
        // Bands are a third of a semitone apart, starting at MIDI note 22 (about 29.1 Hz). At a
        // reduced rate of 12000 Hz a bin is 1.465 Hz, so band 0 is centred on bin 19.89.
        const double centre = 440.0 * std::pow (2.0, (22.0 + k / 3.0 - 69.0) / 12.0) / binHz;
        // The triangle reaches as far as the next band's centre, but at least one bin, or a low
        // band could fall between two bins and stay empty. Band 0 above takes bins 19 and 20 with
        // weights 0.11 and 0.89.
        const double largeur = std::max (1.0, centre * 0.019440643702144822); // 2^(1/36) - 1
        const int premier = std::max (1, static_cast<int> (std::ceil (centre - largeur)));
        const int dernier = std::min (DEMI_FFT - 1, static_cast<int> (std::floor (centre + largeur)));
        auto& bande = bandes[static_cast<size_t> (k)];
        bande.debut = premier;
        for (int j = premier; j <= dernier; ++j)
            bande.poids.push_back (static_cast<float> (std::max (0.0, 1.0 - std::abs (j - centre) / largeur)));
    }
    return bandes;
}

void EcouteMusique::preparer (double sampleRate)
{
    frequence = std::isfinite (sampleRate) ? std::max (sampleRate, 4000.0) : 4000.0;
    // Aims at a reduced rate near 11500 Hz: 48000 gives 4 and 12000 Hz, 44100 gives 4 and 11025
    // Hz. Low rates can round to 0, hence the floor of 1 and the single-tap filter.
    const long rapport = std::lround (frequence / 11500.0);
    decimation = static_cast<int> (std::max (1L, rapport));
    frequenceReduite = frequence / decimation;
    filtre = filtreDecimation (rapport >= 2 ? decimation : 1);

    // At 12000 Hz a frame is 4320 samples (0.36 s) and a hop 540 (0.045 s). The rest of the
    // transform is zero padding.
    longueurTrame = static_cast<int> (std::min (std::lround (0.36 * frequenceReduite), long { TAILLE_FFT }));
    pas = static_cast<int> (std::max (1L, std::lround (0.045 * frequenceReduite)));
    fenetre.resize (static_cast<size_t> (longueurTrame));
    for (int i = 0; i < longueurTrame; ++i)
        fenetre[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * PI * (i + 0.5) / longueurTrame));

    reel.assign (TAILLE_FFT, 0.0f);
    imag.assign (TAILLE_FFT, 0.0f);
    module.assign (DEMI_FFT + 1, 0.0f);
    brut.assign (NB_BANDES_MUSIQUE, 0.0f);
    tri.assign (2 * VOISINS_BLANCHIMENT + 1, 0.0f);
    banc = poidsLog (frequenceReduite);

    // Comes after the filter, frame and hop sizes, which set its buffer sizes, and before the
    // reserves, since it gives back the frames' storage.
    vider();
    trames.reserve (MAX_TRAMES);
    segments.reserve (4096);
    passages.reserve (1024);
}

// Forgets the listening but keeps the filter, window and bands. The frames' memory is released,
// not just cleared, so preparer() must run again before the next listening to restore the reserve.
void EcouteMusique::vider()
{
    ligne.assign (2 * filtre.size(), 0.0f);
    indexLigne = 0;
    phase = 0;
    compteur = 0;
    compteurReduit = 0;
    premier = true;
    anneau.assign (static_cast<size_t> (longueurTrame + pas), 0.0f);
    attente = longueurTrame;
    segments.clear();
    passages.clear();
    std::vector<Trame>().swap (trames);
    secondesEcoutees = 0.0;
    secondesMusique = 0.0;
    secondesSignal = 0.0;
    energieSaut = 0.0;
    echantillonsSaut = 0;
    sautsForts = 0;
}

// ------------------------------------------------------------------------------------------------
// Chunks

double EcouteMusique::positionDans (const Segment& segment, double s) noexcept
{
    // A straight line from the mark at constant tempo: at 120 BPM and 48000 Hz, 12000 samples
    // after a mark at 4.0 gives 4.5.
    return segment.ppq + (s - static_cast<double> (segment.echantillon)) * segment.noiresParEchantillon;
}

// Index of the last segment starting at or before s, or -1 when s precedes them all. The binary
// search needs the marks in sample order.
int EcouteMusique::dernierSegmentAvant (double s) const noexcept
{
    const auto apres = std::upper_bound (segments.begin(), segments.end(), s, [] (double v, const Segment& seg) {
        return v < static_cast<double> (seg.echantillon);
    });
    return static_cast<int> (apres - segments.begin()) - 1;
}

void EcouteMusique::noterRepere (const FileMusique::Repere& r)
{
    const auto ouvrir = [this, &r] (bool saut) { passages.push_back ({ r.ppq, r.ppq, saut }); };
    bool suite = false;
    if (segments.empty())
    {
        if (r.enLecture)
            ouvrir (false);
    }
    else if (const Segment& dernier = segments.back(); dernier.enLecture)
    {
        // Where the previous mark's tempo predicts the playhead at this sample. The open passage
        // ends there, not at the new mark's position, which may lie beyond a jump.
        const double p = positionDans (dernier, static_cast<double> (r.echantillon));
        if (! passages.empty())
            passages.back().fin = p;
        // With 8.00 predicted, a mark at 8.01 plays on, while one at 8.05 or back at 0 opens a new
        // passage flagged as a jump. A position that is not a number fails the test and also
        // counts as a break.
        suite = r.enLecture && std::abs (p - r.ppq) <= TOLERANCE_SUITE;
        if (r.enLecture && ! suite)
            ouvrir (true);
    }
    else if (r.enLecture)
    {
        ouvrir (false);
    }
    segments.push_back ({ r.echantillon, r.ppq, r.noiresParEchantillon, r.enLecture, ! suite });
}

void EcouteMusique::spectre (Trame& trame) noexcept
{
    fourier.transformer (reel.data(), imag.data());
    for (int j = 1; j < DEMI_FFT; ++j)
        module[static_cast<size_t> (j)] = std::sqrt (reel[static_cast<size_t> (j)] * reel[static_cast<size_t> (j)]
                                                     + imag[static_cast<size_t> (j)] * imag[static_cast<size_t> (j)]);
    // Scaled by the frame length rather than the transform size, because the zero padding adds no
    // energy.
    const float echelle = 2.0f / static_cast<float> (longueurTrame);
    for (int k = 0; k < NB_BANDES_MUSIQUE; ++k)
    {
        const auto& bande = banc[static_cast<size_t> (k)];
        const float* m = module.data() + bande.debut;
        float somme = 0.0f;
        for (size_t i = 0; i < bande.poids.size(); ++i)
            somme += m[i] * bande.poids[i];
        brut[static_cast<size_t> (k)] = echelle * somme;
    }
    // Whitening: each band stands above the 40 % quantile of its neighbourhood (a broad floor of
    // noise, drums and reverberation), so that only peaks remain.
    for (int k = 0; k < NB_BANDES_MUSIQUE; ++k)
    {
        const int a = std::max (0, k - VOISINS_BLANCHIMENT);
        const int b = std::min (NB_BANDES_MUSIQUE - 1, k + VOISINS_BLANCHIMENT);
        const int nombre = b - a + 1;
        // Works on a copy, since nth_element reorders its range and brut is still needed for the
        // following bands.
        std::copy (brut.begin() + a, brut.begin() + b + 1, tri.begin());
        // A full neighbourhood of 37 bands takes the 15th smallest value; at the lowest band only
        // 19 remain and the 8th is taken.
        const auto rang = tri.begin() + (2 * nombre) / 5;
        std::nth_element (tri.begin(), rang, tri.begin() + nombre);
        trame.bandes[k] = std::max (0.0f, brut[static_cast<size_t> (k)] - 1.15f * *rang);
    }
}

// Cuts one frame from the ring and dates it at its centre. It is dropped when the store is full or
// when the transport stopped or jumped within it, as its sound would then mix unrelated positions.
void EcouteMusique::faireTrame() noexcept
{
    if (trames.size() >= static_cast<size_t> (MAX_TRAMES))
        return;
    const int nbTaps = static_cast<int> (filtre.size());
    const int64_t e = compteur - 1 - (nbTaps - 1) / 2; // the filter's delay
    // s and e are input-sample indices, the unit of the marks, so the reduced length is multiplied
    // back by the decimation.
    const int64_t s = e - static_cast<int64_t> (decimation) * (longueurTrame - 1);
    const double c = 0.5 * static_cast<double> (e + s);

    // The frame needs one continuous played stretch from s to e.
    int i = dernierSegmentAvant (static_cast<double> (e));
    if (i < 0)
        return;
    for (;;)
    {
        const Segment& seg = segments[static_cast<size_t> (i)];
        if (! seg.enLecture)
            return;
        if (seg.echantillon <= s)
            break;
        // A segment starting inside the frame is acceptable only if it continues the one before
        // it, such as a tempo change without a jump.
        if (seg.rupture || i == 0)
            return;
        --i;
    }
    const double ppq = positionDans (segments[static_cast<size_t> (dernierSegmentAvant (c))], c);
    if (! std::isfinite (ppq))
        return;

    const auto taille = static_cast<int64_t> (anneau.size());
    double energie = 0.0;
    for (int j = 0; j < longueurTrame; ++j)
    {
        const float y = anneau[static_cast<size_t> ((compteurReduit - longueurTrame + j) % taille)];
        energie += static_cast<double> (y) * y;
        reel[static_cast<size_t> (j)] = y * fenetre[static_cast<size_t> (j)];
    }
    std::fill (reel.begin() + longueurTrame, reel.end(), 0.0f);
    std::fill (imag.begin(), imag.end(), 0.0f);

    Trame& trame = trames.emplace_back(); // room reserved by preparer()
    trame.ppq = ppq;
    trame.niveau = static_cast<float> (std::sqrt (energie / longueurTrame));
    if (trame.niveau > SEUIL_MUSIQUE)
        secondesMusique += pas / frequenceReduite;
    if (trame.niveau > SEUIL_SILENCE)
        spectre (trame);
}

void EcouteMusique::avancer (float x) noexcept
{
    const int nbTaps = static_cast<int> (filtre.size());
    ligne[static_cast<size_t> (indexLigne)] = x;
    // Each input is stored twice, nbTaps apart, so that the latest nbTaps values can be read as
    // one contiguous run without wrapping.
    ligne[static_cast<size_t> (indexLigne + nbTaps)] = x;
    indexLigne = indexLigne + 1 == nbTaps ? 0 : indexLigne + 1;
    ++compteur;
    if (++phase < decimation)
        return;
    phase = 0;
    const float* recents = ligne.data() + indexLigne; // the last nbTaps inputs, oldest first
    float y = 0.0f;
    for (int j = 0; j < nbTaps; ++j)
        y += filtre[static_cast<size_t> (j)] * recents[j];
    anneau[static_cast<size_t> (compteurReduit % static_cast<int64_t> (anneau.size()))] = y;
    ++compteurReduit;
    energieSaut += static_cast<double> (y) * y;
    if (++echantillonsSaut == pas)
    {
        // Compares energy with the squared threshold times the hop length, which is the RMS test
        // without a root. Unlike secondesMusique, this needs no full frame, so a very short
        // listening can still show that signal arrived.
        if (energieSaut > static_cast<double> (SEUIL_MUSIQUE) * SEUIL_MUSIQUE * pas)
            ++sautsForts;
        energieSaut = 0.0;
        echantillonsSaut = 0;
    }
    // The first frame waits for a full frame length, so the ring is never read before it has been
    // filled; later ones follow at every hop.
    if (--attente == 0)
    {
        faireTrame();
        attente = pas;
    }
}

void EcouteMusique::traiter (const float* echantillons, int n, long long premierIndex,
                             const std::vector<FileMusique::Repere>& reperes)
{
    if (filtre.empty() || anneau.empty())
        return;
    if (premier)
    {
        // Only the first chunk's index is read; afterwards the count advances by sample, so chunks
        // must follow on without gaps to stay aligned with the marks.
        compteur = premierIndex;
        premier = false;
    }
    // All the chunk's marks are filed before its samples, so the last segment may start later than
    // the frame being cut; faireTrame() therefore searches by sample index.
    for (const auto& r : reperes)
        noterRepere (r);
    sautsForts = 0;
    if (echantillons != nullptr)
        for (int i = 0; i < n; ++i)
            avancer (echantillons[i]);
    // The whole chunk is counted or left out according to its last mark's state.
    if (! segments.empty() && segments.back().enLecture)
    {
        if (! passages.empty())
            passages.back().fin = positionDans (segments.back(), static_cast<double> (compteur));
        secondesEcoutees += std::max (n, 0) / frequence;
        secondesSignal += sautsForts * pas / frequenceReduite;
    }
}

// ------------------------------------------------------------------------------------------------

double couverture (const EcouteMusique& ecoute, double a, double b, double pas)
{
    // The small margin keeps a rounding excess, such as 16.0000001, from adding a 17th step. The
    // negated test below also rejects a result that is not a number.
    const double etapes = std::ceil ((b - a) / pas - 1e-6);
    if (! (etapes >= 1.0 && etapes <= 100000.0))
        return 0.0;
    const int e = static_cast<int> (etapes);
    std::vector<char> couvert; // at most 100000 flags; the caller is the detection thread
    couvert.assign (static_cast<size_t> (e), 0);
    for (const auto& p : ecoute.passages)
    {
        if (! std::isfinite (p.debut) || ! std::isfinite (p.fin))
            continue;
        // The start rounds to the nearest step, and a step counts once the end is within a quarter
        // of completing it. With a = 0, b = 16 and steps of 1, a passage from 0.4 to 7.8 fills
        // steps 0 to 7, giving 0.5.
        const double f = std::max (0.0, std::floor ((p.debut - a) / pas + 0.5));
        const double g = std::min (etapes, std::floor ((p.fin - a) / pas + 0.25));
        if (f >= g)
            continue;
        // Flags rather than a sum of lengths, so that a stretch played twice counts once.
        for (auto k = static_cast<int> (f); k < static_cast<int> (g); ++k)
            couvert[static_cast<size_t> (k)] = 1;
    }
    return static_cast<double> (std::count (couvert.begin(), couvert.end(), 1)) / e;
}

} // namespace virelane
