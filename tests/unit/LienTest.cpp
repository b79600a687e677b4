// The link to the analyser against a real TCP peer (support/PairFactice.h), on 127.0.0.1: the exact
// frame bytes, the messages and their keys in order, the ports tried, a connection that meets
// itself, "regler" cases, the track name, the measurements from a sung tone, and hostile peers after
// which the plug-in keeps processing audio without a lock or an allocation on the audio thread, and
// reconnects. Also the pure helpers (port rule, frame bytes, JSON numbers, the strict JSON check,
// measurement formulas), and a fuzz of the frame reader.

#include "compat/JuceCompat.h"
#include "link/Membre.h"
#include "processor/VirelaneProcessor.h"
#include "support/CompteurAllocations.h"
#include "support/EditeurEssai.h"
#include "support/PairFactice.h"
#include "support/Parametres.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
using brevane::reseau::objet;
using essai::attendreQue;
using essai::lireBrut;
using essai::poserBrut;
using namespace essai::lien;
} // namespace

// ------------------------------------------------------------------------------------------------
// Pure helpers

struct CasPort
{
    const char* nom;
    const char* texte;
    int attendu;
};

const CasPort CAS_PORT[] = {
    { "absente", nullptr, 47860 },
    { "vide", "", 47860 },
    { "haute", "50000", 50000 },
    { "limite_basse", "1024", 47860 },
    { "premiere_valide", "1025", 1025 },
    { "negative", "-50000", 47860 },
    { "texte", "abc", 47860 },
    { "nombre_puis_texte", "50000abc", 50000 },
    { "espaces_devant", "  50000", 50000 },
    { "six_ports_tiennent", "65530", 65530 },
    { "depasse_65535", "65531", 47860 },
    { "enorme", "99999999999999999999", 47860 },
};

class LienPort : public ::testing::TestWithParam<CasPort> {};

TEST_P (LienPort, PremierPortDepuisLaVariable)
{
    EXPECT_EQ (brevane::reseau::portDepuis (GetParam().texte), GetParam().attendu);
}

INSTANTIATE_TEST_SUITE_P (Variable, LienPort, ::testing::ValuesIn (CAS_PORT),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (Lien, PremierPortLuUneFoisDansLeProcessus)
{
    EXPECT_EQ (brevane::reseau::premierPort(), PORT_ESSAI);
    ::setenv ("BREVANE_PORT_ESSAI", "50000", 1);
    EXPECT_EQ (brevane::reseau::premierPort(), PORT_ESSAI);
    ::setenv ("BREVANE_PORT_ESSAI", std::to_string (PORT_ESSAI).c_str(), 1);
}

TEST (Lien, OctetsDUneTrame)
{
    const auto bloc = brevane::reseau::trame (objet ({ { "type", "piste" }, { "piste", juce::String::fromUTF8 ("Chœur") } }));
    const std::string charge = R"({"type": "piste", "piste": "Ch\u0153ur"})";
    std::vector<uint8_t> attendu = { 'V', 'E', 'R', 'B', (uint8_t) charge.size(), 0, 0, 0 };
    attendu.insert (attendu.end(), charge.begin(), charge.end());
    const auto* o = static_cast<const uint8_t*> (bloc.getData());
    EXPECT_EQ (std::vector<uint8_t> (o, o + bloc.getSize()), attendu);
}

TEST (Lien, NombresJsonAQuinzeDecimalesAuPlus)
{
    struct Cas { double d; const char* texte; };
    const Cas cas[] = {
        { 0.5, "0.5" }, { (double) 0.3f, "0.300000011920929" }, { 1.0 / 3.0, "0.333333333333333" },
        { 0.05, "0.05" }, { 0.0123456789012345678, "0.012345678901235" }, { 150.0, "150.0" },
        { -6.5, "-6.5" }, { 440.0, "440.0" }, { 261.6255653005986, "261.6255653005986" }, { 0.0, "0.0" },
        { std::nan (""), "null" }, { HUGE_VAL, "null" },
    };
    for (const auto& c : cas)
        EXPECT_EQ (tessaline::compat::texteJson (juce::var (c.d)), c.texte) << c.d;

    // Without numbers below 1, the text is JUCE's own.
    const auto v = objet ({ { "a", 1 }, { "b", juce::Array<juce::var> { 2.5, "x\"y\n", true, juce::var() } },
                            { "c", objet ({ { "d", (juce::int64) 1 << 40 } }) }, { "e", juce::Array<juce::var>() } });
    EXPECT_EQ (tessaline::compat::texteJson (v), juce::JSON::toString (v, true));
}

TEST (Lien, SeulUnJsonStrictEtPeuProfondEstLu)
{
    auto imbrique = [] (int n) { return std::string ((size_t) n, '[') + std::string ((size_t) n, ']'); };
    auto sur = [] (const std::string& s) { return brevane::reseau::jsonStrictBorne (s.data(), s.size(), 32); };
    EXPECT_TRUE (sur (imbrique (32)));
    EXPECT_FALSE (sur (imbrique (33)));
    EXPECT_TRUE (sur ("{\"a\": " + imbrique (31) + "}"));
    EXPECT_FALSE (sur ("{\"a\": " + imbrique (32) + "}"));
    EXPECT_TRUE (sur (R"({"a": ")" + std::string (100, '[') + R"("})"));
    EXPECT_TRUE (sur (R"({"a": "\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\"})"));
    EXPECT_FALSE (sur (R"({"a": "\\")" + imbrique (40) + "}"));

    // What our messages and JUCE's writer use passes; every looser form JUCE's parser would also
    // take is refused, so the check and the parser cannot read a text differently.
    struct Cas { const char* json; bool sur; };
    const Cas cas[] = {
        { R"({"type": "regler", "parametre": "mix", "valeur": 0.300000011920929})", true },
        { R"({"type": "regler", "parametre": "mix", "brut": -6.5, "x": [true, false, null, {}, []]})", true },
        { R"({"a": "\" \\ \/ \b \f \n \r \t \a \u0153 \u00E9"})", true },
        { " \t\r\n{\"a\": 1}\n ", true },
        { R"({"a": -0, "b": 0.5e-7, "c": 1E+308, "d": 123456789012345678})", true },
        { R"({"a": 0.00001234567890123456})", true }, // 20 decimals, as JUCE 7 writes
        { R"(['a'])", false },
        { R"({"a": 'b'})", false },
        { R"({'a': 1})", false },
        { R"({"a": "\'"})", false },
        { R"({"a": "\x41"})", false },
        { R"({"a": "\u12"})", false },
        { "{\"a\": \"x\ny\"}", false },
        { R"({"a": 1}})", false },
        { R"({"a": 1} {"b": 2})", false },
        { R"({"a": 1,})", false },
        { R"([1, 2,])", false },
        { R"({"a" 1})", false },
        { R"({"a": 1 "b": 2})", false },
        { R"({1: 2})", false },
        { R"([1}])", false },
        { R"({"a": [}})", false },
        { R"({"a": tru})", false },
        { R"({"a": nulll})", false },
        { R"({"a": 01})", false },
        { R"({"a": - 1})", false },
        { R"({"a": -})", false },
        { R"({"a": +1})", false },
        { R"({"a": .5})", false },
        { R"({"a": 1.})", false },
        { R"({"a": 1e})", false },
        { R"({"a": 1234567890123456789})", false }, // 19 digits may overflow JUCE's 64-bit sum
        { R"({"a": 12345678901234567890})", false },
        { R"({"a": 0.1234567890123456789012345})", false },
        { R"({"a": 1e12345})", false }, // JUCE sums exponent digits in an int
        { R"({"a": 1e-99999999999})", false },
        { R"({"a": 1)", false },
        { R"({"a": "1)", false },
        { "", false },
        { "   ", false },
    };
    for (const auto& c : cas)
        EXPECT_EQ (sur (c.json), c.sur) << c.json;
    const std::string nul ("{\"a\": \"x\0y\"}", 12);
    EXPECT_FALSE (sur (nul));

    // Only well-formed UTF-8. JUCE's reader decodes an overlong form as the character it spells: an
    // overlong quote or backslash inside a string would end or escape the parser's string where the
    // check's goes on.
    struct CasUtf8 { const char* nom; std::string octets; bool sur; };
    const CasUtf8 utf8[] = {
        { "e accent aigu", "\xC3\xA9", true },
        { "euro", "\xE2\x82\xAC", true },
        { "note de musique", "\xF0\x9F\x8E\xB5", true },
        { "U+10FFFF", "\xF4\x8F\xBF\xBF", true },
        { "guillemet surlong sur 2 octets", "\xC0\xA2", false },
        { "guillemet surlong sur 3 octets", "\xE0\x80\xA2", false },
        { "guillemet surlong sur 4 octets", "\xF0\x80\x80\xA2", false },
        { "barre inverse surlongue", "\xC1\x9C", false },
        { "crochet surlong", "\xC1\x9B", false },
        { "u surlong", "\xC1\xB5", false },
        { "barre surlongue sur 2 octets", "\xC0\xAF", false },
        { "barre surlongue sur 3 octets", "\xE0\x80\xAF", false },
        { "barre surlongue sur 4 octets", "\xF0\x80\x80\xAF", false },
        { "zero surlong", "\xC0\x80", false },
        { "U+07FF surlong sur 3 octets", "\xE0\x9F\xBF", false },
        { "U+FFFF surlong sur 4 octets", "\xF0\x8F\xBF\xBF", false },
        { "demi-code haut", "\xED\xA0\x80", false },
        { "demi-code bas", "\xED\xBF\xBF", false },
        { "au-dela de U+10FFFF", "\xF4\x90\x80\x80", false },
        { "F5", "\xF5\x80\x80\x80", false },
        { "continuation seule 80", "\x80", false },
        { "continuation seule BF", "\xBF", false },
        { "deux octets coupes", "\xC3", false },
        { "trois octets coupes", "\xE2\x82", false },
        { "quatre octets coupes", "\xF0\x9F\x8E", false },
        { "tete suivie d'une tete", "\xC3\xC3\xA9", false },
        { "forme sur 5 octets", "\xF8\x88\x80\x80\x80", false },
        { "forme sur 6 octets", "\xFC\x84\x80\x80\x80\x80", false },
        { "FE", "\xFE", false },
        { "FF", "\xFF", false },
    };
    for (const auto& c : utf8)
    {
        SCOPED_TRACE (c.nom);
        for (const auto& texte : { R"({"a": "x)" + c.octets + R"(y"})", R"({"a": ")" + c.octets + R"("})",
                                   R"({")" + c.octets + R"(": 1})", R"({"type": "bienvenue", "a": [")" + c.octets + R"("]})" })
        {
            EXPECT_EQ (sur (texte), c.sur) << ::testing::PrintToString (texte);
            EXPECT_EQ (brevane::reseau::lireMessage (texte.data(), texte.size()).isObject(), c.sur) << ::testing::PrintToString (texte);
        }
    }

    // 100,000 brackets would overflow the parser's stack; they are refused before it runs.
    const auto profond = "{\"a\": " + imbrique (100000) + "}";
    EXPECT_TRUE (brevane::reseau::lireMessage (profond.data(), profond.size()).isVoid());
    const std::string invalide = "{\"type\": \"regler\", \"parametre\": \"mix\xff\"}";
    EXPECT_TRUE (brevane::reseau::lireMessage (invalide.data(), invalide.size()).isVoid());
    const std::string liste = "[1, 2]";
    EXPECT_TRUE (brevane::reseau::lireMessage (liste.data(), liste.size()).isVoid());
    const std::string bon = R"({"type": "bienvenue"})";
    EXPECT_TRUE (brevane::reseau::lireMessage (bon.data(), bon.size()).isObject());
}

// A key is matched against the names the link reads, never interned: JUCE keeps the text of every
// Identifier for the whole process, so a peer sending ever new keys (at any depth) would make the
// host hold memory it never gives back. Read and dropped, a flood of new keys leaves no allocation.
TEST (Lien, UnDelugeDeClesNouvellesNeLaisseRienEnMemoire)
{
    auto lire = [] (int n) {
        const auto k = std::to_string (n);
        const auto t = R"({"type": "regler", "a)" + k + R"(": {"b)" + k + R"(": [{"c)" + k + R"(": 1}]}, "parametre": "mix", "valeur": 0.5, "d)" + k + R"(": 2})";
        const auto m = brevane::reseau::lireMessage (t.data(), t.size());
        return m["type"].toString() == "regler" && m["parametre"].toString() == "mix" && (double) m["valeur"] == 0.5;
    };
    ASSERT_TRUE (lire (-1));

    // JUCE frees pooled names no longer used at most every 30 s, when the next one is added: one
    // collection now, and none can happen during the flood.
    juce::StringPool::getGlobalPool().garbageCollect();

    compteur::Bilan bilan;
    {
        compteur::Surveillance surveillance;
        for (int n = 0; n < 20000; ++n)
            ASSERT_TRUE (lire (n)) << n;
        bilan = surveillance.bilan();
    }
    EXPECT_GT (bilan.allocations, 20000); // the watch saw the reading
    EXPECT_EQ (bilan.allocations - bilan.liberations, 0) << "blocks still held after 20,000 frames of 4 new keys each";
}

TEST (Lien, NombresDeRegler)
{
    struct Cas { const char* json; std::optional<double> attendu; };
    const Cas cas[] = {
        { "0.5", 0.5 }, { "-3", -3.0 }, { "true", 1.0 }, { R"("0.25")", 0.25 }, { R"(" 2 ")", 2.0 },
        { "1e999", std::nullopt }, { "-1e999", std::nullopt }, { R"("NaN")", std::nullopt },
        { R"("nan")", std::nullopt }, { R"("inf")", std::nullopt }, { R"("-Infinity")", std::nullopt },
        { R"("abc")", std::nullopt }, { R"("-")", std::nullopt }, { R"("")", std::nullopt },
        { R"("3x")", std::nullopt }, { "null", std::nullopt }, { R"(" -1.5e2 ")", -150.0 },
        { R"("+2")", std::nullopt }, { R"("1e99999999999")", std::nullopt },
        { R"("12345678901234567890")", std::nullopt }, { R"("0x10")", std::nullopt }, { "[1]", std::nullopt }, { R"({"a": 1})", std::nullopt },
    };
    for (const auto& c : cas)
    {
        const auto v = juce::JSON::parse (juce::String ("{\"v\": ") + c.json + "}")["v"];
        EXPECT_EQ (brevane::reseau::nombreFini (v), c.attendu) << c.json;
    }
}

TEST (Lien, FormulesDesMesures)
{
    struct Cas { float pointe; double somme; int64_t e, v; double entree, chant, hauteur; };
    const Cas cas[] = {
        { 1.0f, 69.0 * 100, 1000, 100, 0.0, 10.0, 440.0 },
        { 0.0f, 57.0 * 480, 480, 480, -150.0, 100.0, 220.0 },
        { 1e-9f, 0.0, 480, 0, -150.0, 0.0, 0.0 },
        { 0.5f, 60.0 * 3, 4, 3, (double) (20.0f * std::log10 (0.5f)), 75.0, 440.0 * std::pow (2.0, -9.0 / 12.0) },
    };
    for (const auto& c : cas)
    {
        const auto m = brevane::reseau::messageMesures (c.pointe, c.somme, c.e, c.v);
        EXPECT_EQ (cles (m), (std::vector<std::string> { "type", "entree", "chant", "hauteur" }));
        EXPECT_EQ (m["type"].toString(), "mesures");
        EXPECT_DOUBLE_EQ ((double) m["entree"], c.entree);
        EXPECT_DOUBLE_EQ ((double) m["chant"], c.chant);
        EXPECT_NEAR ((double) m["hauteur"], c.hauteur, 1e-9);
    }
}

TEST (Lien, EcritureBorneeSansSigpipeNiAttenteLongue)
{
    const int base = PORT_ESSAI + 5;
    const int ecoute = ouvrirEcoute (base, 4096);
    ASSERT_GE (ecoute, 0);
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) base);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)), 0);
    const int pair = ::accept (ecoute, nullptr, nullptr);
    ASSERT_GE (pair, 0);

    // A peer that never reads: the buffers fill, then each write gives up after its delay.
    const std::vector<char> bloc (1 << 16, 'x');
    bool plein = false;
    double pire = 0.0;
    for (int i = 0; i < 1000 && ! plein; ++i)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        plein = ! brevane::reseau::ecrireBorne (fd, bloc.data(), bloc.size(), 100);
        pire = std::max (pire, juce::Time::getMillisecondCounterHiRes() - t0);
    }
    EXPECT_TRUE (plein);
    EXPECT_LT (pire, 1000.0);

    // A peer that closed: a write is answered by a reset, and the next write fails quietly (this
    // process would die of SIGPIPE otherwise).
    ::close (pair);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    for (int i = 0; i < 3; ++i)
        brevane::reseau::ecrireBorne (fd, "abcd", 4, 100);
    EXPECT_FALSE (brevane::reseau::ecrireBorne (fd, "abcd", 4, 100));
    ::close (fd);
    ::close (ecoute);
}

