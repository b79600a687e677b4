#pragma once
// Side-chain music queue from the audio thread to the detection thread: a lock-free single-producer,
// single-consumer ring of mono samples at the host rate, with a second ring of transport marks that
// say at which sample the position, tempo or playing state took a new value.

#include "engine/Position.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace virelane
{
class FileMusique
{
public:
    // One transport mark: from sample `echantillon` (the queue's running index) on, the position is
    // ppq + (s - echantillon) x noiresParEchantillon, until the next mark.
    struct Repere
    {
        int64_t echantillon = 0;
        double ppq = 0.0;
        double noiresParEchantillon = 0.0; // 0 when stopped
        bool enLecture = false;
    };

    static constexpr int TAILLE_PRISE = 16384; // the most one take moves, and the reader's buffer size
    static constexpr int NB_REPERES = 4096;

    // The ring length for a sample rate: the smallest power of two from 32768 on that holds five
    // seconds (at least 8000 Hz worth).
    static int64_t longueurPour (double sampleRate) noexcept;

    // Host thread, while no reader runs and `actif` is clear. Sizes the ring for the rate (its contents
    // stay when the length does not change; the running counters never reset) and asks the writer for
    // a fresh mark. Allocates.
    void dimensionner (double sampleRate);

    // Audio thread, once per block. Writes the mean of the first min(2, nbCanaux) channels (zeros with
    // none) while `actif` is set; a block that does not fit is dropped whole and counted. No lock, no
    // allocation, no system call.
    void pousser (const float* const* canaux, int nbCanaux, int n, const Position& position) noexcept;

    // Detection thread. Moves up to min(maximum, TAILLE_PRISE) samples into `destination` and replaces
    // `reperes` with the marks that fall inside them; returns how many samples were taken. The marks
    // vector is given room for every pending mark on its first use, so later takes do not allocate.
    int prendre (float* destination, int maximum, std::vector<Repere>& reperes);

    // Reader side, at the start of a listening, before setting `reinitialiser` and `actif` and
    // before the detection thread starts reading: discards every pending sample and mark.
    void vider() noexcept;

    // Detection thread: the running index of the first sample of the last take.
    int64_t debutPrise() const noexcept { return debut; }

    bool dimensionnee() const noexcept { return ! tampon.empty(); }
    int64_t longueur() const noexcept { return static_cast<int64_t> (tampon.size()); }
    uint64_t ecrits() const noexcept { return nbEcrits.load (std::memory_order_acquire); }
    uint64_t lus() const noexcept { return nbLus.load (std::memory_order_acquire); }
    uint64_t reperesEcrits() const noexcept { return nbReperesEcrits.load (std::memory_order_acquire); }
    uint64_t reperesLus() const noexcept { return nbReperesLus.load (std::memory_order_acquire); }
    // Blocks the writer dropped because the sample ring or the mark ring was full.
    uint64_t blocsPerdus() const noexcept { return perdus.load (std::memory_order_relaxed); }

    std::atomic<bool> actif { false };        // the writer stores samples only while it is set
    std::atomic<bool> reinitialiser { true }; // taken by the writer, which then forces a mark

private:
    // Audio thread: whether the block that starts at running index `index` needs a mark.
    bool demandeRepere (const Position& position, uint64_t index) const noexcept;
    // Audio thread: drops the block; the next written block begins with a mark.
    void abandonner (bool compter) noexcept;

    std::vector<float> tampon;
    uint64_t masque = 0;
    std::atomic<uint64_t> nbEcrits { 0 };
    std::atomic<uint64_t> nbLus { 0 };
    Repere anneauReperes[NB_REPERES];
    std::atomic<uint64_t> nbReperesEcrits { 0 };
    std::atomic<uint64_t> nbReperesLus { 0 };
    bool repereRequis = true; // writer only
    Repere dernierRepere;     // writer only
    int64_t debut = 0;        // reader only
    std::atomic<uint64_t> perdus { 0 };
};
} // namespace virelane
