// Saved state: the exact byte layout of a saved block, a full round trip into a fresh instance, one
// table of damaged or hostile blocks (each ignored as a whole or applied with defaults and clamps,
// none crashing, none hanging, none leaving a non-finite value anywhere), a fuzz run of mutated
// states, and what a restore does to the assistants and the MIDI keyboard. Every restore runs
// under a time limit, so a block that hangs the reader fails the run at once.

#include "engine/Theorie.h"
#include "processor/LectureEtat.h"
#include "processor/VirelaneProcessor.h"
#include "support/ChienDeGarde.h"
#include "support/Parametres.h"
#include "support/PhotoProcesseur.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using essai::poserBrut;

// Saved text starts with this declaration, then one space and the root element, as the layout test
// pins down. The hand-written cases below begin with it too, so what they test is the part that
// follows it.
const char* const ENTETE_XML = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Takes the state through the same call a host uses, so each test that saves sees the finished
// block with its header, text and closing zero, not an internal tree.
juce::MemoryBlock sauver (VirelaneProcessor& p)
{
    juce::MemoryBlock bloc;
    p.getStateInformation (bloc);
    return bloc;
}

// A restore takes well under a millisecond; one that has not returned after this is hung.
constexpr std::chrono::milliseconds LIMITE_RESTAURATION { 5000 };

// The time limit covers only setStateInformation: the block has already been built by the caller.
// `quoi` names the case in the watchdog's report, and the -1 fills the place where the mutation
// run passes its iteration number.
void restaurer (VirelaneProcessor& p, const juce::MemoryBlock& bloc, const char* quoi = "restore")
{
    delai::borne (quoi, -1, LIMITE_RESTAURATION, [&] { p.setStateInformation (bloc.getData(), (int) bloc.getSize()); });
}

// A block in the saved layout around any text, with the length field given or computed.
constexpr int64_t CALCULE = INT64_MIN;

// Builds magic, length, text and a closing zero, in that order. JUCE writes the integers
// little-endian, so the default magic 0x21324356 lands in memory as the bytes "VC2!". A separate
// sentinel stands for "compute the length", because zero and negative lengths such as -5 are
// themselves cases to test. The length is cut to 32 bits when written.
juce::MemoryBlock blocDe (const std::string& texte, int64_t compte = CALCULE, uint32_t magie = 0x21324356)
{
    juce::MemoryOutputStream sortie;
    sortie.writeInt ((int) magie);
    sortie.writeInt ((int) (compte == CALCULE ? (int64_t) texte.size() : compte));
    sortie.write (texte.data(), texte.size());
    sortie.writeByte (0);
    return sortie.getMemoryBlock();
}

// Cuts away the 8 header bytes and the closing zero: a block of 109 bytes gives 100 bytes of text.
// The block must hold at least 9 bytes, since the unsigned subtraction would wrap on a shorter
// one. The length field is not consulted.
std::string texteDe (const juce::MemoryBlock& bloc)
{
    return std::string (static_cast<const char*> (bloc.getData()) + 8, bloc.getSize() - 9);
}

// The default state's XML, to be edited by the cases below and written back as a block.
std::unique_ptr<juce::XmlElement> xmlParDefaut()
{
    VirelaneProcessor p;
    const auto bloc = sauver (p);
    return juce::AudioProcessor::getXmlFromBinary (bloc.getData(), (int) bloc.getSize());
}

// Uses JUCE's own writer instead of blocDe, so an edited tree comes back with JUCE's escaping and
// header.
juce::MemoryBlock blocDeXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock bloc;
    juce::AudioProcessor::copyXmlToBinary (xml, bloc);
    return bloc;
}

// Returns the first PARAM with this id, or nullptr when there is none. The element stays owned by
// `racine`, so the pointer is good only while that tree lives and the element is not removed from
// it.
juce::XmlElement* paramDe (juce::XmlElement& racine, const juce::String& id)
{
    for (auto* e : racine.getChildWithTagNameIterator ("PARAM"))
        if (e->getStringAttribute ("id") == id)
            return e;
    return nullptr;
}

// The id must name a declared parameter, because the result is returned as a reference.
juce::RangedAudioParameter& parametre (VirelaneProcessor& p, const juce::String& id)
{
    auto* r = p.etatParametres.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}

// The raw value is in the parameter's own units, not the 0 to 1 scale that hosts use, so it can be
// compared directly with range ends and with the "value" text in the XML.
float valeur (VirelaneProcessor& p, const juce::String& id)
{
    return p.etatParametres.getRawParameterValue (id)->load();
}

// getDefaultValue gives the default on the 0 to 1 scale. It is converted here so that it can be
// compared with what valeur returns.
float defautDe (VirelaneProcessor& p, const juce::String& id)
{
    auto& r = parametre (p, id);
    return r.convertFrom0to1 (r.getDefaultValue());
}

// Ids are read from the live processor, so the loops over them follow the parameter list without a
// second list to maintain. Parameters that are not ranged are skipped.
std::vector<juce::String> idsParametres (VirelaneProcessor& p)
{
    std::vector<juce::String> ids;
    for (auto* q : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q))
            ids.push_back (r->paramID);
    return ids;
}

using essai::Comparaison;
using essai::ecarts;
using essai::memesReglages;
using essai::photo;

// Every raw parameter finite and inside its range, and every float of the snapshot finite.
void toutEstFini (VirelaneProcessor& p)
{
    // The comparisons are on plain values with both range ends allowed. The separate isfinite
    // check gives a NaN its own message, beside the two range checks it would fail as well.
    for (const auto& id : idsParametres (p))
    {
        const auto v = valeur (p, id);
        const auto& plage = parametre (p, id).getNormalisableRange();
        EXPECT_TRUE (std::isfinite (v)) << id;
        EXPECT_GE (v, plage.start) << id;
        EXPECT_LE (v, plage.end) << id;
    }

    // The settings snapshot is checked as well as the raw parameters, because it is a second set
    // of floats that a bad value could reach.
    const auto r = p.reglagesActuels();
    for (float f : { r.glide, r.tune, r.vibrato, r.humanize, r.consonnes, r.lead, r.mix, r.sortie })
        EXPECT_TRUE (std::isfinite (f));
    for (const auto& v : r.voix)
        for (float f : { v.niveau, v.pan, v.formant, v.detune, v.delai })
            EXPECT_TRUE (std::isfinite (f));
}