namespace
{
// A TCP socket bound to 127.0.0.1:`port`, non-blocking as the link makes them. Port 0 takes a free
// port the kernel picks in its ephemeral range, where the link's own ports lie; `port` gets it.
int socketLie (int& port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int un = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof (un));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t taille = sizeof (a);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &taille) != 0)
    {
        ::close (fd);
        return -1;
    }
    port = ntohs (a.sin_port);
    return fd;
}

// Binds a listener on 127.0.0.1:`port` without SO_REUSEADDR, as an analyser may: false while any
// socket, one in TIME_WAIT included, still holds the port.
bool portLibrePourUnAnalyseur (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    const bool libre = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0 && ::listen (fd, 1) == 0;
    ::close (fd);
    return libre;
}
} // namespace

TEST (Lien, UneConnexionAElleMemeNEstPasUnPair)
{
    // The set-up: a socket on a free port of the ephemeral range, connected to that very port,
    // meets itself (TCP simultaneous open) and reads back its own frames, as the link's socket did
    // on the analyser's port with no analyser listening.
    {
        int port = 0;
        const int fd = socketLie (port);
        ASSERT_GE (fd, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0)
        {
            ASSERT_EQ (errno, EINPROGRESS);
            pollfd attente { fd, POLLOUT, 0 };
            ASSERT_EQ (::poll (&attente, 1, 5000), 1);
        }
        sockaddr_in distant {};
        socklen_t taille = sizeof (distant);
        ASSERT_EQ (::getpeername (fd, reinterpret_cast<sockaddr*> (&distant), &taille), 0);
        EXPECT_EQ (ntohs (distant.sin_port), port);
        const auto trame = trameTexte (R"({"type": "bonjour"})");
        ASSERT_TRUE (brevane::reseau::ecrireBorne (fd, trame.data(), trame.size(), 1000));
        std::vector<uint8_t> lu (trame.size());
        pollfd attente { fd, POLLIN, 0 };
        ASSERT_EQ (::poll (&attente, 1, 5000), 1);
        EXPECT_EQ (::recv (fd, lu.data(), lu.size(), MSG_DONTWAIT), (ssize_t) lu.size());
        EXPECT_EQ (lu, trame) << "its own frame, read back";
        ::close (fd);
    }

    // The link's connect refuses such a connection and closes it by a reset: the port is free at
    // once for an analyser, with no TIME_WAIT left on it.
    {
        int port = 0;
        const int fd = socketLie (port);
        ASSERT_GE (fd, 0);
        EXPECT_EQ (brevane::reseau::relier (fd, port, 1000), -1);
        EXPECT_TRUE (portLibrePourUnAnalyseur (port));
    }

    // A peer listening there is kept.
    {
        int port = 0;
        const int ecoute = socketLie (port);
        ASSERT_GE (ecoute, 0);
        ASSERT_EQ (::listen (ecoute, 1), 0);
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        EXPECT_EQ (brevane::reseau::relier (fd, port, 1000), fd);
        ::close (fd);
        ::close (ecoute);
    }
}

