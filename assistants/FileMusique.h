#pragma once
// Side-chain music queue from the audio thread to the detection thread (incomplete: the audio side
// only, which writes nothing until chord detection listens).

#include "engine/Position.h"

#include <atomic>

namespace virelane
{
class FileMusique
{
public:
    void preparer (double sampleRate);
    void pousser (const float* const* canaux, int nbCanaux, int n, const Position& position) noexcept;

    std::atomic<bool> active { false };
    double frequence = 0.0;
};
} // namespace virelane
