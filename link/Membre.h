#pragma once
// Link to the sibling analyser over a local TCP socket. Each instance is a client: it announces
// itself with its parameter list, republishes the list when it changes, forwards the host's track
// name and the voice measurements, and lets the analyser set parameters. Nothing on the audio thread
// touches it.
//
// Frames: magic (4 bytes), payload byte count (4 bytes), both little-endian, then the payload, one
// JSON object as UTF-8. The framing is written here over a plain socket so that every send has a
// bounded time, a closed peer never raises SIGPIPE, and a hostile header never allocates.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brevane::reseau
{

constexpr uint32_t MAGIE = 0x42524556; // the letters BREV read big-endian
constexpr int NB_PORTS = 6;
constexpr int PORT_DEFAUT = 47860;
constexpr int DELAI_CONNEXION_MS = 250;
// Our largest message is a few KiB: a longer declared payload is a broken or hostile peer.
constexpr uint32_t TAILLE_MAX_CHARGE = 64 * 1024;
// No message of ours nests more than three deep; deeper payloads are dropped unread.
constexpr int PROFONDEUR_MAX_JSON = 32;
// Longest digit runs of a number we accept. The reader sums an integer in a signed 64-bit integer,
// which 18 digits can never overflow; JUCE's number reader, which reads the others, sums the
// exponent in an int. Fractions are read safely at any length, and JUCE 7 writes up to 20 decimals.
constexpr int CHIFFRES_ENTIERS_MAX = 18;
constexpr int CHIFFRES_DECIMAUX_MAX = 24;
constexpr int CHIFFRES_EXPOSANT_MAX = 4;
// A frame that cannot be handed to the socket within this time drops the connection.
constexpr int DELAI_ENVOI_MS = 200;
// Received messages waiting for the message thread; the reader pauses above this, so a flood
// backs up in the peer's socket instead of in our memory.
constexpr int MESSAGES_EN_ATTENTE_MAX = 64;

// Any thread. Writes every byte to a connected socket within `delaiMs`; false on error or time-out.
// A peer that closed yields false, never SIGPIPE.
bool ecrireBorne (int fd, const void* octets, size_t taille, int delaiMs) noexcept;

// Any thread. Connects `fd`, a fresh non-blocking TCP socket, to 127.0.0.1:port and keeps it only
// when a peer accepted within `delaiMs`: returns fd, or -1 once fd is closed. A connection whose two
// ends are one address and port is no peer: Linux lets a connect to a free local port of its
// ephemeral range (where the link's ports lie) meet itself, and every frame sent would come back as
// the peer's. Such a socket is closed by a reset, leaving the port free at once for an analyser.
int relier (int fd, int port, int delaiMs) noexcept;

// Any thread. The first of the six ports, read once per process: BREVANE_PORT_ESSAI when its
// leading integer is 1025 or more (and the six ports fit below 65536), else 47860.
int premierPort();

// Any thread. The rule behind premierPort() for one value of the variable (nullptr when unset).
int portDepuis (const char* texte) noexcept;

// Any thread. A JSON object with the pairs set in list order.
juce::var objet (std::initializer_list<std::pair<const char*, juce::var>> paires);

// Any thread. The bytes of one frame carrying `message` as single-line JSON.
juce::MemoryBlock trame (const juce::var& message);

// Any thread. True when the text is well-formed UTF-8 (no overlong forms, surrogates, code points
// above U+10FFFF, stray or missing continuation bytes) and one strict JSON value (double-quoted
// strings only, JSON's escapes plus JUCE's "\a", no "\u0000", nothing after the value) whose
// brackets nest at most `limite` (1..64) deep and whose numbers keep within the digit caps above.
// This is the grammar lireMessage reads by, in the same walk.
bool jsonStrictBorne (const char* texte, size_t taille, int limite) noexcept;

// Any thread. The length of the JSON number that starts at `debut` (optional minus sign, integer
// part without leading zeros, optional fraction and exponent, within the digit caps); 0 when none.
size_t longueurNombre (const char* debut, const char* fin) noexcept;

// Reading thread. A received payload as a message: for a JSON object that jsonStrictBorne accepts
// (at PROFONDEUR_MAX_JSON), an object holding those of its members "type", "parametre", "brut" and
// "valeur" that it has (text, number, boolean or null as given; an object or an array as an empty
// one), read in the one bounded walk that checks the text; void for anything else. Nothing from the
// wire reaches JUCE's JSON parser, which recurses once per bracket, reads looser forms than JSON,
// and keeps every key in a process-wide pool of names that a peer could fill without end.
juce::var lireMessage (const void* octets, size_t taille);

// Message thread. A value of "regler" as a finite number: numbers, booleans and numeric text (one
// JSON number within the digit caps, spaces around it allowed); none for NaN, infinities, null,
// objects, arrays and other text.
std::optional<double> nombreFini (const juce::var& v);

// Measurement thread. The "mesures" message for the sums of one pass: peak P, note sum S, sample
// count E, voiced count V.
juce::var messageMesures (float pointe, double sommeNotes, int64_t echantillons, int64_t voises);

class Membre : public juce::Thread
{
public:
    class Connexion;

    Membre();
    ~Membre() override;

    // Link thread: keeps the connection and republishes the parameter list.
    void run() override;

    // Any thread but the audio thread. Sends one message while connected, with a bounded wait; a
    // send that fails or stalls drops the connection. Nothing is queued.
    void envoyer (const juce::var& message);

    // Any thread. Stores the host's track name; a new one is sent by the link thread ("piste" while
    // connected, else with the next "bonjour"), so a stalled peer never holds up the caller.
    void nommerPiste (const juce::String& nom);

    // Message thread. Acts on one message from the analyser, as the reader hands it over.
    void traiter (const juce::var& message);

    std::function<juce::var()> fournirParametres;                      // link thread
    std::function<void (const juce::String&, float)> reglerValeur;     // message thread
    std::function<void (const juce::String&, float)> reglerBrut;       // message thread
    std::function<void (const juce::var&)> autreMessage;               // message thread; never installed (gets the known members only)
    juce::String logiciel;
    const juce::String plugin { "Tessaline" };
    const juce::String role { "plugin" };
    const juce::String version { "1.2.2" };
    const bool surFilMessages = true;
    const juce::String id;
    std::unique_ptr<Connexion> connexion; // replaced or reset only under verrou
    std::mutex verrou;                    // connexion and every send, which may wait on the peer
    std::mutex verrouPiste;               // piste and pisteAEnvoyer; held only to copy them
    juce::String piste;
    bool pisteAEnvoyer = false;           // a name given since the last "bonjour" or "piste"
    juce::String dernierParametres;       // link thread only
    std::atomic<bool> connecte { false };

private:
    struct Vie;

    bool connecter();
    void envoyerPiste();
    void publierParametres();

    // Shared with callbacks queued on the message thread, which find the member gone after it died.
    std::shared_ptr<Vie> vie;

    JUCE_DECLARE_NON_COPYABLE (Membre)
};

// Constructor thread. Binds the link to the parameter state: the parameter list and the two setters.
void brancher (Membre& membre, juce::AudioProcessorValueTreeState& etat);

} // namespace brevane::reseau
