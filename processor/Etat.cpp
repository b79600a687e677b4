#include "processor/VirelaneProcessor.h"
#include "engine/Theorie.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>

// The saved state: the parameter tree of etatParametres plus the grid, the selected cell, the last
// preset, the editor width and the MIDI input settings as root attributes, in JUCE's binary XML
// block ("VC2!", length, one-line XML, zero byte). The restore reads every attribute by name and
// treats the block as untrusted: whatever is missing or unreadable takes a default, and whatever
// could harm the process (deep nesting, malformed UTF-8, entity tricks, NaN) is refused or clamped.

namespace
{
const juce::Identifier TYPE_ETAT ("TESSALINE");
const juce::Identifier ID ("id");
const juce::Identifier VALEUR ("value");
const juce::Identifier GRILLE ("grille");
const juce::Identifier CASE_CHOISIE ("caseChoisie");
const juce::Identifier PREREGLAGE ("prereglage");
const juce::Identifier LARGEUR_FENETRE ("largeurFenetre");
const juce::Identifier MIDI ("midi");
const juce::Identifier MIDI_ENTREE ("midiEntree");
const juce::Identifier MIDI_NOM ("midiNom");

constexpr int LARGEUR_MAX = 4000;

// Our own state nests two levels (root and PARAM). JUCE's XML parser, the XmlElement destructor and
// ValueTree::fromXml all recurse once per level, so a hostile block nested a few hundred thousand
// levels deep would overflow the host's stack: anything deeper than this is refused unparsed.
constexpr int PROFONDEUR_MAX = 32;

// ---------------------------------------------------------------------------------------------------
// Pre-scan of the XML text before JUCE parses it. It follows the parser's own reading rules
// (comments, processing instructions, CDATA, close tags, quoted attribute values) closely enough
// that its depth count can never be lower than the parser's recursion depth; wherever the two could
// disagree (a DTD, an entity other than the five named ones or a character reference, an attribute
// that is not name="value", a non-ASCII name) it refuses the text instead. Our own writer never
// produces any of those. Works on bytes: the caller has checked that the text is valid UTF-8, so no
// ASCII byte can hide inside a multi-byte character.
class Analyse
{
public:
    Analyse (const char* texte, size_t taille) : t (texte), n (taille) {}

