// The processor spine: parameter layout and host texts, bus rule, latency reporting, track name,
// and the settings snapshot's conversions.

#include "processor/VirelaneProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
juce::RangedAudioParameter* parametre (VirelaneProcessor& p, const juce::String& id)
{
    auto* param = p.etatParametres.getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return param;
}

juce::String texte (VirelaneProcessor& p, const juce::String& id, float plain)
{
    auto* param = parametre (p, id);
    return param->getText (param->convertTo0to1 (plain), 100);
}

// Stores straight into the atomic that the snapshot reads, past the parameter's own clamping and
// snapping. This is how NaN, infinity or an index off the list can reach the conversions under
// test.
void ecrire (VirelaneProcessor& p, int indice, float brut) { p.parametres[(size_t) indice]->store (brut); }
} // namespace

// The order is a contract: the snapshot and the tests below address parameters by position. 15
// shared settings come first, then 4 * 7 = 28 voice settings up to index 42, then four solos and
// the lead mute, 48 in all.
TEST (Parametres, LayoutOrderIdsAndVersions)
{
    VirelaneProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 48);

    juce::StringArray attendus { "tonique", "gamme", "mode", "glide", "tune", "vibrato", "humanize", "consonnes",
                                 "lead", "mix", "sortie", "dureeCase", "lecture", "longueur", "depart" };
    for (int v = 1; v <= 4; ++v)
        for (auto s : { "on", "intervalle", "niveau", "pan", "formant", "detune", "delai" })
            attendus.add ("v" + juce::String (v) + s);
    // The solos follow all the voice blocks instead of sitting inside them. Moving them into the
    // blocks would shift the index of every later parameter.
    for (int v = 1; v <= 4; ++v)
        attendus.add ("v" + juce::String (v) + "solo");
    attendus.add ("leadMuet");

    for (int i = 0; i < 48; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), attendus[i]) << i;
        // Hint 2 starts at 43, the first solo. JUCE uses the hint to order Audio Unit parameters,
        // so parameters with a higher hint must not slip in among the others.
        EXPECT_EQ (param->getVersionHint(), i >= 43 ? 2 : 1) << attendus[i];
        // The raw pointers the snapshot reads follow the same order.
        EXPECT_EQ (p.parametres[(size_t) i], p.etatParametres.getRawParameterValue (attendus[i]));
    }

    // The voice argument counts from 0 while ids and displayed names count from 1.
    EXPECT_EQ (VirelaneProcessor::idVoix (0, "on"), "v1on");
    EXPECT_EQ (VirelaneProcessor::idVoix (3, "solo"), "v4solo");
    EXPECT_EQ (parametre (p, "v3niveau")->getName (100), "Voice 3 Level");
    EXPECT_EQ (parametre (p, "v2solo")->getName (100), "Voice 2 Solo");
    EXPECT_EQ (parametre (p, "leadMuet")->getName (100), "Lead Mute");
    EXPECT_EQ (parametre (p, "consonnes")->getName (100), "Consonants");
    // The choice is displayed as a length in beats, not as its index in the list.
    EXPECT_EQ (parametre (p, "longueur")->getText (parametre (p, "longueur")->getDefaultValue(), 100), "16 beats");
}

TEST (Parametres, HostValueTexts)
{
    VirelaneProcessor p;
    struct Cas { const char* id; float valeur; const char* texte; };
    // Pairs of neighbouring values pin the edges: a level reads "-inf" at -60.0 but "-59.9" one
    // step up, while a formant at -12.0 stays a plain number. Signed values carry "+" only above
    // zero, and zero has no sign. Pan replaces the sign with L or R and shows C in the centre.
    const Cas cas[] = {
        { "lead", -60.0f, "-inf" },   { "lead", -59.9f, "-59.9" }, { "lead", 0.0f, "0.0" },   { "lead", 6.0f, "+6.0" },
        { "v1niveau", -60.0f, "-inf" }, { "sortie", 0.1f, "+0.1" }, { "sortie", 0.0f, "0.0" }, { "sortie", -3.5f, "-3.5" },
        { "v2formant", -12.0f, "-12.0" }, { "v2formant", 1.5f, "+1.5" },
        { "v1detune", 0.0f, "0" },    { "v1detune", 1.0f, "+1" },  { "v1detune", -7.0f, "-7" },
        { "v1pan", 0.0f, "C" },       { "v1pan", -100.0f, "L100" }, { "v1pan", 1.0f, "R1" }, { "v1pan", -40.0f, "L40" },
        { "v1delai", 8.0f, "8.0" },   { "v4delai", 12.5f, "12.5" },
        { "glide", 40.0f, "40" },     { "mix", 100.0f, "100" },
    };
    for (const auto& c : cas)
        EXPECT_EQ (texte (p, c.id, c.valeur), c.texte) << c.id << " " << c.valeur;

    // The lead level's label stays apart from its text; the pan has none.
    EXPECT_EQ (parametre (p, "lead")->getLabel(), "dB");
    EXPECT_EQ (parametre (p, "v1pan")->getLabel(), "");
}

