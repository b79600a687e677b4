#pragma once
// Small real hosts for the built plug-in, shared by the host tests.
//
// LV2 (through lilv):
//   hotes::MondeLv2 monde;                          // a lilv world holding only our bundle
//   ASSERT_TRUE (monde.pret()) << monde.erreur;
//   hotes::InstanceLv2 lv2 (monde, 48000.0, 4096);  // rate, largest block (the plug-in's maxBlockLength)
//   ASSERT_TRUE (lv2.pret()) << lv2.erreur;
//   lv2.regler ("mix", 0.0f);                       // patch:Set with a plain value, sent with the next run
//   auto sortie = lv2.traiterSignal (entree, 256);  // whole signal in blocks of 256 samples
//   float l = lv2.latence();                        // the latency port after the last run
//   std::string etat = lv2.sauverEtat();            // lilv state snapshot as Turtle text
//   lv2.restaurerEtat (etat);
//   juce::MemoryBlock brut = lv2.etatJuce();        // the plug-in's own saved state bytes
//
// VST3 (through JUCE's hosting):
//   juce::String erreur;
//   auto vst3 = hotes::chargerVst3 (48000.0, 512, erreur);   // our built .vst3 only, no scan
//   auto* p = hotes::parametreVst3 (*vst3, "mix");            // a hosted parameter by its JUCE ID
//
// Nothing here scans the system's plug-in folders: the LV2 world loads our bundle alone and the VST3
// loader opens our file alone, so an installed copy of anything can never be picked up instead.