// ------------------------------------------------------------------------------------------------
// Against a real peer

TEST (LienPair, BonjourPuisUneListeParChangement)
{
    Pair pair (PORT_ESSAI);
    Pair::Trame bonjour;
    auto p = connecter (pair, &bonjour);

    // Frame: magic, little-endian count, the single-line JSON text with no terminating zero.
    EXPECT_EQ (bonjour.entete, entete (0x42524556, (uint32_t) bonjour.charge.size()));
    EXPECT_EQ (std::vector<uint8_t> (bonjour.entete.begin(), bonjour.entete.begin() + 4),
               (std::vector<uint8_t> { 'V', 'E', 'R', 'B' }));
    EXPECT_EQ (bonjour.charge.find ('\n'), std::string::npos);
    EXPECT_EQ (bonjour.charge.find ('\0'), std::string::npos);
    EXPECT_EQ (bonjour.charge.rfind (R"({"type": "bonjour", "id": ")", 0), 0u);

    const auto& m = bonjour.message;
    EXPECT_EQ (cles (m), (std::vector<std::string> { "type", "id", "plugin", "role", "version", "piste", "logiciel", "parametres" }));
    EXPECT_TRUE (m["id"].toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (m["id"].toString().length(), 32);
    EXPECT_EQ (m["id"].toString(), p->membre.id);
    EXPECT_EQ (m["plugin"].toString(), "Tessaline");
    EXPECT_EQ (m["role"].toString(), "plugin");
    EXPECT_EQ (m["version"].toString(), "1.2.2");
    EXPECT_EQ (m["piste"].toString(), "");
    EXPECT_EQ (m["logiciel"].toString(), "Unknown");

    const auto* liste = m["parametres"].getArray();
    ASSERT_NE (liste, nullptr);
    ASSERT_EQ (liste->size(), 48);
    for (int i = 0; i < 48; ++i)
    {
        const auto& e = liste->getReference (i);
        auto* param = p->getParameters()[i];
        EXPECT_EQ (cles (e), (std::vector<std::string> { "id", "nom", "valeur", "brut", "texte", "pas" }));
        EXPECT_EQ (e["id"].toString(), dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID());
        EXPECT_FLOAT_EQ ((float) (double) e["valeur"], param->getValue());
        EXPECT_TRUE (e["pas"].isInt());
    }
    auto entree = [&] (const char* id) {
        for (const auto& e : *liste)
            if (e["id"].toString() == id)
                return e;
        return juce::var();
    };
    EXPECT_EQ (entree ("glide")["texte"].toString(), "40 ms");
    EXPECT_EQ (entree ("glide")["nom"].toString(), "Glide");
    EXPECT_DOUBLE_EQ ((double) entree ("glide")["brut"], 40.0);
    EXPECT_EQ (entree ("v1pan")["texte"].toString(), "L40");
    EXPECT_EQ (entree ("v1niveau")["texte"].toString(), "-6.0 dB");
    EXPECT_EQ (entree ("mix")["texte"].toString(), "100 %");
    EXPECT_EQ ((int) entree ("mix")["pas"], p->etatParametres.getParameter ("mix")->getNumSteps());
    EXPECT_DOUBLE_EQ ((double) entree ("mix")["valeur"], 1.0);
    EXPECT_EQ (entree ("tonique")["texte"].toString(), "C");

    // An unchanged list is not sent again; one change gives one list, within about 0.25 s.
    EXPECT_TRUE (pair.recueillir ("parametres", 700).empty());
    poserBrut (*p, "mix", 40.0f);
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto liste2 = pair.attendreType ("parametres", 2000);
    ASSERT_TRUE (liste2.has_value());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 1500.0);
    EXPECT_EQ (cles (*liste2), (std::vector<std::string> { "type", "parametres" }));
    bool vu = false;
    for (const auto& e : *(*liste2)["parametres"].getArray())
        if (e["id"].toString() == "mix")
        {
            vu = true;
            EXPECT_EQ (e["texte"].toString(), "40 %");
            EXPECT_NEAR ((double) e["brut"], 40.0, 1e-4);
        }
    EXPECT_TRUE (vu);
    EXPECT_TRUE (pair.recueillir ("parametres", 700).empty());

    // The track name: once per new name, none for a repeat.
    juce::AudioProcessor::TrackProperties t;
    t.name = "Chant";
    p->updateTrackProperties (t);
    p->updateTrackProperties (t);
    const auto pistes = pair.recueillir ("piste", 500);
    ASSERT_EQ (pistes.size(), 1u);
    EXPECT_EQ (cles (pistes[0]), (std::vector<std::string> { "type", "piste" }));
    EXPECT_EQ (pistes[0]["piste"].toString(), "Chant");
    t.name = "Chant 2";
    p->updateTrackProperties (t);
    const auto pistes2 = pair.recueillir ("piste", 500);
    ASSERT_EQ (pistes2.size(), 1u);
    EXPECT_EQ (pistes2[0]["piste"].toString(), "Chant 2");

    // Names given faster than the link sends them: the last one is the last to arrive.
    for (int i = 0; i < 20; ++i)
    {
        t.name = "Piste " + juce::String (i);
        p->updateTrackProperties (t);
    }
    const auto rafale = pair.recueillir ("piste", 500);
    ASSERT_FALSE (rafale.empty());
    EXPECT_EQ (rafale.back()["piste"].toString(), "Piste 19");
}

TEST (LienPair, QuatriemePortPuisRetourAuPremier)
{
    // Nothing listens: nothing is sent, nothing is queued.
    {
        auto seul = creerProcesseur();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EXPECT_FALSE (seul->membre.connecte.load());
        seul->membre.envoyer (objet ({ { "type", "piste" }, { "piste", "perdu" } }));
    }

    auto quatrieme = std::make_unique<Pair> (PORT_ESSAI + 3);
    auto p = creerProcesseur();
    ASSERT_TRUE (quatrieme->accepter());
    const auto premier = quatrieme->lire();
    ASSERT_TRUE (premier.has_value());
    EXPECT_EQ (premier->message["type"].toString(), "bonjour");
    EXPECT_EQ (premier->message["parametres"].getArray()->size(), 48);

    // The analyser goes away; a name given while the link is down travels with the next "bonjour".
    quatrieme.reset();
    ASSERT_TRUE (attendreQue ([&] { return ! p->membre.connecte.load(); }, 1000));
    attendreQue ([] { return false; }, 400); // the attempt right after the loss finds nobody
    juce::AudioProcessor::TrackProperties t;
    t.name = "Choeur";
    p->updateTrackProperties (t);

    // Both the first and the fourth port listen at the next attempt (2 s on): the first wins.
    Pair debut (PORT_ESSAI);
    Pair encoreQuatrieme (PORT_ESSAI + 3);
    ASSERT_TRUE (debut.accepter (4000)) << "the next attempt starts again from the first port";
    const auto second = debut.lire();
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->message["type"].toString(), "bonjour");
    EXPECT_EQ (second->message["piste"].toString(), "Choeur");
    EXPECT_EQ (second->message["id"].toString(), premier->message["id"].toString());
    EXPECT_EQ (second->message["parametres"].getArray()->size(), 48) << "the full list, although unchanged";
    EXPECT_TRUE (debut.recueillir ("piste", 300).empty());
    EXPECT_FALSE (encoreQuatrieme.accepter (50));
}

struct CasRegler
{
    const char* nom;
    const char* message; // the JSON object sent
    float mixAttendu;    // mix starts at 70 %
};

