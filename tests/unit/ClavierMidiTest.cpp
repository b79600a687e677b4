// The MIDI keyboard input: what each MIDI message does to the held-key set, the chord the settings
// snapshot recognises from held keys, the on / armed switches with the mode switch, the inputs and
// the device list (these machines have none: a made-up list stands in for the platform's), the
// voices singing a held chord, the host's MIDI buffer left unread, and the real-time rules of the
// MIDI callback and the audio thread (no allocation, no lock, no data race).

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"
#include "support/AccesClavier.h"
#include "support/CompteurAllocations.h"
#include "support/Parametres.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"
#include "support/TeteReglable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using essai::lireBrut;
using essai::poserBrut;

constexpr double SR = 48000.0;

constexpr uint16_t accord (int type, int racine) { return static_cast<uint16_t> (2 + 12 * type + racine); }
enum { MAJ, MIN, SEPT, MAJ7, MIN7, SUS2, SUS4, DIM, AUG, QUINTE_SEULE };
enum { C, CD, D, EB, E, F, FD, G, AB, A, BB, B };

void envoyer (ClavierMidi& c, const juce::MidiMessage& m) { c.handleIncomingMidiMessage (nullptr, m); }

void appuyer (ClavierMidi& c, std::initializer_list<int> touches)
{
    for (int t : touches)
        envoyer (c, juce::MidiMessage::noteOn (1, t, (juce::uint8) 100));
}

std::vector<uint32_t> mots (const ClavierMidi& c)
{
    return { c.notes.mot (0), c.notes.mot (1), c.notes.mot (2), c.notes.mot (3) };
}

bool aucuneTouche (const ClavierMidi& c) { return mots (c) == std::vector<uint32_t> (4, 0u); }

// A keyboard switched on with its first update done (the update clears the set).
void allumer (VirelaneProcessor& p)
{
    p.clavier.allumer (true);
    p.clavier.handleUpdateNowIfNeeded();
}
} // namespace

// ------------------------------------------------------------------------------------------------
// MIDI messages and the held-key set

struct CasMessages
{
    const char* nom;
    std::vector<juce::MidiMessage> messages;
    uint32_t attendu[4];
};

static const std::vector<CasMessages>& casMessages()
{
    using M = juce::MidiMessage;
    static const std::vector<CasMessages> cas = {
        { "note on sets its bit", { M (0x90, 60, 100) }, { 0, 1u << 28, 0, 0 } },
        { "note 0 is bit 0 of the first word", { M (0x90, 0, 1) }, { 1u, 0, 0, 0 } },
        { "note 127 is bit 31 of the fourth word", { M (0x90, 127, 127) }, { 0, 0, 0, 1u << 31 } },
        { "any channel", { M (0x9f, 64, 90), M (0x95, 31, 90) }, { 1u << 31, 0, 1u, 0 } },
        { "velocity 0 note on releases", { M (0x90, 60, 100), M (0x93, 60, 0) }, { 0, 0, 0, 0 } },
        { "note off releases whatever its velocity", { M (0x90, 60, 100), M (0x80, 60, 127) }, { 0, 0, 0, 0 } },
        { "note off of another key leaves the key", { M (0x90, 60, 100), M (0x80, 61, 0) }, { 0, 1u << 28, 0, 0 } },
        { "controller 120 on any channel empties the set",
          { M (0x90, 60, 100), M (0x90, 100, 100), M (0xb4, 120, 0) }, { 0, 0, 0, 0 } },
        { "controller 123 empties the set", { M (0x90, 5, 100), M (0x90, 127, 100), M (0xbf, 123, 0) }, { 0, 0, 0, 0 } },
        { "sustain pedal changes nothing", { M (0x90, 60, 100), M (0xb0, 64, 127) }, { 0, 1u << 28, 0, 0 } },
        { "other controllers change nothing", { M (0x90, 60, 100), M (0xb0, 121, 0), M (0xb0, 7, 0) }, { 0, 1u << 28, 0, 0 } },
        { "pitch bend, pressure and program change change nothing",
          { M (0x90, 60, 100), M (0xe0, 0, 0), M (0xd0, 0), M (0xa0, 60, 0), M (0xc0, 5) }, { 0, 1u << 28, 0, 0 } },
        { "system messages change nothing",
          { M (0x90, 60, 100), M::midiClock(), M::midiStop(), M::createSysExMessage ("\x7e\x7f\x09\x01", 4) },
          { 0, 1u << 28, 0, 0 } },
    };
    return cas;
}

