#pragma once
// Strict reader of the saved state's XML text. Our writer only ever produces one flat shape: the XML
// declaration, one root element carrying attributes, and child elements carrying attributes and
// nothing else. A general XML parser on an untrusted block is a liability (JUCE 7.0.5's loops
// forever on a processing instruction followed by text inside an element), so the restore reads
// that shape here and refuses everything else whole, before any general parser could see it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace virelane
{
// One element: its tag and its attributes in document order, values decoded to UTF-8.
struct ElementPlat
{
    std::string balise;
    std::vector<std::pair<std::string, std::string>> attributs;

    // The value of attribute `nom`, or null when the element has none.
    const std::string* attribut (std::string_view nom) const noexcept;
};

struct EtatPlat
{
    ElementPlat racine;
    std::vector<ElementPlat> enfants;
};

// More children than any saved state holds (one per parameter) is not ours: refused, which also
// bounds the memory a hostile block can make the reader take.
constexpr size_t ENFANTS_MAX = 1024;
// Likewise for the attributes of one element (the root holds seven, a parameter two).
constexpr size_t ATTRIBUTS_MAX = 64;

// Any thread. Reads `texte` (the bytes before the block's closing zero) when it is, exactly:
// optional blanks, an optional declaration "<?xml ...?>", blanks, the root element, blanks, and the
// end. The root is "<NAME attributes/>" or "<NAME attributes>" followed by blanks and children and
// "</NAME>"; a child is "<NAME attributes/>" or "<NAME attributes></NAME>" with blanks inside.
// Names are ASCII XML names; values are quoted and may hold the five named entities and character
// references to real characters. Refused, as a whole: malformed UTF-8, text, comments, CDATA,
// processing instructions after the declaration, a DTD, grandchildren, an attribute given twice in
// one element, more than ENFANTS_MAX children or ATTRIBUTS_MAX attributes in one element, and
// anything unterminated.
std::optional<EtatPlat> lireEtatPlat (std::string_view texte);

// Any thread. True when `texte` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no stray continuation byte, no sequence cut short, no 5- or 6-byte form. The saved
// state's reader and the link's frame check share it, so that no text they accept can be decoded
// into other characters than the bytes spell.
bool utf8Valide (std::string_view texte) noexcept;

// Any thread. Appends code point `point` (at most U+10FFFF) to `s` in UTF-8. The saved state's
// character references and the link's "\u" escapes are written out by it.
void ajouterUtf8 (std::string& s, uint32_t point);
} // namespace virelane
