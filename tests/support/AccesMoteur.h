#pragma once
// The one test peer of the engine: reaches the grain slot rule directly. Tests only.

#include "engine/Moteur.h"

namespace virelane
{

struct AccesMoteur
{
    static void rangerGrain (Moteur& m, int v, const Moteur::Grain& g) { m.rangerGrain (v, g); }
};

} // namespace virelane