const CasRegler CAS_REGLER[] = {
    { "valeur", R"({"type": "regler", "parametre": "mix", "valeur": 0.5})", 50.0f },
    { "brut_borne", R"({"type": "regler", "parametre": "mix", "brut": 150})", 100.0f },
    { "brut_avant_valeur", R"({"type": "regler", "valeur": 0.9, "parametre": "mix", "brut": 25})", 25.0f },
    { "valeur_bornee", R"({"type": "regler", "parametre": "mix", "valeur": -3})", 0.0f },
    { "valeur_absente", R"({"type": "regler", "parametre": "mix"})", 70.0f },
    { "valeur_sous_un_autre_nom", R"({"type": "regler", "parametre": "mix", "value": 0.5})", 70.0f },
    { "valeur_texte_numerique", R"({"type": "regler", "parametre": "mix", "valeur": "0.25"})", 25.0f },
    { "id_inconnu", R"({"type": "regler", "parametre": "mixe", "valeur": 0.5})", 70.0f },
    { "brut_nan_texte", R"({"type": "regler", "parametre": "mix", "brut": "NaN"})", 70.0f },
    { "valeur_nan_texte", R"({"type": "regler", "parametre": "mix", "valeur": "nan"})", 70.0f },
    { "brut_infini", R"({"type": "regler", "parametre": "mix", "brut": 1e999})", 70.0f },
    { "brut_null", R"({"type": "regler", "parametre": "mix", "brut": null})", 70.0f },
    { "valeur_texte", R"({"type": "regler", "parametre": "mix", "valeur": "beaucoup"})", 70.0f },
    { "valeur_objet", R"({"type": "regler", "parametre": "mix", "valeur": {"x": 1}})", 70.0f },
    { "bienvenue", R"({"type": "bienvenue", "parametre": "mix", "valeur": 0.5})", 70.0f },
    { "type_inconnu", R"({"type": "autre", "parametre": "mix", "valeur": 0.5})", 70.0f },
    { "sans_type", R"({"parametre": "mix", "valeur": 0.5})", 70.0f },
    { "liste", R"([{"type": "regler", "parametre": "mix", "valeur": 0.5}])", 70.0f },
    { "pas_du_json", R"(regler mix 0.5)", 70.0f },
    { "brut_vingt_chiffres", R"({"type": "regler", "parametre": "mix", "brut": 12345678901234567890})", 70.0f },
    { "brut_dix_neuf_chiffres", R"({"type": "regler", "parametre": "mix", "brut": -9999999999999999999})", 70.0f },
    { "brut_dix_huit_chiffres", R"({"type": "regler", "parametre": "mix", "brut": -999999999999999999})", 0.0f },
    { "brut_exposant_long", R"({"type": "regler", "parametre": "mix", "brut": "1e99999999999"})", 70.0f },
    { "valeur_quinze_decimales", R"({"type": "regler", "parametre": "mix", "valeur": 0.250000000000001})", 25.0f },
    { "valeur_entre_apostrophes", R"({"type": "regler", "parametre": "mix", "valeur": '0.5'})", 70.0f },
    { "suivi_d_un_autre_objet", R"({"type": "regler", "parametre": "mix", "valeur": 0.5} {"x": 1})", 70.0f },

    // Invalid UTF-8 is ignored whole, even where JUCE's reader would decode it into the right text:
    // "mi" and an overlong "x", an overlong "5".
    { "parametre_au_x_surlong", "{\"type\": \"regler\", \"parametre\": \"mi\xC1\xB8\", \"valeur\": 0.5}", 70.0f },
    { "brut_chiffre_surlong", "{\"type\": \"regler\", \"parametre\": \"mix\", \"brut\": \"\xC0\xB5\"}", 70.0f },
    { "barre_surlongue_2", "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": 0.5, \"n\": \"\xC0\xAF\"}", 70.0f },
    { "barre_surlongue_3", "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": 0.5, \"n\": \"\xE0\x80\xAF\"}", 70.0f },
    { "barre_surlongue_4", "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": 0.5, \"n\": \"\xF0\x80\x80\xAF\"}", 70.0f },
    { "demi_code", "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": 0.5, \"n\": \"\xED\xA0\x80\"}", 70.0f },
    { "au_dela_de_U10FFFF", "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": 0.5, \"n\": \"\xF4\x90\x80\x80\"}", 70.0f },
    // Two overlong quotes hide a 34-deep array inside what reads as one string: JUCE's parser would
    // read it, 36 levels deep, past the 32-level cap.
    { "profondeur_cachee_par_des_guillemets_surlongs",
      "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": 0.5, \"x\": [\"\xC0\xA2, "
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]], \xC0\xA2\"]}", 70.0f },
    // Valid UTF-8 anywhere loses nothing.
    { "utf8_valide_ailleurs", "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": 0.5, \"n\": \"Ch\xC5\x93ur \xF0\x9F\x8E\xB5\"}", 50.0f },
};

