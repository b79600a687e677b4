/*
 * Turns presses on a panel of keys into chord codes for one grid cell, and draws that panel.
 * mouseDown reads the cell and the current key, finds the zone under the press, works out the new
 * code and writes it to the engine; paint reads the cell back from the engine, so the lit keys
 * show what the grid holds. Both go through the same zone functions, which keeps drawing and hit
 * testing aligned. The edited cell number is shared state that this code reads but does not
 * change.
 */
#include "editor/Selecteur.h"

#include "editor/Dessin.h"
#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"

namespace
{
// Left and top inclusive, right and bottom exclusive.
bool dans (juce::Rectangle<float> r, juce::Point<float> p) noexcept
{
    return p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom();
}

// Cuts the panel's width, less a 14 px margin on each side, into `nombre` equal slots and returns
// slot `indice` with 2 px shaved off each side. A panel 388 wide with 12 keys gives slots of 30,
// so key 0 starts 16 px in and is 26 wide. A press in a gap between keys hits nothing.
juce::Rectangle<float> cle (juce::Rectangle<float> panneau, int nombre, int indice, float y) noexcept
{
    const float u = (panneau.getWidth() - 28.0f) / (float) nombre;
    return { panneau.getX() + 14.0f + (float) indice * u + 2.0f, panneau.getY() + y, std::max (0.0f, u - 4.0f), 30.0f };
}

// The order is the button index used by mouseDown and paint. The arrows are written as UTF-8
// bytes, so the texts must be decoded with fromUTF8 before drawing.
const char* const BOUTONS[5] = { "Hold", "Tacet", "\xe2\x97\x80 Case", "Case \xe2\x96\xb6", "OK" };
} // namespace

VirelaneEditor::Selecteur::Selecteur (VirelaneProcessor& p)
    : processeur (p)
{
}

//==================================================================================================
// Pure pieces.

uint16_t VirelaneEditor::Selecteur::codeRacine (uint16_t actuel, int racine, int tonique, int gamme) noexcept
{
    // Type 0 stays in place when no degree of the key has its triad on `racine`.
    int type = 0;
    // A chord is 2..121 as unsigned values: Hold (0) and Tacet (1) are not chords and take the
    // key's triad instead of a type read from below the first chord code.
    if (virelane::estAccord (actuel))
        type = (actuel - 2) / 12;
    else
        for (int degre = 0; degre < 7; ++degre)
        {
            // Chord codes are 12 * type + root + 2, so after taking off 2 the remainder is the
            // root and the quotient the type: 40 gives 38, hence root 2 and type 3.
            const int d = virelane::triade (tonique, gamme, degre);
            if ((d - 2) % 12 == racine)
                type = (d - 2) / 12;
        }
    // The inverse of the split above: type 3 on root 2 gives 36 + 2 + 2 = 40. The largest code,
    // type 9 on root 11, is 121.
    return static_cast<uint16_t> (type * 12 + racine + 2);
}

uint16_t VirelaneEditor::Selecteur::codeType (uint16_t actuel, int type, int tonique) noexcept
{
    // The double modulo brings any tonic into 0..11, even a negative one: -1 becomes 11, where a
    // single modulo would leave -1 and yield a code below the first chord.
    const int racine = virelane::estAccord (actuel) ? (actuel - 2) % 12 : ((tonique % 12) + 12) % 12;
    return static_cast<uint16_t> (racine + 2 + 12 * type);
}

juce::Rectangle<float> VirelaneEditor::Selecteur::zoneRacine (juce::Rectangle<float> panneau, int k) noexcept
{
    // The three rows start at 38, 80 and 124 and are 30 high, ending at 68, 110 and 154. They
    // overlap neither each other nor the header, which ends at 28 at the lowest, so the order of
    // the hit tests does not matter.
    return cle (panneau, 12, k, 38.0f);
}

juce::Rectangle<float> VirelaneEditor::Selecteur::zoneType (juce::Rectangle<float> panneau, int t) noexcept
{
    return cle (panneau, 10, t, 80.0f);
}

