/*
 * Plays both surroundings of the plugin in a test: the program at the far end of its TCP link, and
 * the host thread that calls its audio code. Pair listens on a loopback port, accepts one client
 * at a time and exchanges frames made of an 8-byte header and a payload, while FilAudio processes
 * blocks on its own thread and records what happened there. Pair's waits pump JUCE's message queue
 * between short polls, so they belong on the message thread, where the plugin's queued work can
 * then advance. The usual order is to open a Pair, create a processor, accept it and read its
 * greeting.
 */
#include "support/PairFactice.h"

#include "link/Membre.h"
#include "support/EditeurEssai.h"
#include "support/Parametres.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace juce
{
// JUCE's message pump (juce_events); declared here because JUCE keeps it out of its headers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace essai::lien
{
namespace
{
// Dispatches at most one message, and sleeps only when the queue is empty so that a waiting loop
// does not spin. Blocking here instead would hold up callbacks the awaited event may depend on.
void pomper()
{
    if (! juce::dispatchNextMessageOnSystemQueue (true))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

int choisirPorts()
{
    for (int essai = 0; essai < 1000; ++essai)
    {
        // The process id picks one of 1000 slots of 12 ports, so parallel test runs tend to start
        // apart: id 12345 gives 20000 + 345 x 12 = 24140. As 7919 shares no factor with 1000, the
        // thousand tries visit every slot once.
        const int base = 20000 + (int) (((unsigned) ::getpid() + (unsigned) essai * 7919u) % 1000u) * 12;
        bool libres = true;
        for (int k = 0; k < brevane::reseau::NB_PORTS && libres; ++k)
        {
            // Each port is opened and closed again merely as a probe, so nothing reserves it
            // afterwards.
            const int fd = ouvrirEcoute (base + k);
            libres = fd >= 0;
            if (fd >= 0)
                ::close (fd);
        }
        if (libres)
            return base;
    }
    return 20000;
}
} // namespace

// Returns a listening descriptor that the caller must close, or -1 on failure.
int ouvrirEcoute (int port, int tailleReception)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int un = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof (un));
    // Set before listen() so that accepted connections inherit it. A small buffer fills early,
    // which lets a test make the sender wait.
    if (tailleReception > 0)
        ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &tailleReception, sizeof (tailleReception));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    // Binding to loopback keeps the port unreachable from other machines.
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (fd, 8) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

// Initialised before main(), so the environment variable is in place when the tests run. It
// replaces any inherited value.
const int PORT_ESSAI = [] {
    const int base = choisirPorts();
    ::setenv ("BREVANE_PORT_ESSAI", std::to_string (base).c_str(), 1);
    return base;
}();

std::vector<uint8_t> entete (uint32_t magie, uint32_t taille)
{
    // Both numbers are written low byte first, whatever the machine's order: a size of 300 becomes
    // 2C 01 00 00. The size excludes these 8 bytes.
    std::vector<uint8_t> o (8);
    for (int i = 0; i < 4; ++i)
    {
        o[(size_t) i] = (uint8_t) (magie >> (8 * i));
        o[(size_t) i + 4] = (uint8_t) (taille >> (8 * i));
    }
    return o;
}

std::vector<uint8_t> trameTexte (const std::string& charge)
{
    // The size counts UTF-8 bytes, not characters, as the reader needs to find the next frame.
    auto o = entete (brevane::reseau::MAGIE, (uint32_t) charge.size());
    o.insert (o.end(), charge.begin(), charge.end());
    return o;
}

std::vector<std::string> cles (const juce::var& v)
{
    // Names keep the order of the object's properties; a value that is not an object gives an
    // empty list.
    std::vector<std::string> c;
    if (auto* o = v.getDynamicObject())
        for (const auto& p : o->getProperties())
            c.push_back (p.name.toString().toStdString());
    return c;
}

// ------------------------------------------------------------------------------------------------
// The analyser's side

Pair::Pair (int port, int tailleReception) : ecoute (ouvrirEcoute (port, tailleReception))
{
    // A failed expectation does not stop the constructor, so the object can exist with ecoute at
    // -1.
    EXPECT_GE (ecoute, 0) << "port " << port;
}

Pair::~Pair()
{
    lacher();
    if (ecoute >= 0)
        ::close (ecoute);
}

bool Pair::accepter (int ms)
{
    // Any previous client is closed first, even if no new one arrives.
    lacher();
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < fin)
    {
        pollfd p { ecoute, POLLIN, 0 };
        if (::poll (&p, 1, 5) == 1)
        {
            client = ::accept (ecoute, nullptr, nullptr);
            return client >= 0;
        }
        pomper();
    }
    return false;
}