TEST (ClavierMessages, EachMessageOnTheHeldKeySet)
{
    for (const auto& c : casMessages())
    {
        VirelaneProcessor p;
        p.clavier.allume = true;
        for (const auto& m : c.messages)
            envoyer (p.clavier, m);
        EXPECT_EQ (mots (p.clavier), std::vector<uint32_t> (std::begin (c.attendu), std::end (c.attendu))) << c.nom;
    }
}

TEST (ClavierMessages, NothingIsHeldWhileOff)
{
    VirelaneProcessor p;
    appuyer (p.clavier, { 60, 64, 67 });
    EXPECT_TRUE (aucuneTouche (p.clavier));
    EXPECT_EQ (p.reglagesActuels().accordMidi, 0);
}

// ------------------------------------------------------------------------------------------------
// The chord the snapshot recognises from the held keys

struct CasAccord
{
    const char* nom;
    std::vector<int> touches;
    uint16_t attendu;
    int tonique = 0, gamme = 1; // C major unless given
};

const CasAccord CAS_ACCORDS[] = {
    { "nothing held", {}, 0 },
    { "C alone: the diatonic triad", { 60 }, accord (MAJ, C) },
    { "D alone in C major: Dm", { 62 }, accord (MIN, D) },
    { "B alone in C major: Bdim", { 59 }, accord (DIM, B) },
    { "E alone in A minor: Em", { 64 }, accord (MIN, E), 9, 2 },
    { "D alone, Chromatic: D", { 62 }, accord (MAJ, D), 0, 0 },
    { "two notes C E: C", { 60, 64 }, accord (MAJ, C) },
    { "two notes E C5, bass E: C", { 64, 72 }, accord (MAJ, C) },
    { "two notes A3 C4: Am", { 57, 60 }, accord (MIN, A) },
    { "two notes C F: F", { 60, 65 }, accord (MAJ, F) },
    { "two notes G3 C4 (a fourth): the triad on C", { 55, 60 }, accord (MAJ, C) },
    { "two notes C Eb: Cm", { 60, 63 }, accord (MIN, C) },
    { "two notes C Bb: C7", { 60, 70 }, accord (SEPT, C) },
    { "two notes C B: Cmaj7", { 60, 71 }, accord (MAJ7, C) },
    { "two notes C F#: the triad on the bass", { 60, 66 }, accord (MAJ, C) },
    { "two notes C D: the triad on the bass", { 60, 62 }, accord (MAJ, C) },
    { "two notes D A: Dm in C major", { 62, 69 }, accord (MIN, D) },
    { "C E G", { 60, 64, 67 }, accord (MAJ, C) },
    { "C first inversion E G C", { 64, 67, 72 }, accord (MAJ, C) },
    { "C second inversion G C E", { 55, 60, 64 }, accord (MAJ, C) },
    { "C doubled over three octaves", { 36, 48, 64, 79, 96 }, accord (MAJ, C) },
    { "Am root position", { 57, 60, 64 }, accord (MIN, A) },
    { "Am first inversion", { 60, 64, 69 }, accord (MIN, A) },
    { "Am second inversion", { 64, 69, 72 }, accord (MIN, A) },
    { "G7", { 55, 59, 62, 65 }, accord (SEPT, G) },
    { "G7 first inversion", { 59, 62, 65, 67 }, accord (SEPT, G) },
    { "G7 third inversion", { 53, 55, 59, 62 }, accord (SEPT, G) },
    { "Am7 with A in the bass", { 45, 60, 64, 67 }, accord (MIN7, A) },
    { "Fmaj7", { 53, 57, 60, 64 }, accord (MAJ7, F) },
    { "Csus2", { 60, 62, 67 }, accord (SUS2, C) },
    { "Csus2 spread", { 60, 67, 74 }, accord (SUS2, C) },
    { "Csus4", { 60, 65, 67 }, accord (SUS4, C) },
    { "Cdim", { 60, 63, 66 }, accord (DIM, C) },
    { "Caug", { 60, 64, 68 }, accord (AUG, C) },
    { "C C# D: Csus2", { 60, 61, 62 }, accord (SUS2, C) },
    { "keys at both ends of the range", { 0, 4, 127 }, accord (MAJ, C) },
};