    bool acceptable()
    {
        int profondeur = 0;

        while (i < n)
        {
            const char c = t[i];

            if (c == '&')
            {
                if (! entite())
                    return false;
                continue;
            }

            if (c != '<')
            {
                ++i;
                continue;
            }

            if (commence ("<!--") || commence ("<?"))
            {
                if (! sauterRemarque())
                    return false;
                continue;
            }

            if (commence ("<![CDATA["))
            {
                if (! sauterJusqua ("]]>", 9))
                    return false;
                continue;
            }

            if (commence ("<!")) // a DTD or anything else the parser might expand
                return false;

            if (commence ("</"))
            {
                if (! sauterJusqua (">", 2))
                    return false;
                profondeur = std::max (0, profondeur - 1);
                continue;
            }

            // An opening tag: '<', optional gap, name, attributes, then "/>" or ">".
            ++i;
            if (! blancs())
                return false;
            if (! nom())
                return false;

            for (;;)
            {
                if (! blancs() || i >= n)
                    return false;

                if (t[i] == '/' && i + 1 < n && t[i + 1] == '>')
                {
                    i += 2;
                    break;
                }

                if (t[i] == '>')
                {
                    ++i;
                    if (++profondeur > PROFONDEUR_MAX)
                        return false;
                    break;
                }

                if (! nom() || ! blancs() || i >= n || t[i] != '=')
                    return false;
                ++i;
                if (! blancs() || i >= n || (t[i] != '"' && t[i] != '\''))
                    return false;

                const char guillemet = t[i++];

                while (i < n && t[i] != guillemet)
                {
                    if (t[i] == '&')
                    {
                        if (! entite())
                            return false;
                    }
                    else
                    {
                        ++i;
                    }
                }

                if (i >= n)
                    return false;
                ++i;
            }
        }

        return true;
    }

private:
    static bool carNom (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    static bool blanc (char c) { return c == ' ' || (c >= 9 && c <= 13); }

    bool commence (const char* motif) const
    {
        const auto l = std::strlen (motif);
        return n - i >= l && std::memcmp (t + i, motif, l) == 0;
    }

    // Moves past the next `fin` found at or after i + saut; false when there is none.
    bool sauterJusqua (const char* fin, size_t saut)
    {
        const std::string_view reste (t + std::min (n, i + saut), n - std::min (n, i + saut));
        const auto pos = reste.find (fin);
        if (pos == std::string_view::npos)
            return false;
        i = (size_t) (reste.data() - t) + pos + std::strlen (fin);
        return true;
    }

    bool sauterRemarque()
    {
        return commence ("<!--") ? sauterJusqua ("-->", 4) : sauterJusqua ("?>", 2);
    }

    // Whitespace, comments and processing instructions, which the parser skips alike.
    bool blancs()
    {
        for (;;)
        {
            while (i < n && blanc (t[i]))
                ++i;

            if (commence ("<!--") || commence ("<?"))
            {
                if (! sauterRemarque())
                    return false;
                continue;
            }

            return true;
        }
    }

    bool nom()
    {
        const auto debut = i;
        while (i < n && carNom (t[i]))
            ++i;
        return i > debut;
    }

    // Only the entities whose length the parser reads exactly: &amp; &lt; &gt; &quot; &apos;,
    // &#digits; and &#xhex;.
    bool entite()
    {
        for (const char* nomme : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (commence (nomme))
            {
                i += std::strlen (nomme);
                return true;
            }
        }

        if (! commence ("&#"))
            return false;

        size_t j = i + 2;
        const bool hexa = j < n && (t[j] == 'x' || t[j] == 'X');
        if (hexa)
            ++j;

        const auto debut = j;
        while (j < n && (hexa ? std::isxdigit ((unsigned char) t[j]) != 0 : (t[j] >= '0' && t[j] <= '9')))
            ++j;

        if (j == debut || j - debut > (hexa ? 6u : 7u) || j >= n || t[j] != ';')
            return false;

        i = j + 1;
        return true;
    }

    const char* t;
    size_t n;
    size_t i = 0;
};

// The XML element of a state block, or null when the block is not one we can safely read: the
// framework's header check, then a copy of the text behind zero padding (a multi-byte character cut
// at the end of the block must not make the decoder read past it), valid UTF-8, the pre-scan above,
// and JUCE's parser.
std::unique_ptr<juce::XmlElement> xmlDuBloc (const void* donnees, int taille)
{
    if (donnees == nullptr || taille <= 8)
        return {};

    const auto* octets = static_cast<const uint8_t*> (donnees);

    if (juce::ByteOrder::littleEndianInt (octets) != 0x21324356)
        return {};

    const auto compte = (int32_t) juce::ByteOrder::littleEndianInt (octets + 4);

    if (compte <= 0)
        return {};

    const auto longueur = (size_t) std::min (compte, taille - 8);

    juce::HeapBlock<char> copie (longueur + 4, true);
    std::memcpy (copie.get(), octets + 8, longueur);

    // The parser stops at the first zero byte, and so does everything below.
    const auto utile = (size_t) (std::find (copie.get(), copie.get() + longueur, 0) - copie.get());

    if (utile == 0 || ! juce::CharPointer_UTF8::isValidString (copie.get(), (int) utile))
        return {};

    if (! Analyse (copie.get(), utile).acceptable())
        return {};

    const juce::String texte (juce::CharPointer_UTF8 (copie.get()), juce::CharPointer_UTF8 (copie.get() + utile));
    return juce::parseXML (texte);
}

// Leading decimal integer of a text (blanks, optional sign, digits), saturated to the int range;
// anything unreadable reads 0.
int lireEntier (const juce::String& texte)
{
    auto p = texte.getCharPointer();

    while (! p.isEmpty() && p.isWhitespace())
        ++p;

    bool negatif = false;

    if (*p == '-' || *p == '+')
    {
        negatif = *p == '-';
        ++p;
    }

    int64_t v = 0;

    while (*p >= '0' && *p <= '9')
    {
        v = std::min<int64_t> (v * 10 + (*p - '0'), (int64_t) std::numeric_limits<int>::max() + 1);
        ++p;
    }

    if (negatif)
        v = -v;

    return (int) std::clamp<int64_t> (v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

bool lireBooleen (const juce::String& texte)
{
    return lireEntier (texte) != 0 || texte.trim().equalsIgnoreCase ("true");
}

// A whole text that is one finite decimal number (optional sign, digits with an optional point,
// optional exponent, surrounding blanks allowed). False for "nan", "inf", "12abc", "" and for
// values that overflow to infinity.
bool lireNombre (const juce::String& brut, double& resultat)
{
    const auto texte = brut.trim();
    auto p = texte.getCharPointer();

    if (*p == '-' || *p == '+')
        ++p;

    int chiffres = 0;

    while (*p >= '0' && *p <= '9')
    {
        ++p;
        ++chiffres;
    }

    if (*p == '.')
    {
        ++p;
        while (*p >= '0' && *p <= '9')
        {
            ++p;
            ++chiffres;
        }
    }

    if (chiffres == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        if (! (*p >= '0' && *p <= '9'))
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
    }

    if (! p.isEmpty())
        return false;

    resultat = texte.getDoubleValue();
    return std::isfinite (resultat);
}

// Chord code of one grid token; unreadable tokens give Hold.
uint16_t accordDuJeton (std::string_view jeton)
{
    if (jeton == "x")
        return virelane::ACCORD_TACET;

    for (int racine = 0; racine < 12; ++racine)
    {
        const std::string_view note (virelane::NOMS_NOTES[racine]);

        if (jeton.substr (0, note.size()) != note)
            continue;

        const auto reste = jeton.substr (note.size());

        for (int type = 0; type < 10; ++type)
            if (reste == virelane::SUFFIXES[type])
                return (uint16_t) (2 + 12 * type + racine);
    }

    return virelane::ACCORD_TENU;
}

} // namespace

void VirelaneProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto etat = etatParametres.copyState();

    std::string grille;
    grille.reserve (256 * 6);

    for (int i = 0; i < 256; ++i)
    {
        if (i > 0)
            grille += ' ';
        grille += virelane::nomAccord (moteur.lireCase (i));
    }

    etat.setProperty (GRILLE, juce::String (grille), nullptr);
    etat.setProperty (CASE_CHOISIE, (int) caseChoisie.load(), nullptr);
    etat.setProperty (PREREGLAGE, (int) prereglage.load (std::memory_order_relaxed), nullptr);
    etat.setProperty (LARGEUR_FENETRE, (int) largeurFenetre.load (std::memory_order_relaxed), nullptr);
    etat.setProperty (MIDI, clavier.allume.load() ? "1" : "0", nullptr);
    etat.setProperty (MIDI_ENTREE, clavier.lireEntree(), nullptr);
    etat.setProperty (MIDI_NOM, clavier.lireNomEntree(), nullptr);

    if (auto xml = etat.createXml())
    {
        xml->setTagName (TYPE_ETAT.toString());
        copyXmlToBinary (*xml, destination);
    }
}

void VirelaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = xmlDuBloc (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (TYPE_ETAT.toString()))
        return;

