#pragma once
// The hand-over of the sung-chord accumulators between the message thread, which opens and closes
// the chord suggestion's listening pass, and the audio thread, which clears and fills the
// accumulators. Only the audio thread ever writes the accumulators (it also clears them, when asked),
// so a clear can never be half undone by a concurrent add. Every engine call is numbered, so the
// message thread can tell when the last call that may have seen the pass open has returned. The
// class alone knows its atomics and their orders; each method names its thread.

#include <atomic>
#include <cstdint>

namespace virelane
{
class TicketsSuggestion
{
public:
    // Message thread. Opens a pass: asks for a clear at the start of the engine's next call, then
    // opens. Never waits.
    void ouvrir() noexcept
    {
        ouverte.store (false, std::memory_order_seq_cst);
        remiseDemandee.fetch_add (1, std::memory_order_seq_cst);
        ouverte.store (true, std::memory_order_seq_cst);
    }

    // Message thread. Closes the pass and returns its ticket: the accumulators are final once
    // stables(ticket) holds. Never waits.
    uint64_t fermer() noexcept
    {
        ouverte.exchange (false, std::memory_order_seq_cst);
        return appelsCommences.load (std::memory_order_seq_cst);
    }

    // Message thread. Every engine call that might have seen the pass open has returned.
    bool stables (uint64_t ticket) const noexcept
    {
        return appelsTermines.load (std::memory_order_acquire) >= ticket;
    }

    // Message thread. The engine has taken the last clear asked for: the accumulators belong to the
    // current pass (before that they still hold an older one and read as zero).
    bool remis() const noexcept
    {
        return remiseFaite.load (std::memory_order_acquire) == remiseDemandee.load (std::memory_order_acquire);
    }

    // Any thread. The pass is open (the audio thread reads it relaxed before each batch of marks).
    bool ouverteMaintenant (std::memory_order ordre = std::memory_order_relaxed) const noexcept
    {
        return ouverte.load (ordre);
    }

    // Audio thread, at the start of each call: numbers the call, then reads whether the pass is open
    // and whether a clear is pending, in that order, so that a pass opened meanwhile is always seen
    // together with its clear. `numero` receives the call's number, `remise` the clear to do (0 for
    // none); after clearing, the caller calls remiseFaiteJusqua(remise).
    bool commencerAppel (uint64_t& numero, uint64_t& remise) noexcept
    {
        numero = appelsCommences.fetch_add (1, std::memory_order_seq_cst) + 1;
        const bool ouverteAppel = ouverte.load (std::memory_order_seq_cst);
        const uint64_t demande = remiseDemandee.load (std::memory_order_seq_cst);
        remise = demande != remiseFaite.load (std::memory_order_relaxed) ? demande : 0;
        return ouverteAppel;
    }

    // Audio thread. The accumulators were cleared for request `remise`.
    void remiseFaiteJusqua (uint64_t remise) noexcept { remiseFaite.store (remise, std::memory_order_release); }

    // Audio thread, at the end of each call.
    void terminerAppel (uint64_t numero) noexcept { appelsTermines.store (numero, std::memory_order_release); }

private:
    std::atomic<bool> ouverte { false };
    std::atomic<uint64_t> remiseDemandee { 0 };
    std::atomic<uint64_t> remiseFaite { 0 };
    std::atomic<uint64_t> appelsCommences { 0 };
    std::atomic<uint64_t> appelsTermines { 0 };
};
} // namespace virelane
