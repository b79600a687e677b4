// The 48 automatable parameters: IDs, names, ranges, defaults, version hints and host value texts.

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"

#include <cmath>

namespace
{
// The position in this table is the index that reglagesActuels() reads, and reglages() picks its
// IDs by the same position. An entry inserted in the middle shifts the meaning of those after it
// in both.
const char* const IDS[15] = { "tonique", "gamme", "mode", "glide", "tune", "vibrato", "humanize", "consonnes",
                              "lead", "mix", "sortie", "dureeCase", "lecture", "longueur", "depart" };

// The position is the offset inside a voice's block of seven; idVoix() puts the voice prefix in
// front.
const char* const IDS_VOIX[7] = { "on", "intervalle", "niveau", "pan", "formant", "detune", "delai" };

const char* const NOMS_VOIX[7] = { "On", "Interval", "Level", "Pan", "Formant", "Detune", "Delay" };

// Skews that put 80 ms and -10 dB at mid-travel of the glide and level knobs.
constexpr float SKEW_GLIDE = 0.5244139f;
// JUCE maps a travel t to start + span * t^(1 / skew): 300 * 0.5^(1 / 0.524) is about 80, and -60
// + 66 * 0.5^(1 / 2.497) is about -10. A change to either range therefore needs a new skew to keep
// its midpoint.
constexpr float SKEW_NIVEAU = 2.4966424f;

using Texte = std::function<juce::String (float, int)>;

juce::String unDecimal (float v) { return juce::String (v, 1); }

// The threshold keeps the plus sign off tiny values: 0.03 prints as "0.0", while 0.1 prints as
// "+0.1".
juce::String signe (float v) { return (v > 0.04f ? "+" : "") + unDecimal (v); }

// The second argument is the maximum length JUCE passes along; these formatters ignore it, as
// their texts are short.
const Texte entier = [] (float v, int) { return juce::String (juce::roundToInt (v)); };
// The limit sits half a step above the floor, so -60 reads "-inf" while -59.9 still shows its
// number.
const Texte niveauDb = [] (float v, int) { return v <= -59.95f ? juce::String ("-inf") : signe (v); };
const Texte signeUnDecimal = [] (float v, int) { return signe (v); };
const Texte entierSigne = [] (float v, int)
{
    // Rounding before the sign test makes 0.4 print as "0" and not "+0".
    const int r = juce::roundToInt (v);
    return (r > 0 ? "+" : "") + juce::String (r);
};
const Texte panoramique = [] (float v, int)
{
    // Rounded first, so 0.3 reads "C"; -30 reads "L30", with the sign replaced by the letter.
    const int r = juce::roundToInt (v);
    if (r == 0)
        return juce::String ("C");
    return r < 0 ? "L" + juce::String (-r) : "R" + juce::String (r);
};
const Texte decimal = [] (float v, int) { return unDecimal (v); };

// `noms` must hold at least `n` entries, since nothing here can check its length.
juce::StringArray tableau (const char* const* noms, int n)
{
    juce::StringArray a;
    for (int i = 0; i < n; ++i)
        a.add (noms[i]);
    return a;
}

std::unique_ptr<juce::AudioParameterFloat> flottant (const juce::String& id, const juce::String& nom, float debut, float fin,
                                                     float pas, float skew, float defaut, const juce::String& label,
                                                     const Texte& texte)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, nom, juce::NormalisableRange<float> (debut, fin, pas, skew), defaut,
        juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (texte));
}

std::unique_ptr<juce::AudioParameterChoice> choix (const juce::String& id, const juce::String& nom,
                                                   const juce::StringArray& noms, int defaut)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, nom, noms, defaut);
}
} // namespace

// `indice` counts from zero but the ID counts from one: voice 0 with "pan" gives "v1pan".
juce::String VirelaneProcessor::idVoix (int indice, const char* suffixe)
{
    return "v" + juce::String (indice + 1) + suffixe;
}

