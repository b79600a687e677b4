#pragma once
// The output stage against hostile input, as the engine's and the processor's tests drive it: sung
// material salted with non-finite, denormal and huge samples, and the check of what leaves: nothing
// non-finite, and no sample above the larger of the dry lead's own magnitude and full scale.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace essai
{

using Canaux = std::vector<std::vector<float>>;

// Where the garbage goes. Samples i with (i / rafale) % periode == periode - 1 form the bursts, every
// one of them a special value (NaN, ±inf, a denormal, ±1e6, ±3e38, 0); elsewhere a sample becomes a
// special value with chance `pSpecial`, else a huge one (uniform in ±1e6) with chance `pEnorme`.
// One random sequence from `graine` runs through the channels in turn.
struct Salissure
{
    size_t rafale = 4800;
    size_t periode = 3;
    float pSpecial = 0.001f;
    float pEnorme = 0.01f;
    uint32_t graine = 1;
};

void salir (Canaux& entree, const Salissure& s);

struct BilanSortie
{
    size_t nonFinis = 0;
    size_t depassements = 0; // finite samples above max(|dry lead x gainLead|, 1)
};

// The output against the input it came from, `latence` samples later. A non-finite input sample
// counts as silence for the dry lead; `gainLead` is the lead's linear gain (lead level x output).
BilanSortie bilanSortie (const Canaux& sortie, const Canaux& entree, size_t latence, float gainLead);

} // namespace essai
