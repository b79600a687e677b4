#pragma once
// Chord detection from side-chain music (incomplete: preparation, the side-chain flag and the
// restore hooks only).

#include "assistants/FileMusique.h"

#include <atomic>
#include <vector>

class DetectionAccords
{
public:
    enum Etat { INACTIF, EN_ECOUTE, EN_ANALYSE, APPLIQUE, ECHEC };

    void preparer (double sampleRate);
    void oublier();

    std::atomic<bool> sideChainPresent { false };
    virelane::FileMusique file;
    double frequence = 0.0; // the rate the queue was sized for
    Etat etat = INACTIF;
    std::vector<int> aVerifier;
    int versionAVerifier = 0;
};