juce::AudioProcessorValueTreeState::ParameterLayout VirelaneProcessor::reglages()
{
    using namespace virelane;
    // Defaults come from a default-built Reglages, the same source reglagesActuels() uses for
    // nearly all its fallbacks.
    const Reglages d;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    juce::StringArray longueurs;
    for (int l : LONGUEURS)
        longueurs.add (juce::String (l) + " beats");

    // A choice parameter wants a position, so the default length is looked up in the table;
    // without a match it stays at the first entry.
    int indiceLongueur = 0;
    for (int i = 0; i < 8; ++i)
        if (LONGUEURS[i] == d.grille.longueur)
            indiceLongueur = i;

    // List sizes go with the clamps in reglagesActuels(): 12 keys for 0 to 11, 10 scales for 0 to
    // 9 and, below, 11 intervals for 0 to 10. A longer list needs a wider clamp, or its new
    // entries read as the old last one.
    layout.add (choix (IDS[0], "Key", tableau (NOMS_NOTES, 12), d.tonique),
                choix (IDS[1], "Scale", tableau (NOMS_GAMMES, 10), d.gamme),
                choix (IDS[2], "Mode", { "Scale", "Chords" }, d.mode),
                flottant (IDS[3], "Glide", 0.0f, 300.0f, 1.0f, SKEW_GLIDE, d.glide, "ms", entier),
                flottant (IDS[4], "Tune", 0.0f, 100.0f, 1.0f, 1.0f, d.tune, "%", entier),
                flottant (IDS[5], "Vibrato", 0.0f, 100.0f, 1.0f, 1.0f, d.vibrato, "%", entier),
                flottant (IDS[6], "Humanize", 0.0f, 100.0f, 1.0f, 1.0f, d.humanize, "%", entier),
                flottant (IDS[7], "Consonants", 0.0f, 100.0f, 1.0f, 1.0f, d.consonnes, "%", entier),
                flottant (IDS[8], "Lead Level", -60.0f, 6.0f, 0.1f, SKEW_NIVEAU, d.lead, "dB", niveauDb),
                flottant (IDS[9], "Mix", 0.0f, 100.0f, 1.0f, 1.0f, d.mix, "%", entier),
                flottant (IDS[10], "Output", -12.0f, 12.0f, 0.1f, 1.0f, d.sortie, "dB", signeUnDecimal),
                choix (IDS[11], "Chord Length", { "1 beat", "2 beats", "1 bar" }, d.grille.dureeCase),
                choix (IDS[12], "Chord Playback", { "Loop", "Song" }, d.grille.lecture),
                choix (IDS[13], "Loop Length", longueurs, indiceLongueur),
                std::make_unique<juce::AudioParameterInt> (juce::ParameterID { IDS[14], 1 }, "Start Bar", 1, 256, d.grille.depart));

    for (int v = 0; v < 4; ++v)
    {
        const auto& dv = d.voix[v];
        const auto nom = [v] (int k) { return "Voice " + juce::String (v + 1) + " " + NOMS_VOIX[k]; };
        const auto id = [v] (int k) { return idVoix (v, IDS_VOIX[k]); };

        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id (0), 1 }, nom (0), dv.on),
                    choix (id (1), nom (1), tableau (NOMS_INTERVALLES, 11), dv.intervalle),
                    flottant (id (2), nom (2), -60.0f, 6.0f, 0.1f, SKEW_NIVEAU, dv.niveau, "dB", niveauDb),
                    flottant (id (3), nom (3), -100.0f, 100.0f, 1.0f, 1.0f, dv.pan, {}, panoramique),
                    flottant (id (4), nom (4), -12.0f, 12.0f, 0.1f, 1.0f, dv.formant, "st", signeUnDecimal),
                    flottant (id (5), nom (5), -50.0f, 50.0f, 1.0f, 1.0f, dv.detune, "cents", entierSigne),
                    flottant (id (6), nom (6), 0.0f, 40.0f, 0.1f, 1.0f, dv.delai, "ms", decimal));
    }

    // Version hint 2 makes JUCE order these after the hint 1 parameters in Audio Units, which
    // keeps the positions of the others unchanged.
    for (int v = 0; v < 4; ++v)
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { idVoix (v, "solo"), 2 },
                                                                "Voice " + juce::String (v + 1) + " Solo", false));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "leadMuet", 2 }, "Lead Mute", d.leadMuet));
    return layout;
}

// Raw value pointers in layout order: the snapshot reads parameters by these indices.
std::vector<std::atomic<float>*> pointeursParametres (juce::AudioProcessorValueTreeState& etat)
{
    // The atomics belong to `etat`, which must outlive these pointers. An unknown ID yields null
    // and lire() dereferences without a test, so each ID used here must also be declared in
    // reglages().
    std::vector<std::atomic<float>*> p;
    // 15 shared + 4 * 7 per voice + 4 solos + 1 lead mute = 48.
    p.reserve (48);
    for (auto* id : IDS)
        p.push_back (etat.getRawParameterValue (id));
    // Grouped by voice, then by setting: the pan of voice index 1 lands at 15 + 7 + 3 = 25.
    for (int v = 0; v < 4; ++v)
        for (auto* suffixe : IDS_VOIX)
            p.push_back (etat.getRawParameterValue (VirelaneProcessor::idVoix (v, suffixe)));
    for (int v = 0; v < 4; ++v)
        p.push_back (etat.getRawParameterValue (VirelaneProcessor::idVoix (v, "solo")));
    p.push_back (etat.getRawParameterValue ("leadMuet"));
    return p;
}
