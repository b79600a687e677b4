#include "link/Membre.h"
#include "compat/JuceCompat.h"
#include "processor/LectureEtat.h"
#include "processor/ServicesHote.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
 #define MSG_NOSIGNAL 0 // macOS: SO_NOSIGPIPE on the socket does the same
#endif

namespace brevane::reseau
{

namespace
{
constexpr int TRANCHE_ATTENTE_MS = 50; // the reader's poll slice: how soon it sees a stop request

int64_t maintenantMs() noexcept
{
    return (int64_t) juce::Time::getMillisecondCounter();
}

void ecrire32 (uint8_t* vers, uint32_t valeur) noexcept
{
    for (int i = 0; i < 4; ++i)
        vers[i] = (uint8_t) (valeur >> (8 * i));
}

uint32_t lire32 (const uint8_t* depuis) noexcept
{
    return (uint32_t) depuis[0] | ((uint32_t) depuis[1] << 8) | ((uint32_t) depuis[2] << 16)
         | ((uint32_t) depuis[3] << 24);
}

// True when the connected socket's two ends are one address and port; also when either end cannot
// be read, as no peer can be confirmed then.
bool connecteeAElleMeme (int fd) noexcept
{
    sockaddr_in local {}, distant {};
    socklen_t tailleLocal = sizeof (local), tailleDistant = sizeof (distant);
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &tailleLocal) != 0
        || ::getpeername (fd, reinterpret_cast<sockaddr*> (&distant), &tailleDistant) != 0)
        return true;
    return local.sin_family == distant.sin_family && local.sin_port == distant.sin_port
        && local.sin_addr.s_addr == distant.sin_addr.s_addr;
}

// A non-blocking TCP socket to 127.0.0.1:port, or -1 when nothing accepted within `delaiMs`.
int ouvrirSocket (int port, int delaiMs) noexcept
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;

    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL, 0) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    int un = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_NOSIGPIPE, &un, sizeof (un));
#endif
    int sansDelai = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &sansDelai, sizeof (sansDelai));
    return relier (fd, port, delaiMs);
}
} // namespace

int relier (int fd, int port, int delaiMs) noexcept
{
    sockaddr_in adresse {};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons ((uint16_t) port);
    adresse.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    bool relie = ::connect (fd, reinterpret_cast<const sockaddr*> (&adresse), sizeof (adresse)) == 0;
    if (! relie && errno == EINPROGRESS)
    {
        pollfd attente { fd, POLLOUT, 0 };
        int erreur = 0;
        socklen_t taille = sizeof (erreur);
        relie = ::poll (&attente, 1, delaiMs) == 1
             && ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &erreur, &taille) == 0 && erreur == 0;
    }

    if (relie && ! connecteeAElleMeme (fd))
        return fd;

    if (relie)
    {
        // Closed by a reset: a plain close would hold the port in TIME_WAIT for a minute, and an
        // analyser starting meanwhile could not listen there.
        const linger sec { 1, 0 };
        ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &sec, sizeof (sec));
    }
    ::close (fd);
    return -1;
}

//==================================================================================================

struct Membre::Vie
{
    std::mutex garde;               // held while a queued callback uses the member
    Membre* membre = nullptr;       // null once the member is being destroyed
    std::atomic<int> enAttente { 0 };
};

// One live connection: the socket and the thread that reads the analyser's frames.
class Membre::Connexion : private juce::Thread
{
public:
    Connexion (Membre& m, int fdIn) : juce::Thread ("Lecture Brevane"), membre (m), vie (m.vie), fd (fdIn) {}

    // Link thread, under the member's lock, or the destructor's thread.
    ~Connexion() override
    {
        couper();
        stopThread (2000);
        ::close (fd);
    }

    // Link thread, once the connection is installed: starts reading.
    void ecouter() { startThread (juce::Thread::Priority::low); }

    // Any thread: wakes the reader and makes further sends fail; the socket stays open until the
    // connection is destroyed, so its number cannot be reused meanwhile.
    void couper() noexcept { ::shutdown (fd, SHUT_RDWR); }