TEST (ClavierAccords, HeldKeysGiveTheChordInTheSnapshot)
{
    VirelaneProcessor p;
    allumer (p);
    for (const auto& c : CAS_ACCORDS)
    {
        poserBrut (p, "tonique", (float) c.tonique);
        poserBrut (p, "gamme", (float) c.gamme);
        envoyer (p.clavier, juce::MidiMessage::allNotesOff (1));
        for (int t : c.touches)
            envoyer (p.clavier, juce::MidiMessage::noteOn (2, t, (juce::uint8) 80));
        EXPECT_EQ (p.reglagesActuels().accordMidi, c.attendu) << c.nom;
    }
}

// ------------------------------------------------------------------------------------------------
// Switches: on, off, armed, the mode switch and the chosen input

namespace
{
// Counts the host gestures and value changes of one parameter.
struct Gestes : juce::AudioProcessorParameter::Listener
{
    explicit Gestes (juce::RangedAudioParameter& p) : parametre (p) { parametre.addListener (this); }
    ~Gestes() override { parametre.removeListener (this); }
    void parameterValueChanged (int, float) override { ++valeurs; }
    void parameterGestureChanged (int, bool debut) override { (debut ? debuts : fins)++; }

    juce::RangedAudioParameter& parametre;
    int debuts = 0, fins = 0, valeurs = 0;
};
} // namespace

TEST (ClavierSwitches, FirstArmingSwitchesToChordsOnceInOneGesture)
{
    VirelaneProcessor p;
    Gestes gestes (*p.etatParametres.getParameter ("mode"));

    p.clavier.armer (true);
    EXPECT_TRUE (p.clavier.allume.load()) << "arming while off switches the keyboard on";
    EXPECT_TRUE (p.clavier.arme.load());
    EXPECT_EQ (lireBrut (p, "mode"), 0.0f) << "the switch waits for the update";
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (lireBrut (p, "mode"), 1.0f);
    EXPECT_EQ (gestes.debuts, 1);
    EXPECT_EQ (gestes.fins, 1);

    // Back to Scale by hand; arming again while armed asks nothing.
    poserBrut (p, "mode", 0.0f);
    p.clavier.armer (true);
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (lireBrut (p, "mode"), 0.0f);
    EXPECT_EQ (gestes.debuts, 1);
}

TEST (ClavierSwitches, ArmingInChordsModeStartsNoGestureAndADisarmDropsTheRequest)
{
    VirelaneProcessor p;
    poserBrut (p, "mode", 1.0f);
    {
        Gestes gestes (*p.etatParametres.getParameter ("mode"));
        p.clavier.armer (true);
        p.clavier.handleUpdateNowIfNeeded();
        EXPECT_EQ (gestes.debuts, 0);
        EXPECT_EQ (gestes.valeurs, 0);
    }

    VirelaneProcessor q;
    q.clavier.armer (true);
    q.clavier.armer (false);
    q.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (lireBrut (q, "mode"), 0.0f) << "disarmed before the update: no switch";
    EXPECT_TRUE (q.clavier.allume.load());
}