// A non-default state, so that an ignored block is told apart from one that restores defaults.
void marquer (VirelaneProcessor& p)
{
    poserBrut (p, "glide", 123.0f);
    poserBrut (p, "v3niveau", -20.0f);
    poserBrut (p, "mode", 1.0f);
    // Cell 0 holds C by default, which reads back as 2. Writing Tacet there makes three outcomes
    // distinct: an ignored block leaves Tacet, a restored default grid gives 2, and a root without
    // "grille" leaves Tacet as well while the parameters go to their defaults.
    p.moteur.ecrireCase (0, virelane::ACCORD_TACET);
    p.moteur.ecrireCase (200, 50);
    p.caseChoisie.store (9);
    p.prereglage.store (2);
    p.largeurFenetre.store (1000);
    p.clavier.allume.store (true);
    p.clavier.choisirEntree ("entree-1", "Clavier 1");
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Layout

TEST (Etat, DefaultStateHasTheExactBlockLayout)
{
    VirelaneProcessor p;
    const auto bloc = sauver (p);
    const auto* o = static_cast<const uint8_t*> (bloc.getData());

    // An assertion that ends the test, because the lines below read the header and the last byte
    // by position.
    ASSERT_GT (bloc.getSize(), 9u);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (o), 4), "VC2!");
    // The length counts the text alone. The 9 bytes left out are 4 of magic, 4 of length and 1
    // closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (o + 4), (uint32_t) bloc.getSize() - 9);
    EXPECT_EQ (o[bloc.getSize() - 1], 0);

    const auto texte = texteDe (bloc);
    // The text is one line with no zero inside it. A zero would end it early for a reader that
    // stops there, and a line break would change the bytes compared below.
    EXPECT_EQ (texte.find ('\0'), std::string::npos);
    EXPECT_EQ (texte.find ('\n'), std::string::npos);
    EXPECT_EQ (texte.find ('\r'), std::string::npos);

    // The grid attribute spells out each of the 256 cells, separated by single blanks: four
    // chords, then 252 dashes. Trailing empty cells are not left out of the save.
    std::string grille = "C G Am F";
    for (int i = 4; i < 256; ++i)
        grille += " -";

    // The comparison is on raw text, so it fixes the attribute order, the double quotes, the
    // single blank after the declaration and the fact that empty MIDI names are still written.
    // Parsing the XML first would hide such differences.
    const auto debut = std::string (ENTETE_XML) + " <TESSALINE grille=\"" + grille
                       + "\" caseChoisie=\"0\" prereglage=\"0\" largeurFenetre=\"0\" midi=\"0\""
                         " midiEntree=\"\" midiNom=\"\"><PARAM ";
    EXPECT_EQ (texte.substr (0, debut.size()), debut);
    // 12 is the length of "</TESSALINE>", so nothing may follow the closing tag, not even a blank.
    EXPECT_EQ (texte.substr (texte.size() - 12), "</TESSALINE>");

    // One PARAM per parameter, each carrying its default plain value, and nothing else.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (texte.data(), (int) texte.size()));
    ASSERT_NE (xml, nullptr);
    const char* const attributs[] = { "grille", "caseChoisie", "prereglage", "largeurFenetre", "midi", "midiEntree", "midiNom" };
    ASSERT_EQ (xml->getNumAttributes(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (xml->getAttributeName (i), attributs[i]);

    const auto ids = idsParametres (p);
    // The count is written out on purpose in this check: adding or removing a parameter changes
    // the saved layout, and both 48s here must then change with it.
    ASSERT_EQ (ids.size(), 48u);
    EXPECT_EQ (xml->getNumChildElements(), 48);
    for (const auto& id : ids)
    {
        // Counts how often this id occurs. There are 48 children and each of the 48 ids must be
        // found exactly once, so a duplicate or an unknown PARAM cannot slip in without some count
        // being wrong.
        int n = 0;
        for (auto* e : xml->getChildIterator())
        {
            EXPECT_EQ (e->getTagName(), "PARAM");
            if (e->getStringAttribute ("id") == id)
            {
                ++n;
                EXPECT_FLOAT_EQ ((float) e->getDoubleAttribute ("value"), defautDe (p, id)) << id;
            }
        }
        EXPECT_EQ (n, 1) << id;
    }
}

// ---------------------------------------------------------------------------------------------
// Round trip

TEST (Etat, ChangedStateRoundTripsIntoAFreshInstance)
{
    VirelaneProcessor a;

    // Every parameter moved off its default to a value its step can hold.
    for (const auto& id : idsParametres (a))
    {
        auto& r = parametre (a, id);
        const auto d = r.getDefaultValue();
        // Picks a point on the other side of the middle from the default. This also works for a
        // two-way parameter, where 0.25 snaps to the low choice and 0.75 to the high one: a
        // default of 1 becomes 0, and a default of 0 becomes 1.
        r.setValueNotifyingHost (d > 0.5f ? 0.25f : 0.75f);
        EXPECT_NE (valeur (a, id), defautDe (a, id)) << id;
    }

    // All 120 chords, then Tacet and Hold, then a pattern.
    for (int i = 0; i < 120; ++i)
        a.moteur.ecrireCase (i, (uint16_t) (2 + i));
    a.moteur.ecrireCase (120, virelane::ACCORD_TACET);
    a.moteur.ecrireCase (121, virelane::ACCORD_TENU);
    // Fills the remaining cells with a mix of Tacet, 0 and chords. Cell 122 gives 122 % 3 = 2 and
    // so 2 + 854 % 120 = 16, cell 123 is Tacet and cell 124 is 0. The modulo keeps chord codes
    // within 2 to 121, the 120 codes written by the first loop.
    for (int i = 122; i < 256; ++i)
        a.moteur.ecrireCase (i, (uint16_t) (i % 3 == 0 ? virelane::ACCORD_TACET : (i % 3 == 1 ? 0 : 2 + (i * 7) % 120)));

    a.caseChoisie.store (201);
    a.prereglage.store (4);
    a.largeurFenetre.store (1337);
    a.clavier.allume.store (true);
    // Quotes, angle brackets and ampersands must be escaped in an attribute, and the name also
    // holds characters outside ASCII. A slip in escaping or in UTF-8 handling would show up as a
    // changed name after the restore.
    a.clavier.choisirEntree ("usb:2-1 \"clavier\" <&>", juce::String::fromUTF8 ("Clavier à touches ✓"));

    const auto bloc = sauver (a);

    VirelaneProcessor b;
    // Read before the restore because only the difference matters: the check below expects the
    // counter to move by 256, the number of cells in the grid, when a state with a full grid is
    // restored.
    const auto versionAvant = b.moteur.versionCases.load();
    restaurer (b, bloc);

    memesReglages (photo (a), photo (b), Comparaison::restauree);
    EXPECT_EQ (b.moteur.versionCases.load() - versionAvant, 256);
    // The keyboard comes back switched on, as saved, but not armed: arming is not something a
    // restore turns on.
    EXPECT_FALSE (b.clavier.arme.load());

    // Saving the restored instance gives back the very same bytes.
    const auto encore = sauver (b);
    // Comparing bytes as well as settings catches what the snapshot would miss, such as a number
    // written differently the second time or attributes that changed places.
    EXPECT_EQ (texteDe (encore), texteDe (bloc));
}

TEST (Etat, PartialRootsSaveTheirAttributesInTheOneOrderAndStayByteStable)
{
    // Blocks from an older or foreign writer that lack some root attributes, or give them in
    // another order: the save writes all seven in the one order, and saving again after a restore
    // of that save gives the same bytes.
    const char* const cas[] = {
        "<TESSALINE midiNom=\"x\"/>",
        "<TESSALINE largeurFenetre=\"900\" grille=\"Am\"/>",
        "<TESSALINE midi=\"1\" midiEntree=\"usb:3\" caseChoisie=\"7\" prereglage=\"2\"/>",
        "<tessaline/>",
    };
    const char* const ordre[] = { "grille", "caseChoisie", "prereglage", "largeurFenetre", "midi", "midiEntree", "midiNom" };

    for (const char* xml : cas)
    {
        // Names the XML in any failure message, since the checks below are the same for the four
        // inputs.
        SCOPED_TRACE (xml);
        VirelaneProcessor p;
        restaurer (p, blocDe (std::string (ENTETE_XML) + " " + xml));
        const auto premier = sauver (p);

        const auto lu = juce::AudioProcessor::getXmlFromBinary (premier.getData(), (int) premier.getSize());
        ASSERT_NE (lu, nullptr);
        ASSERT_EQ (lu->getNumAttributes(), 7);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (lu->getAttributeName (i), ordre[i]);

        // The second restore goes into a fresh instance, so a value that the first save failed to
        // write cannot survive just because the processor already held it.
        VirelaneProcessor q;
        restaurer (q, premier);
        EXPECT_EQ (texteDe (sauver (q)), texteDe (premier));
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile blocks

namespace
{
// Ignore means the block is refused as a whole and the live state stays as it was. Applique means
// the block is read, even when single values in it are unusable: those take their default or are
// clamped, and the rest is applied.
enum class Issue { Ignore, Applique };

struct CasBloc
{
    const char* nom;
    // A function rather than a finished block, so each block is built when its case runs and freed
    // afterwards. The table holds one block of tens of megabytes, which would otherwise stay in
    // memory for the whole loop.
    std::function<juce::MemoryBlock()> bloc;
    Issue issue;
    std::function<void (VirelaneProcessor&)> verifier; // for applied blocks
};

// The default state edited by `modifier`.
juce::MemoryBlock defautModifie (const std::function<void (juce::XmlElement&)>& modifier)
{
    // The starting point is a complete default state, so a case differs from a valid one only in
    // what `modifier` touches.
    auto xml = xmlParDefaut();
    modifier (*xml);
    return blocDeXml (*xml);
}

// Sets the value as text, not as a number, so that spellings such as "nan", "1e999" or an empty
// string reach the reader unchanged. The id must exist in the default state.
juce::MemoryBlock valeurParam (const char* id, const char* texte)
{
    return defautModifie ([=] (juce::XmlElement& x) { paramDe (x, id)->setAttribute ("value", texte); });
}

// Writes all opening pieces, then all closing pieces, inside the usual root. With "<a>" and
// "</a>", 100000 levels come to 700000 bytes, which is under the 1 MiB text limit tested further
// down, so size alone is no reason to refuse that block.
std::string imbrique (int niveaux, const std::string& ouvre, const std::string& ferme)
{
    std::string t = std::string (ENTETE_XML) + " <TESSALINE>";
    t.reserve (t.size() + (size_t) niveaux * (ouvre.size() + ferme.size()) + 16);
    for (int i = 0; i < niveaux; ++i)
        t += ouvre;
    for (int i = 0; i < niveaux; ++i)
        t += ferme;
    return t + "</TESSALINE>";
}

// The "value" text the next save writes for parameter `id`.
juce::String valeurSauvee (VirelaneProcessor& p, const char* id)
{
    const auto bloc = sauver (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bloc.getData(), (int) bloc.getSize());
    auto* e = xml != nullptr ? paramDe (*xml, id) : nullptr;
    // A missing element gives a text that no expected value equals, so the caller's comparison
    // fails with a readable message instead of following a null pointer.
    return e != nullptr ? e->getStringAttribute ("value") : juce::String ("(none)");
}

void attendDefaut (VirelaneProcessor& p, const char* id)
{
    EXPECT_FLOAT_EQ (valeur (p, id), defautDe (p, id)) << id;
}

std::vector<CasBloc> casBlocs()
{
    // The default state passed through the writer without edits. Cases that damage the text take
    // it from here, so their one change is the only thing wrong with the block.
    const auto valide = [] { return defautModifie ([] (juce::XmlElement&) {}); };

    return {
        { "empty", [] { return juce::MemoryBlock(); }, Issue::Ignore, {} },
        { "eight bytes", [] { return juce::MemoryBlock ("VC2!\x10\0\0\0", 8); }, Issue::Ignore, {} },
        { "shorter than the header", [] { return juce::MemoryBlock ("VC2", 3); }, Issue::Ignore, {} },
        { "wrong magic", [=] { auto b = valide(); static_cast<char*> (b.getData())[3] = '?'; return b; }, Issue::Ignore, {} },
        { "negative length", [=] { return blocDe (texteDe (valide()), -5); }, Issue::Ignore, {} },
        { "zero length", [=] { return blocDe (texteDe (valide()), 0); }, Issue::Ignore, {} },
        { "length beyond the block", [=] { return blocDe (texteDe (valide()), 1 << 30); }, Issue::Applique,
          [] (VirelaneProcessor& p) { attendDefaut (p, "glide"); EXPECT_EQ (p.moteur.lireCase (0), 2); } },
        { "length cutting the XML short", [=] { auto t = texteDe (valide()); return blocDe (t, (int64_t) t.size() / 2); }, Issue::Ignore, {} },
        { "not XML", [] { return blocDe ("this is not a state at all"); }, Issue::Ignore, {} },
        { "binary noise", [] { std::string t; for (int i = 0; i < 500; ++i) t += (char) (1 + (i * 37) % 255); return blocDe (t); }, Issue::Ignore, {} },
        { "invalid UTF-8", [=] { auto t = texteDe (valide()); t.insert (t.find ("midiNom=\"") + 9, "\xC3\x28\xF0"); return blocDe (t); }, Issue::Ignore, {} },
        { "multi-byte lead as the block's last byte", [] {
              // No closing zero and a length beyond the block: the character cut at the end must not
              // make the decoder read past the host's memory.
              const auto t = std::string (ENTETE_XML) + " <TESSALINE/>\xF0";
              auto b = blocDe (t, 1 << 20);
              // Removes the closing zero that blocDe always adds. The block then ends on 0xF0,
              // which announces a four-byte character whose other three bytes do not exist.
              b.setSize (b.getSize() - 1);
              return b; }, Issue::Ignore, {} },
        { "another root", [] { return blocDe (std::string (ENTETE_XML) + " <ORBIMANE glide=\"1\"/>"); }, Issue::Ignore, {} },
        { "lower-case root", [=] { auto t = texteDe (valide()); for (auto tag : { std::string ("<TESSALINE"), std::string ("</TESSALINE") }) { auto i = t.find (tag); t.replace (i, tag.size(), juce::String (tag).toLowerCase().toStdString()); } return blocDe (t); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              attendDefaut (p, "glide");
              // The root name is matched without regard to case, but the tree kept afterwards has
              // the normal spelling. The next line checks that the save has it too, directly after
              // the declaration.
              EXPECT_EQ (p.etatParametres.state.getType().toString(), "TESSALINE");
              EXPECT_EQ (texteDe (sauver (p)).find (" <TESSALINE "), std::strlen (ENTETE_XML));
          } },
        { "missing PARAMs", [] { return defautModifie ([] (juce::XmlElement& x) { x.removeChildElement (paramDe (x, "glide"), true); x.removeChildElement (paramDe (x, "v3niveau"), true); paramDe (x, "tune")->setAttribute ("value", 55); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              // marquer had set these two to 123 and -20, so finding the defaults shows that a
              // missing PARAM resets its parameter and does not leave the live value standing.
              attendDefaut (p, "glide");
              attendDefaut (p, "v3niveau");
              EXPECT_FLOAT_EQ (valeur (p, "tune"), 55.0f);
          } },
        { "no PARAM at all, no attribute", [] { return blocDe (std::string (ENTETE_XML) + " <TESSALINE/>"); }, Issue::Applique,
          [] (VirelaneProcessor& p) {
              for (const auto& id : idsParametres (p))
                  attendDefaut (p, id.toRawUTF8());
              EXPECT_EQ (p.moteur.lireCase (0), virelane::ACCORD_TACET); // no "grille": grid left alone
              // Unlike the grid, these fields do not keep their marked values of 9, 2 and 1000
              // when the attribute is missing; they go back to 0.
              EXPECT_EQ (p.caseChoisie.load(), 0);
              EXPECT_EQ (p.prereglage.load(), 0);
              EXPECT_EQ (p.largeurFenetre.load(), 0);
              EXPECT_FALSE (p.clavier.allume.load());
              EXPECT_TRUE (p.clavier.lireEntree().isEmpty());
          } },
        { "value NaN", [] { return valeurParam ("glide", "nan"); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "glide"); } },
        { "value NaN upper case", [] { return valeurParam ("v2pan", "NAN"); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "v2pan"); } },
        { "value inf", [] { return valeurParam ("lead", "inf"); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "lead"); } },
        { "value -inf", [] { return valeurParam ("sortie", "-inf"); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "sortie"); } },
        { "value overflowing to inf", [] { return valeurParam ("glide", "1e999"); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "glide"); } },
        { "value text", [] { return valeurParam ("glide", "loud"); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "glide"); } },
        { "value number then text", [] { return valeurParam ("glide", "12abc"); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "glide"); } },
        { "value empty", [] { return valeurParam ("v3niveau", ""); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "v3niveau"); } },
        { "value missing", [] { return defautModifie ([] (juce::XmlElement& x) { paramDe (x, "glide")->removeAttribute ("value"); }); }, Issue::Applique,
          [] (VirelaneProcessor& p) { attendDefaut (p, "glide"); } },
        { "values far out of range", [] { return defautModifie ([] (juce::XmlElement& x) {
              paramDe (x, "glide")->setAttribute ("value", "1e30");
              paramDe (x, "v3niveau")->setAttribute ("value", "-1000");
              paramDe (x, "mode")->setAttribute ("value", "7");
              paramDe (x, "depart")->setAttribute ("value", "1e6");
              paramDe (x, "tonique")->setAttribute ("value", "-3"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              // A finite number outside the range goes to the nearer end, as 1e30 does to 300 and
              // -1000 to -60. That differs from "nan", "inf" and "1e999" in the cases above, which
              // count as no usable number and give the default.
              EXPECT_FLOAT_EQ (valeur (p, "glide"), 300.0f);
              EXPECT_FLOAT_EQ (valeur (p, "v3niveau"), -60.0f);
              EXPECT_FLOAT_EQ (valeur (p, "mode"), 1.0f);
              EXPECT_FLOAT_EQ (valeur (p, "depart"), 256.0f);
              EXPECT_FLOAT_EQ (valeur (p, "tonique"), 0.0f);
          } },
        { "unknown grid tokens", [] { return defautModifie ([] (juce::XmlElement& x) { x.setAttribute ("grille", "Cmaj c H Xm7 C#m7 Bb5 x  - E# Ebm Am7 F#dim Gaug"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              // Chord codes are 2 + 12 * quality + root, with C as root 0: C#m7 is 2 + 48 + 1 = 51
              // and Bb5 is 2 + 108 + 10 = 120. "x" gives 1, and tokens that are not known become
              // 0. The two blanks after "x" enclose an empty token that takes up cell 7, so the
              // later tokens stand one cell further on than a count of the visible words suggests.
              const uint16_t attendu[] = { 0, 0, 0, 0, 51, 120, 1, 0, 0, 0, 2 + 12 + 3, 2 + 48 + 9, 2 + 84 + 6, 2 + 96 + 7 };
              for (int i = 0; i < 14; ++i)
                  EXPECT_EQ (p.moteur.lireCase (i), attendu[i]) << i;
              // A grid text with fewer than 256 tokens clears the remaining cells to 0. Cell 200,
              // which marquer set to 50, is among those this loop checks.
              for (int i = 14; i < 256; ++i)
                  EXPECT_EQ (p.moteur.lireCase (i), 0) << i;
          } },
        { "out-of-range attributes high", [] { return defautModifie ([] (juce::XmlElement& x) {
              x.setAttribute ("caseChoisie", 300); x.setAttribute ("prereglage", 9); x.setAttribute ("largeurFenetre", 5000); x.setAttribute ("midi", "7"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              // The upper limits are 255 for the chosen cell, 5 for the preset and 4000 for the
              // window width. A "midi" of 7 counts as on, so the flag is not limited to 0 and 1.
              EXPECT_EQ (p.caseChoisie.load(), 255);
              EXPECT_EQ (p.prereglage.load(), 5);
              EXPECT_EQ (p.largeurFenetre.load(), 4000);
              EXPECT_TRUE (p.clavier.allume.load());
          } },
        { "out-of-range attributes low", [] { return defautModifie ([] (juce::XmlElement& x) {
              x.setAttribute ("caseChoisie", -4); x.setAttribute ("prereglage", -1); x.setAttribute ("largeurFenetre", -20); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              EXPECT_EQ (p.caseChoisie.load(), 0);
              EXPECT_EQ (p.prereglage.load(), 0);
              EXPECT_EQ (p.largeurFenetre.load(), 0);
          } },
        { "unreadable and huge attributes", [] { return defautModifie ([] (juce::XmlElement& x) {
              x.setAttribute ("caseChoisie", "99999999999999999999999"); x.setAttribute ("prereglage", "nan");
              x.setAttribute ("largeurFenetre", "-99999999999999999999999"); x.setAttribute ("midi", "maybe"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              // A whole number too long for any integer type saturates here and is then clamped,
              // so the chosen cell ends at 255. Parameter values behave differently: there a digit
              // run over the cap is unreadable and gives the default. "nan" and "maybe" are read
              // as 0 and off.
              EXPECT_EQ (p.caseChoisie.load(), 255);
              EXPECT_EQ (p.prereglage.load(), 0);
              EXPECT_EQ (p.largeurFenetre.load(), 0);
              EXPECT_FALSE (p.clavier.allume.load());
          } },
        { "nested 100000 levels", [] { return blocDe (imbrique (100000, "<a>", "</a>")); }, Issue::Ignore, {} },
        { "nested 100000 levels, self-closing marks hidden in quotes", [] { return blocDe (imbrique (100000, "<a b=\"/>\">", "</a>")); }, Issue::Ignore, {} },
        { "nested 100000 levels, self-closing marks hidden in comments", [] { return blocDe (imbrique (100000, "<a <!-- /> -->>", "</a>")); }, Issue::Ignore, {} },
        { "nested 100000 levels, close tags hidden in CDATA", [] { return blocDe (imbrique (100000, "<a><![CDATA[</a>]]>", "</a>")); }, Issue::Ignore, {} },
        { "entity defined in a DTD", [] { return blocDe (std::string (ENTETE_XML) + " <!DOCTYPE t [<!ENTITY e \"<a><a>\">]> <TESSALINE>&e;</TESSALINE>"); }, Issue::Ignore, {} },
        { "a PARAM with children of its own", [] { return defautModifie ([] (juce::XmlElement& x) {
              // A PARAM may not contain elements. The value 42 is valid on its own, yet the whole
              // block is refused, so the nesting rule comes before any value is applied.
              paramDe (x, "tune")->createNewChildElement ("extra");
              paramDe (x, "tune")->setAttribute ("value", 42); }); }, Issue::Ignore, {} },

        // JUCE 7.0.5's parser spins forever on a processing instruction followed by text inside an
        // element: the block must be refused before any general parser sees it.
        { "processing instruction then text in the root", [] { return blocDe (std::string (ENTETE_XML) + " <TESSALINE><?x?>S</TESSALINE>"); }, Issue::Ignore, {} },
        { "processing instruction among the PARAMs", [=] { auto t = texteDe (valide()); t.insert (t.find ("<PARAM"), "<?x y?>"); return blocDe (t); }, Issue::Ignore, {} },
        { "processing instruction before the root", [] { return blocDe (std::string (ENTETE_XML) + " <?xml-stylesheet href=\"a\"?><TESSALINE/>"); }, Issue::Ignore, {} },
        { "second declaration", [] { return blocDe (std::string (ENTETE_XML) + ENTETE_XML + " <TESSALINE/>"); }, Issue::Ignore, {} },
        { "comment among the PARAMs", [=] { auto t = texteDe (valide()); t.insert (t.find ("<PARAM"), "<!-- note -->"); return blocDe (t); }, Issue::Ignore, {} },
        { "CDATA in the root", [] { return blocDe (std::string (ENTETE_XML) + " <TESSALINE><![CDATA[x]]></TESSALINE>"); }, Issue::Ignore, {} },
        { "text in the root", [] { return blocDe (std::string (ENTETE_XML) + " <TESSALINE>S</TESSALINE>"); }, Issue::Ignore, {} },
        { "text after the root", [=] { return blocDe (texteDe (valide()) + "S"); }, Issue::Ignore, {} },
        { "second root", [=] { return blocDe (texteDe (valide()) + "<TESSALINE/>"); }, Issue::Ignore, {} },
        { "root never closed", [=] { auto t = texteDe (valide()); return blocDe (t.substr (0, t.size() - 12)); }, Issue::Ignore, {} },
        { "close tag of another name", [] { return blocDe (std::string (ENTETE_XML) + " <TESSALINE><PARAM id=\"glide\" value=\"9\"></PARAMS></TESSALINE>"); }, Issue::Ignore, {} },
        { "attributes without a blank between", [] { return blocDe (std::string (ENTETE_XML) + " <TESSALINE midi=\"1\"prereglage=\"3\"/>"); }, Issue::Ignore, {} },
        { "unknown entity", [=] { auto t = texteDe (valide()); t.insert (t.find ("midiNom=\"") + 9, "&nbsp;"); return blocDe (t); }, Issue::Ignore, {} },
        { "character reference to zero", [=] { auto t = texteDe (valide()); t.insert (t.find ("midiNom=\"") + 9, "&#0;"); return blocDe (t); }, Issue::Ignore, {} },
        { "character reference to a surrogate", [=] { auto t = texteDe (valide()); t.insert (t.find ("midiNom=\"") + 9, "&#xD800;"); return blocDe (t); }, Issue::Ignore, {} },
        // A real state is a few kilobytes: one far beyond any is refused before it is read, however
        // well-formed (4 million attributes took 6 s and 395 MB to restore).
        { "43 MB of empty root attributes", [] {
              std::string t = std::string (ENTETE_XML) + " <TESSALINE";
              t.reserve (44'000'000);
              // Each attribute name carries its own index, so the block contains no duplicate
              // names and is not refused on that account.
              for (int i = 0; i < 4'000'000; ++i)
                  t.append (" a").append (std::to_string (i)).append ("=\"\"");
              return blocDe (t + "/>"); }, Issue::Ignore, {} },
        { "a whole state padded with blanks to one byte over 1 MiB", [=] {
              auto t = texteDe (valide());
              // This makes the text exactly 1048577 bytes. Together with the next case, which is
              // accepted at 1048576, it fixes the limit to the byte. The limit is on the text: the
              // accepted block is itself 9 bytes larger because of its header and closing zero.
              return blocDe (t + std::string ((1 << 20) + 1 - t.size(), ' ')); }, Issue::Ignore, {} },
        { "a whole state padded with blanks to 1 MiB", [] {
              auto t = texteDe (defautModifie ([] (juce::XmlElement& x) { paramDe (x, "tune")->setAttribute ("value", 55); }));
              // Blanks after the closing root tag are allowed, so the padding changes the size and
              // nothing else. The edited "tune" shows that the state was really applied.
              return blocDe (t + std::string ((1 << 20) - t.size(), ' ')); },
          Issue::Applique, [] (VirelaneProcessor& p) { EXPECT_FLOAT_EQ (valeur (p, "tune"), 55.0f); } },
        { "more attributes in one element than any state holds", [=] {
              auto t = texteDe (valide());
              std::string autres;
              // The root already has 7 attributes, so 58 more make 65. The next case adds 57 for a
              // total of 64 and is accepted, which places the limit between the two.
              for (int i = 0; i < 58; ++i)
                  autres += " autre" + std::to_string (i) + "=\"1\"";
              t.insert (t.find (" caseChoisie="), autres);
              return blocDe (t); }, Issue::Ignore, {} },
        { "as many attributes as one element may hold", [=] {
              auto t = texteDe (valide());
              std::string autres;
              for (int i = 0; i < 57; ++i)
                  autres += " autre" + std::to_string (i) + "=\"1\"";
              t.insert (t.find (" caseChoisie="), autres);
              return blocDe (t); }, Issue::Applique, [] (VirelaneProcessor& p) { attendDefaut (p, "glide"); } },
        { "more children than any state holds", [] {
              std::string t = std::string (ENTETE_XML) + " <TESSALINE>";
              // The repeated id is not what gets this refused, since another case below has one id
              // in several PARAMs and is applied. At 29 bytes each, the 5000 elements make about
              // 145 kB, so the size limit is not reached either.
              for (int i = 0; i < 5000; ++i) t += "<PARAM id=\"glide\" value=\"9\"/>";
              return blocDe (t + "</TESSALINE>"); }, Issue::Ignore, {} },

        // An attribute given twice was checked by its first occurrence and saved by its last: the
        // output played at 0 dB, then at +12 dB once the project was saved and opened again.
        { "value given twice", [=] { auto t = texteDe (valide()); const auto i = t.find ("id=\"sortie\"");
              const auto v = t.find ("value=", i);
              // The replaced stretch runs from "value=" to its closing quote. v + 7 steps over the
              // seven characters of value=" so that the search finds the closing quote and not the
              // opening one.
              t.replace (v, t.find ('"', v + 7) + 1 - v, "value=\"junk\" value=\"12\""); return blocDe (t); }, Issue::Ignore, {} },
        { "id given twice", [=] { auto t = texteDe (valide()); const auto i = t.find ("id=\"sortie\"");
              // The extra id goes inside the same element, in front of the existing one, so a
              // single PARAM names two parameters.
              t.insert (i, "id=\"glide\" "); return blocDe (t); }, Issue::Ignore, {} },
        { "root attribute given twice", [=] { auto t = texteDe (valide()); t.insert (t.find (" caseChoisie="), " prereglage=\"3\""); return blocDe (t); }, Issue::Ignore, {} },

        // Well-formed variations of the flat shape are read; the next save writes only what was applied.
        { "one id in two PARAMs: the first counts", [=] { auto t = texteDe (valide()); t.insert (t.find ("<PARAM"), "<PARAM id=\"sortie\" value=\"-3\"/>");
              // With the PARAM already in the default state there are now three for "sortie": -3
              // first, the default in the middle and 12 last. The last one uses a separate closing
              // tag, so that form is covered as well.
              t.insert (t.rfind ("</TESSALINE>"), "<PARAM id=\"sortie\" value=\"12\"></PARAM>"); return blocDe (t); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              EXPECT_FLOAT_EQ (valeur (p, "sortie"), -3.0f);
              const auto t = texteDe (sauver (p));
              // The first and last occurrence are at the same place, so the id is written once:
              // the duplicates are not carried into the next save.
              EXPECT_EQ (t.find ("id=\"sortie\""), t.rfind ("id=\"sortie\""));
              EXPECT_EQ (valeurSauvee (p, "sortie"), "-3.0");
          } },
        { "unknown attributes and children are dropped", [=] { auto t = texteDe (valide()); t.insert (t.find (" caseChoisie="), " autre=\"1\"");
              // The AUTRE element carries a real parameter id, and "glide" must still keep its
              // default: an element counts only by its PARAM tag, not by the id it holds.
              t.insert (t.find ("<PARAM"), "<AUTRE id=\"glide\" value=\"9\"/><PARAM id=\"inconnu\" value=\"1\"/>"); return blocDe (t); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              attendDefaut (p, "glide");
              const auto t = texteDe (sauver (p));
              for (const char* absent : { "autre", "AUTRE", "inconnu" })
                  EXPECT_EQ (t.find (absent), std::string::npos) << absent;
          } },
        { "values between steps are saved as applied", [] { return defautModifie ([] (juce::XmlElement& x) {
              paramDe (x, "sortie")->setAttribute ("value", "3.04"); paramDe (x, "gamme")->setAttribute ("value", "2.4"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              EXPECT_NEAR (valeur (p, "sortie"), 3.0f, 1e-5f);
              EXPECT_FLOAT_EQ (valeur (p, "gamme"), 2.0f);
              // The save holds the snapped value, not the text that came in. If 3.04 were written
              // back while 3.0 was in use, the file and the live state would disagree.
              EXPECT_EQ (valeurSauvee (p, "sortie"), "3.0");
              EXPECT_EQ (valeurSauvee (p, "gamme"), "2.0");
          } },
        { "single quotes, blanks and character references", [] {
              return blocDe (std::string (ENTETE_XML) + "\n<TESSALINE\tmidiEntree='usb:1' midiNom = 'Clavier &#xE0; &quot;touches&quot; &#10003; &lt;&amp;&gt;' >\r\n"
                             "  <PARAM id='tune' value='55' />\n  <PARAM id=\"glide\" value=\"90\" >  </PARAM >\n</TESSALINE >\n"); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              EXPECT_FLOAT_EQ (valeur (p, "tune"), 55.0f);
              EXPECT_FLOAT_EQ (valeur (p, "glide"), 90.0f);
              EXPECT_EQ (p.clavier.lireEntree(), "usb:1");
              // &#xE0; is U+00E0, the UTF-8 bytes C3 A0, and &#10003; is U+2713, the bytes E2 9C
              // 93. Both the hexadecimal and the decimal form of a reference are therefore
              // decoded, along with the named ones.
              EXPECT_EQ (p.clavier.lireNomEntree(), juce::String::fromUTF8 ("Clavier \xC3\xA0 \"touches\" \xE2\x9C\x93 <&>"));
          } },
    };
}
} // namespace

// Numbers are read under the link's digit caps (18 integer, 24 fraction, 4 exponent digits): a longer
// run is unreadable and takes the default. JUCE's reader sums an exponent in an int, which wrapped:
// 1e4294967297 read as 10, 1e4294967296 as 1, 1e2147483648 as 0, 1e-4294967295 as 10.
TEST (Etat, NumbersWithinTheLinksDigitCapsThenClamped)
{
    struct Cas { const char* texte; std::optional<float> tune; }; // none: the default
    // The caps count written digits, including zeros that add nothing: 1e0001 has four exponent
    // digits and reads as 10, while 1e00001 has five and gives the default. Passing the caps is
    // not enough: 1e9999 overflows and takes the default, whereas 1e-9999 underflows to 0.
    // Readable values are then clamped to 0 to 100, so 1e38 becomes 100.
    const Cas cas[] = {
        { "1e4294967297", std::nullopt }, { "1e4294967296", std::nullopt }, { "1e2147483648", std::nullopt },
        { "1e-4294967295", std::nullopt }, { "-1e4294967297", std::nullopt }, { "1E+4294967297", std::nullopt },
        { "1e00001", std::nullopt }, { "1e0001", 10.0f }, { "5e-0000", 5.0f }, { "1e9999", std::nullopt },
        { "1e-9999", 0.0f }, { "1e400", std::nullopt }, { "1e38", 100.0f }, { "-1e38", 0.0f },
        { "123456789012345678", 100.0f }, { "1234567890123456789", std::nullopt },
        { "000000000000000055", 55.0f }, { "0000000000000000055", std::nullopt },
        { "55.000000000000000000000000", 55.0f }, { "55.0000000000000000000000000", std::nullopt },
        { "+55", 55.0f }, { " 55.0 ", 55.0f }, { ".5e2", 50.0f }, { "7.", 7.0f },
    };

    VirelaneProcessor p;
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.texte);
        // The processor is shared by all rows, so the value is reset first. 42 is not among the
        // numbers listed, so neither an ignored block nor the result of the previous row can pass
        // for a correct reading.
        poserBrut (p, "tune", 42.0f);
        restaurer (p, defautModifie ([&] (juce::XmlElement& x) { paramDe (x, "tune")->setAttribute ("value", c.texte); }));
        EXPECT_FLOAT_EQ (valeur (p, "tune"), c.tune.value_or (defautDe (p, "tune")));
    }
}

TEST (Etat, DamagedBlocksAreIgnoredOrReadWithDefaultsAndClamps)
{
    for (const auto& c : casBlocs())
    {
        SCOPED_TRACE (c.nom);
        VirelaneProcessor p;
        marquer (p);
        const auto avant = photo (p);
        // Built before the timed call, so the seconds a large block may need are not counted
        // against the restore.
        const auto bloc = c.bloc();

        restaurer (p, bloc, c.nom);
        // Runs for refused blocks too: these must not leave a bad value behind either.
        toutEstFini (p);

        if (c.issue == Issue::Ignore)
        {
            memesReglages (avant, photo (p), Comparaison::intacte);
        }
        else
        {
            if (c.verifier)
                c.verifier (p);

            // A restored state saves again as a valid state that restores to the same settings.
            VirelaneProcessor q;
            // Goes through a save and a second processor, which shows that the values p ended up
            // with after defaults and clamps are themselves valid input.
            restaurer (q, sauver (p));
            memesReglages (photo (p), photo (q), Comparaison::restauree);
        }
    }

    // A null pointer with a size is refused before anything is read.
    VirelaneProcessor p;
    marquer (p);
    const auto avant = photo (p);
    // Called directly because restaurer takes its pointer and size from a MemoryBlock, which
    // cannot express a null pointer with a size of 100.
    p.setStateInformation (nullptr, 100);
    memesReglages (avant, photo (p), Comparaison::intacte);
}

// ---------------------------------------------------------------------------------------------
// Mutated states: a fixed-seed fuzz run over the reader and the restore

namespace
{
// Pieces that find the corners of an XML reader: markup of every kind, attributes repeating what an
// element already holds, entities and references good and bad, odd numbers, cut UTF-8.
const char* const MORCEAUX[] = {
    "<?x?>", "<?x?>S", "<?xml version=\"1.0\"?>", "<!-- c -->", "<![CDATA[x]]>", "<!DOCTYPE a>", "<a>", "</a>", "<a/>",
    "<PARAM id=\"sortie\" value=\"12\"/>", "<PARAM id=\"glide\">", "</PARAM>", "</TESSALINE>", "<TESSALINE>",
    " value=\"12\"", " id=\"sortie\"", " id=\"glide\"", " grille=\"x x\"", " midi=\"1\"", " prereglage=\"3\"",
    "&amp;", "&lt;", "&#0;", "&#xD800;", "&#1114112;", "&#x10FFFF;", "&#233;", "&", "&#", "&#x;", "\"", "'", "=",
    "nan", "-inf", "1e999", "-1e-999", "  7 ", "+3", "-0", "3.4028236e38", "\xC3", "\xF0\x9F\x98", "\xE2\x9C\x93", " ", "\t", "\n",
};

// The zero byte matters because it ends the text for the reader, which is why the mutation test
// cuts its text at the first zero before asking whether it can be read.
const char SPECIAUX[] = { '<', '>', '/', '?', '!', '&', '#', ';', '"', '\'', '=', ' ', '\0', '-', 'x', '9' };

// Works on its own copy of the text and applies one to three random edits, so `base` stays the
// same for each round. The result may be empty.
std::string muter (std::string t, std::mt19937& alea)
{
    // Draws from 0 to n - 1. n must be at least 1, as n - 1 would wrap for 0; this is why the
    // copying case below first checks that the text is not empty.
    const auto tirer = [&alea] (size_t n) { return std::uniform_int_distribution<size_t> (0, n - 1) (alea); };
    const int nombre = 1 + (int) tirer (3);

    for (int m = 0; m < nombre; ++m)
    {
        // Half the time the mutation goes to markup rather than into the long grid text.
        size_t pos = tirer (t.size() + 1);
        if (tirer (2) == 0)
            pos = std::min (t.find_first_of ("<>\"=&", pos), t.size());

        // The number of labels sets the odds out of 12: two each for a random byte, a special
        // character, a deletion and a repeated stretch, three for an inserted piece and one for
        // cutting off the rest. pos may equal the text's length, which insert, erase and resize
        // accept but indexing does not, hence the checks in the first two.
        switch (tirer (12))
        {
            case 0: case 1: if (pos < t.size()) t[pos] = (char) tirer (256); break;
            case 2: case 3: if (pos < t.size()) t[pos] = SPECIAUX[tirer (std::size (SPECIAUX))]; break;
            case 4: case 5: case 6: t.insert (pos, MORCEAUX[tirer (std::size (MORCEAUX))]); break;
            case 7: case 8: t.erase (pos, 1 + tirer (16)); break;
            case 9: case 10: if (! t.empty()) { const auto de = tirer (t.size()); t.insert (pos, t.substr (de, 1 + tirer (64))); } break;
            default: t.resize (pos); break;
        }
    }

    return t;
}

// Which parameter, if any, holds a non-finite or out-of-range value.
class Bornes
{
public:
    // Looks up the value pointers and ranges once, so that the check made after each of the 100000
    // restores needs no search by id. The pointers belong to the processor, which must outlive
    // this object.
    explicit Bornes (VirelaneProcessor& p) : processeur (p)
    {
        for (const auto& id : idsParametres (p))
            liste.push_back ({ id.toStdString(), p.etatParametres.getRawParameterValue (id), parametre (p, id).getNormalisableRange() });
    }

    // Returns a description of the first bad value, or an empty string when there is none. It
    // reports by text instead of by EXPECT so that the caller can keep one failure with its input
    // and only count the others.
    std::string horsPlage() const
    {
        for (const auto& b : liste)
        {
            const auto v = b.valeur->load();
            if (! std::isfinite (v) || v < b.plage.start || v > b.plage.end)
                return b.id + " = " + std::to_string (v);
        }
        const auto r = processeur.reglagesActuels();
        for (float f : { r.glide, r.tune, r.vibrato, r.humanize, r.consonnes, r.lead, r.mix, r.sortie })
            if (! std::isfinite (f))
                return "a global setting is not finite";
        return {};
    }

private:
    struct Borne
    {
        std::string id;
        const std::atomic<float>* valeur;
        juce::NormalisableRange<float> plage;
    };

    VirelaneProcessor& processeur;
    std::vector<Borne> liste;
};
} // namespace

TEST (EtatMutations, HundredThousandMutatedStatesNeverHangStayInRangeAndSaveWhatTheyApply)
{
    // A state with every kind of attribute in use, the MIDI names carrying characters that the
    // writer escapes.
    VirelaneProcessor p;
    marquer (p);
    p.clavier.choisirEntree ("usb:1 \"k\" <&>", juce::String::fromUTF8 ("Clavier \xC3\xA0 touches"));
    const auto base = texteDe (sauver (p));

    // p and q live through the whole run and are not reset between rounds. Each restore therefore
    // starts from whatever the previous one left, which also covers states that follow one
    // another.
    VirelaneProcessor q;
    const Bornes bornes (p);
    // The fixed seed makes a run repeatable. The engine's numbers are set by the C++ standard but
    // those of uniform_int_distribution are not, so iteration k may be a different text under
    // another standard library.
    std::mt19937 alea (0x7e55a11e);
    constexpr int64_t MUTATIONS = 100000;
    int64_t lus = 0, echecs = 0;
    std::string premierEchec;

    for (int64_t k = 0; k < MUTATIONS; ++k)
    {
        const auto texte = muter (base, alea);
        // About one block in 64 gets a random length from -32 up to 31 bytes past the text: for
        // 1000 bytes of text, -32 to 1031. The others carry the true length, so that it is mostly
        // the text that decides the outcome.
        const auto bloc = alea() % 64 == 0 ? blocDe (texte, (int64_t) (alea() % (texte.size() + 64)) - 32) : blocDe (texte);

        // Asks the flat reader directly which outcome to expect. It sees the text only up to the
        // first zero and knows nothing of the length field. When a wrong length causes readable
        // text to be refused, the checks for readable text still hold, as they compare p with its
        // own save.
        const bool lisible = virelane::lireEtatPlat (texte.substr (0, texte.find ('\0'))).has_value();
        lus += lisible ? 1 : 0;
        // The snapshot is needed only when nothing may change. It must be taken before the restore
        // and anew each time, since p keeps the values of earlier rounds.
        const auto avant = lisible ? essai::Photo {} : photo (p);

        delai::borne ("restore of mutated state", k, LIMITE_RESTAURATION,
                      [&] { p.setStateInformation (bloc.getData(), (int) bloc.getSize()); });

        auto defaut = bornes.horsPlage();

        if (! lisible)
        {
            // An out-of-range value found above keeps priority, so the message names the first
            // problem and not one that follows from it.
            if (const auto e = ecarts (avant, photo (p), Comparaison::intacte); defaut.empty() && ! e.empty())
                defaut = "a block the reader refuses changed the live values: " + e;
        }
        else if (defaut.empty())
        {
            // What the restore applied is what a save writes: restoring that save elsewhere gives
            // the same live values.
            const auto sauve = sauver (p);
            delai::borne ("restore of a saved mutated state", k, LIMITE_RESTAURATION,
                          [&] { q.setStateInformation (sauve.getData(), (int) sauve.getSize()); });
            if (const auto e = ecarts (photo (p), photo (q), Comparaison::restauree); ! e.empty())
                defaut = "a save of the restored state restores other values: " + e;
            else if (texteDe (sauver (q)) != texteDe (sauve))
                defaut = "a save of the restored save gives other bytes";
        }

        // The counter goes up only for a failed round, and the text is kept only for the first.
        // One bad rule could fail thousands of rounds, and printing each mutated state would bury
        // the useful one.
        if (! defaut.empty() && echecs++ == 0)
            premierEchec = "mutation " + std::to_string (k) + ": " + defaut + "\n" + texte;
    }

    EXPECT_EQ (echecs, 0) << premierEchec;

    // The run only means something when the mutations reach both outcomes often.
    EXPECT_GT (lus, MUTATIONS / 20);
    // With 100000 rounds this asks for more than 5000 and fewer than 95000 readable texts.
    // Otherwise one of the two branches above would have been barely exercised.
    EXPECT_LT (lus, MUTATIONS * 19 / 20);
}

// ---------------------------------------------------------------------------------------------
// Threads

namespace
{
// A host transport playing in 7/8 at 100 bpm, its position moving on with every block.
class TeteSeptHuit : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (100.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
        info.setPpqPosition (ppq);
        return info;
    }

    // A plain double is enough because processBlock, which asks for the position, and the line
    // that advances it run on the same thread.
    double ppq = 0.0; // audio thread only
};
} // namespace

TEST (Etat, SaveAndRestoreWhileTheAudioThreadPlays)
{
    // Hosts save and restore while the audio thread runs and writes the time signature and tempo
    // that every snapshot reads. Under scripts/tsan.sh this is where a plain field would show up as
    // a race; here it checks that both sides keep their values.
    VirelaneProcessor source;
    marquer (source);
    const auto bloc = sauver (source);

    VirelaneProcessor p;
    p.prepareToPlay (48000.0, 512);
    TeteSeptHuit tete;
    // Set before the audio thread starts, so that the very first block already sees 7/8 at 100
    // bpm.
    p.setPlayHead (&tete);

    std::atomic<bool> fin { false };
    std::atomic<int> blocs { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> b (p.getTotalNumInputChannels(), 512);
        juce::MidiBuffer midi;
        while (! fin.load())
        {
            b.clear();
            p.processBlock (b, midi);
            // Moves on by one block in quarter notes: 512 / 48000 s at 100 / 60 quarters per
            // second is about 0.0178. A 7/8 bar is 3.5 quarters, so it lasts about 197 blocks.
            tete.ppq += 512.0 * 100.0 / 60.0 / 48000.0;
            blocs.fetch_add (1);
        }
    });

    // Waits for one finished block. The time signature reaches the processor from the audio
    // thread, so the checks for 7 and 8 below could otherwise run before it was written.
    while (blocs.load() == 0)
        std::this_thread::yield();

    for (int k = 0; k < 100; ++k)
    {
        restaurer (p, bloc);
        // Steps through presets 0 to 5, the range that the restore clamps to, so saved states and
        // presets keep replacing each other while audio runs.
        p.appliquerPrereglage (k % 6);
        p.largeurFenetre.store (800 + k, std::memory_order_relaxed);
        const auto r = p.reglagesActuels();
        // The signature comes from the host and not from the saved state, so neither the restore
        // nor the preset may put it back to another value.
        EXPECT_EQ (r.grille.numerateur, 7);
        EXPECT_EQ (r.grille.denominateur, 8);
        const auto encore = sauver (p);
        EXPECT_GT (encore.getSize(), 9u);
    }

    const auto vus = blocs.load();
    // Waiting for two more blocks, not one, guarantees a block that began after the loop's last
    // change: the first to finish may already have been under way when the counter was read.
    while (blocs.load() < vus + 2)
        std::this_thread::yield();
    fin.store (true);
    // The thread uses p, tete, fin and blocs by reference, so it must have ended before any of
    // them goes out of scope.
    audio.join();
    // tete is declared after p and is therefore destroyed first. Without this, p would be left
    // holding a pointer to a play head that no longer exists.
    p.setPlayHead (nullptr);

    EXPECT_FLOAT_EQ (p.tempoHote.load(), 100.0f);
    // The loop ended on preset 99 % 6 = 3 and a width of 899, so the state is restored once more,
    // now with the audio stopped, before it is compared with the source.
    restaurer (p, bloc);
    memesReglages (photo (source), photo (p), Comparaison::restauree);
}

// ---------------------------------------------------------------------------------------------
// Assistants and MIDI keyboard

TEST (Etat, RestoreDropsPendingUndoAndFollowsTheSavedMidiSettings)
{
    VirelaneProcessor source;
    source.clavier.allume.store (false);
    // Two saves are taken from one source, one with the keyboard off and one with it on and an
    // input chosen, so the two restores below cover both directions.
    const auto eteint = sauver (source);
    source.clavier.allume.store (true);
    source.clavier.choisirEntree ("id-7", "Piano");
    const auto allume = sauver (source);

    VirelaneProcessor p;
    p.suggestion.etat = SuggestionAccords::APPLIQUE;
    p.detection.etat = DetectionAccords::APPLIQUE;
    // Marks that are not empty make the restore's clearing visible. The revision is read just
    // below, after the marks are set, so only a change made by the restore is counted.
    p.detection.aVerifier = { 3, 4, 5 };
    const auto versionMarques = p.detection.versionAVerifier;
    p.clavier.allume.store (true);
    p.clavier.arme.store (true);
    // Two entries are held so that `notes` is not empty. Restoring a state saved with the keyboard
    // off must release them, or they would stay held with nothing left to let them go.
    p.clavier.tenir (60, true);
    p.clavier.tenir (100, true);

    restaurer (p, eteint);

    EXPECT_EQ (p.suggestion.etat, SuggestionAccords::INACTIF);
    EXPECT_EQ (p.detection.etat, DetectionAccords::INACTIF);
    EXPECT_TRUE (p.detection.aVerifier.empty());
    // Clearing the three marks raises the revision by one in total, not by one for each mark.
    EXPECT_EQ (p.detection.versionAVerifier, versionMarques + 1);
    EXPECT_FALSE (p.clavier.allume.load());
    EXPECT_FALSE (p.clavier.arme.load());
    EXPECT_TRUE (p.clavier.notes.vide());

    // Without marks to check, their revision does not move; a saved "on" keyboard comes back on,
    // disarmed, with its chosen input.
    p.clavier.arme.store (true);
    // The keyboard was armed again just above, so the check after this restore shows that it is
    // disarmed even when the saved state switches it on.
    restaurer (p, allume);
    EXPECT_EQ (p.detection.versionAVerifier, versionMarques + 1);
    EXPECT_TRUE (p.clavier.allume.load());
    EXPECT_FALSE (p.clavier.arme.load());
    EXPECT_EQ (p.clavier.lireEntree(), "id-7");
    EXPECT_EQ (p.clavier.lireNomEntree(), "Piano");
}
