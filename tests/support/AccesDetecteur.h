#pragma once
// The one test peer of the pitch detector: brings it back to its state at rest without preparing it
// again, for the test that checks what that state holds. Tests only.

#include "engine/Detecteur.h"

namespace virelane
{

struct AccesDetecteur
{
    static void remettreAZero (Detecteur& d) { d.remettreAZero(); }
};

} // namespace virelane
