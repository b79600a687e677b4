/*
 * Salts test input in place, then counts the samples that break the rules in what a processing
 * stage makes of it. The two functions share no state: the caller must hand the salted input to
 * the check, which reads it back `latence` samples earlier.
 */
#include "support/SortieLimitee.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace essai
{

void salir (Canaux& entree, const Salissure& s)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float speciaux[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e-40f, -1e-39f, -1e-42f,
                               1e6f, -1e6f, 3e38f, -3e38f, 0.0f };
    constexpr size_t nbSpeciaux = std::size (speciaux);
    std::mt19937 alea (s.graine);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    // The modulo keeps the index in range even if a draw rounds up to 1.
    const auto special = [&] { return speciaux[static_cast<size_t> (u (alea) * nbSpeciaux) % nbSpeciaux]; };
    for (auto& canal : entree)
        for (size_t i = 0; i < canal.size(); ++i)
        {
            // With the defaults, samples 9600 to 14399 are the first burst; burst samples skip the
            // `pSpecial` draw.
            if ((i / s.rafale) % s.periode == s.periode - 1 || u (alea) < s.pSpecial)
                canal[i] = special();
            else if (u (alea) < s.pEnorme)
                canal[i] = (u (alea) - 0.5f) * 2e6f;
        }
}

BilanSortie bilanSortie (const Canaux& sortie, const Canaux& entree, size_t latence, float gainLead)
{
    BilanSortie b;
    for (size_t j = 0; j < sortie.size(); ++j)
        for (size_t i = 0; i < sortie[j].size(); ++i)
        {
            const float y = sortie[j][i];
            if (! std::isfinite (y))
            {
                ++b.nonFinis;
                continue;
            }
            float sec = i < latence ? 0.0f : entree[j][i - latence];
            if (! std::isfinite (sec))
                sec = 0.0f;
            const float lead = std::abs (sec * gainLead);
            // A lead overflowing to infinity sets no ceiling, so only finiteness is checked there.
            if (std::isfinite (lead) && std::abs (y) > std::max (lead, 1.0f))
                ++b.depassements;
        }
    return b;
}

} // namespace essai