#include <juce_audio_processors/juce_audio_processors.h>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hotes
{

// One audio signal: a vector of channels, each a vector of samples of the same length.
using Signal = std::vector<std::vector<float>>;

// The plug-in's LV2 URI; its parameters are this URI + ":" + the parameter ID.
inline constexpr const char* URI_PLUGIN = "urn:tessaline:harmoniser";

// Paths of the artefacts under test (set by the build).
std::string cheminLv2();
juce::File cheminVst3();

// ---------------------------------------------------------------------------------------------
// URID map and unmap shared by the world, the instances and the saved states. Thread-safe.

class Urids
{
public:
    Urids();
    Urids (const Urids&) = delete;
    Urids& operator= (const Urids&) = delete;

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map carte {};
    LV2_URID_Unmap inverse {};

private:
    mutable std::mutex verrou;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris; // index urid - 1; stable addresses for unmap
};

// ---------------------------------------------------------------------------------------------
// A lilv world that has loaded our bundle and nothing else (never lilv_world_load_all). The
// constructor also points LV2_PATH at the bundle's parent folder, so nothing started from this
// process can wander into the system's LV2 folders.

struct ParametreLv2
{
    std::string id;      // the part after URI_PLUGIN + ":" ("tonique", "v1on", ...)
    std::string label;   // rdfs:label
    float minimum = 0, maximum = 0, defaut = 0;

    // lv2:scalePoint entries (rdfs:label, rdf:value) in ascending value order; empty when none.
    std::vector<std::pair<std::string, float>> points;
};

struct PortLv2
{
    enum Genre { AUDIO, CONTROLE, ATOME, AUTRE };

    uint32_t indice = 0;
    std::string symbole, nom;
    Genre genre = AUTRE;
    bool entree = false;
    bool optionnel = false;    // lv2:connectionOptional
    bool sideChain = false;    // lv2:isSideChain
    std::string groupe;        // pg:group's lv2:symbol ("input_group_1"), empty when none
    std::string nomGroupe;     // that group's lv2:name ("Entree", "Sortie", "Side Chain")
    float defaut = 0;          // control ports: lv2:default (0 when none)
};

class MondeLv2
{
public:
    explicit MondeLv2 (const std::string& bundle = cheminLv2());
    ~MondeLv2();
    MondeLv2 (const MondeLv2&) = delete;
    MondeLv2& operator= (const MondeLv2&) = delete;

    bool pret() const { return plugin != nullptr; }

    // The plug-in's patch:writable parameters with their label, range and default.
    std::vector<ParametreLv2> parametres() const;

    // All ports in index order.
    std::vector<PortLv2> ports() const;

    // Required and optional features named by the plug-in's description (URIs).
    std::vector<std::string> fonctionnalitesRequises() const;

    // Number of plug-ins the world knows; 1 when only our bundle was loaded.
    unsigned nombrePlugins() const;

    // A node from a URI, owned by the world wrapper (freed with it).
    const LilvNode* noeud (const char* uri) const;

    std::string erreur;
    Urids urids;
    LilvWorld* monde = nullptr;
    const LilvPlugin* plugin = nullptr;

private:
    mutable std::map<std::string, LilvNode*> noeuds;
};

// ---------------------------------------------------------------------------------------------
// One running instance: every port gets a buffer of its own; audio inputs are copied into them and
// outputs copied out of them around each run, so callers hand over plain signals.

class InstanceLv2
{
public:
    struct Branchement
    {
        // false: the ports marked lv2:connectionOptional that are not audio ports (latency,
        // freeWheeling, enabled) stay unconnected. Audio ports are always connected: the side
        // chain gets silence unless a signal is given.
        bool optionnels = true;
    };

    InstanceLv2 (MondeLv2& m, double fr, uint32_t bm, Branchement branchement);
    InstanceLv2 (MondeLv2& m, double fr, uint32_t bm) : InstanceLv2 (m, fr, bm, Branchement {}) {}
    ~InstanceLv2();
    InstanceLv2 (const InstanceLv2&) = delete;
    InstanceLv2& operator= (const InstanceLv2&) = delete;

    bool pret() const { return instance != nullptr; }

    // Queues a patch:Set of parameter `id` to plain value `valeur` (the LV2 range of the parameter:
    // choice index, 0/1 for switches, dB, %...). Queued messages go out with the next run, at frame 0.
    void regler (const std::string& id, float valeur);

    // Transport sent as a time:Position at the start of every following run; the position moves
    // on by the run's length while `lecture` is set. arreterTransport() stops sending it.
    struct Transport
    {
        bool lecture = true;
        double tempo = 120.0;      // bpm
        double noire = 0.0;        // position in quarter notes (time:beat with beatUnit 4)
        int64_t trame = 0;         // position in samples
        float temps = 4.0f;        // beats per bar
        int32_t unite = 4;         // beat unit
    };
    void lancerTransport (const Transport& t);
    void arreterTransport();

    // Runs n (1..blocMax) samples. `principale` and `sideChain` hold pointers to the input channels
    // (fewer channels than the bus: the last one is repeated; none: silence); `sorties` receives the
    // main output channels (at most the bus's count; may be empty).
    void executer (uint32_t n, const std::vector<const float*>& principale,
                   const std::vector<float*>& sorties, const std::vector<const float*>& sideChain = {});

    // Whole signal in blocks of `bloc` samples (the last block may be shorter); returns as many main
    // output channels as the plug-in has, each as long as the input.
    Signal traiterSignal (const Signal& entree, uint32_t bloc, const Signal& sideChain = {});

    // The latency port after the last run; -1 when it is not connected or nothing ran yet.
    float latence() const;

    // Parameter values the plug-in sent on its "out" port (patch:Set), last value per ID.
    std::map<std::string, float> valeursRecues;

    // Number of main input/output and side-chain channels (ports of each group).
    int canauxEntree() const { return (int) audioEntree.size(); }
    int canauxSortie() const { return (int) audioSortie.size(); }
    int canauxSideChain() const { return (int) audioSideChain.size(); }

    // lilv state snapshot of the instance (the plug-in's state plus its input control ports) as
    // Turtle text; empty on failure. restaurerEtat loads such text back; false on failure.
    std::string sauverEtat();
    bool restaurerEtat (const std::string& turtle);

    // The plug-in's own state through its state interface: the bytes its getStateInformation
    // wrote (JUCE stores them as base64 text under URI_PLUGIN ":StateString"). poserEtatJuce hands
    // bytes back through the same interface; false when the interface refused them.
    juce::MemoryBlock etatJuce();
    bool poserEtatJuce (const juce::MemoryBlock& bloc);

    std::string erreur;
    LilvInstance* instance = nullptr;

private:
    struct Tampon
    {
        PortLv2 port;
        std::vector<float> audio;        // audio ports
        float controle = 0;              // control ports
        std::vector<uint64_t> atome;     // atom ports (8-byte aligned)
        bool branche = false;
    };

    void ecrireEntreeAtome (uint32_t n);
    void lireSortieAtome();

    MondeLv2& monde;
    double frequence;
    uint32_t blocMax;
    std::vector<Tampon> tampons;
    std::vector<Tampon*> audioEntree, audioSortie, audioSideChain;
    Tampon* atomeEntree = nullptr;
    Tampon* atomeSortie = nullptr;
    Tampon* portLatence = nullptr;
    bool aTourne = false;

    std::vector<std::pair<std::string, float>> enAttente;
    std::optional<Transport> transport;

    int32_t optBlocMax = 0, optBlocMin = 1, optSequence = 0;
    float optFrequence = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature fCarte {}, fInverse {}, fOptions {}, fBorne {};
    std::vector<const LV2_Feature*> fonctionnalites;
    LV2_Atom_Forge forge {};
};

// ---------------------------------------------------------------------------------------------
// VST3 through JUCE's hosting.

// Loads exactly `fichier` (our built bundle by default), never a scanned folder. Null with a
// message in `erreur` on failure. Call on the message thread (the test main's thread).
std::unique_ptr<juce::AudioPluginInstance> chargerVst3 (double frequence, int bloc, juce::String& erreur,
                                                        const juce::File& fichier = cheminVst3());

// JUCE's VST3 client numbers each parameter by a hash of its string ID; this finds the hosted
// parameter of a JUCE parameter ID ("mix", "v1on"), or null.
juce::AudioProcessorParameter* parametreVst3 (juce::AudioPluginInstance& instance, const juce::String& id);

// Message thread. The hosted plug-in's editor on the X display at (40, 40), shown, with the message
// loop run for 600 ms so that it has painted; null when the plug-in makes none.
std::unique_ptr<juce::AudioProcessorEditor> editeurAEcran (juce::AudioPluginInstance& instance);

// The VST3 parameter number the client gives a JUCE parameter ID, as the host's ID text.
juce::String idVst3 (const juce::String& id);

// JUCE's VST3 hosting keeps a plug-in's state as base64 text of the component's block (the
// plug-in's own bytes, then the client's private data) in a "VST3PluginState" element.
// etatVst3De wraps any bytes that way, so that a host's setStateInformation hands exactly them to
// the plug-in's setStateInformation; blocDuVst3 unwraps a state the host saved (empty when none).
juce::MemoryBlock etatVst3De (const juce::MemoryBlock& bloc);
juce::MemoryBlock blocDuVst3 (const juce::MemoryBlock& etat);

// The grid the hosted VST3 saves with the project: one chord name per cell, in cell order (empty
// when the state holds none).
juce::StringArray grilleSauvee (juce::AudioPluginInstance& vst3);

// A play head that plays from 0 at a fixed tempo in 4/4; avancer() moves it on after each block.
class TeteLecture : public juce::AudioPlayHead
{
public:
    explicit TeteLecture (double fr, double bpm = 120.0, bool joue = true)
        : frequence (fr), tempo (bpm), lecture (joue) {}

    juce::Optional<PositionInfo> getPosition() const override;
    void avancer (int n) { echantillon += lecture ? n : 0; }

    double frequence, tempo;
    bool lecture;
    int64_t echantillon = 0;
};

// ---------------------------------------------------------------------------------------------
// Test signals.

// A deterministic, non-periodic mono signal of `n` samples: a gliding tone plus a second tone and
// white noise, peak below 0.9. No two windows of a few samples look alike, so a delay measured on
// it is unambiguous.
std::vector<float> signalEssai (int n, double frequence, uint32_t graine = 1);

// Delay (in samples, 0..maxRetard) at which `sortie` best matches `entree` by normalised
// cross-correlation, and that correlation.
struct Retard
{
    int echantillons = -1;
    double correlation = 0;
};
Retard mesurerRetard (const std::vector<float>& entree, const std::vector<float>& sortie, int maxRetard);

} // namespace hotes
