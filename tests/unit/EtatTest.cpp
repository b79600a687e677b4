// Saved state: the exact byte layout of a saved block, a full round trip into a fresh instance, one
// table of damaged or hostile blocks (each ignored as a whole or applied with defaults and clamps,
// none crashing, none leaving a non-finite value anywhere), and what a restore does to the
// assistants and the MIDI keyboard.

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char* const ENTETE_XML = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

juce::MemoryBlock sauver (VirelaneProcessor& p)
{
    juce::MemoryBlock bloc;
    p.getStateInformation (bloc);
    return bloc;
}

void restaurer (VirelaneProcessor& p, const juce::MemoryBlock& bloc)
{
    p.setStateInformation (bloc.getData(), (int) bloc.getSize());
}

// A block in the saved layout around any text, with the length field given or computed.
constexpr int64_t CALCULE = INT64_MIN;

juce::MemoryBlock blocDe (const std::string& texte, int64_t compte = CALCULE, uint32_t magie = 0x21324356)
{
    juce::MemoryOutputStream sortie;
    sortie.writeInt ((int) magie);
    sortie.writeInt ((int) (compte == CALCULE ? (int64_t) texte.size() : compte));
    sortie.write (texte.data(), texte.size());
    sortie.writeByte (0);
    return sortie.getMemoryBlock();
}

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

juce::MemoryBlock blocDeXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock bloc;
    juce::AudioProcessor::copyXmlToBinary (xml, bloc);
    return bloc;
}

juce::XmlElement* paramDe (juce::XmlElement& racine, const juce::String& id)
{
    for (auto* e : racine.getChildWithTagNameIterator ("PARAM"))
        if (e->getStringAttribute ("id") == id)
            return e;
    return nullptr;
}

juce::RangedAudioParameter& parametre (VirelaneProcessor& p, const juce::String& id)
{
    auto* r = p.etatParametres.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}

float valeur (VirelaneProcessor& p, const juce::String& id)
{
    return p.etatParametres.getRawParameterValue (id)->load();
}

float defautDe (VirelaneProcessor& p, const juce::String& id)
{
    auto& r = parametre (p, id);
    return r.convertFrom0to1 (r.getDefaultValue());
}

void poser (VirelaneProcessor& p, const juce::String& id, float plain)
{
    auto& r = parametre (p, id);
    r.setValueNotifyingHost (r.convertTo0to1 (plain));
}

std::vector<juce::String> idsParametres (VirelaneProcessor& p)
{
    std::vector<juce::String> ids;
    for (auto* q : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q))
            ids.push_back (r->paramID);
    return ids;
}

// Everything a restore may change, to compare two instances or one instance before and after.
struct Photo
{
    std::map<juce::String, float> valeurs;
    std::vector<uint16_t> grille;
    int caseChoisie = 0, prereglage = 0, largeur = 0, version = 0;
    bool midi = false, arme = false;
    juce::String entree, nom;
};

Photo photo (VirelaneProcessor& p)
{
    Photo f;
    for (const auto& id : idsParametres (p))
        f.valeurs[id] = valeur (p, id);
    for (int i = 0; i < 256; ++i)
        f.grille.push_back (p.moteur.lireCase (i));
    f.caseChoisie = p.caseChoisie.load();
    f.prereglage = p.prereglage;
    f.largeur = p.largeurFenetre;
    f.version = p.moteur.versionCases.load();
    f.midi = p.clavier.allume.load();
    f.arme = p.clavier.arme.load();
    f.entree = p.clavier.lireEntree();
    f.nom = p.clavier.lireNomEntree();
    return f;
}

void memesReglages (const Photo& a, const Photo& b, bool avecVersion)
{
    EXPECT_EQ (a.valeurs, b.valeurs);
    EXPECT_EQ (a.grille, b.grille);
    EXPECT_EQ (a.caseChoisie, b.caseChoisie);
    EXPECT_EQ (a.prereglage, b.prereglage);
    EXPECT_EQ (a.largeur, b.largeur);
    EXPECT_EQ (a.midi, b.midi);
    EXPECT_EQ (a.entree, b.entree);
    EXPECT_EQ (a.nom, b.nom);
    if (avecVersion)
    {
        EXPECT_EQ (a.version, b.version);
    }
}