TEST (ClavierSwitches, OffDisarmsAndReleasesOnDoesNotRearm)
{
    VirelaneProcessor p;
    p.clavier.armer (true);
    p.clavier.handleUpdateNowIfNeeded();
    appuyer (p.clavier, { 60, 64, 67 });
    EXPECT_EQ (p.reglagesActuels().accordMidi, accord (MAJ, C));

    p.clavier.allumer (false);
    EXPECT_FALSE (p.clavier.arme.load());
    EXPECT_TRUE (aucuneTouche (p.clavier)) << "released at once, before any update";
    EXPECT_EQ (p.reglagesActuels().accordMidi, 0);

    p.clavier.allumer (true);
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_TRUE (p.clavier.allume.load());
    EXPECT_FALSE (p.clavier.arme.load());
}

// A note-on that read "on" just before the switch went off lands after the switch cleared the set.
// The key must not sound once the keyboard is back on, even when no update ran in between (the open
// inputs are then kept, so the update clears nothing).
TEST (ClavierSwitches, KeyMarkedWhileOffNeverSoundsAfterSwitchingOn)
{
    VirelaneProcessor p;
    allumer (p);
    p.clavier.allumer (false);
    p.clavier.tenir (60, true); // the racing note's atomic OR
    p.clavier.tenir (64, true);
    p.clavier.allumer (true);
    EXPECT_EQ (p.reglagesActuels().accordMidi, 0);
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.reglagesActuels().accordMidi, 0);
    EXPECT_TRUE (aucuneTouche (p.clavier));

    // Switching on while already on releases nothing.
    appuyer (p.clavier, { 57, 60, 64 });
    p.clavier.allumer (true);
    EXPECT_EQ (p.reglagesActuels().accordMidi, accord (MIN, A));
}

TEST (ClavierSwitches, ChosenInputWithAnEmptyIdentifierMeansAllInputsAndNoName)
{
    VirelaneProcessor p;
    p.clavier.choisirEntree ("usb-1", "Piano");
    EXPECT_EQ (p.clavier.lireEntree(), "usb-1");
    EXPECT_EQ (p.clavier.lireNomEntree(), "Piano");
    p.clavier.choisirEntree ("", "Piano");
    EXPECT_TRUE (p.clavier.lireEntree().isEmpty());
    EXPECT_TRUE (p.clavier.lireNomEntree().isEmpty());
}

TEST (ClavierSwitches, ChosenInputAndSwitchSurviveASaveAndRestoreWhichDisarms)
{
    VirelaneProcessor a;
    a.clavier.armer (true);
    a.clavier.choisirEntree ("hw:2,0,0", "Clavier");
    a.clavier.handleUpdateNowIfNeeded();
    juce::MemoryBlock bloc;
    a.getStateInformation (bloc);

    VirelaneProcessor b;
    b.clavier.tenir (60, true); // a stale key from before the restore
    b.setStateInformation (bloc.getData(), (int) bloc.getSize());
    EXPECT_TRUE (b.clavier.allume.load());
    EXPECT_FALSE (b.clavier.arme.load());
    EXPECT_EQ (b.clavier.lireEntree(), "hw:2,0,0");
    EXPECT_EQ (b.clavier.lireNomEntree(), "Clavier");
    EXPECT_EQ (b.reglagesActuels().accordMidi, 0) << "switched on by the restore with no key held";
    b.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (AccesClavier::ouverture (b.clavier), "hw:2,0,0");
}

// ------------------------------------------------------------------------------------------------
// Inputs and the device list

namespace
{
juce::Array<juce::MidiDeviceInfo> appareilsFactices;
juce::Array<juce::MidiDeviceInfo> listeFactice() { return appareilsFactices; }

// The timer ticks of about one second, without waiting: the step recorder is not armed here.
void uneSeconde (ClavierMidi& c)
{
    for (int i = 0; i < 34; ++i)
        c.timerCallback();
}
} // namespace

