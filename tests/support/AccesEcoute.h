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
};

} // namespace virelane