// Every raw parameter finite and inside its range, and every float of the snapshot finite.
void toutEstFini (VirelaneProcessor& p)
{
    for (const auto& id : idsParametres (p))
    {
        const auto v = valeur (p, id);
        const auto& plage = parametre (p, id).getNormalisableRange();
        EXPECT_TRUE (std::isfinite (v)) << id;
        EXPECT_GE (v, plage.start) << id;
        EXPECT_LE (v, plage.end) << id;
    }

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
    poser (p, "glide", 123.0f);
    poser (p, "v3niveau", -20.0f);
    poser (p, "mode", 1.0f);
    p.moteur.ecrireCase (0, virelane::ACCORD_TACET);
    p.moteur.ecrireCase (200, 50);
    p.caseChoisie.store (9);
    p.prereglage = 2;
    p.largeurFenetre = 1000;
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

    ASSERT_GT (bloc.getSize(), 9u);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (o), 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (o + 4), (uint32_t) bloc.getSize() - 9);
    EXPECT_EQ (o[bloc.getSize() - 1], 0);

    const auto texte = texteDe (bloc);
    EXPECT_EQ (texte.find ('\0'), std::string::npos);
    EXPECT_EQ (texte.find ('\n'), std::string::npos);
    EXPECT_EQ (texte.find ('\r'), std::string::npos);

    std::string grille = "C G Am F";
    for (int i = 4; i < 256; ++i)
        grille += " -";

    const auto debut = std::string (ENTETE_XML) + " <TESSALINE grille=\"" + grille
                       + "\" caseChoisie=\"0\" prereglage=\"0\" largeurFenetre=\"0\" midi=\"0\""
                         " midiEntree=\"\" midiNom=\"\"><PARAM ";
    EXPECT_EQ (texte.substr (0, debut.size()), debut);
    EXPECT_EQ (texte.substr (texte.size() - 12), "</TESSALINE>");

    // One PARAM per parameter, each carrying its default plain value, and nothing else.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (texte.data(), (int) texte.size()));
    ASSERT_NE (xml, nullptr);
    const char* const attributs[] = { "grille", "caseChoisie", "prereglage", "largeurFenetre", "midi", "midiEntree", "midiNom" };
    ASSERT_EQ (xml->getNumAttributes(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (xml->getAttributeName (i), attributs[i]);

    const auto ids = idsParametres (p);
    ASSERT_EQ (ids.size(), 48u);
    EXPECT_EQ (xml->getNumChildElements(), 48);
    for (const auto& id : ids)
    {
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
        r.setValueNotifyingHost (d > 0.5f ? 0.25f : 0.75f);
        EXPECT_NE (valeur (a, id), defautDe (a, id)) << id;
    }

    // All 120 chords, then Tacet and Hold, then a pattern.
    for (int i = 0; i < 120; ++i)
        a.moteur.ecrireCase (i, (uint16_t) (2 + i));
    a.moteur.ecrireCase (120, virelane::ACCORD_TACET);
    a.moteur.ecrireCase (121, virelane::ACCORD_TENU);
    for (int i = 122; i < 256; ++i)
        a.moteur.ecrireCase (i, (uint16_t) (i % 3 == 0 ? virelane::ACCORD_TACET : (i % 3 == 1 ? 0 : 2 + (i * 7) % 120)));

    a.caseChoisie.store (201);
    a.prereglage = 4;
    a.largeurFenetre = 1337;
    a.clavier.allume.store (true);
    a.clavier.choisirEntree ("usb:2-1 \"clavier\" <&>", juce::String::fromUTF8 ("Clavier à touches ✓"));

    const auto bloc = sauver (a);

    VirelaneProcessor b;
    const auto versionAvant = b.moteur.versionCases.load();
    restaurer (b, bloc);

    memesReglages (photo (a), photo (b), false);
    EXPECT_EQ (b.moteur.versionCases.load() - versionAvant, 256);
    EXPECT_FALSE (b.clavier.arme.load());

    // Saving the restored instance gives back the very same bytes.
    const auto encore = sauver (b);
    EXPECT_EQ (texteDe (encore), texteDe (bloc));
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile blocks

namespace
{
enum class Issue { Ignore, Applique };

struct CasBloc
{
    const char* nom;
    std::function<juce::MemoryBlock()> bloc;
    Issue issue;
    std::function<void (VirelaneProcessor&)> verifier; // for applied blocks
};

// The default state edited by `modifier`.
juce::MemoryBlock defautModifie (const std::function<void (juce::XmlElement&)>& modifier)
{
    auto xml = xmlParDefaut();
    modifier (*xml);
    return blocDeXml (*xml);
}

juce::MemoryBlock valeurParam (const char* id, const char* texte)
{
    return defautModifie ([=] (juce::XmlElement& x) { paramDe (x, id)->setAttribute ("value", texte); });
}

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

void attendDefaut (VirelaneProcessor& p, const char* id)
{
    EXPECT_FLOAT_EQ (valeur (p, id), defautDe (p, id)) << id;
}

std::vector<CasBloc> casBlocs()
{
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
              b.setSize (b.getSize() - 1);
              return b; }, Issue::Ignore, {} },
        { "another root", [] { return blocDe (std::string (ENTETE_XML) + " <ORBIMANE glide=\"1\"/>"); }, Issue::Ignore, {} },
        { "lower-case root", [=] { auto t = texteDe (valide()); for (auto tag : { std::string ("<TESSALINE"), std::string ("</TESSALINE") }) { auto i = t.find (tag); t.replace (i, tag.size(), juce::String (tag).toLowerCase().toStdString()); } return blocDe (t); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              attendDefaut (p, "glide");
              EXPECT_EQ (p.etatParametres.state.getType().toString(), "TESSALINE");
              EXPECT_EQ (texteDe (sauver (p)).find (" <TESSALINE "), std::strlen (ENTETE_XML));
          } },
        { "missing PARAMs", [] { return defautModifie ([] (juce::XmlElement& x) { x.removeChildElement (paramDe (x, "glide"), true); x.removeChildElement (paramDe (x, "v3niveau"), true); paramDe (x, "tune")->setAttribute ("value", 55); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              attendDefaut (p, "glide");
              attendDefaut (p, "v3niveau");
              EXPECT_FLOAT_EQ (valeur (p, "tune"), 55.0f);
          } },
        { "no PARAM at all, no attribute", [] { return blocDe (std::string (ENTETE_XML) + " <TESSALINE/>"); }, Issue::Applique,
          [] (VirelaneProcessor& p) {
              for (const auto& id : idsParametres (p))
                  attendDefaut (p, id.toRawUTF8());
              EXPECT_EQ (p.moteur.lireCase (0), virelane::ACCORD_TACET); // no "grille": grid left alone
              EXPECT_EQ (p.caseChoisie.load(), 0);
              EXPECT_EQ (p.prereglage, 0);
              EXPECT_EQ (p.largeurFenetre, 0);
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
              EXPECT_FLOAT_EQ (valeur (p, "glide"), 300.0f);
              EXPECT_FLOAT_EQ (valeur (p, "v3niveau"), -60.0f);
              EXPECT_FLOAT_EQ (valeur (p, "mode"), 1.0f);
              EXPECT_FLOAT_EQ (valeur (p, "depart"), 256.0f);
              EXPECT_FLOAT_EQ (valeur (p, "tonique"), 0.0f);
          } },
        { "unknown grid tokens", [] { return defautModifie ([] (juce::XmlElement& x) { x.setAttribute ("grille", "Cmaj c H Xm7 C#m7 Bb5 x  - E# Ebm Am7 F#dim Gaug"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              const uint16_t attendu[] = { 0, 0, 0, 0, 51, 120, 1, 0, 0, 0, 2 + 12 + 3, 2 + 48 + 9, 2 + 84 + 6, 2 + 96 + 7 };
              for (int i = 0; i < 14; ++i)
                  EXPECT_EQ (p.moteur.lireCase (i), attendu[i]) << i;
              for (int i = 14; i < 256; ++i)
                  EXPECT_EQ (p.moteur.lireCase (i), 0) << i;
          } },
        { "out-of-range attributes high", [] { return defautModifie ([] (juce::XmlElement& x) {
              x.setAttribute ("caseChoisie", 300); x.setAttribute ("prereglage", 9); x.setAttribute ("largeurFenetre", 5000); x.setAttribute ("midi", "7"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              EXPECT_EQ (p.caseChoisie.load(), 255);
              EXPECT_EQ (p.prereglage, 5);
              EXPECT_EQ (p.largeurFenetre, 4000);
              EXPECT_TRUE (p.clavier.allume.load());
          } },
        { "out-of-range attributes low", [] { return defautModifie ([] (juce::XmlElement& x) {
              x.setAttribute ("caseChoisie", -4); x.setAttribute ("prereglage", -1); x.setAttribute ("largeurFenetre", -20); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              EXPECT_EQ (p.caseChoisie.load(), 0);
              EXPECT_EQ (p.prereglage, 0);
              EXPECT_EQ (p.largeurFenetre, 0);
          } },
        { "unreadable and huge attributes", [] { return defautModifie ([] (juce::XmlElement& x) {
              x.setAttribute ("caseChoisie", "99999999999999999999999"); x.setAttribute ("prereglage", "nan");
              x.setAttribute ("largeurFenetre", "-99999999999999999999999"); x.setAttribute ("midi", "maybe"); }); },
          Issue::Applique, [] (VirelaneProcessor& p) {
              EXPECT_EQ (p.caseChoisie.load(), 255);
              EXPECT_EQ (p.prereglage, 0);
              EXPECT_EQ (p.largeurFenetre, 0);
              EXPECT_FALSE (p.clavier.allume.load());
          } },
        { "nested 100000 levels", [] { return blocDe (imbrique (100000, "<a>", "</a>")); }, Issue::Ignore, {} },
        { "nested 100000 levels, self-closing marks hidden in quotes", [] { return blocDe (imbrique (100000, "<a b=\"/>\">", "</a>")); }, Issue::Ignore, {} },
        { "nested 100000 levels, self-closing marks hidden in comments", [] { return blocDe (imbrique (100000, "<a <!-- /> -->>", "</a>")); }, Issue::Ignore, {} },
        { "nested 100000 levels, close tags hidden in CDATA", [] { return blocDe (imbrique (100000, "<a><![CDATA[</a>]]>", "</a>")); }, Issue::Ignore, {} },
        { "entity defined in a DTD", [] { return blocDe (std::string (ENTETE_XML) + " <!DOCTYPE t [<!ENTITY e \"<a><a>\">]> <TESSALINE>&e;</TESSALINE>"); }, Issue::Ignore, {} },
        { "nesting within reason is read", [] { return defautModifie ([] (juce::XmlElement& x) {
              auto* e = paramDe (x, "tune");
              for (int i = 0; i < 6; ++i) e = e->createNewChildElement ("extra");
              paramDe (x, "tune")->setAttribute ("value", 42); }); },
          Issue::Applique, [] (VirelaneProcessor& p) { EXPECT_FLOAT_EQ (valeur (p, "tune"), 42.0f); } },
    };
}
} // namespace

TEST (Etat, DamagedBlocksAreIgnoredOrReadWithDefaultsAndClamps)
{
    for (const auto& c : casBlocs())
    {
        SCOPED_TRACE (c.nom);
        VirelaneProcessor p;
        marquer (p);
        const auto avant = photo (p);
        const auto bloc = c.bloc();

        restaurer (p, bloc);
        toutEstFini (p);

        if (c.issue == Issue::Ignore)
        {
            memesReglages (avant, photo (p), true);
            EXPECT_EQ (p.clavier.arme.load(), avant.arme);
        }
        else
        {
            if (c.verifier)
                c.verifier (p);

            // A restored state saves again as a valid state that restores to the same settings.
            VirelaneProcessor q;
            restaurer (q, sauver (p));
            memesReglages (photo (p), photo (q), false);
        }
    }

    // A null pointer with a size is refused before anything is read.
    VirelaneProcessor p;
    marquer (p);
    const auto avant = photo (p);
    p.setStateInformation (nullptr, 100);
    memesReglages (avant, photo (p), true);
}

// ---------------------------------------------------------------------------------------------
// Assistants and MIDI keyboard

TEST (Etat, RestoreDropsPendingUndoAndFollowsTheSavedMidiSettings)
{
    VirelaneProcessor source;
    source.clavier.allume.store (false);
    const auto eteint = sauver (source);
    source.clavier.allume.store (true);
    source.clavier.choisirEntree ("id-7", "Piano");
    const auto allume = sauver (source);

    VirelaneProcessor p;
    p.suggestion.etat = SuggestionAccords::APPLIQUE;
    p.detection.etat = DetectionAccords::APPLIQUE;
    p.detection.aVerifier = { 3, 4, 5 };
    const auto versionMarques = p.detection.versionAVerifier;
    p.clavier.allume.store (true);
    p.clavier.arme.store (true);
    p.clavier.tenir (60, true);
    p.clavier.tenir (100, true);

    restaurer (p, eteint);

    EXPECT_EQ (p.suggestion.etat, SuggestionAccords::INACTIF);
    EXPECT_EQ (p.detection.etat, DetectionAccords::INACTIF);
    EXPECT_TRUE (p.detection.aVerifier.empty());
    EXPECT_EQ (p.detection.versionAVerifier, versionMarques + 1);
    EXPECT_FALSE (p.clavier.allume.load());
    EXPECT_FALSE (p.clavier.arme.load());
    for (const auto& mot : p.clavier.notes)
        EXPECT_EQ (mot.load(), 0u);

    // Without marks to check, their revision does not move; a saved "on" keyboard comes back on,
    // disarmed, with its chosen input.
    p.clavier.arme.store (true);
    restaurer (p, allume);
    EXPECT_EQ (p.detection.versionAVerifier, versionMarques + 1);
    EXPECT_TRUE (p.clavier.allume.load());
    EXPECT_FALSE (p.clavier.arme.load());
    EXPECT_EQ (p.clavier.lireEntree(), "id-7");
    EXPECT_EQ (p.clavier.lireNomEntree(), "Piano");
}