// These machines have no MIDI device at all (no ALSA sequencer): switching on must open nothing,
// report nothing open, and still run the timer.
TEST (ClavierEntrees, WithoutDevicesOnOpensNothingAndRunsTheTimer)
{
    VirelaneProcessor p;
    const auto reels = juce::MidiInput::getAvailableDevices();

    allumer (p);
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "*");
    EXPECT_TRUE (AccesClavier::suiviActif (p.clavier));
    EXPECT_TRUE (p.clavier.isTimerRunning());
    EXPECT_EQ (p.clavier.getTimerInterval(), 30);
    EXPECT_LE (p.clavier.nbEntreesOuvertes.load(), reels.size());
    if (reels.isEmpty())
    {
        EXPECT_EQ (p.clavier.nbEntreesOuvertes.load(), 0);
    }

    p.clavier.choisirEntree ("absent", "Parti");
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "absent");
    EXPECT_EQ (p.clavier.nbEntreesOuvertes.load(), 0) << "a missing input is skipped";

    uneSeconde (p.clavier);
    p.clavier.handleUpdateNowIfNeeded();

    p.clavier.allumer (false);
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "");
    EXPECT_FALSE (AccesClavier::suiviActif (p.clavier));
    EXPECT_FALSE (p.clavier.isTimerRunning());
    EXPECT_EQ (p.clavier.nbEntreesOuvertes.load(), 0);
}

TEST (ClavierEntrees, ADeviceListChangeReopensAndReleasesTheKeys)
{
    appareilsFactices = { juce::MidiDeviceInfo ("Piano", "factice-1") };
    VirelaneProcessor p;
    AccesClavier::listerEntrees (p.clavier, &listeFactice);
    ASSERT_EQ (p.clavier.entreesDisponibles().size(), 1) << "the menu sees the list the keyboard opens from";
    allumer (p);
    appuyer (p.clavier, { 60, 64, 67 });

    uneSeconde (p.clavier);
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "*");
    EXPECT_EQ (p.reglagesActuels().accordMidi, accord (MAJ, C)) << "an unchanged list keeps the inputs";

    // A keyboard plugged in: within a second the inputs are reopened from the new list.
    appareilsFactices.add (juce::MidiDeviceInfo ("Clavier", "factice-2"));
    uneSeconde (p.clavier);
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "?");
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "*");
    EXPECT_TRUE (aucuneTouche (p.clavier));
    EXPECT_EQ (p.clavier.nbEntreesOuvertes.load(), 0) << "made-up devices cannot open";

    // Unplugged again: reopened again. Switched off: the list is no longer watched.
    appuyer (p.clavier, { 62 });
    appareilsFactices.remove (0);
    uneSeconde (p.clavier);
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_TRUE (aucuneTouche (p.clavier));
    p.clavier.allumer (false);
    p.clavier.handleUpdateNowIfNeeded();
    appareilsFactices.clear();
    uneSeconde (p.clavier);
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "");
}

TEST (ClavierEntrees, ChoosingTheOpenInputAgainKeepsItOpenAndTheKeysHeld)
{
    VirelaneProcessor p;
    p.clavier.choisirEntree ("usb-3", "Piano");
    allumer (p);
    appuyer (p.clavier, { 57, 60, 64 });
    p.clavier.choisirEntree ("usb-3", "Piano");
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.reglagesActuels().accordMidi, accord (MIN, A));

    p.clavier.choisirEntree ("usb-4", "Autre");
    p.clavier.handleUpdateNowIfNeeded();
    EXPECT_EQ (AccesClavier::ouverture (p.clavier), "usb-4");
    EXPECT_TRUE (aucuneTouche (p.clavier)) << "another input: reopened, keys released";
}

// ------------------------------------------------------------------------------------------------
// Through the whole processor: the voices sing the held chord; the host's MIDI is never read

