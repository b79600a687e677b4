/*
 * Checks that a text is well-formed UTF-8, then parses it in one forward pass into a root element
 * and a flat list of children. The UTF-8 check must run first, because the parser relies on it
 * when it copies runs of bytes. The document step drives the parser, going down through tags,
 * attributes, quoted values and entities, which all advance one shared position. A failure at any
 * depth comes back up as a refusal, and the partly filled result is dropped.
 */
#include "processor/LectureEtat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace virelane
{
// The pointer refers to a string inside this element, so it stops being valid once `attributs` is
// modified or the element is destroyed.
const std::string* ElementPlat::attribut (std::string_view nom) const noexcept
{
    for (const auto& [n, v] : attributs)
        if (n == nom)
            return &v;
    return nullptr;
}

bool utf8Valide (std::string_view texte) noexcept
{
    const auto* o = reinterpret_cast<const unsigned char*> (texte.data());
    const size_t n = texte.size();
    size_t i = 0;

    while (i < n)
    {
        // Saved states are almost all ASCII: eight bytes at a time while no high bit is set.
        while (n - i >= 8)
        {
            uint64_t mot;
            // The copy avoids an unaligned read, and the mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            std::memcpy (&mot, o + i, 8);
            if ((mot & 0x8080808080808080ull) != 0)
                break;
            i += 8;
        }

        if (i >= n)
            break;

        const unsigned c = o[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        // Continuation bytes expected, code point built so far, and the smallest code point that
        // needs this length.
        size_t suite;
        uint32_t point;
        uint32_t minimum;

        if ((c & 0xE0) == 0xC0)
        {
            suite = 1;
            point = c & 0x1F;
            minimum = 0x80;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            suite = 2;
            point = c & 0x0F;
            minimum = 0x800;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            suite = 3;
            point = c & 0x07;
            minimum = 0x10000;
        }
        else
        {
            return false;
        }

        // The bytes left include the lead byte, so they must outnumber `suite`: a three-byte lead
        // with two bytes left is refused before the loop could read past the end.
        if (n - i <= suite)
            return false;

        for (size_t k = 1; k <= suite; ++k)
        {
            if ((o[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            point = (point << 6) | (o[i + k] & 0x3F);
        }

        // The minimum catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80.
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;

        i += suite + 1;
    }

    return true;
}

void ajouterUtf8 (std::string& s, uint32_t point)
{
    if (point < 0x80)
    {
        s += (char) point;
    }
    else if (point < 0x800)
    {
        // The lead byte takes the high bits and the next byte the low six: 0xE9 becomes C3 A9.
        s += (char) (0xC0 | (point >> 6));
        s += (char) (0x80 | (point & 0x3F));
    }
    else if (point < 0x10000)
    {
        s += (char) (0xE0 | (point >> 12));
        s += (char) (0x80 | ((point >> 6) & 0x3F));
        s += (char) (0x80 | (point & 0x3F));
    }
    else
    {
        s += (char) (0xF0 | (point >> 18));
        s += (char) (0x80 | ((point >> 12) & 0x3F));
        s += (char) (0x80 | ((point >> 6) & 0x3F));
        s += (char) (0x80 | (point & 0x3F));
    }
}

namespace
{
// A cursor over the text; every step either moves past what it reads and returns true, or returns
// false and leaves the whole reading to be refused.
class Lecteur
{
public:
    // Keeps a view and not a copy, so the text must outlive the cursor.
    explicit Lecteur (std::string_view texte) : t (texte) {}

    std::optional<EtatPlat> document()
    {
        EtatPlat etat;

        blancs();
        // The blank is required so that a longer name beginning with "xml" is not taken for the
        // declaration.
        if (commence ("<?xml") && t.size() > i + 5 && blanc (t[i + 5]))
        {
            // Stops on the blank, which attributs() demands before the first name. The
            // declaration's attributes are checked for form, then dropped.
            i += 5;
            ElementPlat declaration;
            if (! attributs (declaration) || ! lit ("?>"))
                return std::nullopt;
        }
        blancs();

        bool ferme = false;
        if (! ouverture (etat.racine, ferme))
            return std::nullopt;

        if (! ferme)
        {
            for (;;)
            {
                blancs();
                if (commence ("</"))
                    break;

                // Tested before the next child is parsed, so the child after the 1024th is refused
                // without being stored.
                if (etat.enfants.size() >= ENFANTS_MAX)
                    return std::nullopt;

                ElementPlat enfant;
                bool enfantFerme = false;
                if (! ouverture (enfant, enfantFerme))
                    return std::nullopt;
                // Only blanks may stand between a child's two tags; text or a nested element makes
                // fermeture() fail.
                if (! enfantFerme)
                {
                    blancs();
                    if (! fermeture (enfant.balise))
                        return std::nullopt;
                }
                etat.enfants.push_back (std::move (enfant));
            }

            if (! fermeture (etat.racine.balise))
                return std::nullopt;
        }

        blancs();
        if (i != t.size())
            return std::nullopt;

        return etat;
    }

private:
    static bool blanc (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool debutNom (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }

    static bool suiteNom (char c) noexcept
    {
        return debutNom (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    // With `i` at the end, substr gives an empty view and nothing matches. Beyond the end it would
    // throw inside a noexcept function, so no step may move `i` past the size.
    bool commence (std::string_view motif) const noexcept { return t.substr (i, motif.size()) == motif; }

    bool lit (std::string_view motif) noexcept
    {
        if (! commence (motif))
            return false;
        i += motif.size();
        return true;
    }

    // Skips blanks; true when at least one was skipped.
    bool blancs() noexcept
    {
        const auto debut = i;
        while (i < t.size() && blanc (t[i]))
            ++i;
        return i > debut;
    }

    bool nom (std::string& sortie)
    {
        if (i >= t.size() || ! debutNom (t[i]))
            return false;
        const auto debut = i;
        while (i < t.size() && suiteNom (t[i]))
            ++i;
        sortie.assign (t.substr (debut, i - debut));
        return true;
    }

    // "&...;" inside a value, decoded onto `valeur`.
    bool entite (std::string& valeur)
    {
        static constexpr std::pair<std::string_view, char> NOMMEES[] = {
            { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' },
        };

        for (const auto& [motif, car] : NOMMEES)
        {
            if (lit (motif))
            {
                valeur += car;
                return true;
            }
        }

        if (! lit ("&#"))
            return false;

        const bool hexa = lit ("x");
        uint32_t point = 0;
        int chiffres = 0;

        for (; i < t.size() && t[i] != ';'; ++i)
        {
            const char c = t[i];
            uint32_t chiffre;
            if (c >= '0' && c <= '9')
                chiffre = (uint32_t) (c - '0');
            else if (hexa && c >= 'a' && c <= 'f')
                chiffre = (uint32_t) (c - 'a' + 10);
            else if (hexa && c >= 'A' && c <= 'F')
                chiffre = (uint32_t) (c - 'A' + 10);
            else
                return false;

            // Eight digits at most, leading zeros included, keep `point` within 32 bits: the
            // largest hexadecimal value is 0xFFFFFFFF.
            if (++chiffres > 8)
                return false;
            point = point * (hexa ? 16u : 10u) + chiffre;
        }

        // The loop also stops at the end of the text, where the missing ";" is refused here. For
        // "&#65;" the digits give 6 * 10 + 5 = 65, the letter A.
        if (chiffres == 0 || ! lit (";") || point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;

        ajouterUtf8 (valeur, point);
        return true;
    }

    bool valeurCitee (std::string& valeur)
    {
        if (i >= t.size() || (t[i] != '"' && t[i] != '\''))
            return false;
        const char guillemet = t[i++];

        for (;;)
        {
            if (i >= t.size() || t[i] == '<')
                return false;

            if (t[i] == guillemet)
            {
                ++i;
                return true;
            }

            if (t[i] == '&')
            {
                // The decoded character goes straight to `valeur` and is not scanned again, so
                // "&amp;lt;" yields the text "&lt;" and not "<".
                if (! entite (valeur))
                    return false;
                continue;
            }

            // Runs of plain bytes are copied at once; the text is valid UTF-8, so no special
            // byte can sit inside a multi-byte character.
            const auto debut = i;
            size_t fin = i;
            while (fin < t.size() && t[fin] != '<' && t[fin] != '&' && t[fin] != '"' && t[fin] != '\'')
                ++fin;
            i = fin;
            if (fin > debut)
            {
                const auto morceau = t.substr (debut, fin - debut);
                valeur.append (morceau);
            }
            else
            {
                valeur += t[i++]; // the other quote character
            }
        }
    }

    // Attributes up to the end of a tag; each must follow at least one blank. No name twice.
    bool attributs (ElementPlat& e)
    {
        for (;;)
        {
            const bool espace = blancs();

            // Blanks before the end of the tag are already consumed here, so the caller can test
            // for the closing characters directly.
            if (i >= t.size() || ! debutNom (t[i]))
                break;
            // Two attributes with no blank between them, as in a="1"b="2", are refused.
            if (! espace || e.attributs.size() >= ATTRIBUTS_MAX)
                return false;

            std::string n;
            std::string v;
            if (! nom (n))
                return false;
            blancs();
            if (! lit ("="))
                return false;
            blancs();
            if (! valeurCitee (v))
                return false;
            e.attributs.emplace_back (std::move (n), std::move (v));
        }

        // XML forbids an attribute given twice; which one a reader keeps is anyone's guess, and a
        // restore must apply exactly what the next save writes.
        std::vector<std::string_view> noms;
        // These views point into the strings of `e.attributs`, which must not change while they
        // are in use. Sorting them leaves the document order intact and brings equal names
        // together: b, a, b becomes a, b, b.
        noms.reserve (e.attributs.size());
        for (const auto& a : e.attributs)
            noms.push_back (a.first);
        std::sort (noms.begin(), noms.end());
        return std::adjacent_find (noms.begin(), noms.end()) == noms.end();
    }

    // "<NAME attributes" then "/>" (ferme = true) or ">".
    bool ouverture (ElementPlat& e, bool& ferme)
    {
        if (! lit ("<") || ! nom (e.balise) || ! attributs (e))
            return false;
        ferme = lit ("/>");
        return ferme || lit (">");
    }

    // The name must follow "</" directly and match the opening tag exactly, case included; blanks
    // are accepted only after it.
    bool fermeture (const std::string& balise)
    {
        std::string n;
        if (! lit ("</") || ! nom (n) || n != balise)
            return false;
        blancs();
        return lit (">");
    }

    std::string_view t;
    size_t i = 0;
};
} // namespace

std::optional<EtatPlat> lireEtatPlat (std::string_view texte)
{
    if (! utf8Valide (texte))
        return std::nullopt;
    return Lecteur (texte).document();
}
} // namespace virelane
