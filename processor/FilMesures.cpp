/*
 * A background thread wakes about every 300 ms, empties the processor's measurement accumulators
 * and sends their contents as one message while the link is connected and the last signal is under
 * a second old.
 */
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

VirelaneProcessor::FilMesures::FilMesures (VirelaneProcessor& p)
    : juce::Thread ("Tessaline mesures"), processeur (p)
{
}

VirelaneProcessor::FilMesures::~FilMesures() { stopThread (2000); }

void VirelaneProcessor::FilMesures::run()
{
    auto& p = processeur;
    while (! threadShouldExit())
    {
        // The wait can end early when the thread is told to stop, hence the second exit test.
        wait (300);
        if (threadShouldExit())
            break;

        const double maintenant = virelane::horlogeMs();

        // Emptied on every pass, sent or not, so that each message covers only the last pass.
        const float pointe = p.mesurePointe.prendre();
        const double somme = p.mesureSommeNotes.prendre();
        const int64_t echantillons = p.mesureEchantillons.prendre();
        const int64_t voises = p.mesureVoises.prendre();

        if (p.membre.connecte.load() && maintenant - p.instantSignal.load() < 1000.0 && echantillons > 0)
            p.membre.envoyer (brevane::reseau::messageMesures (pointe, somme, echantillons, voises));
    }
}