namespace
{
std::unique_ptr<VirelaneProcessor> creer()
{
    auto p = std::make_unique<VirelaneProcessor>();
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (juce::AudioChannelSet::mono());
    l.inputBuses.add (juce::AudioChannelSet::disabled());
    l.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (p->setBusesLayout (l));
    p->setRateAndBufferSizeDetails (SR, 512);
    p->prepareToPlay (SR, 512);
    return p;
}

// Lead muted, voice 2 alone and soloed at unity in the centre, on its target without drift.
void voixSeule (VirelaneProcessor& p, int intervalle)
{
    poserBrut (p, "leadMuet", 1.0f);
    poserBrut (p, "tune", 100.0f);
    poserBrut (p, "vibrato", 0.0f);
    poserBrut (p, "humanize", 0.0f);
    poserBrut (p, "glide", 0.0f);
    poserBrut (p, "v1on", 0.0f);
    poserBrut (p, "v2on", 1.0f);
    poserBrut (p, "v2solo", 1.0f);
    poserBrut (p, "v2intervalle", (float) intervalle);
    poserBrut (p, "v2niveau", 0.0f);
    poserBrut (p, "v2pan", 0.0f);
    poserBrut (p, "v2delai", 0.0f);
}

std::vector<float> traiter (VirelaneProcessor& p, std::vector<float> x, juce::MidiBuffer& midi)
{
    for (size_t i = 0; i < x.size(); i += 512)
    {
        const int n = (int) std::min<size_t> (512, x.size() - i);
        float* canal = x.data() + i;
        juce::AudioBuffer<float> tampon (&canal, 1, n);
        p.processBlock (tampon, midi);
    }
    return x;
}


enum { TIERCE = 6, QUARTE = 7 };
} // namespace

struct CasVoix
{
    const char* nom;
    bool allume;
    std::vector<int> touches;
    int chantee, intervalle;
    double attendue;
};

const CasVoix CAS_VOIX[] = {
    { "Am held: E4 +Third sings A4", true, { 57, 60, 64 }, 64, TIERCE, 69 },
    { "F held: C4 +Third sings F4", true, { 53, 57, 60 }, 60, TIERCE, 65 },
    { "G7 held in inversion: B3 +Fourth sings F4", true, { 59, 62, 65, 67 }, 59, QUARTE, 65 },
    { "keyboard off, same keys: the C major scale, G4", false, { 57, 60, 64 }, 64, TIERCE, 67 },
};

TEST (ClavierVoix, HeldChordIsWhatTheVoicesSing)
{
    for (const auto& c : CAS_VOIX)
    {
        auto p = creer();
        voixSeule (*p, c.intervalle);
        if (c.allume)
            allumer (*p);
        for (int t : c.touches)
            p->clavier.tenir (t, true);
        juce::MidiBuffer midi;
        const auto y = traiter (*p, essai::voyelle ({ { double (c.chantee), 1.3 } }, SR, essai::voyelleA()), midi);
        const double ecart = essai::ecartCents (y, 0.6, 0.5, SR, c.attendue);
        EXPECT_LT (std::abs (ecart), 5.0) << c.nom << ": " << ecart << " cents";
    }
}

// The plug-in declares no MIDI input and opens the keyboard itself: notes arriving through the host
// change neither the held keys nor a single output sample.
TEST (ClavierVoix, TheHostsMidiBufferIsNeverRead)
{
    const auto chant = essai::voyelle ({ { 64.0, 1.3 } }, SR, essai::voyelleA());
    auto avec = creer();
    auto sans = creer();
    for (auto* p : { avec.get(), sans.get() })
    {
        voixSeule (*p, TIERCE);
        allumer (*p);
    }
    EXPECT_FALSE (avec->acceptsMidi());

    juce::MidiBuffer notesHote;
    for (int t : { 57, 60, 64 })
        notesHote.addEvent (juce::MidiMessage::noteOn (1, t, (juce::uint8) 100), 0);
    juce::MidiBuffer vide;

    const auto y = traiter (*avec, chant, notesHote);
    const auto z = traiter (*sans, chant, vide);
    EXPECT_TRUE (aucuneTouche (avec->clavier));
    EXPECT_EQ (notesHote.getNumEvents(), 3) << "neither read nor cleared";
    ASSERT_EQ (y.size(), z.size());
    EXPECT_EQ (std::memcmp (y.data(), z.data(), y.size() * sizeof (float)), 0);
    EXPECT_LT (std::abs (essai::ecartCents (y, 0.6, 0.5, SR, 67.0)), 5.0) << "the scale's third, not the host's Am";
}

