#pragma once
// Chord suggestion from the sung melody (incomplete: only the undo hook exists).

class SuggestionAccords
{
public:
    enum Etat { INACTIF, EN_ECOUTE, APPLIQUE, ECHEC };

    // Drops a pending undo of an applied suggestion and returns to idle.
    void oublier();

    Etat etat = INACTIF;
};