    // Under the member's lock.
    bool ecrire (const void* octets, size_t taille) noexcept { return ecrireBorne (fd, octets, taille, DELAI_ENVOI_MS); }

private:
    void run() override
    {
        uint8_t entete[8];
        juce::HeapBlock<char> charge (TAILLE_MAX_CHARGE);

        while (! threadShouldExit())
        {
            if (! lire (entete, sizeof (entete)) || lire32 (entete) != MAGIE)
                break; // closed, failed, short header or wrong magic

            const uint32_t taille = lire32 (entete + 4);
            if (taille == 0)
                continue;
            if (taille > TAILLE_MAX_CHARGE || ! lire (charge.get(), taille))
                break;

            livrer (lireMessage (charge.get(), taille));
        }

        // Lost on our side of the link: the next pass of the link thread reconnects. A stop request
        // comes from whoever replaces or destroys this connection, which sets the flag itself.
        if (! threadShouldExit())
            membre.connecte.store (false);
    }

    // Reading thread. Reads exactly `taille` bytes; false on close, error or stop request.
    bool lire (void* vers, size_t taille)
    {
        auto* p = static_cast<char*> (vers);
        while (taille > 0)
        {
            if (threadShouldExit())
                return false;
            pollfd attente { fd, POLLIN, 0 };
            if (::poll (&attente, 1, TRANCHE_ATTENTE_MS) <= 0)
                continue;
            const auto n = ::recv (fd, p, taille, MSG_DONTWAIT);
            if (n == 0)
                return false;
            if (n < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            taille -= (size_t) n;
        }
        return true;
    }

    // Reading thread. Hands a message to the message thread, pausing while too many wait there.
    void livrer (juce::var message)
    {
        if (message.getDynamicObject() == nullptr)
            return;

        while (vie->enAttente.load() >= MESSAGES_EN_ATTENTE_MAX)
        {
            if (threadShouldExit())
                return;
            wait (5);
        }

        ++vie->enAttente;
        auto partage = vie;
        const bool poste = juce::MessageManager::callAsync ([partage, message] {
            {
                const std::lock_guard<std::mutex> garde (partage->garde);
                if (partage->membre != nullptr)
                    partage->membre->traiter (message);
            }
            --partage->enAttente;
        });
        if (! poste)
            --vie->enAttente;
    }

    Membre& membre;
    std::shared_ptr<Vie> vie;
    const int fd;
};

//==================================================================================================

bool ecrireBorne (int fd, const void* octets, size_t taille, int delaiMs) noexcept
{
    const auto* p = static_cast<const char*> (octets);
    const int64_t limite = maintenantMs() + delaiMs;
    while (taille > 0)
    {
        const auto n = ::send (fd, p, taille, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            p += n;
            taille -= (size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;

        const auto reste = limite - maintenantMs();
        if (reste <= 0)
            return false;
        pollfd attente { fd, POLLOUT, 0 };
        ::poll (&attente, 1, (int) reste);
    }
    return true;
}

int portDepuis (const char* texte) noexcept
{
    if (texte == nullptr)
        return PORT_DEFAUT;

    const char* c = texte;
    while (*c == ' ' || *c == '\t')
        ++c;
    bool negatif = false;
    if (*c == '-' || *c == '+')
        negatif = *c++ == '-';

    int64_t valeur = 0;
    for (; *c >= '0' && *c <= '9'; ++c)
        valeur = std::min<int64_t> (valeur * 10 + (*c - '0'), 1000000);

    if (negatif || valeur < 1025 || valeur + NB_PORTS - 1 > 65535)
        return PORT_DEFAUT;
    return (int) valeur;
}

int premierPort()
{
    static const int p = portDepuis (std::getenv ("BREVANE_PORT_ESSAI"));
    return p;
}

juce::var objet (std::initializer_list<std::pair<const char*, juce::var>> paires)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [cle, valeur] : paires)
        o->setProperty (cle, valeur);
    return juce::var (o);
}

juce::MemoryBlock trame (const juce::var& message)
{
    const auto json = tessaline::compat::texteJson (message);
    const auto texte = json.toUTF8();
    const auto taille = (uint32_t) texte.sizeInBytes() - 1; // no terminating zero

    juce::MemoryBlock bloc (8 + taille);
    auto* octets = static_cast<uint8_t*> (bloc.getData());
    ecrire32 (octets, MAGIE);
    ecrire32 (octets + 4, taille);
    std::memcpy (octets + 8, texte.getAddress(), taille);
    return bloc;
}

namespace
{
bool chiffre (char c) noexcept { return c >= '0' && c <= '9'; }

bool hexa (char c) noexcept { return chiffre (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Skips a run of digits; false when the run is empty or longer than `max`.
bool passerChiffres (const char*& c, const char* fin, int max) noexcept
{
    int n = 0;
    while (c < fin && chiffre (*c))
    {
        ++c;
        if (++n > max)
            return false;
    }
    return n > 0;
}

// Length of the string token that opens at `debut` (on its double quote), through its closing quote;
// 0 when it is not one. Escapes are JSON's plus "\a", which JUCE writes, "\u0000" excepted.
size_t longueurChaine (const char* debut, const char* fin) noexcept
{
    const char* c = debut + 1;
    while (c < fin)
    {
        const auto o = (unsigned char) *c++;
        if (o == '"')
            return (size_t) (c - debut);
        if (o < 0x20)
            return 0; // control characters, the zero byte included, are escaped in JSON
        if (o != '\\')
            continue;
        if (c == fin)
            return 0;
        switch (*c++)
        {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'a':
                break;
            case 'u':
            {
                bool zero = true;
                for (int i = 0; i < 4; ++i, ++c)
                {
                    if (c == fin || ! hexa (*c))
                        return 0;
                    zero = zero && *c == '0';
                }
                if (zero)
                    return 0; // a zero character would end the text early in any juce::String
                break;
            }
            default:
                return 0;
        }
    }
    return 0;
}

size_t longueurLitteral (const char* debut, const char* fin) noexcept
{
    for (const char* mot : { "true", "false", "null" })
    {
        const auto n = std::strlen (mot);
        if ((size_t) (fin - debut) >= n && std::memcmp (debut, mot, n) == 0)
            return n;
    }
    return 0;
}

// The names a message's members are read by. A key from the wire is compared with these and never
// made into a juce::Identifier: JUCE keeps the text of every Identifier in a pool for the whole
// process, so a peer sending ever new keys would make the host hold memory it never gives back.
constexpr std::string_view NOMS_CONNUS[] = { "type", "parametre", "brut", "valeur" };
constexpr int NB_NOMS_CONNUS = (int) std::size (NOMS_CONNUS);

const juce::Identifier& identifiantConnu (int indice)
{
    static const juce::Identifier ids[] = { "type", "parametre", "brut", "valeur" };
    static_assert (std::size (ids) == std::size (NOMS_CONNUS));
    return ids[indice];
}

// What the walk keeps of a message: the values of the root object's members that have a known
// name. A name given twice keeps its last value.
struct Releve
{
    std::optional<juce::var> valeurs[NB_NOMS_CONNUS];
    int membre = -1; // the known member whose value comes next
};

// The text of a string token already checked by longueurChaine (quotes included). Each "\uXXXX" is
// written out as the character it names, one escape at a time, as JUCE's reader did.
std::string texteChaine (const char* debut, size_t n)
{
    std::string texte;
    texte.reserve (n);
    const char* const fin = debut + n - 1;
    for (const char* c = debut + 1; c < fin;)
    {
        if (*c != '\\')
        {
            texte += *c++;
            continue;
        }
        const char e = c[1];
        c += 2;
        switch (e)
        {
            case 'a': texte += '\a'; break;
            case 'b': texte += '\b'; break;
            case 'f': texte += '\f'; break;
            case 'n': texte += '\n'; break;
            case 'r': texte += '\r'; break;
            case 't': texte += '\t'; break;
            case 'u':
            {
                uint32_t point = 0;
                for (int i = 0; i < 4; ++i)
                    point = (point << 4) | (uint32_t) juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *c++);
                virelane::ajouterUtf8 (texte, point);
                break;
            }
            default: texte += e; break; // the quote, the backslash and the slash stand for themselves
        }
    }
    return texte;
}

// Which known name a key token spells, or -1.
int nomConnu (const char* debut, size_t n)
{
    const std::string_view brut (debut + 1, n - 2);
    const auto texte = brut.find ('\\') == std::string_view::npos ? std::string (brut) : texteChaine (debut, n);
    for (int k = 0; k < NB_NOMS_CONNUS; ++k)
        if (texte == NOMS_CONNUS[k])
            return k;
    return -1;
}

// The value of a scalar token, as JUCE's reader gave it: text, a number (an int or int64 when it
// has neither fraction nor exponent, else a double), a boolean or void.
juce::var valeurJeton (const char* debut, size_t n)
{
    if (*debut == '"')
    {
        const auto texte = texteChaine (debut, n);
        return juce::String::fromUTF8 (texte.data(), (int) texte.size());
    }
    if (*debut == 't' || *debut == 'f')
        return *debut == 't';
    if (*debut == 'n')
        return {};

    const std::string nombre (debut, n); // within the digit caps: a few dozen characters
    if (nombre.find_first_of (".eE") != std::string::npos)
    {
        auto c = juce::CharPointer_UTF8 (nombre.c_str());
        return juce::CharacterFunctions::readDoubleValue (c);
    }
    const bool negatif = nombre[0] == '-';
    int64_t entier = 0;
    for (size_t i = negatif ? 1 : 0; i < nombre.size(); ++i)
        entier = entier * 10 + (nombre[i] - '0'); // at most 18 digits
    const auto signe = negatif ? -entier : entier;
    return (entier >> 31) != 0 ? juce::var ((juce::int64) signe) : juce::var ((int) signe);
}

// One walk under the link's grammar: well-formed UTF-8, one strict JSON value, brackets at most
// `limite` deep, numbers within the digit caps. With a `releve`, the same walk keeps the values of
// the root's known members, so that what is read is exactly what was checked.
bool parcourir (const char* texte, size_t taille, int limite, Releve* releve);
} // namespace

size_t longueurNombre (const char* debut, const char* fin) noexcept
{
    const char* c = debut;
    if (c < fin && *c == '-')
        ++c;
    if (c == fin || ! chiffre (*c))
        return 0;
    if (*c == '0')
        ++c; // no leading zeros: a digit after this one ends the number
    else if (! passerChiffres (c, fin, CHIFFRES_ENTIERS_MAX))
        return 0;
    if (c < fin && *c == '.' && ! passerChiffres (++c, fin, CHIFFRES_DECIMAUX_MAX))
        return 0;
    if (c < fin && (*c == 'e' || *c == 'E'))
    {
        ++c;
        if (c < fin && (*c == '+' || *c == '-'))
            ++c;
        if (! passerChiffres (c, fin, CHIFFRES_EXPOSANT_MAX))
            return 0;
    }
    return (size_t) (c - debut);
}

bool jsonStrictBorne (const char* texte, size_t taille, int limite) noexcept
{
    return parcourir (texte, taille, limite, nullptr); // nothing kept: nothing allocated
}

namespace
{
bool parcourir (const char* texte, size_t taille, int limite, Releve* releve)
{
    jassert (limite > 0 && limite <= 64);

    // JUCE's reader decodes an overlong form (C0 A2, E0 80 A2...) as the character it spells: a
    // quote the walk below took for string content would end the parser's string early, and the
    // brackets after it would be the parser's, uncounted here. Only well-formed UTF-8 is one text.
    if (! virelane::utf8Valide (std::string_view (texte, taille)))
        return false;

    enum class Attente { valeur, valeurOuFin, cle, cleOuFin, deuxPoints, suite };
    auto attente = Attente::valeur;
    uint64_t objets = 0; // bit k set: the bracket open at depth k + 1 is an object
    int profondeur = 0;

    const char* c = texte;
    const char* const fin = texte + taille;
    for (;;)
    {
        while (c < fin && (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r'))
            ++c;
        if (c == fin)
            return attente == Attente::suite && profondeur == 0;

        const char o = *c;
        if ((attente == Attente::cleOuFin && o == '}') || (attente == Attente::valeurOuFin && o == ']'))
        {
            --profondeur; // an empty object or array
            ++c;
            attente = Attente::suite;
            continue;
        }
        if (attente == Attente::cleOuFin)
            attente = Attente::cle;
        else if (attente == Attente::valeurOuFin)
            attente = Attente::valeur;

        const bool dansObjet = profondeur > 0 && ((objets >> (profondeur - 1)) & 1u) != 0;
        switch (attente)
        {
            case Attente::valeur:
            {
                // The value of a known member of the root object.
                int membre = -1;
                if (releve != nullptr && profondeur == 1)
                    std::swap (membre, releve->membre);

                if (o == '{' || o == '[')
                {
                    if (membre >= 0)
                        releve->valeurs[membre] = o == '{' ? juce::var (new juce::DynamicObject()) : juce::var (juce::Array<juce::var>());
                    if (++profondeur > limite)
                        return false;
                    const auto bit = (uint64_t) 1 << (profondeur - 1);
                    objets = o == '{' ? (objets | bit) : (objets & ~bit);
                    ++c;
                    attente = o == '{' ? Attente::cleOuFin : Attente::valeurOuFin;
                    continue;
                }
                const size_t n = o == '"' ? longueurChaine (c, fin)
                               : o == '-' || chiffre (o) ? longueurNombre (c, fin)
                                                        : longueurLitteral (c, fin);
                if (n == 0)
                    return false;
                if (membre >= 0)
                    releve->valeurs[membre] = valeurJeton (c, n);
                c += n;
                attente = Attente::suite;
                continue;
            }

            case Attente::cle:
            {
                const size_t n = o == '"' ? longueurChaine (c, fin) : 0;
                if (n == 0)
                    return false;
                if (releve != nullptr && profondeur == 1)
                    releve->membre = nomConnu (c, n);
                c += n;
                attente = Attente::deuxPoints;
                continue;
            }

            case Attente::deuxPoints:
                if (o != ':')
                    return false;
                ++c;
                attente = Attente::valeur;
                continue;

            case Attente::suite:
                if (profondeur == 0)
                    return false; // text after the message
                if (o == ',')
                    attente = dansObjet ? Attente::cle : Attente::valeur;
                else if (o == (dansObjet ? '}' : ']'))
                    --profondeur;
                else
                    return false;
                ++c;
                continue;

            case Attente::valeurOuFin:
            case Attente::cleOuFin:
                break; // turned into valeur and cle above
        }
    }
}
} // namespace

juce::var lireMessage (const void* octets, size_t taille)
{
    const auto* texte = static_cast<const char*> (octets);
    if (taille == 0 || taille > TAILLE_MAX_CHARGE)
        return {};

    const auto* debut = texte;
    while (debut < texte + taille && (*debut == ' ' || *debut == '\t' || *debut == '\n' || *debut == '\r'))
        ++debut;
    Releve releve;
    if (debut == texte + taille || *debut != '{' || ! parcourir (texte, taille, PROFONDEUR_MAX_JSON, &releve))
        return {};

    auto* objet = new juce::DynamicObject();
    juce::var message (objet);
    for (int k = 0; k < NB_NOMS_CONNUS; ++k)
        if (releve.valeurs[k])
            objet->setProperty (identifiantConnu (k), *releve.valeurs[k]);
    return message;
}

std::optional<double> nombreFini (const juce::var& v)
{
    double d = 0.0;
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
    {
        d = static_cast<double> (v);
    }
    else if (v.isString())
    {
        // Only a whole JSON number within the digit caps: JUCE's reader sums an exponent's digits in
        // an int without bound.
        const auto texte = v.toString().trim();
        const auto* utf8 = texte.toRawUTF8();
        const auto taille = texte.getNumBytesAsUTF8();
        if (taille == 0 || longueurNombre (utf8, utf8 + taille) != taille)
            return std::nullopt;
        auto c = texte.getCharPointer();
        d = juce::CharacterFunctions::readDoubleValue (c);
    }
    else
    {
        return std::nullopt;
    }

    if (! std::isfinite (d))
        return std::nullopt;
    return d;
}

juce::var messageMesures (float pointe, double sommeNotes, int64_t echantillons, int64_t voises)
{
    const float entree = pointe > 0.0f ? std::max (20.0f * std::log10 (pointe), -150.0f) : -150.0f;
    const double chant = echantillons > 0 ? (double) voises * 100.0 / (double) echantillons : 0.0;
    const double hauteur = voises >= 1 ? 440.0 * std::pow (2.0, (sommeNotes / (double) voises - 69.0) / 12.0) : 0.0;
    return objet ({ { "type", "mesures" }, { "entree", (double) entree }, { "chant", chant }, { "hauteur", hauteur } });
}

//==================================================================================================

Membre::Membre()
    : juce::Thread ("Reseau Brevane"),
      id (juce::Uuid().toString()),
      vie (std::make_shared<Vie>())
{
    vie->membre = this;
}

Membre::~Membre()
{
    signalThreadShouldExit();
    notify();
    stopThread (3000);

    {
        // Callbacks still queued for the message thread find the member gone.
        const std::lock_guard<std::mutex> garde (vie->garde);
        vie->membre = nullptr;
    }

    const std::lock_guard<std::mutex> garde (verrou);
    connexion.reset();
}

void Membre::run()
{
    while (! threadShouldExit())
    {
        if (connecte.load())
        {
            envoyerPiste();
            publierParametres();
            wait (250);
        }
        else
        {
            wait (connecter() ? 250 : 2000);
        }
    }
}

// Link thread. Tries the six ports in turn; on success installs the connection and sends the
// "bonjour" in one step under the lock, so no other message can go first.
bool Membre::connecter()
{
    {
        // The last connection's reader is joined before any new one exists: a reader never clears
        // the flag of a connection other than its own.
        const std::lock_guard<std::mutex> garde (verrou);
        connexion.reset();
    }

    for (int port = premierPort(); port < premierPort() + NB_PORTS && ! threadShouldExit(); ++port)
    {
        const int fd = ouvrirSocket (port, DELAI_CONNEXION_MS);
        if (fd < 0)
            continue;

        auto nouvelle = std::make_unique<Connexion> (*this, fd);
        auto* lien = nouvelle.get();

        const auto liste = fournirParametres ? fournirParametres() : juce::var (juce::Array<juce::var>());
        dernierParametres = tessaline::compat::texteJson (liste);

        // The "bonjour" carries the name; a name given from here on goes as a "piste".
        juce::String nom;
        {
            const std::lock_guard<std::mutex> garde (verrouPiste);
            nom = piste;
            pisteAEnvoyer = false;
        }

        {
            const std::lock_guard<std::mutex> garde (verrou);
            connexion = std::move (nouvelle);
            connecte.store (true);

            const auto bonjour = objet ({ { "type", "bonjour" }, { "id", id }, { "plugin", plugin },
                                          { "role", role }, { "version", version }, { "piste", nom },
                                          { "logiciel", logiciel }, { "parametres", liste } });
            const auto octets = trame (bonjour);
            if (! lien->ecrire (octets.getData(), octets.getSize()))
            {
                lien->couper();
                connecte.store (false);
            }
        }

        lien->ecouter();
        return true;
    }
    return false;
}

void Membre::nommerPiste (const juce::String& nom)
{
    {
        const std::lock_guard<std::mutex> garde (verrouPiste);
        if (piste == nom)
            return;
        piste = nom;
        pisteAEnvoyer = true;
    }

    // Down, the next "bonjour" carries it; up, the link thread sends it now rather than at its next
    // pass.
    if (connecte.load())
        notify();
}

// Link thread. Sends the track name when it changed since the last "bonjour" or "piste".
void Membre::envoyerPiste()
{
    juce::String nom;
    {
        const std::lock_guard<std::mutex> garde (verrouPiste);
        if (! pisteAEnvoyer)
            return;
        pisteAEnvoyer = false;
        nom = piste;
    }
    envoyer (objet ({ { "type", "piste" }, { "piste", nom } }));
}

// Link thread. Sends the parameter list when its text changed since the last one sent.
void Membre::publierParametres()
{
    if (! fournirParametres)
        return;

    const auto liste = fournirParametres();
    const auto texte = tessaline::compat::texteJson (liste);
    if (texte == dernierParametres)
        return;

    dernierParametres = texte;
    envoyer (objet ({ { "type", "parametres" }, { "parametres", liste } }));
}

void Membre::envoyer (const juce::var& message)
{
    if (! connecte.load())
        return;

    const auto octets = trame (message); // built outside the lock

    const std::lock_guard<std::mutex> garde (verrou);
    if (connexion == nullptr || ! connecte.load())
        return;

    if (! connexion->ecrire (octets.getData(), octets.getSize()))
    {
        // A dead or stalled peer: drop it rather than make the next sender wait too.
        connexion->couper();
        connecte.store (false);
    }
}

// Message thread. Acts on one message from the analyser.
void Membre::traiter (const juce::var& message)
{
    const auto type = message["type"].toString();
    if (type == "regler")
    {
        const auto parametre = message["parametre"].toString();
        auto* o = message.getDynamicObject();
        const auto brut = o->hasProperty ("brut");
        if (! brut && ! o->hasProperty ("valeur"))
            return; // says no value: sets nothing
        const auto valeur = nombreFini (o->getProperty (brut ? "brut" : "valeur"));
        if (! valeur)
            return;

        const auto v = (float) std::clamp (*valeur, (double) -FLT_MAX, (double) FLT_MAX);
        const auto& regler = brut ? reglerBrut : reglerValeur;
        if (regler)
            regler (parametre, v);
    }
    else if (type == "bienvenue")
    {
    }
    else if (autreMessage)
    {
        autreMessage (message);
    }
}

//==================================================================================================

namespace
{
juce::var listeParametres (juce::AudioProcessor& processeur)
{
    juce::Array<juce::var> liste;
    for (auto* p : processeur.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (r == nullptr)
            continue;

        const float valeur = r->getValue();
        auto texte = r->getCurrentValueAsText();
        const auto label = r->getLabel();
        if (label.isNotEmpty() && ! texte.endsWith (label))
            texte << " " << label;

        liste.add (objet ({ { "id", r->getParameterID() }, { "nom", r->getName (40) },
                            { "valeur", (double) valeur }, { "brut", (double) r->convertFrom0to1 (valeur) },
                            { "texte", texte }, { "pas", r->getNumSteps() } }));
    }
    return juce::var (liste);
}
} // namespace

void brancher (Membre& membre, juce::AudioProcessorValueTreeState& etat)
{
    membre.fournirParametres = [&etat] { return listeParametres (etat.processor); };

    // The analyser's sets are one gesture each, even to the value already there; an unknown ID or a
    // value that is not finite does nothing.
    membre.reglerValeur = [&etat] (const juce::String& id, float v) {
        if (std::isfinite (v))
            virelane::reglerParGeste (etat.getParameter (id), std::clamp (v, 0.0f, 1.0f), virelane::Geste::toujours);
    };

    membre.reglerBrut = [&etat] (const juce::String& id, float v) {
        if (std::isfinite (v))
            virelane::reglerBrutParGeste (etat, id, v, virelane::Geste::toujours);
    };
}

} // namespace brevane::reseau
