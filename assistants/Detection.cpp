#include "assistants/Detection.h"

#include <cmath>

void DetectionAccords::preparer (double sampleRate)
{
    if (std::abs (sampleRate - frequence) < 0.5 && file.dimensionnee())
        return;
    file.actif.store (false);
    frequence = sampleRate;
    file.dimensionner (sampleRate);
}

void DetectionAccords::oublier()
{
    if (etat == APPLIQUE)
        etat = INACTIF;
}
