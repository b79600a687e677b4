/*
 * Builds a fixed table of presets once, then applies one of them to the plug-in's parameters on
 * request. Each preset is a name and a flat list of parameter ID and plain value pairs, so
 * applying it is one loop with no knowledge of what a value means. The position in the table is
 * the preset's identity: the processor stores that index, so reordering the entries changes what a
 * stored index refers to.
 */
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

#include <cmath>

namespace virelane
{

const std::vector<Prereglage>& prereglages()
{
    // One harmony voice of a preset: switch, interval index, level (dB), pan, formant (semitones),
    // detune (cents), delay (ms).
    struct V
    {
        bool on;
        int intervalle;
        float niveau, pan, formant, detune, delai;
    };

    // Built on the first call and kept until the program ends, so the reference returned to
    // callers stays valid.
    static const std::vector<Prereglage> liste = []
    {
        // Same order as the fields of V and as `valeurs` below: the two arrays are paired by
        // position alone.
        static const char* const champs[] = { "on", "intervalle", "niveau", "pan", "formant", "detune", "delai" };

        // A voice list shorter than four still compiles; the missing voices are zero-filled, hence
        // off at 0 dB.
        const auto prereglage = [] (const char* nom, float glide, float tune, float vibrato, float humanize,
                                    float consonnes, const V (&voix)[4])
        {
            Prereglage p { nom, {} };
            // 5 global values + 4 voices x 7 fields = 33.
            p.valeurs.reserve (33);
            p.valeurs.emplace_back ("glide", glide);
            p.valeurs.emplace_back ("tune", tune);
            p.valeurs.emplace_back ("vibrato", vibrato);
            p.valeurs.emplace_back ("humanize", humanize);
            p.valeurs.emplace_back ("consonnes", consonnes);

            for (int n = 0; n < 4; ++n)
            {
                const auto& v = voix[n];
                // The switch becomes 1 or 0 because every value travels as a float: { true, 6, -6,
                // -40, 0, 0, 8 } gives 1, 6, -6, -40, 0, 0, 8.
                const float valeurs[] = { v.on ? 1.0f : 0.0f, (float) v.intervalle, v.niveau, v.pan,
                                          v.formant, v.detune, v.delai };

                for (int k = 0; k < 7; ++k)
                    p.valeurs.emplace_back (VirelaneProcessor::idVoix (n, champs[k]), valeurs[k]);
            }

            return p;
        };

        std::vector<Prereglage> l;
        l.reserve (6);
        // Voices that are off still carry full settings, which replace those of the previous
        // preset and are ready if the voice is switched on.
        l.push_back (prereglage ("Third + Fifth", 40, 70, 100, 20, 30,
                                 { { true, 6, -6, -40, 0, 0, 8 },
                                   { true, 8, -8, 40, 0, 0, 12 },
                                   { false, 0, -10, 0, 0, 0, 5 },
                                   { false, 4, -8, 0, 0, 0, 16 } }));
        l.push_back (prereglage ("Choir (4 voices)", 60, 60, 80, 55, 20,
                                 { { true, 6, -7, -55, 0, 6, 9 },
                                   { true, 8, -9, 55, 0, -7, 14 },
                                   { true, 4, -10, -20, -1, -5, 18 },
                                   { true, 0, -11, 20, -2, 4, 23 } }));
        l.push_back (prereglage ("Pop octave", 30, 60, 100, 15, 15,
                                 { { true, 10, -12, -30, 0, 0, 6 },
                                   { true, 0, -12, 30, 0, 0, 10 },
                                   { false, 6, -10, -50, 0, 0, 12 },
                                   { false, 8, -10, 50, 0, 0, 14 } }));
        l.push_back (prereglage ("Gospel stack", 70, 70, 90, 40, 25,
                                 { { true, 6, -5, -35, 0, 4, 8 },
                                   { true, 8, -6, 35, 0, -4, 12 },
                                   { true, 10, -13, 0, 0, 0, 16 },
                                   { true, 4, -9, 0, -1, 3, 20 } }));
        l.push_back (prereglage ("Low harmony", 50, 70, 90, 30, 25,
                                 { { true, 4, -6, -25, 0, 0, 8 },
                                   { true, 2, -9, 25, -1, 0, 13 },
                                   { true, 0, -12, 0, -1, 0, 18 },
                                   { false, 6, -10, 0, 0, 0, 10 } }));
        l.push_back (prereglage ("Unison double", 20, 30, 100, 60, 45,
                                 { { true, 5, -7, -70, 0, 9, 14 },
                                   { true, 5, -7, 70, 0, -9, 21 },
                                   { false, 10, -14, 0, 0, 0, 10 },
                                   { false, 0, -14, 0, 0, 0, 10 } }));
        return l;
    }();

    return liste;
}

} // namespace virelane

void VirelaneProcessor::appliquerPrereglage (int indice)
{
    const auto& liste = virelane::prereglages();

    // An index outside the table changes nothing, not even the stored index.
    if (indice < 0 || indice >= (int) liste.size())
        return;

    // Stored before the loop, so a listener called during a parameter change on this thread
    // already reads the new index.
    prereglage.store (indice, std::memory_order_relaxed);

    // Values are in plain units; reglerBrutParGeste clamps them to the parameter's range and
    // silently skips an unknown ID, so a misspelt one loses its setting without an error.
    for (const auto& [id, valeur] : liste[(size_t) indice].valeurs)
    {
        // Each changed parameter is its own host gesture; an unchanged one produces none, so
        // re-applying a preset leaves the host's automation untouched.
        virelane::reglerBrutParGeste (etatParametres, id, valeur, virelane::Geste::siChange);
    }
}
