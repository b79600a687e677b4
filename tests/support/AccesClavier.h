#pragma once
// The one peer of ClavierMidi for tests: it puts a made-up device list in place of the platform's
// (these machines have no MIDI devices) and reads the selection the inputs were opened for.

#include "assistants/ClavierMidi.h"

struct AccesClavier
{
    static void listerEntrees (ClavierMidi& c, tessaline::compat::SuiviEntreesMidi::Lister lister)
    {
        c.suiviAppareils.lister = lister;
    }

    static juce::String ouverture (const ClavierMidi& c) { return c.ouverture; }
    static bool suiviActif (const ClavierMidi& c) { return c.suiviActif; }
    static bool pasEnCours (const ClavierMidi& c) { return c.pasEnCours; }
};