    // The tree is always typed with our own spelling, so a state whose root was written in another
    // case is saved again as we write it.
    juce::ValueTree arbre (TYPE_ETAT);
    arbre.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // Every parameter's value is checked before the framework sees it: a missing, unreadable or
    // non-finite value takes the default, a finite one is clamped into the range. The framework
    // would pass NaN straight into the parameter. A parameter without an entry gets its default
    // instead of keeping whatever value it had.
    std::set<juce::String> vus;

    for (auto enfant : arbre)
    {
        const auto id = enfant.getProperty (ID).toString();
        auto* parametre = etatParametres.getParameter (id);

        if (parametre == nullptr)
            continue;

        vus.insert (id);
        const auto& plage = parametre->getNormalisableRange();
        double lu = 0.0;
        const auto valeur = lireNombre (enfant.getProperty (VALEUR).toString(), lu)
                                ? juce::jlimit (plage.start, plage.end, (float) lu)
                                : parametre->convertFrom0to1 (parametre->getDefaultValue());
        enfant.setProperty (VALEUR, valeur, nullptr);
    }

    for (auto* p : getParameters())
    {
        auto* parametre = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parametre == nullptr || vus.count (parametre->paramID) > 0)
            continue;

        juce::ValueTree enfant ("PARAM");
        enfant.setProperty (ID, parametre->paramID, nullptr);
        enfant.setProperty (VALEUR, parametre->convertFrom0to1 (parametre->getDefaultValue()), nullptr);
        arbre.appendChild (enfant, nullptr);
    }

    etatParametres.replaceState (arbre);

    if (arbre.hasProperty (GRILLE))
    {
        const auto texte = arbre.getProperty (GRILLE).toString().toStdString();
        size_t debut = 0;

        for (int i = 0; i < 256; ++i)
        {
            uint16_t code = virelane::ACCORD_TENU;

            if (debut <= texte.size())
            {
                const auto fin = std::min (texte.find (' ', debut), texte.size());
                code = accordDuJeton (std::string_view (texte).substr (debut, fin - debut));
                debut = fin + 1;
            }

            moteur.ecrireCase (i, code);
        }
    }

    caseChoisie.store (juce::jlimit (0, 255, lireEntier (arbre.getProperty (CASE_CHOISIE).toString())));
    prereglage.store (juce::jlimit (0, (int) virelane::prereglages().size() - 1,
                                    lireEntier (arbre.getProperty (PREREGLAGE).toString())),
                      std::memory_order_relaxed);
    largeurFenetre.store (juce::jlimit (0, LARGEUR_MAX, lireEntier (arbre.getProperty (LARGEUR_FENETRE).toString())),
                          std::memory_order_relaxed);

    // The assistants' undo and the detection's marks refer to the grid that was just replaced.
    suggestion.oublier();
    detection.oublier();

    if (! detection.aVerifier.empty())
    {
        detection.aVerifier.clear();
        ++detection.versionAVerifier;
    }

    clavier.arme.store (false);
    clavier.demanderMiseAJour();
    clavier.choisirEntree (arbre.getProperty (MIDI_ENTREE).toString(), arbre.getProperty (MIDI_NOM).toString());

    // Off disarms again and releases every key; on from off starts with no key held.
    clavier.allumer (lireBooleen (arbre.getProperty (MIDI).toString()));
}