// One connection for the whole table: none of these cases may cost the connection.
// Counts the host gestures around changes of one parameter.
struct Gestes : juce::AudioProcessorListener
{
    explicit Gestes (int indiceIn) : indice (indiceIn) {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { debuts += i == indice; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { fins += i == indice; }
    const int indice;
    int debuts = 0, fins = 0;
};

TEST (LienPair, Regler)
{
    Pair pair (PORT_ESSAI);
    auto p = connecter (pair);
    Gestes gestes (p->etatParametres.getParameter ("mix")->getParameterIndex());
    p->addListener (&gestes);

    int marque = 0;
    int actes = 0;
    for (const auto& c : CAS_REGLER)
    {
        SCOPED_TRACE (c.nom);
        poserBrut (*p, "mix", 70.0f);
        ASSERT_TRUE (pair.envoyer (c.message));
        ASSERT_TRUE (synchroniser (pair, *p, ++marque % 90 + 1));
        EXPECT_NEAR (lireBrut (*p, "mix"), c.mixAttendu, 1e-3);
        actes += c.mixAttendu != 70.0f;
    }
    EXPECT_TRUE (p->membre.connecte.load());

    // One gesture per set, and none for what was ignored; an unchanged value still gets its gesture.
    EXPECT_EQ (gestes.debuts, actes);
    EXPECT_EQ (gestes.fins, actes);
    pair.envoyer (R"({"type": "regler", "parametre": "mix", "valeur": 0.5})");
    pair.envoyer (R"({"type": "regler", "parametre": "mix", "valeur": 0.5})");
    ASSERT_TRUE (synchroniser (pair, *p, 98));
    EXPECT_EQ (gestes.debuts, actes + 2);
    EXPECT_EQ (gestes.fins, actes + 2);
    p->removeListener (&gestes);

    poserBrut (*p, "glide", 40.0f);
    pair.envoyer (R"({"type": "regler", "parametre": "glide", "brut": 80})");
    ASSERT_TRUE (synchroniser (pair, *p, 99));
    EXPECT_NEAR (lireBrut (*p, "glide"), 80.0f, 1e-3);
    EXPECT_NEAR (p->etatParametres.getParameter ("glide")->getValue(), 0.5f, 1e-4);
}

TEST (LienPair, MesuresDUnTonChante)
{
    const double f0 = signaux::hzDeMidi (57.0);
    const auto voix = signaux::voixChantee (48000.0, 6.0, f0, 0.5f, 0.0);
    float pic = 0.0f;
    for (float x : voix)
        pic = std::max (pic, std::abs (x));

    Pair pair (PORT_ESSAI);
    auto p = connecter (pair);
    FilAudio audio (*p, voix);

    auto mesures = pair.recueillir ("mesures", 2500);
    ASSERT_GE (mesures.size(), 5u);
    mesures.erase (mesures.begin(), mesures.begin() + 2); // the listener settling
    for (const auto& m : mesures)
    {
        EXPECT_EQ (cles (m), (std::vector<std::string> { "type", "entree", "chant", "hauteur" }));
        EXPECT_NEAR ((double) m["entree"], 20.0 * std::log10 (pic), 0.2);
        EXPECT_GT ((double) m["chant"], 90.0);
        EXPECT_LE ((double) m["chant"], 100.0);
        EXPECT_NEAR (signaux::centsEntre ((double) m["hauteur"], f0), 0.0, 10.0);
    }

    // Silence: once the last signal is a second old, nothing more is sent.
    audio.silence();
    std::this_thread::sleep_for (std::chrono::milliseconds (1400));
    pair.recueillir ("mesures", 100);
    EXPECT_TRUE (pair.recueillir ("mesures", 900).empty());

    attendreAudioSain (audio);
}

// ------------------------------------------------------------------------------------------------
// Hostile peers: after each, the audio thread went on without a lock or an allocation and the link
// is back (or was never lost, for payloads that are only ignored).

struct CasHostile
{
    const char* nom;
    std::function<void (Pair&, VirelaneProcessor&)> agir;
    bool coupe; // the client drops the connection itself
};

static std::string imbrication (int n)
{
    return "{\"type\": \"regler\", \"x\": " + std::string ((size_t) n, '[') + std::string ((size_t) n, ']') + "}";
}

const CasHostile CAS_HOSTILES[] = {
    { "entete_tronque_puis_ferme",
      [] (Pair& pair, VirelaneProcessor&) {
          const auto e = entete (brevane::reseau::MAGIE, 100);
          pair.ecrire (e.data(), 5);
          pair.lacher (true);
      },
      false },
    { "ferme_pendant_nos_envois",
      [] (Pair& pair, VirelaneProcessor& p) {
          // A graceful close while we keep sending: a send is answered by a reset, and the one after
          // it would raise SIGPIPE, which ends the host process unless the send suppresses it.
          std::atomic<bool> fin { false };
          std::thread envois ([&] {
              while (! fin.load())
              {
                  p.membre.envoyer (objet ({ { "type", "piste" }, { "piste", "x" } }));
                  std::this_thread::sleep_for (std::chrono::microseconds (20));
              }
          });
          std::this_thread::sleep_for (std::chrono::milliseconds (20));
          pair.lacher();
          std::this_thread::sleep_for (std::chrono::milliseconds (20));
          fin = true;
          envois.join();
      },
      false },
    { "mauvaise_magie",
      [] (Pair& pair, VirelaneProcessor&) { pair.ecrire (entete (0x42524557, 2)); pair.ecrire ("{}", 2); },
      true },
    { "longueur_2_Go", [] (Pair& pair, VirelaneProcessor&) { pair.ecrire (entete (brevane::reseau::MAGIE, 0x7fffffffu)); },
      true },
    { "longueur_4_Go", [] (Pair& pair, VirelaneProcessor&) { pair.ecrire (entete (brevane::reseau::MAGIE, 0xffffffffu)); },
      true },
    { "cent_mille_crochets", [] (Pair& pair, VirelaneProcessor&) { pair.envoyer (imbrication (100000)); }, true },
    { "crochets_sous_la_limite_de_taille",
      [] (Pair& pair, VirelaneProcessor&) { pair.envoyer (imbrication (30000)); }, false },
    { "chaines_nan",
      [] (Pair& pair, VirelaneProcessor&) {
          for (const char* v : { "\"NaN\"", "\"nan\"", "\"-inf\"", "\"Infinity\"", "1e400", "NaN" })
          {
              pair.envoyer (std::string (R"({"type": "regler", "parametre": "mix", "brut": )") + v + "}");
              pair.envoyer (std::string (R"({"type": "regler", "parametre": "mix", "valeur": )") + v + "}");
          }
      },
      false },
    { "utf8_invalide",
      [] (Pair& pair, VirelaneProcessor&) { pair.envoyer ("{\"type\": \"regler\", \"parametre\": \"mix\xc3\x28\", \"valeur\": 0}"); },
      false },
    { "longueur_nulle",
      [] (Pair& pair, VirelaneProcessor&) { pair.ecrire (entete (brevane::reseau::MAGIE, 0)); }, false },
    { "deluge",
      [] (Pair& pair, VirelaneProcessor&) {
          std::vector<uint8_t> lot;
          for (int i = 0; i < 200; ++i)
          {
              const auto t = trameTexte (R"({"type": "regler", "parametre": "mix", "valeur": 0.)" + std::to_string (i % 10) + "}");
              lot.insert (lot.end(), t.begin(), t.end());
          }
          for (int i = 0; i < 100; ++i)
              if (! pair.ecrire (lot.data(), lot.size(), 50))
                  break;
      },
      false },
};

class LienHostile : public ::testing::TestWithParam<CasHostile> {};

TEST_P (LienHostile, LAudioContinueEtLeLienRevient)
{
    const auto& c = GetParam();
    Pair pair (PORT_ESSAI);
    auto p = connecter (pair);
    poserBrut (*p, "mix", 70.0f);
    FilAudio audio (*p, signaux::voixChantee (48000.0, 1.0, 220.0, 0.3f));

    c.agir (pair, *p);

    if (c.coupe)
    {
        EXPECT_TRUE (pair.fermeParLeClient (3000)) << "the client should drop this peer";
    }

    if (pair.client >= 0 && ! c.coupe)
    {
        // Kept: still connected and still obeying.
        ASSERT_TRUE (synchroniser (pair, *p, 42));
        EXPECT_TRUE (p->membre.connecte.load());
    }
    else
    {
        ASSERT_TRUE (pair.accepter()) << "no reconnection";
        const auto t = pair.lire();
        ASSERT_TRUE (t.has_value());
        EXPECT_EQ (t->message["type"].toString(), "bonjour") << t->charge.substr (0, 120) << " header " << juce::String::toHexString (t->entete.data(), 8);
        ASSERT_TRUE (synchroniser (pair, *p, 42));
    }
    EXPECT_TRUE (std::isfinite (lireBrut (*p, "mix")));
    if (juce::String (c.nom) != "deluge")
    {
        EXPECT_NEAR (lireBrut (*p, "mix"), 70.0f, 1e-3);
    }

    attendreAudioSain (audio);
}

INSTANTIATE_TEST_SUITE_P (Pairs, LienHostile, ::testing::ValuesIn (CAS_HOSTILES),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

// Frames that JUCE's JSON parser would follow bracket by bracket, each hidden from a check that
// tokenises strings differently from the parser (single-quoted strings, escapes, brackets inside
// strings). Each fills the 64 KiB payload limit, deep enough to overflow the reading thread's stack
// if it ever reached the parser. The plug-in must ignore each, keep obeying, and reconnect.

static std::string jusquALaLimite (std::string debut, const std::string& motif, const std::string& fin = {})
{
    while (debut.size() + motif.size() + fin.size() <= brevane::reseau::TAILLE_MAX_CHARGE)
        debut += motif;
    return debut + fin;
}

struct CasProfond
{
    const char* nom;
    std::string charge;
};

const CasProfond CAS_PROFONDS[] = {
    { "apostrophes_avec_guillemet_puis_crochets", jusquALaLimite ("['\"',", "[") },
    { "cle_entre_apostrophes_puis_objets", jusquALaLimite ("{'\"': ", "{\"a\": ") },
    { "valeur_entre_apostrophes_puis_objets", jusquALaLimite ("{\"type\": '\"', \"b\": ", "{\"b\": ") },
    { "guillemet_echappe_entre_apostrophes", jusquALaLimite ("['\\\"', ", "[") },
    { "apostrophe_echappee_puis_guillemet", jusquALaLimite ("['\\'\"', ", "[") },
    { "guillemet_echappe_entre_guillemets", jusquALaLimite ("[\"\\\"\", ", "[") },
    { "barre_echappee_puis_fin_de_chaine", jusquALaLimite ("[\"\\\\\", ", "[") },
    { "crochets_dans_une_chaine_puis_crochets", jusquALaLimite ("[\"[[[[{{{{\", '[[[[', ", "[") },
    { "crochets_profonds_dans_une_valeur",
      jusquALaLimite ("{\"type\": \"regler\", \"parametre\": '\"', \"valeur\": ", "[") },
    { "fermetures_en_trop_puis_crochets", jusquALaLimite ("{}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "[") },
    { "apostrophe_non_fermee", jusquALaLimite ("{\"type\": \"regler\", \"x\": '\"", "[") },
    { "guillemet_non_ferme", jusquALaLimite ("{\"type\": \"regler\", \"x\": \"", "[") },
    // One string with brackets inside, to a check that reads bytes; to JUCE's reader, which decodes
    // an overlong form as the character it spells, a string that ends (or whose closing quote is
    // escaped) early, then the brackets.
    { "guillemet_surlong_2_octets", jusquALaLimite ("[\"\xC0\xA2, ", "[", "\"]") },
    { "guillemet_surlong_3_octets", jusquALaLimite ("[\"\xE0\x80\xA2, ", "[", "\"]") },
    { "guillemet_surlong_4_octets", jusquALaLimite ("[\"\xF0\x80\x80\xA2, ", "[", "\"]") },
    { "barre_inverse_surlongue", jusquALaLimite ("[\"\xC1\x9C\", \", ", "[", "\"]") },
};

TEST (LienPair, TramesProfondesIgnoreesPuisReconnexion)
{
    Pair pair (PORT_ESSAI);
    auto p = connecter (pair);
    poserBrut (*p, "mix", 70.0f);
    FilAudio audio (*p, signaux::voixChantee (48000.0, 1.0, 220.0, 0.3f));

    int marque = 0;
    for (const auto& c : CAS_PROFONDS)
    {
        SCOPED_TRACE (c.nom);
        ASSERT_LE (c.charge.size(), brevane::reseau::TAILLE_MAX_CHARGE);
        ASSERT_GT (c.charge.size(), brevane::reseau::TAILLE_MAX_CHARGE - 8);

        // Ignored: the next message on the same connection is obeyed.
        ASSERT_TRUE (pair.envoyer (c.charge));
        ASSERT_TRUE (synchroniser (pair, *p, ++marque)) << "the frame cost the reader";
        EXPECT_TRUE (p->membre.connecte.load());
        EXPECT_NEAR (lireBrut (*p, "mix"), 70.0f, 1e-3);

        // The link still comes back after the analyser goes.
        pair.lacher();
        ASSERT_TRUE (pair.accepter (4000)) << "no reconnection";
        const auto t = pair.lire();
        ASSERT_TRUE (t.has_value());
        EXPECT_EQ (t->message["type"].toString(), "bonjour");
        ASSERT_TRUE (attendreQue ([&] { return p->membre.connecte.load(); }, 1000));
    }

    attendreAudioSain (audio);
}

// A peer that stops reading: no send waits long, the peer is dropped, and the link comes back.
TEST (LienPair, PairQuiNeLitPlus)
{
    Pair pair (PORT_ESSAI, 4096);
    auto p = connecter (pair);
    FilAudio audio (*p, signaux::voixChantee (48000.0, 1.0, 220.0, 0.3f));

    const auto longue = juce::String::repeatedString ("x", 60000);
    double pire = 0.0;
    int envois = 0;
    for (; envois < 2000 && p->membre.connecte.load(); ++envois)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        p->membre.envoyer (objet ({ { "type", "piste" }, { "piste", longue } }));
        pire = std::max (pire, juce::Time::getMillisecondCounterHiRes() - t0);
    }
    EXPECT_FALSE (p->membre.connecte.load()) << "a peer that never reads is dropped";
    EXPECT_LT (pire, 1000.0) << "a send waited " << pire << " ms";

    pair.lacher();
    ASSERT_TRUE (pair.accepter());
    const auto t = pair.lire();
    ASSERT_TRUE (t.has_value());
    EXPECT_EQ (t->message["type"].toString(), "bonjour") << t->charge.substr (0, 120) << " header " << juce::String::toHexString (t->entete.data(), 8);

    attendreAudioSain (audio);
}

// The host's thread only hands the track name over: while the link thread's send stalls on a peer
// that stopped reading, renames return at once; the name still reaches a peer that reads.
TEST (LienPair, NomDePisteSansAttendreUnPairQuiNeLitPlus)
{
    Pair pair (PORT_ESSAI, 4096);
    auto p = connecter (pair);
    FilAudio audio (*p, signaux::voixChantee (48000.0, 1.0, 220.0, 0.3f));

    // Each new long name makes the link thread send one, until the peer's buffers are full and a
    // send waits out its delay; renames go on meanwhile.
    juce::AudioProcessor::TrackProperties t;
    double pire = 0.0;
    int renommages = 0;
    const auto fin = juce::Time::getMillisecondCounterHiRes() + 30000;
    while (p->membre.connecte.load() && juce::Time::getMillisecondCounterHiRes() < fin)
    {
        t.name = juce::String (++renommages) + juce::String::repeatedString ("n", 60000);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        p->updateTrackProperties (t);
        pire = std::max (pire, juce::Time::getMillisecondCounterHiRes() - t0);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_FALSE (p->membre.connecte.load()) << "the peer never stalled a send";
    EXPECT_LT (pire, brevane::reseau::DELAI_ENVOI_MS / 2.0) << "a rename waited " << pire << " ms (" << renommages << " renames)";

    // Reading again, a new name reaches the peer. The link may have come back and stalled again
    // before the loop above saw it down: a connection waiting in the backlog may be dead already.
    pair.lacher();
    bool recu = false;
    for (int essai = 0; essai < 3 && ! recu && pair.accepter (4000); ++essai)
    {
        const auto bonjour = pair.lire();
        if (! bonjour)
            continue;
        EXPECT_EQ (bonjour->message["type"].toString(), "bonjour");
        t.name = "Choeur " + juce::String (essai);
        p->updateTrackProperties (t);
        // A long name still pending from before the stall may go out first: the new one follows it.
        for (auto piste = pair.attendreType ("piste", 10000); piste && ! recu; piste = pair.attendreType ("piste", 10000))
            recu = (*piste)["piste"].toString() == t.name;
    }
    EXPECT_TRUE (recu) << "the name never reached a reading peer";

    attendreAudioSain (audio);
}

// Closing the plug-in returns within the threads' time-outs whatever the peer does.
TEST (LienPair, FermetureAvecUnPairConnecteBloqueOuDebordant)
{
    for (const char* cas : { "connecte", "bloque", "debordant" })
    {
        SCOPED_TRACE (cas);
        Pair pair (PORT_ESSAI, 4096);
        auto p = connecter (pair);
        std::atomic<bool> fin { false };
        std::thread deluge;

        if (juce::String (cas) == "bloque")
        {
            // Fill the socket buffers while sends still return at once, then give the link thread a
            // list to send into them.
            const auto longue = juce::String::repeatedString ("y", 60000);
            for (int i = 0; i < 200 && p->membre.connecte.load(); ++i)
            {
                const auto t0 = juce::Time::getMillisecondCounterHiRes();
                p->membre.envoyer (objet ({ { "type", "piste" }, { "piste", longue } }));
                if (juce::Time::getMillisecondCounterHiRes() - t0 > 5.0)
                    break;
            }
            poserBrut (*p, "mix", 12.0f);
            std::this_thread::sleep_for (std::chrono::milliseconds (260));
        }
        else if (juce::String (cas) == "debordant")
        {
            deluge = std::thread ([&] {
                const auto t = trameTexte (R"({"type": "regler", "parametre": "mix", "valeur": 0.3})");
                while (! fin.load())
                    if (::send (pair.client, t.data(), t.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
                        break;
            });
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }

        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        p.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 3500.0);
        fin = true;
        if (deluge.joinable())
            deluge.join();
    }
}

// ------------------------------------------------------------------------------------------------
// Fuzzing the frame reader: what the analyser sends, broken at the byte and at the token level, and
// random bytes. Each payload goes through the reader's own steps (lireMessage, then the handling the
// message thread does); a parameter may move only for a valid "regler", to the value it names, and
// never leaves its range.

namespace
{
// An independent reader of the JSON this protocol's writers produce (RFC 8259 plus JUCE's "\a"),
// which decides what a valid message is. Recursive: the fuzz frames are small.
class LecteurStrict
{
public:
    struct Lu
    {
        juce::var valeur;
        // Strict JSON that JUCE's parser still refuses whole: a root that is not an object or an
        // array, an empty key.
        bool refuseParJuce = false;
    };

    // The value of a text in the link's grammar (brackets at most 32 deep), or none.
    static std::optional<Lu> analyser (const std::string& texte)
    {
        LecteurStrict l (texte);
        try
        {
            l.blancs();
            Lu lu;
            l.horsJuce = l.voir() != '{' && l.voir() != '[';
            lu.valeur = l.valeur (0);
            l.blancs();
            if (l.i != texte.size())
                return std::nullopt;
            lu.refuseParJuce = l.horsJuce;
            return lu;
        }
        catch (const Echec&)
        {
            return std::nullopt;
        }
    }

    static std::optional<juce::var> lire (const std::string& texte)
    {
        const auto lu = analyser (texte);
        if (! lu)
            return std::nullopt;
        return lu->valeur;
    }

    // True when the whole of `texte` is one JSON number.
    static bool nombre (const std::string& texte)
    {
        LecteurStrict l (texte);
        try
        {
            l.lireNombre();
            return l.i == texte.size();
        }
        catch (const Echec&)
        {
            return false;
        }
    }

private:
    struct Echec {};

    explicit LecteurStrict (const std::string& t) : s (t) {}

    [[noreturn]] static void echouer() { throw Echec {}; }
    bool fini() const { return i >= s.size(); }
    char voir() const { return fini() ? '\x01' : s[i]; }
    static bool chiffre (char c) { return c >= '0' && c <= '9'; }
    void blancs()
    {
        while (! fini() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            ++i;
    }
    void attendreQue (char c)
    {
        if (voir() != c)
            echouer();
        ++i;
    }

    juce::var valeur (int profondeur)
    {
        const char c = voir();
        if ((c == '{' || c == '[') && profondeur >= 32)
            echouer();
        if (c == '{')
        {
            ++i;
            auto* o = new juce::DynamicObject();
            juce::var v (o);
            blancs();
            if (voir() == '}')
            {
                ++i;
                return v;
            }
            for (;;)
            {
                blancs();
                const auto cle = chaine();
                blancs();
                attendreQue (':');
                blancs();
                const auto x = valeur (profondeur + 1);
                if (cle.isNotEmpty())
                    o->setProperty (cle, x); // a repeated key: the last one holds
                else
                    horsJuce = true;
                blancs();
                if (voir() == ',')
                {
                    ++i;
                    continue;
                }
                attendreQue ('}');
                return v;
            }
        }
        if (c == '[')
        {
            ++i;
            juce::Array<juce::var> a;
            blancs();
            if (voir() == ']')
            {
                ++i;
                return a;
            }
            for (;;)
            {
                blancs();
                a.add (valeur (profondeur + 1));
                blancs();
                if (voir() == ',')
                {
                    ++i;
                    continue;
                }
                attendreQue (']');
                return a;
            }
        }
        if (c == '"')
            return chaine();
        if (c == '-' || chiffre (c))
        {
            const auto debut = i;
            lireNombre();
            return std::strtod (s.substr (debut, i - debut).c_str(), nullptr);
        }
        for (const auto& [mot, v] : { std::pair<const char*, juce::var> { "true", true }, { "false", false }, { "null", juce::var() } })
            if (s.compare (i, std::strlen (mot), mot) == 0)
            {
                i += std::strlen (mot);
                return v;
            }
        echouer();
    }

    // A number within the link's digit caps (18 integer, 24 fraction, 4 exponent digits), written
    // here rather than taken from the link so that a link that let longer numbers through moves a
    // parameter for a frame this reader refuses. A longer number is never handed to a number reader:
    // JUCE's sums an exponent's digits in an int without bound.
    void lireNombre()
    {
        if (voir() == '-')
            ++i;
        if (! chiffre (voir()))
            echouer();
        if (voir() == '0')
            ++i;
        else
            lireChiffres (18);
        if (voir() == '.')
        {
            ++i;
            lireChiffres (24);
        }
        if (voir() == 'e' || voir() == 'E')
        {
            ++i;
            if (voir() == '+' || voir() == '-')
                ++i;
            lireChiffres (4);
        }
    }

    void lireChiffres (int max)
    {
        int n = 0;
        for (; chiffre (voir()); ++i)
            if (++n > max)
                echouer();
        if (n == 0)
            echouer();
    }

    juce::String chaine()
    {
        attendreQue ('"');
        juce::MemoryOutputStream octets;
        for (;;)
        {
            if (fini())
                echouer();
            const auto c = (unsigned char) s[i++];
            if (c == '"')
                break;
            if (c < 0x20)
                echouer();
            if (c >= 0x80)
            {
                const auto n = longueurUtf8 (s, i - 1);
                if (n == 0)
                    echouer();
                octets.write (s.data() + i - 1, n);
                i += n - 1;
                continue;
            }
            if (c != '\\')
            {
                octets.writeByte ((char) c);
                continue;
            }
            if (fini())
                echouer();
            const char e = s[i++];
            const char* simples = "\"\\/bfnrta";
            const char* remplace = "\"\\/\b\f\n\r\t\a";
            if (e != 0 && std::strchr (simples, e) != nullptr)
            {
                octets.writeByte (remplace[std::strchr (simples, e) - simples]);
                continue;
            }
            if (e != 'u' || i + 4 > s.size())
                echouer();
            juce::juce_wchar u = 0;
            for (int k = 0; k < 4; ++k)
            {
                const int h = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) s[i++]);
                if (h < 0)
                    echouer();
                u = (u << 4) + (juce::juce_wchar) h;
            }
            if (u == 0)
                echouer(); // a zero code point would end the text early in any juce::String
            octets.appendUTF8Char (u);
        }
        return juce::String::fromUTF8 (static_cast<const char*> (octets.getData()), (int) octets.getDataSize());
    }

    // Length of the well-formed UTF-8 sequence at `debut` (the Unicode Standard's table of
    // well-formed byte sequences), 0 when it is not one.
    static size_t longueurUtf8 (const std::string& t, size_t debut)
    {
        const auto octet = [&] (size_t k) { return debut + k < t.size() ? (unsigned) (unsigned char) t[debut + k] : 0x100u; };
        const auto dans = [&] (size_t k, unsigned a, unsigned b) { return octet (k) >= a && octet (k) <= b; };
        const unsigned tete = octet (0);
        if (tete < 0x80)
            return 1;
        if (tete >= 0xC2 && tete <= 0xDF)
            return dans (1, 0x80, 0xBF) ? 2 : 0;
        if (tete >= 0xE0 && tete <= 0xEF)
        {
            const unsigned bas = tete == 0xE0 ? 0xA0 : 0x80, haut = tete == 0xED ? 0x9F : 0xBF;
            return dans (1, bas, haut) && dans (2, 0x80, 0xBF) ? 3 : 0;
        }
        if (tete >= 0xF0 && tete <= 0xF4)
        {
            const unsigned bas = tete == 0xF0 ? 0x90 : 0x80, haut = tete == 0xF4 ? 0x8F : 0xBF;
            return dans (1, bas, haut) && dans (2, 0x80, 0xBF) && dans (3, 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    const std::string& s;
    size_t i = 0;
    bool horsJuce = false;
};

// What a frame asks of the parameters, when it is a valid "regler" that says which value to set.
struct Demande
{
    juce::String id;
    double valeur;
    bool brut;
};

std::optional<double> nombreDemande (const juce::var& v)
{
    double d;
    if (v.isDouble() || v.isBool())
        d = (double) v;
    else if (v.isString() && LecteurStrict::nombre (v.toString().trim().toStdString()))
        d = v.toString().trim().getDoubleValue();
    else
        return std::nullopt;
    return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
}

std::optional<Demande> demandeDe (const std::string& charge)
{
    const auto m = LecteurStrict::lire (charge);
    auto* o = m ? m->getDynamicObject() : nullptr;
    if (o == nullptr || ! o->getProperty ("type").isString() || o->getProperty ("type").toString() != "regler"
        || ! o->getProperty ("parametre").isString())
        return std::nullopt;
    const bool brut = o->hasProperty ("brut");
    if (! brut && ! o->hasProperty ("valeur"))
        return std::nullopt;
    const auto v = nombreDemande (o->getProperty (brut ? "brut" : "valeur"));
    if (! v)
        return std::nullopt;
    return Demande { o->getProperty ("parametre").toString(), *v, brut };
}

// The messages the analyser may send, written by the link's own JSON writer.
class Fuzz
{
public:
    Fuzz (uint32_t graine, std::vector<juce::String> idsIn) : alea (graine), ids (std::move (idsIn)) {}

    std::string trame()
    {
        const auto choix = entier (0, 99);
        if (choix < 10)
            return octetsAuHasard();
        auto texte = messageValide();
        if (choix < 25)
            return texte;
        if (choix < 50)
            return mutationOctets (std::move (texte));
        if (choix < 70)
            return mutationUtf8 (std::move (texte));
        return mutationJetons (texte);
    }

    int entier (int a, int b) { return std::uniform_int_distribution<int> (a, b) (alea); }

private:
    double reel (double a, double b) { return std::uniform_real_distribution<double> (a, b) (alea); }
    template <typename T> const T& unDe (const std::vector<T>& v) { return v[(size_t) entier (0, (int) v.size() - 1)]; }

    juce::var nombreAuHasard()
    {
        switch (entier (0, 7))
        {
            case 0: return reel (0.0, 1.0);
            case 1: return reel (-3.0, 3.0);
            case 2: return reel (-30000.0, 30000.0);
            case 3: return entier (-200, 200);
            case 4: return juce::String (reel (-2.0, 2.0), entier (0, 15));
            case 5: return entier (0, 1) == 1;
            case 6: return juce::String (entier (-100, 100));
            default: return (double) (float) reel (-100.0, 100.0);
        }
    }

    std::string messageValide()
    {
        const auto choix = entier (0, 99);
        juce::var m;
        if (choix < 70)
        {
            auto* o = new juce::DynamicObject();
            m = juce::var (o);
            std::vector<std::pair<juce::String, juce::var>> paires { { "type", "regler" } };
            paires.push_back ({ "parametre", entier (0, 9) == 0 ? juce::String ("mixe") : unDe (ids) });
            const auto forme = entier (0, 9);
            if (forme < 5)
                paires.push_back ({ "valeur", nombreAuHasard() });
            else if (forme < 9)
                paires.push_back ({ "brut", nombreAuHasard() });
            else
            {
                paires.push_back ({ "valeur", nombreAuHasard() });
                paires.push_back ({ "brut", nombreAuHasard() });
            }
            std::shuffle (paires.begin() + 1, paires.end(), alea);
            for (const auto& [cle, v] : paires)
                o->setProperty (cle, v);
        }
        else if (choix < 80)
            m = objet ({ { "type", "bienvenue" }, { "version", "2.0.1" } });
        else if (choix < 90)
            m = objet ({ { "type", "parametres" },
                         { "parametres", juce::Array<juce::var> { objet ({ { "id", unDe (ids) }, { "valeur", reel (0, 1) } }),
                                                                  objet ({ { "id", unDe (ids) }, { "brut", nombreAuHasard() } }) } } });
        else
            m = objet ({ { "type", entier (0, 1) == 0 ? "piste" : "autre" }, { "piste", juce::String::fromUTF8 ("Ch\xc5\x93ur \"x\"") } });
        return tessaline::compat::texteJson (m).toStdString();
    }

    std::string octetsAuHasard()
    {
        static const std::string alphabet = "{}[]\"':,\\-+.0123456789eEtrufalsn \nu";
        std::string s ((size_t) entier (0, 80), ' ');
        const bool json = entier (0, 1) == 0;
        for (auto& c : s)
            c = json ? alphabet[(size_t) entier (0, (int) alphabet.size() - 1)] : (char) entier (0, 255);
        return s;
    }

    std::string mutationOctets (std::string s)
    {
        static const std::string speciaux = "{}[]\"':,\\-+.0eE \x01\x7f\xc3\xff";
        for (int n = entier (1, 4); n > 0; --n)
        {
            const auto pos = s.empty() ? 0 : (size_t) entier (0, (int) s.size() - 1);
            const char c = entier (0, 1) == 0 ? speciaux[(size_t) entier (0, (int) speciaux.size() - 1)] : (char) entier (0, 255);
            switch (entier (0, 5))
            {
                case 0: if (! s.empty()) s[pos] = (char) (s[pos] ^ (1 << entier (0, 7))); break;
                case 1: if (! s.empty()) s[pos] = c; break;
                case 2: s.insert (pos, 1, c); break;
                case 3: if (! s.empty()) s.erase (pos, (size_t) entier (1, 4)); break;
                case 4: s.insert (pos, s.substr (pos, (size_t) entier (1, 12))); break;
                default: s.resize (pos); break;
            }
        }
        return s;
    }

    // `c` written on `octets` bytes (2 to 6) with leading zero bits: forms that a decoder without
    // checks reads as `c` itself.
    static std::string surlong (char c, int octets)
    {
        const auto u = (unsigned) (unsigned char) c;
        std::string r (1, (char) (((0xFF00u >> octets) & 0xFFu) | (u >> (6 * (octets - 1)))));
        for (int k = octets - 1; k > 0; --k)
            r += (char) (0x80u | ((u >> (6 * (k - 1))) & 0x3Fu));
        return r;
    }

    // Invalid UTF-8 put where the reader must refuse it (overlong structural characters, lone
    // continuation bytes, 5- and 6-byte forms, cut sequences, surrogates, code points above
    // U+10FFFF), and valid multi-byte characters that it must keep.
    std::string mutationUtf8 (std::string s)
    {
        static const std::string structurels = "{}[]\":,\\' \nu0-.e";
        static const std::vector<std::string> autres {
            "\x80", "\xBF", "\x80\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x8E", "\xC3\xC3\xA9", "\xED\xA0\x80", "\xED\xBF\xBF",
            "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFE", "\xFF", "\xC0\x80", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
            "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "\xC2\x80",
        };
        for (int n = entier (1, 2); n > 0; --n)
        {
            const auto pos = s.empty() ? 0 : (size_t) entier (0, (int) s.size() - 1);
            std::string morceau;
            const auto forme = entier (0, 3);
            if (forme == 0)
                morceau = unDe (autres);
            else
            {
                // An overlong form of a structural character, or of the character already there.
                const char c = forme == 1 && ! s.empty() ? s[pos] : structurels[(size_t) entier (0, (int) structurels.size() - 1)];
                morceau = surlong (c, entier (2, 6));
            }
            if (entier (0, 1) == 0 && ! s.empty())
                s.replace (pos, 1, morceau);
            else
                s.insert (pos, morceau);
        }
        return s;
    }

    // Cuts a JSON text into tokens (strings, numbers, words, punctuation, spaces) and rearranges them.
    static std::vector<std::string> jetons (const std::string& s)
    {
        std::vector<std::string> j;
        for (size_t i = 0; i < s.size();)
        {
            size_t k = i + 1;
            if (s[i] == '"')
            {
                while (k < s.size() && s[k] != '"')
                    k += s[k] == '\\' ? 2 : 1;
                k = std::min (k + 1, s.size());
            }
            else if (std::isalnum ((unsigned char) s[i]) || s[i] == '-' || s[i] == '.')
                while (k < s.size() && (std::isalnum ((unsigned char) s[k]) || s[k] == '-' || s[k] == '+' || s[k] == '.'))
                    ++k;
            j.push_back (s.substr (i, k - i));
            i = k;
        }
        return j;
    }

    std::string mutationJetons (const std::string& s)
    {
        static const std::vector<std::string> dictionnaire {
            "'x'", "'\"'", "'\\''", "\"\\\"\"", "\"\\\\\"", "\"\\u006dix\"", "\"\\u0000\"", "\"\\a\"", "[", "]", "{", "}",
            std::string (40, '['), std::string (40, '{'), "12345678901234567890", "-9223372036854775809", "1e99999",
            "1e99999999999", "-", "NaN", "Infinity", "null", "true", "false", "\"regler\"", "\"valeur\"", "\"brut\"",
            "\"parametre\"", "\"type\"", "\"mix\"", "\"tune\"", "0.5", "-1e308", "1e-400", "\"0.25\"", "\"1e999\"",
            "\"1e99999999999\"", ",", ":", "01", ".5", "1.", "\"", "'", "\\", "0.123456789012345678901234567",
            // Each digit cap, just within and just beyond, bare and as text.
            "123456789012345678", "1234567890123456789", "\"-123456789012345678\"", "\"1234567890123456789\"",
            "0.250000000000000000000000", "0.2500000000000000000000000", "\"0.250000000000000000000000\"",
            "\"0.2500000000000000000000000\"", "25e-0002", "25e-00002", "\"25E-0002\"", "\"25E-00002\"",
        };
        auto j = jetons (s);
        for (int n = entier (1, 3); n > 0; --n)
        {
            const auto pos = j.empty() ? 0 : (size_t) entier (0, (int) j.size() - 1);
            switch (entier (0, 4))
            {
                case 0: if (! j.empty()) j.erase (j.begin() + (long) pos); break;
                case 1: if (! j.empty()) j.insert (j.begin() + (long) pos, j[pos]); break;
                case 2: if (j.size() > 1) std::swap (j[pos], j[(size_t) entier (0, (int) j.size() - 1)]); break;
                case 3: if (! j.empty()) j[pos] = unDe (dictionnaire); break;
                default: j.insert (j.begin() + (long) pos, unDe (dictionnaire)); break;
            }
        }
        std::string r;
        for (const auto& t : j)
            r += t;
        return r;
    }

    std::mt19937 alea;
    std::vector<juce::String> ids;
};

std::vector<juce::String> idsDe (VirelaneProcessor& p)
{
    std::vector<juce::String> ids;
    for (auto* param : p.getParameters())
        ids.push_back (dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID());
    return ids;
}

// Checks one frame's effect: every parameter in its range, and a move only where a valid "regler"
// asked for one, to the value asked. Returns the number of parameters moved.
int verifierEffet (VirelaneProcessor& p, const std::vector<float>& avant, const std::string& charge)
{
    int bouges = 0;
    const auto& params = p.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        const float v = r->getValue();
        EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << r->getParameterID() << " = " << v;
        if (v == avant[(size_t) i])
            continue;

        ++bouges;
        const auto demande = demandeDe (charge);
        EXPECT_TRUE (demande.has_value()) << r->getParameterID() << " moved for " << ::testing::PrintToString (charge);
        if (! demande)
            continue;
        EXPECT_EQ (demande->id, r->getParameterID()) << ::testing::PrintToString (charge);
        const auto& plage = r->getNormalisableRange();
        const double brut = demande->brut ? std::clamp (demande->valeur, (double) plage.start, (double) plage.end)
                                          : (double) r->convertFrom0to1 ((float) std::clamp (demande->valeur, 0.0, 1.0));
        const double pas = std::max ((double) plage.interval, 1e-4 * (plage.end - plage.start));
        EXPECT_NEAR (r->convertFrom0to1 (v), brut, pas) << r->getParameterID() << " for " << ::testing::PrintToString (charge);
    }
    EXPECT_LE (bouges, 1) << ::testing::PrintToString (charge);
    return bouges;
}

std::vector<float> valeursDe (VirelaneProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}
} // namespace

namespace
{
// Nesting of a parsed value: 1 for an empty object or array, 0 for a scalar.
int profondeurDe (const juce::var& v)
{
    int interieur = 0;
    if (auto* o = v.getDynamicObject())
        for (const auto& propriete : o->getProperties())
            interieur = std::max (interieur, profondeurDe (propriete.value));
    else if (auto* a = v.getArray())
        for (const auto& element : *a)
            interieur = std::max (interieur, profondeurDe (element));
    else
        return 0;
    return interieur + 1;
}

// Same shape, same keys in the same order, the same strings byte for byte, the same numbers (JUCE
// rounds long mantissas its own way).
bool memesValeurs (const juce::var& a, const juce::var& b)
{
    if (auto* oa = a.getDynamicObject())
    {
        auto* ob = b.getDynamicObject();
        if (ob == nullptr || oa->getProperties().size() != ob->getProperties().size())
            return false;
        for (int k = 0; k < oa->getProperties().size(); ++k)
            if (oa->getProperties().getName (k) != ob->getProperties().getName (k)
                || ! memesValeurs (*oa->getProperties().getVarPointerAt (k), *ob->getProperties().getVarPointerAt (k)))
                return false;
        return true;
    }
    if (auto* ta = a.getArray())
    {
        auto* tb = b.getArray();
        if (tb == nullptr || ta->size() != tb->size())
            return false;
        for (int k = 0; k < ta->size(); ++k)
            if (! memesValeurs ((*ta)[k], (*tb)[k]))
                return false;
        return true;
    }
    if (a.isString())
        return b.isString() && a.toString().toStdString() == b.toString().toStdString();
    if (a.isVoid() || a.isBool())
        return a.isVoid() == b.isVoid() && a.isBool() == b.isBool() && (! a.isBool() || (bool) a == (bool) b);
    const auto nombre = [] (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
    if (! nombre (a) || ! nombre (b))
        return false;
    const double x = a, y = b;
    return x == y || std::abs (x - y) <= 1e-15 * std::max (std::abs (x), std::abs (y));
}
} // namespace

TEST (LienFuzz, CentMilleTramesParLeLecteur)
{
    auto p = creerProcesseur();
    Fuzz fuzz (20261217u, idsDe (*p));

    constexpr int NB_TRAMES = 100000;
    int reglages = 0, demandes = 0, acceptees = 0;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    for (int n = 0; n < NB_TRAMES && ! ::testing::Test::HasFailure(); ++n)
    {
        const auto charge = fuzz.trame();

        // The check and an independent strict reader accept the same frames; JUCE's parser reads
        // every accepted frame as that reader does: no deeper than the cap, the same strings.
        const bool accepte = brevane::reseau::jsonStrictBorne (charge.data(), charge.size(), brevane::reseau::PROFONDEUR_MAX_JSON);
        const auto lu = LecteurStrict::analyser (charge);
        EXPECT_EQ (accepte, lu.has_value()) << ::testing::PrintToString (charge);
        acceptees += accepte;
        if (accepte && lu)
        {
            juce::var parse;
            const auto resultat = juce::JSON::parse (juce::String::fromUTF8 (charge.data(), (int) charge.size()), parse);
            EXPECT_EQ (resultat.failed(), lu->refuseParJuce) << resultat.getErrorMessage() << " " << ::testing::PrintToString (charge);
            if (resultat.wasOk())
            {
                EXPECT_LE (profondeurDe (parse), brevane::reseau::PROFONDEUR_MAX_JSON) << ::testing::PrintToString (charge);
                EXPECT_TRUE (memesValeurs (parse, lu->valeur)) << ::testing::PrintToString (charge) << " read by JUCE as "
                                                               << tessaline::compat::texteJson (parse);
            }
        }

        // The reader hands on the root object's known members, each as the strict reader reads it
        // (an object or an array only as one, empty), and nothing else.
        const auto avant = valeursDe (*p);
        const auto message = brevane::reseau::lireMessage (charge.data(), charge.size());
        auto* racine = lu ? lu->valeur.getDynamicObject() : nullptr;
        ASSERT_EQ (message.getDynamicObject() != nullptr, racine != nullptr) << ::testing::PrintToString (charge);
        if (racine != nullptr)
        {
            int connus = 0;
            for (const char* nom : { "type", "parametre", "brut", "valeur" })
            {
                const auto& attendu = racine->getProperty (nom);
                const auto& recu = message.getDynamicObject()->getProperty (nom);
                ASSERT_EQ (message.getDynamicObject()->hasProperty (nom), racine->hasProperty (nom)) << nom << " " << ::testing::PrintToString (charge);
                connus += racine->hasProperty (nom);
                if (attendu.getDynamicObject() != nullptr || attendu.isArray())
                    EXPECT_TRUE ((recu.getDynamicObject() != nullptr && attendu.getDynamicObject() != nullptr) || (recu.isArray() && attendu.isArray()))
                        << nom << " " << ::testing::PrintToString (charge);
                else
                    EXPECT_TRUE (memesValeurs (recu, attendu)) << nom << " " << ::testing::PrintToString (charge);
            }
            EXPECT_EQ (message.getDynamicObject()->getProperties().size(), connus) << ::testing::PrintToString (charge);
        }
        if (message.getDynamicObject() != nullptr)
            p->membre.traiter (message);
        reglages += verifierEffet (*p, avant, charge);
        demandes += demandeDe (charge).has_value();
    }
    const auto secondes = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
    std::printf ("[ fuzz     ] %d frames in %.2f s: %d accepted, %d valid \"regler\", %d parameter moves\n", NB_TRAMES, secondes,
                 acceptees, demandes, reglages);

    // The fuzz reached the setting road, not only the refusals.
    EXPECT_GT (reglages, NB_TRAMES / 20);
}

// A smaller run through the real socket: the reading thread keeps up, the connection is kept, the
// parameters stay in range and the audio thread neither locks nor allocates; then bytes without
// framing, after which the link comes back.
TEST (LienFuzz, TramesParLaSocket)
{
    Pair pair (PORT_ESSAI);
    auto p = connecter (pair);
    FilAudio audio (*p, signaux::voixChantee (48000.0, 1.0, 220.0, 0.3f));
    Fuzz fuzz (4711u, idsDe (*p));

    std::vector<uint8_t> lot;
    for (int n = 0; n < 3000; ++n)
    {
        const auto t = trameTexte (fuzz.trame());
        lot.insert (lot.end(), t.begin(), t.end());
    }
    ASSERT_TRUE (pair.ecrire (lot.data(), lot.size(), 20000));
    ASSERT_TRUE (synchroniser (pair, *p, 37));
    EXPECT_TRUE (p->membre.connecte.load());
    for (auto* param : p->getParameters())
        EXPECT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f) << param->getName (40);

    std::vector<uint8_t> bruit (4096);
    for (auto& o : bruit)
        o = (uint8_t) fuzz.entier (0, 255);
    bruit[0] = 'x'; // never the magic
    pair.ecrire (bruit.data(), bruit.size());
    EXPECT_TRUE (pair.fermeParLeClient (3000));
    ASSERT_TRUE (pair.accepter());
    const auto t = pair.lire();
    ASSERT_TRUE (t.has_value());
    EXPECT_EQ (t->message["type"].toString(), "bonjour");
    ASSERT_TRUE (synchroniser (pair, *p, 38));

    attendreAudioSain (audio);
}