// ------------------------------------------------------------------------------------------------
// Real-time rules

TEST (ClavierTempsReel, MidiCallbackNeitherAllocatesNorLocks)
{
    VirelaneProcessor p;
    p.clavier.allume = true;
    std::vector<juce::MidiMessage> messages;
    for (int t = 0; t < 128; ++t)
    {
        messages.push_back (juce::MidiMessage::noteOn (1 + t % 16, t, (juce::uint8) (1 + t % 127)));
        messages.push_back (juce::MidiMessage (0x90 + t % 16, t, 0));
        messages.push_back (juce::MidiMessage::noteOn (1, t, (juce::uint8) 64));
        messages.push_back (juce::MidiMessage::noteOff (1, t));
    }
    messages.push_back (juce::MidiMessage::controllerEvent (3, 120, 0));
    messages.push_back (juce::MidiMessage::controllerEvent (3, 123, 0));
    messages.push_back (juce::MidiMessage::pitchWheel (1, 9000));

    compteur::Bilan bilan;
    {
        compteur::Surveillance surveillance;
        for (int tour = 0; tour < 10; ++tour)
            for (const auto& m : messages)
                p.clavier.handleIncomingMidiMessage (nullptr, m);
        bilan = surveillance.bilan();
    }
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.verrous, 0);
}

// A MIDI thread hammers the key set while the audio thread runs the whole road, armed, the host
// playing and stopping in turn, so the snapshot reads the set and the live recorder writes the grid;
// a third thread stands for the message thread and runs the step recorder, which writes the grid
// while the host is stopped. Meant to run under the thread sanitizer (scripts/tsan.sh) too; here it
// checks that every snapshot chord is a chord code or nothing, that every cell holds a code, and
// that the set ends empty after the closing all-notes-off.
TEST (ClavierConcurrence, KeySetUnderAMidiThreadAndTheAudioThread)
{
    auto p = creer();
    p->clavier.allume = true;
    p->clavier.arme = true;

    TeteReglable tete;
    tete.joue = true;
    p->setPlayHead (&tete);

    std::atomic<bool> fin { false };
    std::thread midi ([&] {
        std::mt19937 alea (7);
        const juce::MidiMessage fermer = juce::MidiMessage::controllerEvent (1, 123, 0);
        int tour = 0;
        while (! fin.load())
        {
            const int t = 36 + int (alea() % 48);
            p->clavier.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, t, (juce::uint8) 90));
            if (alea() % 3 == 0)
                p->clavier.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, t));
            if (++tour % 50 == 0)
                p->clavier.handleIncomingMidiMessage (nullptr, fermer);
        }
        p->clavier.handleIncomingMidiMessage (nullptr, fermer);
    });
    std::thread message ([&] {
        while (! fin.load())
            p->clavier.enregistrerPas (juce::Time::getMillisecondCounterHiRes());
    });

    std::vector<float> x (256);
    juce::MidiBuffer vide;
    int horsCode = 0;
    for (int bloc = 0; bloc < 300; ++bloc)
    {
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.2f * (float) std::sin (0.05 * double (i + 256 * size_t (bloc)));
        float* canal = x.data();
        juce::AudioBuffer<float> tampon (&canal, 1, (int) x.size());
        p->processBlock (tampon, vide);
        tete.ppq += 256.0 * 2.0 / SR * 8.0; // fast enough to cross cells
        tete.joue = (bloc / 20) % 2 == 0;
        const auto code = p->reglagesActuels().accordMidi;
        if (code != 0 && ! virelane::estAccord (code))
            ++horsCode;
    }
    fin = true;
    midi.join();
    message.join();
    p->setPlayHead (nullptr);

    EXPECT_EQ (horsCode, 0);
    EXPECT_TRUE (aucuneTouche (p->clavier));
    for (int i = 0; i < 256; ++i)
        EXPECT_LE (p->moteur.lireCase (i), virelane::ACCORD_MAX);
}