void Pair::lacher (bool brutal)
{
    if (client < 0)
        return;
    if (brutal)
    {
        // Lingering with a zero timeout makes close() reset the connection instead of ending it in
        // order, so the client sees an abrupt loss.
        linger l { 1, 0 };
        ::setsockopt (client, SOL_SOCKET, SO_LINGER, &l, sizeof (l));
    }
    ::close (client);
    client = -1;
    // Leftover bytes would otherwise be read as the start of the next client's first frame.
    tampon.clear();
}

bool Pair::ecrire (const void* octets, size_t taille, int ms)
{
    const auto* p = static_cast<const char*> (octets);
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    while (taille > 0 && juce::Time::getMillisecondCounterHiRes() < fin)
    {
        // MSG_NOSIGNAL turns a closed connection into an error rather than a SIGPIPE that would
        // end the test program. MSG_DONTWAIT returns when the buffer is full, so messages can be
        // pumped before retrying.
        const auto n = ::send (client, p, taille, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            p += n;
            taille -= (size_t) n;
        }
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        else
            pomper();
    }
    // After a timeout, part of the data may already have been sent, which leaves the stream in the
    // middle of a frame.
    return taille == 0;
}

std::optional<Pair::Trame> Pair::lire (int ms)
{
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    for (;;)
    {
        // The buffer is examined before the deadline, so a complete frame already received is
        // returned even with ms at 0. An incomplete one stays in tampon for the next call.
        if (tampon.size() >= 8)
        {
            uint32_t taille = 0;
            for (int i = 0; i < 4; ++i)
                taille |= (uint32_t) (uint8_t) tampon[(size_t) i + 4] << (8 * i);
            if (tampon.size() >= 8 + (size_t) taille)
            {
                Trame t;
                // The header is handed over as received, without checking the magic number, so
                // that tests can inspect it.
                t.entete.assign (tampon.begin(), tampon.begin() + 8);
                t.charge = tampon.substr (8, taille);
                t.message = juce::JSON::parse (juce::String::fromUTF8 (t.charge.data(), (int) t.charge.size()));
                // One receive may bring several frames; the bytes after this one are kept.
                tampon.erase (0, 8 + (size_t) taille);
                return t;
            }
        }
        if (juce::Time::getMillisecondCounterHiRes() >= fin)
            return std::nullopt;

        pollfd p { client, POLLIN, 0 };
        if (::poll (&p, 1, 2) == 1)
        {
            char bloc[65536];
            const auto n = ::recv (client, bloc, sizeof (bloc), MSG_DONTWAIT);
            // A closed or broken connection gives the same empty result as a timeout.
            if (n <= 0)
                return std::nullopt;
            tampon.append (bloc, (size_t) n);
        }
        pomper();
    }
}

std::optional<juce::var> Pair::attendreType (const juce::String& type, int ms)
{
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < fin)
    {
        // The cast drops the fraction, so adding 1 keeps a remaining 0.4 ms from becoming a zero
        // wait.
        const auto t = lire ((int) (fin - juce::Time::getMillisecondCounterHiRes()) + 1);
        if (! t)
            return std::nullopt;
        // Messages of other types are consumed and lost, so wait for types in the order they
        // arrive.
        if (t->message["type"].toString() == type)
            return t->message;
    }
    return std::nullopt;
}

std::vector<juce::var> Pair::recueillir (const juce::String& type, int ms)
{
    // Keeps listening for the whole period, which suits checks that a message is absent or sent
    // only once. It ends early if the connection closes.
    std::vector<juce::var> trouves;
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < fin)
        if (const auto t = lire ((int) (fin - juce::Time::getMillisecondCounterHiRes()) + 1))
        {
            if (t->message["type"].toString() == type)
                trouves.push_back (t->message);
        }
        else
            break;
    return trouves;
}

bool Pair::fermeParLeClient (int ms)
{
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < fin)
    {
        pollfd p { client, POLLIN, 0 };
        if (::poll (&p, 1, 2) == 1)
        {
            char bloc[65536];
            const auto n = ::recv (client, bloc, sizeof (bloc), MSG_DONTWAIT);
            // Zero means an orderly close and an error such as ECONNRESET a broken one. Data that
            // arrives meanwhile is thrown away, so frames still needed must be read beforehand.
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return true;
        }
        pomper();
    }
    return false;
}

