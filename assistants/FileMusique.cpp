/*
 * Carries side-chain audio from the audio thread to the detection thread through two rings, one of
 * mono samples and one of transport marks, without locks. The writer adds a mark when the position
 * leaves the line set by the last one, mixes the block into the ring, then publishes its sample
 * count; the reader takes samples and the marks that fall among them. The counters run on without
 * end, and masks turn them into slots. Each side publishes with release and reads the other's
 * counters with acquire.
 */
#include "assistants/FileMusique.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace virelane
{
namespace
{
constexpr uint64_t MASQUE_REPERES = FileMusique::NB_REPERES - 1;

// A non-finite side-chain sample reads as silence, so one broken channel never poisons the mix.
// (x - x is 0 exactly for finite x and NaN otherwise; written so that the loops vectorise.)
inline float fini (float x) noexcept { return x - x == 0.0f ? x : 0.0f; }

// Samples debut..debut + n of the used channels into `vers`: a copy of one channel, the mean of two
// (halves first, so two loud channels cannot overflow), or silence.
void melanger (const float* const* canaux, int utilises, int debut, int n, float* vers) noexcept
{
    if (utilises == 1)
    {
        const float* a = canaux[0] + debut;
        for (int i = 0; i < n; ++i)
            vers[i] = fini (a[i]);
    }
    else if (utilises == 2)
    {
        const float* a = canaux[0] + debut;
        const float* b = canaux[1] + debut;
        for (int i = 0; i < n; ++i)
            vers[i] = fini (a[i]) * 0.5f + fini (b[i]) * 0.5f;
    }
    else
    {
        std::fill (vers, vers + n, 0.0f);
    }
}
} // namespace

int64_t FileMusique::longueurPour (double sampleRate) noexcept
{
    // At 48000 Hz this asks for 240000 samples, and doubling from 32768 stops at 262144. The power
    // of two is what lets masque replace a modulo; growth ends at 2^30 whatever the rate.
    const double voulu = 5.0 * std::max (sampleRate, 8000.0); // also maps NaN to the floor
    int64_t longueur = 32768;
    while (static_cast<double> (longueur) < voulu && longueur < (int64_t { 1 } << 30))
        longueur <<= 1;
    return longueur;
}

void FileMusique::dimensionner (double sampleRate)
{
    const auto voulu = static_cast<size_t> (longueurPour (sampleRate));
    if (tampon.size() != voulu)
        tampon.assign (voulu, 0.0f);
    masque = static_cast<uint64_t> (voulu - 1);
    reinitialiser.store (true, std::memory_order_release);
}

// Compares the block with the line drawn from the last mark, not from the last block, so small
// errors add up until they pass the tolerance. At 120 BPM and 48000 Hz, 0.002 quarter note is 1
// ms, or 48 samples.
bool FileMusique::demandeRepere (const Position& position, uint64_t index) const noexcept
{
    if (repereRequis || position.enLecture != dernierRepere.enLecture)
        return true;
    if (! position.enLecture)
        return false; // a stop is marked once, when it starts
    const double prevu = dernierRepere.ppq
                         + static_cast<double> (static_cast<int64_t> (index) - dernierRepere.echantillon)
                               * dernierRepere.noiresParEchantillon;
    if (std::abs (prevu - position.ppq) > 0.002)
        return true;
    return std::abs (position.noiresParEchantillon - dernierRepere.noiresParEchantillon)
           > 1e-6 * position.noiresParEchantillon;
}

void FileMusique::abandonner (bool compter) noexcept
{
    // Dropped samples do not advance the running index, so the old mark's line no longer matches
    // the song; a new mark must open the next written block.
    repereRequis = true;
    if (compter) // single writer: a plain load and store is enough
        perdus.store (perdus.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void FileMusique::pousser (const float* const* canaux, int nbCanaux, int n, const Position& position) noexcept
{
    if (n <= 0 || ! actif.load (std::memory_order_acquire) || tampon.empty())
        return abandonner (false);
    if (reinitialiser.exchange (false, std::memory_order_acq_rel))
        repereRequis = true;

    const uint64_t index = nbEcrits.load (std::memory_order_relaxed);
    const uint64_t enAttente = index - nbLus.load (std::memory_order_acquire);
    // The clamp keeps the unsigned subtraction from wrapping if more samples are pending than the
    // ring holds.
    const uint64_t libre = tampon.size() - std::min<uint64_t> (enAttente, tampon.size());
    if (libre < static_cast<uint64_t> (n))
        return abandonner (true);

    if (demandeRepere (position, index))
    {
        const uint64_t marques = nbReperesEcrits.load (std::memory_order_relaxed);
        // Full at 4096 pending marks. The test comes before dernierRepere or either ring changes,
        // so a refused block leaves nothing half written.
        if (marques - nbReperesLus.load (std::memory_order_acquire) > MASQUE_REPERES)
            return abandonner (true);
        dernierRepere = { static_cast<int64_t> (index), position.ppq,
                          position.enLecture ? position.noiresParEchantillon : 0.0, position.enLecture };
        anneauReperes[marques & MASQUE_REPERES] = dernierRepere;
        nbReperesEcrits.store (marques + 1, std::memory_order_release); // the mark before its samples
        repereRequis = false;
    }

    int utilises = 0;
    while (utilises < std::min (nbCanaux, 2) && canaux != nullptr && canaux[utilises] != nullptr)
        ++utilises;
    // At most two contiguous stretches of the ring, each a plain loop the compiler vectorises.
    const auto premier = static_cast<size_t> (index & masque);
    // With a ring of 32768, a first slot of 32000 and 1024 samples, 768 go to the end and 256 to
    // the start.
    const int avantFin = static_cast<int> (std::min<size_t> (static_cast<size_t> (n), tampon.size() - premier));
    melanger (canaux, utilises, 0, avantFin, tampon.data() + premier);
    melanger (canaux, utilises, avantFin, n - avantFin, tampon.data());
    nbEcrits.store (index + static_cast<uint64_t> (n), std::memory_order_release);
}

int FileMusique::prendre (float* destination, int maximum, std::vector<Repere>& reperes)
{
    reperes.clear();
    if (reperes.capacity() < NB_REPERES)
        reperes.reserve (NB_REPERES);

    const uint64_t ecritsVus = nbEcrits.load (std::memory_order_acquire); // before the marks
    const uint64_t depuis = nbLus.load (std::memory_order_relaxed);
    debut = static_cast<int64_t> (depuis);
    if (destination == nullptr || tampon.empty())
        return 0;
    const auto limite = static_cast<uint64_t> (std::clamp (maximum, 0, TAILLE_PRISE));
    const uint64_t n = std::min (ecritsVus - depuis, limite);

    const uint64_t premier = depuis & masque;
    const uint64_t avantFin = std::min<uint64_t> (n, tampon.size() - premier);
    std::memcpy (destination, tampon.data() + premier, avantFin * sizeof (float));
    std::memcpy (destination + avantFin, tampon.data(), (n - avantFin) * sizeof (float));

    uint64_t marque = nbReperesLus.load (std::memory_order_relaxed);
    const uint64_t marquesEcrites = nbReperesEcrits.load (std::memory_order_acquire);
    const auto fin = static_cast<int64_t> (depuis + n);
    // A mark at or past the end of this take stays queued. That includes one whose block is not
    // yet counted in ecritsVus, since the writer publishes marks first.
    for (; marque < marquesEcrites; ++marque)
    {
        const Repere& r = anneauReperes[marque & MASQUE_REPERES];
        if (r.echantillon >= fin)
            break;
        reperes.push_back (r);
    }
    nbReperesLus.store (marque, std::memory_order_release);
    // Released only after the copy: from here on the writer may overwrite these samples.
    nbLus.store (depuis + n, std::memory_order_release);
    return static_cast<int> (n);
}

void FileMusique::vider() noexcept
{
    nbReperesLus.store (nbReperesEcrits.load (std::memory_order_acquire), std::memory_order_release);
    nbLus.store (nbEcrits.load (std::memory_order_acquire), std::memory_order_release);
}
} // namespace virelane
