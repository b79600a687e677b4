#pragma once
// Small hand-overs between threads, each in the form of the side-chain ring FileMusique: the class
// alone knows its atomics and their memory orders, and each method's comment names the thread that
// calls it. README "Threads" lists every thread and the class that carries each hand-over.

#include <atomic>
#include <cstdint>
#include <memory>

namespace virelane
{
// A level that only rises between two takes: a meter's or a measurement's peak. The audio thread
// raises it; one reader (the editor's meter, or the measurement thread) takes it and leaves 0.
// The values it carries are independent numbers, so every access is relaxed. It stays an atomic
// float for the readers that only look (load) and the tests that place a level (store).
struct Pointe : std::atomic<float>
{
    using std::atomic<float>::atomic;
    using std::atomic<float>::operator=;

    // Audio thread. Raises the level to `valeur`; NaN and smaller values leave it alone.
    void elever (float valeur) noexcept
    {
        auto actuel = load (std::memory_order_relaxed);
        while (valeur > actuel && ! compare_exchange_weak (actuel, valeur, std::memory_order_relaxed))
        {
        }
    }

    // The reader's thread. The highest level since the last take, and 0 for the next.
    float prendre() noexcept { return exchange (0.0f, std::memory_order_relaxed); }
};

// A sum that only grows between two takes (sung notes, samples, voiced samples). The audio thread
// adds; the measurement thread takes it and leaves 0. Relaxed, as for Pointe.
template <typename T>
struct Somme : std::atomic<T>
{
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;

    // Audio thread.
    void ajouter (T valeur) noexcept { this->fetch_add (valeur, std::memory_order_relaxed); }

    // Measurement thread. The sum since the last take, and 0 for the next.
    T prendre() noexcept { return this->exchange (T {}, std::memory_order_relaxed); }
};

// The 128 MIDI keys held on the keyboard, one bit each. MIDI input threads mark keys; the audio
// thread's settings snapshot and the editor read them. One atomic read-modify-write per note, no
// lock: a chord is read key word by key word, so a reader may see half of a chord still arriving,
// as it would a moment earlier or later.
class TouchesTenues
{
public:
    // MIDI input thread (or any thread). Marks key `note` (clamped to 127; negative is ignored)
    // held or released.
    void tenir (int note, bool tenue) noexcept
    {
        if (note < 0)
            return;
        note = note > 127 ? 127 : note;
        const auto bit = 1u << (note & 31);
        if (tenue)
            mots[note >> 5].fetch_or (bit);
        else
            mots[note >> 5].fetch_and (~bit);
    }

    // Any thread. Releases every key.
    void relacherTout() noexcept
    {
        for (auto& mot : mots)
            mot.store (0);
    }

    // Any thread (the audio thread's snapshot, the editor). Keys 32 m .. 32 m + 31, bit k for key
    // 32 m + k; m in 0..3.
    uint32_t mot (int m) const noexcept { return mots[m & 3].load (std::memory_order_relaxed); }

    // Any thread. No key is held.
    bool vide() const noexcept
    {
        for (const auto& m : mots)
            if (m.load (std::memory_order_relaxed) != 0)
                return false;
        return true;
    }

    static constexpr int NB_MOTS = 4;

private:
    std::atomic<uint32_t> mots[NB_MOTS] {};
};

// A result filled by one worker thread and taken once on the message thread. The worker builds it
// and hands it over whole; the box owns it until the message thread takes it, and frees it if it
// is never taken. A published result is freed only by the message thread (or the box's owner): a
// worker that finds the box still full keeps, and frees, its own.
template <typename Resultat>
class BoiteResultat
{
public:
    BoiteResultat() = default;
    BoiteResultat (const BoiteResultat&) = delete;
    BoiteResultat& operator= (const BoiteResultat&) = delete;
    ~BoiteResultat() { vider(); }

    // Worker thread. Hands the result over; false (and `r` freed here) when the box still holds one.
    bool deposer (std::unique_ptr<Resultat> r) noexcept
    {
        Resultat* vide = nullptr;
        if (! pret.compare_exchange_strong (vide, r.get(), std::memory_order_acq_rel))
            return false;
        r.release();
        return true;
    }

    // Message thread. The result, once; null while none is there.
    std::unique_ptr<Resultat> prendre() noexcept
    {
        return std::unique_ptr<Resultat> (pret.exchange (nullptr, std::memory_order_acq_rel));
    }

    // Any thread. A result waits to be taken.
    bool plein() const noexcept { return pret.load (std::memory_order_acquire) != nullptr; }

    // Message thread, with no worker running. Frees a result never taken.
    void vider() noexcept { delete pret.exchange (nullptr, std::memory_order_acq_rel); }

private:
    std::atomic<Resultat*> pret { nullptr };
};
} // namespace virelane
