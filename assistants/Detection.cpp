#include "assistants/Detection.h"

void DetectionAccords::preparer (double sampleRate) { file.preparer (sampleRate); }

void DetectionAccords::oublier()
{
    if (etat == APPLIQUE)
        etat = INACTIF;
}