// Position 0.5 is converted back to plain units to test the curve. A straight scale from -60 to +6
// dB would give -27 dB there, where the lead must give -10.
TEST (Parametres, SkewsPutTheDocumentedValuesAtMidTravel)
{
    VirelaneProcessor p;
    EXPECT_NEAR (parametre (p, "glide")->convertFrom0to1 (0.5f), 80.0f, 0.5f);
    EXPECT_NEAR (parametre (p, "lead")->convertFrom0to1 (0.5f), -10.0f, 0.05f);
    EXPECT_NEAR (parametre (p, "v3niveau")->convertFrom0to1 (0.5f), -10.0f, 0.05f);
    // The output level has 0 dB at the centre of its travel, hence the much tighter tolerance.
    EXPECT_NEAR (parametre (p, "sortie")->convertFrom0to1 (0.5f), 0.0f, 1e-4f);
}

// The main input and output must match and be mono or stereo. A side chain may be left out,
// disabled, mono or stereo, whatever the width of the main pair.
TEST (Processeur, BusLayoutRule)
{
    VirelaneProcessor p;
    using CS = juce::AudioChannelSet;
    struct Cas { CS entree, sortie; bool avecSideChain; CS sideChain; bool accepte; };
    const Cas cas[] = {
        { CS::mono(), CS::mono(), false, {}, true },
        { CS::stereo(), CS::stereo(), false, {}, true },
        { CS::mono(), CS::stereo(), false, {}, false },
        { CS::stereo(), CS::mono(), false, {}, false },
        { CS::create5point1(), CS::create5point1(), false, {}, false },
        { CS::disabled(), CS::disabled(), false, {}, false },
        { CS::stereo(), CS::stereo(), true, CS::mono(), true },
        { CS::stereo(), CS::stereo(), true, CS::stereo(), true },
        { CS::mono(), CS::mono(), true, CS::disabled(), true },
        { CS::stereo(), CS::stereo(), true, CS::create5point1(), false },
    };
    for (const auto& c : cas)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (c.entree);
        l.outputBuses.add (c.sortie);
        // Added after the main input because the position in inputBuses is the bus number: the
        // side chain is input bus 1.
        if (c.avecSideChain)
            l.inputBuses.add (c.sideChain);
        EXPECT_EQ (p.isBusesLayoutSupported (l), c.accepte)
            << c.entree.getDescription() << " -> " << c.sortie.getDescription() << " sc " << c.sideChain.getDescription();
    }

    EXPECT_EQ (p.getBus (true, 0)->getName(), "Entree");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Sortie");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Side Chain");
    // The side chain exists from the start but is off until a host enables it.
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
}

namespace
{
// Counts latency notifications only. The other flags of ChangeDetails are ignored, and the
// parameter callback is there because the base class declares it pure virtual.
struct EcouteLatence : juce::AudioProcessorListener
{
    int changements = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            ++changements;
    }
};
} // namespace

