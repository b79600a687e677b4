// Factory presets: the list's contents, and applying a preset through the parameters with exactly
// one balanced host gesture per changed parameter, none for the others.

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"
#include "support/JournalHote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using Hote = essai::JournalHote;

// Pairs a processor with a recorder of what its host would receive. The destructor body detaches
// the recorder before any member goes: hote is declared after p and so dies first, and p would
// otherwise still hold a pointer to it.
struct Instance
{
    Instance() { p.addListener (&hote); }
    ~Instance() { p.removeListener (&hote); }

    juce::RangedAudioParameter& parametre (const juce::String& id)
    {
        auto* r = p.etatParametres.getParameter (id);
        EXPECT_NE (r, nullptr) << id;
        return *r;
    }

    // Reads the value in the parameter's own units, not the 0..1 position a host works with.
    float valeur (const juce::String& id) { return p.etatParametres.getRawParameterValue (id)->load(); }

    // Changes one parameter as a bare value change, with no gesture around it. The change still
    // reaches the recorder, so tests that look at events clear the journal after using this.
    void poser (const juce::String& id, float plain)
    {
        auto& r = parametre (id);
        r.setValueNotifyingHost (r.convertTo0to1 (plain));
    }

    // Snapshot of the parameters in plain units, keyed by id. Comparing two snapshots shows
    // whether anything moved, including parameters a preset does not list.
    std::map<juce::String, float> valeurs()
    {
        std::map<juce::String, float> v;
        for (auto* q : p.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q))
                v[r->paramID] = valeur (r->paramID);
        return v;
    }

    VirelaneProcessor p;
    Hote hote;
};

// Same order as the preset list: the position here is the index given to appliquerPrereglage.
const char* const NOMS[] = { "Third + Fifth", "Choir (4 voices)", "Pop octave", "Gospel stack", "Low harmony", "Unison double" };
} // namespace

TEST (Prereglages, ListHoldsSixPresetsOfThirtyThreeKnownParameters)
{
    const auto& liste = virelane::prereglages();
    ASSERT_EQ (liste.size(), 6u);

    Instance i;
    // The order expected inside each preset: 5 shared settings, then 7 per voice, 5 + 4 * 7 = 33.
    // Field s of voice v (both from 0) therefore sits at 5 + 7 * v + s, which the spot checks
    // below rely on. Solo and lead mute are not part of a preset.
    std::vector<juce::String> ordre = { "glide", "tune", "vibrato", "humanize", "consonnes" };
    for (int v = 0; v < 4; ++v)
        for (const char* s : { "on", "intervalle", "niveau", "pan", "formant", "detune", "delai" })
            ordre.push_back (VirelaneProcessor::idVoix (v, s));

    for (size_t k = 0; k < liste.size(); ++k)
    {
        SCOPED_TRACE (NOMS[k]);
        EXPECT_STREQ (liste[k].nom, NOMS[k]);
        ASSERT_EQ (liste[k].valeurs.size(), 33u);
        for (size_t j = 0; j < 33; ++j)
        {
            const auto& [id, plain] = liste[k].valeurs[j];
            EXPECT_EQ (id, ordre[j]);
            // Every value is one the parameter holds exactly (inside its range, on its step).
            auto& r = i.parametre (id);
            // The trip to 0..1 and back clamps to the range and snaps to the step, so a table
            // value the parameter cannot hold would come back different.
            EXPECT_FLOAT_EQ (r.convertFrom0to1 (r.convertTo0to1 (plain)), plain) << id;
        }
    }

    // Spot checks of the table: Choir's fourth voice and Unison double's second.
    EXPECT_EQ (liste[1].valeurs[5 + 21 + 1].second, 0.0f);   // v4intervalle "-Octave"
    // 5 + 21 + 4: the fourth voice starts at 5 + 3 * 7 = 26, and formant is field 4 of its seven.
    EXPECT_EQ (liste[1].valeurs[5 + 21 + 4].second, -2.0f);  // v4formant
    // The second voice starts at 5 + 7 = 12; pan is field 3 and detune field 5.
    EXPECT_EQ (liste[5].valeurs[5 + 7 + 3].second, 70.0f);   // v2pan
    EXPECT_EQ (liste[5].valeurs[5 + 7 + 5].second, -9.0f);   // v2detune
}

class PrereglageApplique : public ::testing::TestWithParam<int>
{
};