juce::Rectangle<float> VirelaneEditor::Selecteur::zoneBouton (juce::Rectangle<float> panneau, int b) noexcept
{
    return cle (panneau, 5, b, 124.0f);
}

juce::Rectangle<float> VirelaneEditor::Selecteur::zoneEntete (juce::Rectangle<float> panneau) noexcept
{
    return { panneau.getX() + 14.0f, panneau.getY() + 10.0f, panneau.getWidth() - 28.0f,
             std::min (18.0f, panneau.getHeight() - 20.0f) };
}

//==================================================================================================

uint16_t VirelaneEditor::Selecteur::celluleEditee() const noexcept
{
    return processeur.moteur.lireCase (caseEditee);
}

void VirelaneEditor::Selecteur::ecrire (uint16_t code)
{
    processeur.moteur.ecrireCase (caseEditee, code);
}

void VirelaneEditor::Selecteur::mouseMove (const juce::MouseEvent& e)
{
    // touche compares this point with each key's rectangle to choose the hover colour, hence the
    // repaint after each move.
    souris = e.position;
    repaint();
}

void VirelaneEditor::Selecteur::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (! dans (panneau, p))
    {
        // The picker covers the whole panel, so the press reaches nothing underneath.
        setVisible (false);
        if (onClose)
            onClose();
        return;
    }

    // Read once, before any write, because the new code depends on the old one: a root key keeps
    // the old type and a type key keeps the old root.
    const uint16_t c = celluleEditee();
    const auto r = processeur.reglagesActuels();
    // The write comes before onChange, so a callback that reads the grid finds the new code.
    const auto ecrit = [this] (uint16_t code)
    {
        ecrire (code);
        if (onChange)
            onChange();
        repaint();
    };

    for (int k = 0; k < 12; ++k)
        if (dans (zoneRacine (panneau, k), p))
            return ecrit (codeRacine (c, k, r.tonique, r.gamme));
    for (int t = 0; t < 10; ++t)
        if (dans (zoneType (panneau, t), p))
            return ecrit (codeType (c, t, r.tonique));

    if (dans (zoneBouton (panneau, 0), p))
        ecrit (virelane::ACCORD_TENU);
    else if (dans (zoneBouton (panneau, 1), p))
        ecrit (virelane::ACCORD_TACET);
    else if (dans (zoneBouton (panneau, 2), p))
    {
        // Nothing is written and caseEditee stays as it is; moving to the neighbouring cell, and
        // stopping or wrapping at the ends, is left to the callback.
        if (onNavigate)
            onNavigate (-1);
    }
    else if (dans (zoneBouton (panneau, 3), p))
    {
        if (onNavigate)
            onNavigate (+1);
    }
    else if (dans (zoneBouton (panneau, 4), p))
    {
        setVisible (false);
        if (onClose)
            onClose();
    }
}

//==================================================================================================

void VirelaneEditor::Selecteur::touche (juce::Graphics& g, juce::Rectangle<float> z, const juce::String& texte,
                                        bool choisie, bool dansGamme, float taille)
{
    const auto& p = *paletteActuelle();
    juce::Colour contour;
    if (choisie)
    {
        g.setGradientFill (juce::ColourGradient (identite::accent(), 0.0f, z.getY(), identite::accentFonce(), 0.0f,
                                                 z.getBottom(), false));
        // The chosen key takes the neutral outline colour even when its note is in the scale; only
        // the thicker 1.4 px stroke then marks it as such.
        contour = p.bordureControle;
    }
    else
    {
        g.setColour (z.contains (souris) ? p.bordureControle : p.surface);
        contour = dansGamme ? identite::accent().withAlpha ((juce::uint8) 0xbf) : p.bordureControle;
    }
    g.fillRoundedRectangle (z, 5.0f);
    g.setColour (contour);
    g.drawRoundedRectangle (z.getX() + 0.5f, z.getY() + 0.5f, z.getWidth() - 1.0f, z.getHeight() - 1.0f, 5.0f,
                            dansGamme ? 1.4f : 1.0f);
    g.setColour (choisie ? identite::texteSurAccent() : p.texte);
    g.setFont (police (taille, true));
    g.drawText (texte, z, juce::Justification::centred, false);
}