TEST (Processeur, LatencyFollowsTheRateAndIsReportedOnlyOnChange)
{
    VirelaneProcessor p;
    EcouteLatence ecoute;
    p.addListener (&ecoute);

    struct Cas { double rate; int latence; };
    // The latency is 15 ms rounded to the nearest sample: 48000 * 0.015 = 720, 44100 gives 661.5
    // and so 662, 22050 gives 330.75 and so 331. A zero or negative rate is treated as 48000.
    const Cas cas[] = { { 0.0, 720 }, { -5.0, 720 }, { 48000.0, 720 }, { 44100.0, 662 }, { 96000.0, 1440 }, { 22050.0, 331 } };
    for (const auto& c : cas)
    {
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), c.latence) << c.rate;
    }

    // The last case left the rate at 22050, so this call settles on 44100 before the count is
    // taken. The next call changes only the block size.
    p.prepareToPlay (44100.0, 512);
    const int avant = ecoute.changements;
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (ecoute.changements, avant) << "same rate must not report the latency again";
    // ecoute is declared after p and destroyed before it, so it has to be detached while both are
    // alive.
    p.removeListener (&ecoute);
}

TEST (Processeur, PlainOverrides)
{
    VirelaneProcessor p;
    EXPECT_EQ (p.getName(), "Tessaline");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.07);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.parametres.size(), 48u);
    for (auto* ptr : p.parametres)
        EXPECT_NE (ptr, nullptr);
    // Both threads run as soon as the processor is constructed; prepareToPlay has not been called
    // here.
    EXPECT_TRUE (p.filMesures->isThreadRunning());
    EXPECT_TRUE (p.membre.isThreadRunning());
    EXPECT_FALSE (p.clavier.allume.load());
}

// The "piste" messages themselves are checked on the wire, with a real peer, in LienTest.
TEST (Processeur, TrackNameIsStoredOnlyWhenGiven)
{
    VirelaneProcessor p;
    juce::AudioProcessor::TrackProperties t;
    p.updateTrackProperties (t);
    // An update without a name leaves the stored one empty at first, and below it must not erase a
    // name received earlier.
    EXPECT_EQ (p.membre.piste, "");

    t.name = "Lead vocal";
    p.updateTrackProperties (t);
    EXPECT_EQ (p.membre.piste, "Lead vocal");

    t.name = {};
    p.updateTrackProperties (t);
    EXPECT_EQ (p.membre.piste, "Lead vocal");
}

// Defaults live in two places, the parameter layout and the initial values of Reglages. This
// compares them field by field, so changing one without the other fails here.
TEST (Instantane, FreshInstanceEqualsDefaults)
{
    VirelaneProcessor p;
    const auto r = p.reglagesActuels();
    const virelane::Reglages d;
    EXPECT_EQ (r.tonique, d.tonique);
    EXPECT_EQ (r.gamme, d.gamme);
    EXPECT_EQ (r.mode, d.mode);
    EXPECT_EQ (r.glide, d.glide);
    EXPECT_EQ (r.tune, d.tune);
    EXPECT_EQ (r.vibrato, d.vibrato);
    EXPECT_EQ (r.humanize, d.humanize);
    EXPECT_EQ (r.consonnes, d.consonnes);
    EXPECT_EQ (r.lead, d.lead);
    EXPECT_EQ (r.mix, d.mix);
    EXPECT_EQ (r.sortie, d.sortie);
    EXPECT_EQ (r.leadMuet, d.leadMuet);
    // 0 means that no chord comes from the MIDI keys.
    EXPECT_EQ (r.accordMidi, 0);
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_EQ (r.voix[v].on, d.voix[v].on) << v;
        EXPECT_EQ (r.voix[v].intervalle, d.voix[v].intervalle) << v;
        // Level and delay allow for a few units of float rounding; the neighbouring fields must be
        // exactly equal.
        EXPECT_FLOAT_EQ (r.voix[v].niveau, d.voix[v].niveau) << v;
        EXPECT_EQ (r.voix[v].pan, d.voix[v].pan) << v;
        EXPECT_EQ (r.voix[v].formant, d.voix[v].formant) << v;
        EXPECT_EQ (r.voix[v].detune, d.voix[v].detune) << v;
        EXPECT_FLOAT_EQ (r.voix[v].delai, d.voix[v].delai) << v;
        EXPECT_EQ (r.voix[v].solo, d.voix[v].solo) << v;
    }
    EXPECT_EQ (r.grille.dureeCase, d.grille.dureeCase);
    EXPECT_EQ (r.grille.lecture, d.grille.lecture);
    EXPECT_EQ (r.grille.longueur, d.grille.longueur);
    EXPECT_EQ (r.grille.depart, d.grille.depart);
    // 4/4 with cell 0 chosen is the state before anything has set a time signature or picked a
    // cell.
    EXPECT_EQ (r.grille.numerateur, 4);
    EXPECT_EQ (r.grille.denominateur, 4);
    EXPECT_EQ (r.grille.caseChoisie, 0);
}