// ------------------------------------------------------------------------------------------------
// A host's audio thread

std::unique_ptr<VirelaneProcessor> creerProcesseur()
{
    auto p = std::make_unique<VirelaneProcessor>();
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (juce::AudioChannelSet::stereo());
    // The second input bus, the side chain, starts disabled.
    l.inputBuses.add (juce::AudioChannelSet::disabled());
    l.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->setBusesLayout (l));
    p->setRateAndBufferSizeDetails (48000.0, 480);
    p->prepareToPlay (48000.0, 480);
    return p;
}

FilAudio::FilAudio (VirelaneProcessor& p, std::vector<float> entreeIn) : processeur (p), entree (std::move (entreeIn))
{
    fil = std::thread ([this] { tourner(); });
    // More than two blocks means the unwatched first one is over and watched processing has begun.
    attendreQue ([this] { return blocs.load() > 2; }, 5000);
}

void FilAudio::arreter()
{
    // Makes a second call harmless. bilan is written as the thread ends, so read it only after
    // this join.
    if (! fil.joinable())
        return;
    fin = true;
    fil.join();
}

void FilAudio::tourner()
{
    juce::AudioBuffer<float> tampon (2, 480);
    juce::MidiBuffer midi;
    size_t position = 0;
    auto bloc = [&] {
        for (int i = 0; i < 480; ++i)
        {
            // The input loops, and its position stands still while muted, so the sound resumes
            // where it stopped.
            const float x = muet.load() || entree.empty() ? 0.0f : entree[position++ % entree.size()];
            tampon.setSample (0, i, x);
            tampon.setSample (1, i, x);
        }
        processeur.processBlock (tampon, midi);
        // Checks the output, since processBlock works in place; this is also why the buffer is
        // refilled for every block.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
                if (! std::isfinite (tampon.getSample (c, i)))
                    nonFini = true;
        ++blocs;
    };
    bloc(); // first block outside the watch

    compteur::Surveillance surveillance;
    while (! fin.load())
    {
        bloc();
        // A block holds 10 ms of audio, so this pause lets the thread run at up to about twice
        // real time.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    bilan = surveillance.bilan();
}

void attendreAudioSain (FilAudio& audio)
{
    // Progress is checked before stopping, to tell a stalled thread from a finished one. The audio
    // does not restart afterwards.
    const auto avant = audio.blocs.load();
    EXPECT_TRUE (attendreQue ([&] { return audio.blocs.load() > avant + 5; }, 3000)) << "the audio thread stalled";
    audio.arreter();
    EXPECT_FALSE (audio.nonFini.load());
    EXPECT_EQ (audio.bilan.allocations, 0);
    EXPECT_EQ (audio.bilan.liberations, 0);
    EXPECT_EQ (audio.bilan.verrous, 0);
}

// A processor connected to `pair`, its "bonjour" read.
std::unique_ptr<VirelaneProcessor> connecter (Pair& pair, Pair::Trame* bonjour)
{
    // `pair` must already be listening, since the new processor is what connects to it.
    auto p = creerProcesseur();
    EXPECT_TRUE (pair.accepter());
    const auto t = pair.lire();
    EXPECT_TRUE (t.has_value());
    if (t)
    {
        EXPECT_EQ (t->message["type"].toString(), "bonjour") << t->charge.substr (0, 120) << " header " << juce::String::toHexString (t->entete.data(), 8);
        if (bonjour != nullptr)
            *bonjour = *t;
    }
    // Having sent its greeting does not prove that the plugin already shows itself as connected,
    // hence this wait.
    EXPECT_TRUE (attendreQue ([&] { return p->membre.connecte.load(); }, 1000));
    return p;
}

// Sends a "regler" of "tune" to `marque` % and waits for it: every message sent before it was acted on.
bool synchroniser (Pair& pair, VirelaneProcessor& p, int marque)
{
    // Relies on messages being handled in order. `marque` must differ from the current value, or
    // the wait would succeed at once and prove nothing.
    pair.envoyer (R"({"type": "regler", "parametre": "tune", "brut": )" + std::to_string (marque) + "}");
    return attendreQue ([&] { return std::abs (lireBrut (p, "tune") - (float) marque) < 0.01f; }, 3000);
}
} // namespace essai::lien
