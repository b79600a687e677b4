#include "processor/VirelaneProcessor.h"
#include "engine/Theorie.h"
#include "processor/LectureEtat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// The saved state: the parameter tree of etatParametres plus the grid, the selected cell, the last
// preset, the editor width and the MIDI input settings as root attributes, in JUCE's binary XML
// block ("VC2!", length, one-line XML, zero byte). The restore reads every attribute by name and
// treats the block as untrusted: the text must have the flat shape our writer produces (the strict
// reader of LectureEtat.h refuses anything else whole), whatever is missing or unreadable takes a
// default, and whatever could harm the process (NaN, huge numbers) is clamped.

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

// A saved state is a few kilobytes: 256 chord names, 48 parameters, two MIDI names. A text far beyond
// that is not one of ours; it is refused before a byte of it is read, so that a damaged or hostile
// project cannot hold the host for seconds and hundreds of megabytes.
constexpr size_t TAILLE_TEXTE_MAX = 1 << 20;

// The root attributes a restore reads. Only these are carried into the parameter tree, so that
// what a restore applies is exactly what the next save writes.
const juce::Identifier* const ATTRIBUTS_RACINE[] = { &GRILLE, &CASE_CHOISIE, &PREREGLAGE, &LARGEUR_FENETRE,
                                                      &MIDI, &MIDI_ENTREE, &MIDI_NOM };

// The flat XML document of a state block, or nothing when the block is not one we can safely read:
// the framework's header check, then the text up to the first zero byte or the end of the block,
// whichever comes first, read by the strict reader. No general XML parser ever sees the text.
std::optional<virelane::EtatPlat> etatDuBloc (const void* donnees, int taille)
{
    if (donnees == nullptr || taille <= 8)
        return std::nullopt;

    const auto* octets = static_cast<const char*> (donnees);

    if (juce::ByteOrder::littleEndianInt (octets) != 0x21324356)
        return std::nullopt;

    const auto compte = (int32_t) juce::ByteOrder::littleEndianInt (octets + 4);

    if (compte <= 0)
        return std::nullopt;

    const auto longueur = (size_t) std::min (compte, taille - 8);

    if (longueur > TAILLE_TEXTE_MAX)
        return std::nullopt;

    std::string_view texte (octets + 8, longueur);
    texte = texte.substr (0, texte.find ('\0'));

    if (texte.empty())
        return std::nullopt;

    return virelane::lireEtatPlat (texte);
}

juce::String texteDe (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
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

// Skips a run of decimal digits; their count.
int passerChiffres (juce::String::CharPointerType& p)
{
    int n = 0;

    while (*p >= '0' && *p <= '9')
    {
        ++p;
        ++n;
    }

    return n;
}

// A whole text that is one finite decimal number (optional sign, digits with an optional point,
// optional exponent, surrounding blanks allowed), its digit runs within the link's caps. False for
// "nan", "inf", "12abc", "", for longer runs and for values that overflow to infinity. JUCE's reader
// sums an exponent's digits in an int, which wraps: "1e4294967297" would read as 10.
bool lireNombre (const juce::String& brut, double& resultat)
{
    const auto texte = brut.trim();
    auto p = texte.getCharPointer();

    if (*p == '-' || *p == '+')
        ++p;

    const int entiers = passerChiffres (p);
    int decimales = 0;

    if (*p == '.')
    {
        ++p;
        decimales = passerChiffres (p);
    }

    if (entiers + decimales == 0 || entiers > brevane::reseau::CHIFFRES_ENTIERS_MAX
        || decimales > brevane::reseau::CHIFFRES_DECIMAUX_MAX)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        const int exposant = passerChiffres (p);
        if (exposant == 0 || exposant > brevane::reseau::CHIFFRES_EXPOSANT_MAX)
            return false;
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

    // The root attributes go in one fixed order whatever the tree already holds: a restored block
    // that lacked some of them would otherwise keep the present ones first and append the rest, and
    // the same state would save as different bytes from one save to the next.
    for (const auto* attribut : ATTRIBUTS_RACINE)
        etat.removeProperty (*attribut, nullptr);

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

namespace
{
// Every value is checked before the framework sees it: a missing, unreadable or non-finite value
// takes the default, a finite one is clamped into the range and put on the value the parameter can
// hold, so that the tree, the live value and the next save agree. The framework would pass NaN
// straight into the parameter.
float valeurLue (const juce::RangedAudioParameter& parametre, const std::string* texte)
{
    double nombre = 0.0;
    if (texte == nullptr || ! lireNombre (texteDe (*texte), nombre))
        return parametre.convertFrom0to1 (parametre.getDefaultValue());
    const auto& plage = parametre.getNormalisableRange();
    return parametre.convertFrom0to1 (parametre.convertTo0to1 (juce::jlimit (plage.start, plage.end, (float) nombre)));
}

void ajouterParametre (juce::ValueTree& arbre, const juce::String& id, float valeur)
{
    juce::ValueTree enfant ("PARAM");
    enfant.setProperty (ID, id, nullptr);
    enfant.setProperty (VALEUR, valeur, nullptr);
    arbre.appendChild (enfant, nullptr);
}

// The tree is rebuilt from what the restore reads and nothing else: the known root attributes,
// typed with our own spelling (a root written in another case is saved again as we write it),
// then one PARAM per parameter holding its id and its checked value. The first PARAM of an id
// counts; the entries keep the saved order, so a restored state saves again byte for byte. A
// parameter without an entry gets its default instead of keeping whatever value it had.
juce::ValueTree arbreRestaure (const virelane::EtatPlat& lu, juce::AudioProcessorValueTreeState& etat,
                               const juce::Array<juce::AudioProcessorParameter*>& parametres)
{
    juce::ValueTree arbre (TYPE_ETAT);

    for (const auto* attribut : ATTRIBUTS_RACINE)
        if (const auto* texte = lu.racine.attribut (attribut->toString().toRawUTF8()))
            arbre.setProperty (*attribut, texteDe (*texte), nullptr);

    for (const auto& enfant : lu.enfants)
    {
        const auto* id = enfant.attribut ("id");

        if (enfant.balise != "PARAM" || id == nullptr)
            continue;

        auto* parametre = etat.getParameter (texteDe (*id));

        if (parametre == nullptr || arbre.getChildWithProperty (ID, parametre->paramID).isValid())
            continue;

        ajouterParametre (arbre, parametre->paramID, valeurLue (*parametre, enfant.attribut ("value")));
    }

    for (auto* p : parametres)
    {
        auto* parametre = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parametre != nullptr && ! arbre.getChildWithProperty (ID, parametre->paramID).isValid())
            ajouterParametre (arbre, parametre->paramID, valeurLue (*parametre, nullptr));
    }

    return arbre;
}

// The grid's 256 cells from its saved names, one per space-separated token; a missing or unknown
// token is Hold.
void restaurerGrille (virelane::Moteur& moteur, const juce::ValueTree& arbre)
{
    if (! arbre.hasProperty (GRILLE))
        return;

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
} // namespace

void VirelaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto lu = etatDuBloc (data, sizeInBytes);

    if (! lu || ! texteDe (lu->racine.balise).equalsIgnoreCase (TYPE_ETAT.toString()))
        return;

    const auto arbre = arbreRestaure (*lu, etatParametres, getParameters());
    etatParametres.replaceState (arbre);
    restaurerGrille (moteur, arbre);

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