void VirelaneEditor::Selecteur::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    // A veil at about 35 % opacity (0x59 of 255) over the whole overlay, so the grid underneath
    // stays visible.
    g.fillAll (p.fond.withAlpha ((juce::uint8) 0x59));

    g.setColour (identite::accent());
    // Drawn 1.5 px outside the edited cell and before the picker panel, so the panel covers the
    // ring wherever the two overlap.
    g.drawRoundedRectangle (cadreCase.getX() - 1.5f, cadreCase.getY() - 1.5f, cadreCase.getWidth() + 3.0f,
                            cadreCase.getHeight() + 3.0f, 7.0f, 2.0f);

    g.setColour (p.ombrePanneau);
    g.fillRoundedRectangle (panneau.translated (0.0f, 4.0f), 12.0f);
    g.setColour (p.panneauHaut);
    g.fillRoundedRectangle (panneau, 12.0f);
    g.setColour (identite::accent().withAlpha ((juce::uint8) 0xb2));
    g.drawRoundedRectangle (panneau.getX() + 0.5f, panneau.getY() + 0.5f, panneau.getWidth() - 1.0f,
                            panneau.getHeight() - 1.0f, 12.0f, 1.0f);

    const uint16_t c = celluleEditee();
    // Guards the root and type comparisons below. Codes 0 and 1 are promoted to int, so (c - 2) /
    // 12 would be 0 for both, and Hold and Tacet would light type 0 without this test.
    const bool accord = virelane::estAccord (c);
    const auto r = processeur.reglagesActuels();
    // Both values index name tables, so they are brought into 0..11 and 0..9 first.
    const int tonique = ((r.tonique % 12) + 12) % 12, gamme = juce::jlimit (0, 9, (int) r.gamme);

    const auto entete = zoneEntete (panneau);
    const juce::String nom = accord ? juce::String (virelane::nomAccord (c))
                                    : juce::String (c == virelane::ACCORD_TACET ? "Tacet" : "Hold");
    g.setColour (p.texte);
    g.setFont (police (13.0f, true));
    g.drawText ("Case " + juce::String (caseEditee + 1) + " : " + nom, entete, juce::Justification::centredLeft, false);
    if (gamme != 0)
    {
        g.setColour (p.texteDiscret);
        g.setFont (police (11.0f, false));
        g.drawText (juce::String::fromUTF8 ("cerclées : les notes de ") + virelane::NOMS_NOTES[tonique] + " "
                        + virelane::NOMS_GAMMES[gamme],
                    entete, juce::Justification::centredRight, false);
    }

    // Bit k stands for root k, so a mask of binary 101 rings keys 0 and 2. Scale 0 gives an empty
    // mask, hence no rings, and the legend above is skipped too.
    const unsigned masque = gamme != 0 ? virelane::masqueGamme (tonique, gamme) : 0u;
    for (int k = 0; k < 12; ++k)
        touche (g, zoneRacine (panneau, k), virelane::NOMS_NOTES[k], accord && (c - 2) % 12 == k,
                ((masque >> k) & 1u) != 0, 13.5f);
    for (int t = 0; t < 10; ++t)
        touche (g, zoneType (panneau, t), virelane::NOMS_TYPES[t], accord && (c - 2) / 12 == t, false, 12.0f);
    // Only Hold and Tacet are states of the cell and can be lit; the other three buttons are
    // actions.
    for (int b = 0; b < 5; ++b)
        touche (g, zoneBouton (panneau, b), juce::String::fromUTF8 (BOUTONS[b]),
                (b == 0 && c == virelane::ACCORD_TENU) || (b == 1 && c == virelane::ACCORD_TACET), false, 12.0f);
}
