#pragma once
// The analyser's side of the link, written here for the link tests: a TCP peer on 127.0.0.1 that
// listens on one port, serves one client at a time and reads and writes frames; the test ports it
// listens on; and a host's audio thread that runs a processor under a watch of locks and
// allocations while the link works.
//
// Linked into the in-process test program only: choosing the test ports sets BREVANE_PORT_ESSAI
// for the whole process when the program starts, before any link thread reads it.

#include "processor/VirelaneProcessor.h"
#include "support/CompteurAllocations.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace essai::lien
{
// ------------------------------------------------------------------------------------------------
// The test ports: six free ports below the kernel's ephemeral range, chosen per process before any
// link thread reads the variable, so that test programs running side by side never meet.

extern const int PORT_ESSAI;

// A listening socket on 127.0.0.1:`port` (with a receive buffer of `tailleReception` bytes when
// positive); -1 when the port is taken.
int ouvrirEcoute (int port, int tailleReception = 0);

// A frame header: the magic number and the payload size, little-endian.
std::vector<uint8_t> entete (uint32_t magie, uint32_t taille);
// A whole frame around a payload.
std::vector<uint8_t> trameTexte (const std::string& charge);
// The keys of a JSON object, in order.
std::vector<std::string> cles (const juce::var& v);

// ------------------------------------------------------------------------------------------------
// The analyser's side: listens on one port, serves one client at a time, reads and writes frames.

class Pair
{
public:
    explicit Pair (int port, int tailleReception = 0);
    ~Pair();

    // Accepts the next client (pumping the message thread meanwhile); the previous one is closed.
    bool accepter (int ms = 3000);

    // Closes the client; with `brutal`, by a reset (pending data discarded).
    void lacher (bool brutal = false);

    bool ecrire (const void* octets, size_t taille, int ms = 2000);
    bool ecrire (const std::vector<uint8_t>& o) { return ecrire (o.data(), o.size()); }
    bool envoyer (const std::string& json) { return ecrire (trameTexte (json)); }

    struct Trame
    {
        std::vector<uint8_t> entete;
        std::string charge;
        juce::var message;
    };

    // The next frame within `ms`, pumping the message thread meanwhile; none on time-out or close.
    std::optional<Trame> lire (int ms = 3000);

    // The next message of `type`, skipping others (measurements, lists).
    std::optional<juce::var> attendreType (const juce::String& type, int ms = 3000);

    // Every message of `type` within `ms`.
    std::vector<juce::var> recueillir (const juce::String& type, int ms);

    // True when the client closed its side within `ms` (data still in flight is read and dropped).
    bool fermeParLeClient (int ms);

    const int ecoute;
    int client = -1;
    std::string tampon;
};

// ------------------------------------------------------------------------------------------------
// A host's audio thread: blocks of 480 samples at 48 kHz, about twice real time, under a watch of
// locks and allocations, with a looped input signal.

std::unique_ptr<VirelaneProcessor> creerProcesseur();

class FilAudio
{
public:
    FilAudio (VirelaneProcessor& p, std::vector<float> entreeIn);
    ~FilAudio() { arreter(); }

    void arreter();

    // Sets the input; the audio thread picks it up at its next block.
    void silence() { muet = true; }

    std::atomic<int64_t> blocs { 0 };
    std::atomic<bool> nonFini { false };
    compteur::Bilan bilan;

private:
    void tourner();

    VirelaneProcessor& processeur;
    std::vector<float> entree;
    std::atomic<bool> fin { false }, muet { false };
    std::thread fil;
};

void attendreAudioSain (FilAudio& audio);

// A processor connected to `pair`, its "bonjour" read.
std::unique_ptr<VirelaneProcessor> connecter (Pair& pair, Pair::Trame* bonjour = nullptr);

// Sends a "regler" of "tune" to `marque` % and waits for it: every message sent before it was acted on.
bool synchroniser (Pair& pair, VirelaneProcessor& p, int marque);
} // namespace essai::lien