TEST (Instantane, Conversions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Cas { int indice; float brut; float attendu; const char* quoi; };
    // Indices: 0 tonique, 1 gamme, 3 glide, 8 lead, 13 longueur, 14 depart, 15+3 voice 1 pan.
    const Cas cas[] = {
        { 0, 11.5f, 11.0f, "tonique 11.5 -> 11" },
        { 0, 2.5f, 2.0f, "tonique 2.5 -> 2 (half to even)" },
        { 1, -1.0f, 0.0f, "gamme -1 -> 0" },
        { 3, 40.5f, 41.0f, "glide 40.5 -> 41" },
        { 18, -40.5f, -41.0f, "pan -40.5 -> -41" },
        { 8, -6.05f, -6.1f, "lead -6.05 -> -6.1" },
        { 14, 0.0f, 1.0f, "depart 0 -> 1" },
        { 13, 9.0f, 64.0f, "longueur index 9 -> 64 beats" },
        { 8, nan, 0.0f, "lead NaN -> default" },
        { 3, inf, 40.0f, "glide inf -> default" },
    };
    for (const auto& c : cas)
    {
        // A new processor for each case, so that one raw value cannot leak into the next.
        VirelaneProcessor p;
        ecrire (p, c.indice, c.brut);
        const auto r = p.reglagesActuels();
        float lu = 0.0f;
        // Maps the parameter's index to the snapshot field it feeds. A new row in the table needs
        // a case here, otherwise the default branch fails the test.
        switch (c.indice)
        {
            case 0: lu = (float) r.tonique; break;
            case 1: lu = (float) r.gamme; break;
            case 3: lu = r.glide; break;
            case 8: lu = r.lead; break;
            case 13: lu = (float) r.grille.longueur; break;
            case 14: lu = (float) r.grille.depart; break;
            case 18: lu = r.voix[0].pan; break;
            default: FAIL();
        }
        EXPECT_NEAR (lu, c.attendu, 1e-5f) << c.quoi;
    }
}

TEST (Instantane, TimeSignatureIsClampedIntoTheSnapshot)
{
    VirelaneProcessor p;
    p.numerateur = 64;
    p.denominateur = 4;
    // 64 beats per bar is over the limit and comes out as 32; 7/8 below passes through unchanged.
    EXPECT_EQ (p.reglagesActuels().grille.numerateur, 32);
    p.numerateur = 7;
    p.denominateur = 8;
    EXPECT_EQ (p.reglagesActuels().grille.numerateur, 7);
    EXPECT_EQ (p.reglagesActuels().grille.denominateur, 8);
}

// The chord is 0 for none, otherwise 2 + 12 * quality + root, with the root counted from C = 0. C
// major has quality 0 and root 0, hence 2.
TEST (Instantane, ChordOfTheHeldMidiKeys)
{
    VirelaneProcessor p;
    // Off: held keys are ignored.
    p.clavier.tenir (60, true);
    p.clavier.tenir (64, true);
    p.clavier.tenir (67, true);
    EXPECT_EQ (p.reglagesActuels().accordMidi, 0);

    // The keys pressed while the keyboard was off are still held, so switching it on is enough to
    // give the chord.
    p.clavier.allume = true;
    EXPECT_EQ (p.reglagesActuels().accordMidi, 2) << "C E G in C major is C";

    // Releases the keys but leaves the keyboard on. The 0 therefore comes from having no keys, and
    // C E G cannot mix with the next chord.
    p.clavier.relacherTout();
    EXPECT_EQ (p.reglagesActuels().accordMidi, 0) << "nothing held";

    // A minor seventh with A in the bass, keys spread over the whole range of words.
    for (int k : { 33, 72, 76, 115 })
        p.clavier.tenir (k, true);
    // Modulo 12, keys 33, 72, 76 and 115 are 9, 0, 4 and 7: A, C, E, G. The same four notes could
    // be read as C6, but the root expected is A, the lowest key, with quality 4: 2 + 48 + 9 = 59.
    EXPECT_EQ (p.reglagesActuels().accordMidi, 2 + 12 * 4 + 9) << "A C E G -> Am7";
}