TEST_P (PrereglageApplique, SetsItsValuesWithOneGesturePerChangedParameter)
{
    const int k = GetParam();
    const auto& preset = virelane::prereglages()[(size_t) k];
    Instance i;
    // Starts from another remembered index, never k itself (k = 0 starts at 3, k = 4 at 1), so the
    // check after the call proves that it was written.
    i.p.prereglage = (k + 3) % 6;
    const auto avant = i.valeurs();

    i.p.appliquerPrereglage (k);
    EXPECT_EQ (i.p.prereglage, k);

    std::set<juce::String> touches;
    for (const auto& [id, plain] : preset.valeurs)
    {
        touches.insert (id);
        const int index = i.parametre (id).getParameterIndex();
        // The lookup creates an empty entry for an index with no events, which is what lets an
        // unchanged parameter compare equal to "" below.
        const auto& ev = i.hote.evenements[index];
        EXPECT_FLOAT_EQ (i.valeur (id), plain) << id;

        // "BVE" is one gesture opened, one value, one gesture closed, in that order. A value the
        // preset shares with the previous state must send nothing at all.
        EXPECT_EQ (ev, avant.at (id) == plain ? "" : "BVE") << id;
    }

    // Nothing outside the preset moves or sees a gesture.
    for (const auto& [id, v] : avant)
    {
        if (touches.count (id) > 0)
            continue;
        EXPECT_EQ (i.valeur (id), v) << id;
        // Uses count rather than a lookup, so a parameter without events gets no entry in the
        // journal.
        EXPECT_EQ (i.hote.evenements.count (i.parametre (id).getParameterIndex()), 0u) << id;
    }

    // Applying it again sends nothing.
    i.hote.evenements.clear();
    // The values are already in place from the first call, so nothing differs and the cleared
    // journal must stay empty.
    i.p.appliquerPrereglage (k);
    EXPECT_TRUE (i.hote.evenements.empty());
}

// The end of the range is exclusive: k runs from 0 to 5.
INSTANTIATE_TEST_SUITE_P (Six, PrereglageApplique, ::testing::Range (0, 6));

TEST (Prereglages, FirstPresetOnAFreshInstanceSendsNoGestureButIsRemembered)
{
    Instance i;
    // A fresh instance already holds the values of preset 0, so no event can reveal the call.
    // Remembering 4 beforehand makes the change of index visible.
    i.p.prereglage = 4;
    i.p.appliquerPrereglage (0);
    EXPECT_TRUE (i.hote.evenements.empty());
    EXPECT_EQ (i.p.prereglage, 0);
}

TEST (Prereglages, IndexOutOfRangeDoesNothing)
{
    Instance i;
    i.poser ("v1niveau", -30.0f);
    // Neither end of the list, so a bad index clamped to 0 or 5 would show up as a changed
    // prereglage.
    i.p.prereglage = 3;
    i.hote.evenements.clear();
    const auto avant = i.valeurs();

    // One step past each end, one further, and the two extremes of int.
    for (int indice : { -1, 6, 7, INT_MIN, INT_MAX })
    {
        i.p.appliquerPrereglage (indice);
        EXPECT_EQ (i.p.prereglage, 3) << indice;
        EXPECT_EQ (i.valeurs(), avant) << indice;
        EXPECT_TRUE (i.hote.evenements.empty()) << indice;
    }
}

TEST (Prereglages, PopOctaveLeavesKeyScaleModeLevelsAndGridAlone)
{
    Instance i;
    // Parameters that no preset lists, set in plain units, with the solo and lead mute switches
    // among them.
    const std::pair<const char*, float> ailleurs[] = { { "tonique", 5 }, { "gamme", 3 }, { "mode", 1 }, { "lead", -3 },
                                                       { "mix", 50 }, { "sortie", 2 }, { "dureeCase", 0 },
                                                       { "lecture", 1 }, { "longueur", 6 }, { "depart", 9 },
                                                       { "v2solo", 1 }, { "leadMuet", 1 } };
    for (const auto& [id, v] : ailleurs)
        i.poser (id, v);
    i.p.moteur.ecrireCase (7, 40);
    // The version is kept as well as the cell's content, so rewriting the grid with identical
    // values would also be caught.
    const auto version = i.p.moteur.versionCases.load();
    i.hote.evenements.clear();

    i.p.appliquerPrereglage (2);

    for (const auto& [id, v] : ailleurs)
    {
        EXPECT_FLOAT_EQ (i.valeur (id), v) << id;
        EXPECT_EQ (i.hote.evenements.count (i.parametre (id).getParameterIndex()), 0u) << id;
    }
    EXPECT_EQ (i.p.moteur.lireCase (7), 40);
    EXPECT_EQ (i.p.moteur.versionCases.load(), version);

    // What the engine will see from it.
    const auto r = i.p.reglagesActuels();
    EXPECT_TRUE (r.voix[0].on);
    // Interval index 10 is +Octave; index 0, on the second voice, is -Octave.
    EXPECT_EQ (r.voix[0].intervalle, 10);
    EXPECT_FLOAT_EQ (r.voix[0].niveau, -12.0f);
    EXPECT_EQ (r.voix[1].intervalle, 0);
    EXPECT_FALSE (r.voix[2].on);
    EXPECT_FALSE (r.voix[3].on);
    EXPECT_FLOAT_EQ (r.glide, 30.0f);
    // These two come from the values set above, not from the preset: v2solo and leadMuet survive
    // it and reach the engine's snapshot.
    EXPECT_TRUE (r.voix[1].solo);
    EXPECT_TRUE (r.leadMuet);

    // Each gesture opened was closed, per parameter.
    for (const auto& [index, ev] : i.hote.evenements)
    {
        EXPECT_EQ (std::count (ev.begin(), ev.end(), 'B'), std::count (ev.begin(), ev.end(), 'E')) << index;
        EXPECT_EQ (ev, "BVE") << index;
    }
}
