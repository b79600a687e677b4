#include "assistants/Suggestion.h"

void SuggestionAccords::oublier()
{
    if (etat == APPLIQUE)
        etat = INACTIF;
}
