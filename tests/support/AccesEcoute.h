#pragma once
// The one test peer of the listener: places the mark placement's private state for a test that
// must start from a given situation. Tests only.

#include "engine/Ecoute.h"

namespace virelane
{

struct AccesEcoute
{
    static void placerSegment (Ecoute& e, int32_t segment) { e.segment = segment; }
    static void placerSuivi (Ecoute& e, bool suivi, double espacement)
    {
        e.suivi = suivi;
        e.periodeMarques = espacement;
    }
    static void correler (const double* ref, const double* y, int64_t n, int64_t nbLags, double* croise, double* energies)
    {
        Ecoute::correler (ref, y, n, nbLags, croise, energies);
    }
};

} // namespace virelane
