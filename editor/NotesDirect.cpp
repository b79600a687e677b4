/*
 * Shows live notes, MIDI state and a small keyboard, and turns clicks into changes on the
 * processor. majEtat gathers the processor's state into one Cache and asks for a repaint only when
 * it differs from the previous one; the paint methods draw from that snapshot and never query the
 * processor. Hit testing, painting and the menu anchor share the same hard-coded coordinates, so
 * moving a cell means changing all of them. The click handlers write to the processor first, then
 * call majEtat, so the strip reflects the change without waiting for the next periodic refresh.
 */
#include "editor/NotesDirect.h"

#include "editor/Dessin.h"
#include "engine/Theorie.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

#include <cmath>

namespace
{
using virelane::utf8;

// The tooltip literals contain accented UTF-8 text, so getTooltip passes them through utf8;
// juce::String's plain char pointer constructor expects ASCII.
constexpr const char* BULLE_LEAD =
    "LEAD : la voix chantée. Clique : ON ⇄ OFF. Sur OFF, elle se tait et il ne reste que les virelanes (tierce, "
    "quinte…), à leur volume. Un 2e clic : elle revient, à son volume. (C'est le même réglage que MUTE sous le "
    "bouton LEAD.)";
constexpr const char* BULLE_MENU =
    "Choisir le clavier MIDI écouté : toutes les entrées MIDI de l'ordinateur, ou une seule.";
constexpr const char* BULLE_MIDI =
    "MIDI : joue tes accords sur ton clavier MIDI. Tant que tu tiens un accord, les virelanes le suivent (il passe "
    "avant la grille et la gamme) ; relâche, la grille reprend. Une touche seule : l'accord de la gamme sur cette "
    "note. Tessaline écoute le clavier lui-même (dans Logic, un effet sur une piste audio ne reçoit pas le MIDI). ▾ "
    "ou clic droit : choisir le clavier.";
constexpr const char* BULLE_REC =
    "REC : les accords que tu joues s'écrivent dans la grille (Mode Chords). Logic en lecture : sur la case qui joue "
    "(joué juste avant la case suivante, il y va ; tenu, il tient). Logic à l'arrêt : pas à pas, dans la case "
    "choisie, puis la suivante. Le projet garde la grille ; REC se coupe à la réouverture.";
constexpr const char* BULLE_NOTES =
    "Les notes en direct : ce que la voix chante (Lead), et ce que chante chaque voix d'virelane.";

constexpr const char* TIRET = "\xe2\x80\x94"; // em dash

// Menu item identifiers.
constexpr int TOUTES = 1, DEBRANCHEE = 2, AUCUNE = 3, BASCULE = 4, PREMIER_APPAREIL = 100;

// The cast selects JUCE's 0 to 255 overload of withAlpha instead of the float one that takes 0 to
// 1. Values must stay within a byte: 0xcc is 204, or 80 percent.
juce::Colour alpha (juce::Colour c, int a) { return c.withAlpha ((juce::uint8) a); }

// Half-open range: bas belongs to it and haut does not, so two ranges that touch can't both claim
// the same point.
bool entre (float v, float bas, float haut) noexcept { return v >= bas && v < haut; }

// Expects a pitch class already reduced to 0..11; a full note number such as 61 would answer false
// although it is a C sharp.
bool noire (int classe) noexcept
{
    return classe == 1 || classe == 3 || classe == 6 || classe == 8 || classe == 10;
}
} // namespace

// The processor is held by reference and must outlive the strip. etat keeps its default values
// until the first majEtat.
VirelaneEditor::NotesDirect::NotesDirect (VirelaneProcessor& p)
    : processeur (p)
{
}

//==================================================================================================

juce::String VirelaneEditor::NotesDirect::nomNote (int note)
{
    // The second modulo keeps the table index in 0..11 for negative notes: -1 % 12 is -1 in C++,
    // then adding 12 gives 11, a B.
    const int classe = ((note % 12) + 12) % 12;
    // floor is needed below zero, where integer division would round towards zero: note -1 gives
    // floor(-0.083) - 1 = -2, in line with -12 giving -2. Note 60 gives 5 - 1 = 4.
    const int octave = (int) std::floor (note / 12.0) - 1;
    return juce::String (virelane::NOMS_NOTES[classe]) + juce::String (octave);
}

VirelaneEditor::NotesDirect::Zone VirelaneEditor::NotesDirect::zoneA (juce::Point<float> p) const noexcept
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // The 9-unit margin above and below matches the painted cells; a point there, or in a gap
    // between cells, belongs to no zone.
    if (! entre (p.y, 9.0f, H - 9.0f))
        return rien;
    // Cells are 84 wide and repeat every 92, so k = 2 covers 196 up to 280. The cast relies on
    // lead and voix1 to voix4 being consecutive in Zone, in this order.
    for (int k = 0; k < 5; ++k)
        if (entre (p.x, 12.0f + 92.0f * (float) k, 96.0f + 92.0f * (float) k))
            return static_cast<Zone> (lead + k);
    // Tested before midi because this corner lies inside the MIDI button: a point at (540, 20)
    // satisfies both, and the other order would make the menu corner unreachable.
    if (entre (p.x, 532.0f, 556.0f) && entre (p.y, 9.0f, 31.0f))
        return menuMidi;
    if (entre (p.x, 472.0f, 556.0f))
        return midi;
    if (entre (p.x, 564.0f, 624.0f))
        return rec;
    if (entre (p.x, 636.0f, W - 12.0f))
        return clavier;
    return rien;
}

void VirelaneEditor::NotesDirect::majEtat()
{
    Cache c;
    // When moteurFrais returns false, every note is read as 0, so values still held by the
    // processor are not shown as current.
    const bool frais = virelane::moteurFrais (processeur, virelane::horlogeMs());
    c.chantee = frais ? juce::roundToInt (processeur.noteChantee.load()) : 0;

    const auto r = processeur.reglagesActuels();
    // A solo counts only on a voice that is switched on; a solo flag left on an inactive voice
    // silences nobody.
    bool soloActif = false;
    for (const auto& v : r.voix)
        soloActif = soloActif || (v.on && v.solo);
    c.leadMuetVu = r.leadMuet;
    // A solo on any active voice also makes the lead inaudible, even when it is not muted.
    c.leadAudible = ! r.leadMuet && ! soloActif;
    for (size_t n = 0; n < 4; ++n)
    {
        const auto& v = r.voix[n];
        c.actives[n] = v.on;
        // With voices 1 and 2 on and only voice 2 soloed, voice 1 gets false and voice 2 true.
        // Voice 1 still keeps its note below, so its cell reads MUTE while its key stays coloured
        // on the keyboard.
        c.sonnent[n] = v.on && (! soloActif || v.solo);
        c.notes[n] = frais && v.on ? juce::roundToInt (processeur.notesVoix[n].load()) : 0;
    }

    auto& clavierMidi = processeur.clavier;
    c.midiAllume = clavierMidi.allume.load();
    c.recArme = clavierMidi.arme.load();
    c.nbEntrees = clavierMidi.nbEntreesOuvertes.load();
    c.accordMidiVu = r.accordMidi;
    // With MIDI off the key words keep their initial zeros, so no held-key dots are drawn and key
    // changes cause no repaint.
    if (c.midiAllume)
        for (size_t m = 0; m < 4; ++m)
            c.touches[m] = clavierMidi.notes.mot ((int) m);

    // operator== is defaulted, so a field added to Cache takes part here automatically; one that
    // changes constantly would force a repaint at each refresh.
    if (! (c == etat))
    {
        etat = c;
        repaint();
    }
}

juce::String VirelaneEditor::NotesDirect::getTooltip()
{
    // JUCE passes no position to getTooltip, so the mouse is located here. Voice cells, the
    // keyboard and the gaps all fall through to the general text.
    const auto z = zoneA (getMouseXYRelative().toFloat());
    if (z == lead)
        return utf8 (BULLE_LEAD);
    if (z == menuMidi)
        return utf8 (BULLE_MENU);
    if (z == midi)
        return utf8 (BULLE_MIDI);
    if (z == rec)
        return utf8 (BULLE_REC);
    return utf8 (BULLE_NOTES);
}

//==================================================================================================
// Input menu.

juce::PopupMenu VirelaneEditor::NotesDirect::menuEntrees (const juce::Array<juce::MidiDeviceInfo>& appareils,
                                                          const juce::String& entree, const juce::String& nomEntree,
                                                          bool allume)
{
    juce::PopupMenu m;
    m.addSectionHeader (utf8 ("Le clavier MIDI écouté"));
    // An empty identifier stands for all inputs, the same convention surMenuEntrees uses when this
    // item is picked.
    m.addItem (TOUTES, utf8 ("Toutes les entrées MIDI"), true, entree.isEmpty());
    bool trouvee = false;
    for (int k = 0; k < appareils.size(); ++k)
    {
        const bool choisie = appareils[k].identifier == entree;
        trouvee = trouvee || choisie;
        // The item number carries the list index, so the third device gets 102. The callback must
        // therefore decode it against this same list.
        m.addItem (PREMIER_APPAREIL + k, appareils[k].name, true, choisie);
    }
    // A chosen input that is absent from the list stays visible, ticked but disabled, so the
    // current choice can still be read.
    if (entree.isNotEmpty() && ! trouvee)
        m.addItem (DEBRANCHEE, nomEntree + utf8 (" (débranché)"), false, true);
    if (appareils.isEmpty())
        m.addItem (AUCUNE, utf8 ("Aucun clavier MIDI branché"), false, false);
    m.addSeparator();
    m.addItem (BASCULE, allume ? utf8 ("Éteindre le MIDI") : utf8 ("Allumer le MIDI"));
    return m;
}

void VirelaneEditor::NotesDirect::surMenuEntrees (juce::Component::SafePointer<NotesDirect> bande,
                                                  const juce::Array<juce::MidiDeviceInfo>& appareils, int r)
{
    // The editor may have been closed while the menu was open: its keyboard is then out of reach.
    if (bande == nullptr || r == 0)
        return;
    auto& clavierMidi = bande->processeur.clavier;
    if (r == TOUTES)
    {
        // Choosing an input also switches MIDI on, here and for a single device, even if it was
        // off before. The input is set first, so listening starts with the new choice already
        // made.
        clavierMidi.choisirEntree ({}, {});
        clavierMidi.allumer (true);
    }
    else if (r == BASCULE)
        clavierMidi.allumer (! clavierMidi.allume.load());
    else if (r >= PREMIER_APPAREIL && r - PREMIER_APPAREIL < appareils.size())
    {
        // The bounds test above makes this access valid: with three devices, results 100 to 102
        // are accepted and 103 is ignored.
        const auto& appareil = appareils.getReference (r - PREMIER_APPAREIL);
        clavierMidi.choisirEntree (appareil.identifier, appareil.name);
        clavierMidi.allumer (true);
    }
    bande->majEtat();
}

void VirelaneEditor::NotesDirect::ouvrirMenuEntrees()
{
    auto& clavierMidi = processeur.clavier;
    // One list serves both to build the menu and, copied into the callback, to decode the answer.
    // Asking again later could shift the indices if a device was plugged in or removed meanwhile.
    const auto appareils = clavierMidi.entreesDisponibles();
    auto m = menuEntrees (appareils, clavierMidi.lireEntree(), clavierMidi.lireNomEntree(), clavierMidi.allume.load());
    m.setLookAndFeel (&getLookAndFeel());
    // The menu needs screen coordinates; the conversion also applies the panel's scaling, so the
    // anchor stays on the button at any window size.
    const auto zone = localAreaToGlobal (juce::Rectangle<int> (472, 9, 84, juce::roundToInt (hauteurCellules())));
    // The call returns at once and the answer arrives later, hence captures by value and a
    // SafePointer, which becomes null if the strip is deleted first.
    m.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (zone),
                     [bande = juce::Component::SafePointer<NotesDirect> (this), appareils] (int r)
                     { surMenuEntrees (bande, appareils, r); });
}

//==================================================================================================
// Mouse.

void VirelaneEditor::NotesDirect::mouseMove (const juce::MouseEvent& e)
{
    const auto z = zoneA (e.position);
    setMouseCursor (z == lead || z == midi || z == menuMidi || z == rec ? juce::MouseCursor::PointingHandCursor
                                                                        : juce::MouseCursor::NormalCursor);
    const bool surLead = z == lead;
    // Mouse moves arrive in quick succession, so a repaint is requested only when the pointer
    // enters or leaves the LEAD cell.
    if (surLead != survolLead)
    {
        survolLead = surLead;
        repaint();
    }
}

void VirelaneEditor::NotesDirect::mouseExit (const juce::MouseEvent&)
{
    // Leaving the strip directly from the LEAD cell brings no further mouseMove, so the highlight
    // has to be cleared here.
    if (survolLead)
    {
        survolLead = false;
        repaint();
    }
}

void VirelaneEditor::NotesDirect::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the release to the component that received the press, even when the pointer has
    // left it; dragging out before releasing cancels the click. The zone comes from the release
    // point, not the press point.
    if (! getLocalBounds().toFloat().contains (e.position))
        return;
    const bool menu = clicMenu (e);
    auto& clavierMidi = processeur.clavier;
    const auto z = zoneA (e.position);
    // A menu click on LEAD matches no branch and does nothing. On MIDI it opens the input menu,
    // and on REC it acts like a plain click.
    if (z == lead && ! menu)
    {
        if (auto* muet = processeur.etatParametres.getParameter ("leadMuet"))
        {
            // getValue is normalised to 0..1, so above 0.5 means muted, and the new value is the
            // opposite end.
            virelane::reglerParGeste (muet, muet->getValue() > 0.5f ? 0.0f : 1.0f, virelane::Geste::toujours);
            majEtat();
        }
    }
    else if (z == menuMidi || (z == midi && menu))
        ouvrirMenuEntrees();
    else if (z == midi)
    {
        clavierMidi.allumer (! clavierMidi.allume.load());
        majEtat();
    }
    else if (z == rec)
    {
        clavierMidi.armer (! clavierMidi.arme.load());
        majEtat();
    }
}

//==================================================================================================
// Paint.

void VirelaneEditor::NotesDirect::peindreCellule (juce::Graphics& g, int k)
{
    const auto& p = *paletteActuelle();
    const float CH = hauteurCellules();
    const float x = 12.0f + 92.0f * (float) k;
    // The clamp keeps k = 0 from turning -1 into a huge unsigned index. For the lead the resulting
    // 0 is never used; k = 3 gives voice index 2.
    const size_t v = (size_t) std::max (0, k - 1);
    const juce::Colour C = k == 0 ? p.voixChantee : identite::voix()[v];
    const int note = k == 0 ? etat.chantee : etat.notes[v];
    const bool entendue = k == 0 ? etat.leadAudible : etat.sonnent[v];
    const bool eteinte = k == 0 ? false : ! etat.actives[v];

    g.setColour (p.surface);
    g.fillRoundedRectangle (x, 9.0f, 84.0f, CH, 7.0f);

    // The outline takes the voice colour for a note being heard. On the LEAD cell, mute then
    // overrides hover, and hover overrides this default.
    juce::Colour contour = note > 0 && entendue ? alpha (C, 0xcc) : p.bordurePanneau;
    float ligne = 1.0f;
    if (k == 0 && etat.leadMuetVu)
        contour = alpha (p.muet, 0xbf), ligne = 1.4f;
    else if (k == 0 && survolLead)
        contour = alpha (C, 0xcc), ligne = 1.4f;
    g.setColour (contour);
    // A stroke is centred on its path, so the half-unit inset keeps a 1-unit outline inside the
    // cell.
    g.drawRoundedRectangle (x + 0.5f, 9.5f, 83.0f, CH - 1.0f, 7.0f, ligne);

    g.setColour (alpha (C, entendue ? 0xf2 : 0x59));
    g.fillRoundedRectangle (x + 8.0f, 18.0f, 8.0f, 8.0f, 4.0f);

    g.setColour (alpha (p.texteSecondaire, entendue ? 0xe6 : 0x66));
    g.setFont (police (9.0f, true).withExtraKerningFactor (0.14f));
    g.drawText (k == 0 ? juce::String ("LEAD") : "VOICE " + juce::String (k), juce::Rectangle<float> (x + 21.0f, 15.0f, 60.0f, 14.0f),
                juce::Justification::centredLeft, false);

    if (k == 0)
    {
        const juce::Colour badge = etat.leadMuetVu ? p.muet : alpha (p.voixChantee, survolLead ? 0xff : 229);
        const juce::Rectangle<float> zone (61.0f, 15.0f, 29.0f, 14.0f);
        g.setColour (badge);
        g.fillRoundedRectangle (zone, 7.0f);
        g.setColour (encreSur (badge));
        g.setFont (police (9.5f, true));
        g.drawText (etat.leadMuetVu ? "OFF" : "ON", zone, juce::Justification::centred, false);
    }

    // Starts below the heading row and ends 3 units above the cell's lower edge: 28 + CH - 22 is
    // CH + 6, against 9 + CH.
    const juce::Rectangle<float> valeur (x, 28.0f, 84.0f, CH - 22.0f);
    // A switched-off voice has note 0 from majEtat and shows "off"; an audible one shows its note
    // or a dash. What remains is muted or silenced by a solo and shows MUTE, so the lead can carry
    // an ON badge and still read MUTE.
    if (eteinte || entendue)
    {
        if (note > 0)
        {
            g.setColour (C);
            g.setFont (police (18.0f, true));
            g.drawText (nomNote (note), valeur, juce::Justification::centred, false);
        }
        else
        {
            g.setColour (alpha (p.texteDiscret, 0x66));
            g.setFont (police (14.0f, true));
            g.drawText (entendue ? utf8 (TIRET) : juce::String ("off"), valeur, juce::Justification::centred, false);
        }
    }
    else
    {
        g.setColour (alpha (p.muet, 0xd9));
        g.setFont (police (11.0f, true).withExtraKerningFactor (0.1f));
        g.drawText ("MUTE", valeur, juce::Justification::centred, false);
    }
}

void VirelaneEditor::NotesDirect::peindreMidi (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float CH = hauteurCellules();
    const bool on = etat.midiAllume;
    const bool accord = virelane::estAccord (etat.accordMidiVu);

    g.setColour (on ? alpha (identite::accent(), 0x24) : p.surface);
    g.fillRoundedRectangle (472.0f, 9.0f, 84.0f, CH, 7.0f);
    g.setColour (on ? (accord ? identite::accent() : alpha (identite::accent(), 0x99)) : p.bordurePanneau);
    g.drawRoundedRectangle (472.5f, 9.5f, 83.0f, CH - 1.0f, 7.0f, 1.0f);

    // The dot separates three states: switched off, on with no input open, and on with at least
    // one open.
    g.setColour (! on ? p.pastilleEteinte : etat.nbEntrees == 0 ? p.avertissement : identite::accent());
    g.fillEllipse (480.0f, 18.0f, 8.0f, 8.0f);

    g.setColour (alpha (p.texteSecondaire, on ? 0xf2 : 0xb2));
    g.setFont (police (9.0f, true).withExtraKerningFactor (0.14f));
    g.drawText ("MIDI", juce::Rectangle<float> (493.0f, 15.0f, 40.0f, 14.0f), juce::Justification::centredLeft, false);

    juce::Path fleche;
    fleche.addTriangle (540.0f, 18.5f, 548.0f, 18.5f, 544.0f, 23.0f);
    g.setColour (alpha (p.texteSecondaire, 0xcc));
    g.fillPath (fleche);

    const juce::Rectangle<float> cadre (472.0f, 28.0f, 84.0f, CH - 22.0f);
    // A recognised chord takes precedence over the missing-keyboard notice, which in turn takes
    // precedence over the dash or "off".
    if (accord)
    {
        g.setColour (identite::accentClair());
        g.setFont (police (18.0f, true));
        // Long chord names stay on one line and may be squeezed horizontally down to 70 percent.
        // This call takes an integer rectangle, hence the rounded copy of cadre.
        g.drawFittedText (virelane::nomAccord (etat.accordMidiVu), juce::Rectangle<int> (472, 28, 84, juce::roundToInt (CH - 22.0f)),
                          juce::Justification::centred, 1, 0.7f);
    }
    else if (on && etat.nbEntrees == 0)
    {
        g.setColour (p.avertissement);
        g.setFont (police (11.0f, true));
        g.drawText ("aucun clavier", cadre, juce::Justification::centred, false);
    }
    else
    {
        g.setColour (alpha (p.texteDiscret, on ? 0xb2 : 0x66));
        g.setFont (police (14.0f, true));
        g.drawText (on ? utf8 (TIRET) : juce::String ("off"), cadre, juce::Justification::centred, false);
    }
}

void VirelaneEditor::NotesDirect::peindreRec (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float CH = hauteurCellules();
    const bool arme = etat.recArme;

    g.setColour (arme ? alpha (p.enregistrement, 0x2e) : p.surface);
    g.fillRoundedRectangle (564.0f, 9.0f, 60.0f, CH, 7.0f);
    g.setColour (arme ? p.enregistrement : p.bordurePanneau);
    g.drawRoundedRectangle (564.5f, 9.5f, 59.0f, CH - 1.0f, 7.0f, 1.0f);

    g.setColour (alpha (p.texteSecondaire, arme ? 0xf2 : 0xb2));
    g.setFont (police (9.0f, true).withExtraKerningFactor (0.14f));
    g.drawText ("REC", juce::Rectangle<float> (564.0f, 15.0f, 60.0f, 14.0f), juce::Justification::centred, false);

    // Vertical middle of the value area used by the other cells. Halo and dot share the centre x =
    // 594, halfway across the button: 583 + 11 and 587.5 + 6.5.
    const float cy = 28.0f + (CH - 22.0f) / 2.0f;
    if (arme)
    {
        g.setColour (alpha (p.enregistrement, 0x4c));
        g.fillEllipse (583.0f, cy - 11.0f, 22.0f, 22.0f);
    }
    g.setColour (arme ? p.enregistrement : alpha (p.texteDiscret, 0x80));
    g.fillEllipse (587.5f, cy - 6.5f, 13.0f, 13.0f);
}

void VirelaneEditor::NotesDirect::peindreClavier (juce::Graphics& g)
{
    // For each pitch class, the index of its white key within the octave; a black key takes that
    // of the white key on its left, so F sharp (6) gets 3, like F.
    static const int rang[12] = { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
    const auto& p = *paletteActuelle();
    const float CH = hauteurCellules();
    // C2 to C7 spans 36 white keys: five octaves of seven plus the last C. The 648 is the left
    // edge 636 plus a 12-unit right margin, so a strip 1116 wide gives 13 per key.
    const float ww = ((float) getWidth() - 648.0f) / 36.0f;

    const auto touche = [&] (int n)
    {
        const int classe = n % 12, octave = (n - 36) / 12;
        const bool estNoire = noire (classe);
        // Valid from note 36 upwards. Note 66 is octave 2, class 6, so its base lies 7 * 2 + 3 =
        // 17 white keys from the left edge.
        const float base = 636.0f + (float) (7 * octave + rang[classe]) * ww;
        // A black key runs from 0.68 to 1.32 key widths, which centres it on the seam between its
        // two white neighbours. White keys give up half a unit on each side, leaving a 1-unit gap.
        const auto zone = estNoire ? juce::Rectangle<float> (base + 0.68f * ww, 9.0f, 0.64f * ww, 0.6f * CH)
                                   : juce::Rectangle<float> (base + 0.5f, 9.0f, ww - 1.0f, CH);

        g.setColour (estNoire ? p.toucheNoire : p.toucheBlanche);
        g.fillRoundedRectangle (zone, 2.0f);

        // Five slots are enough for the lead and four voices on the same note. The key is split
        // into m equal bands, from the lead at the top down to the last voice.
        juce::Colour bandes[5];
        int m = 0;
        if (etat.chantee == n)
            bandes[m++] = p.voixChantee;
        for (size_t v = 0; v < 4; ++v)
            if (etat.notes[v] == n)
                bandes[m++] = identite::voix()[v];
        for (int j = 0; j < m; ++j)
        {
            g.setColour (bandes[j]);
            g.fillRoundedRectangle (zone.getX(), 9.0f + (float) j * zone.getHeight() / (float) m, zone.getWidth(),
                                    zone.getHeight() / (float) m, 2.0f);
        }

        g.setColour (estNoire ? p.contourToucheNoire : p.contourToucheBlanche);
        g.drawRoundedRectangle (zone, 2.0f, 0.8f);

        // Each word holds 32 keys: note 60 is bit 28 of word 1. The highest key drawn, 96, is bit
        // 0 of word 3, still within the array.
        if (((etat.touches[(size_t) (n / 32)] >> (n % 32)) & 1u) != 0)
        {
            const float d = std::min (7.0f, zone.getWidth() - 2.0f);
            // On white keys the dot sits higher so that it clears the octave label: at most 3.5 in
            // radius, it ends at least 13.5 above the bottom, and the label box starts at 12.
            const float cy = 9.0f + zone.getHeight() - (estNoire ? 6.0f : 17.0f);
            g.setColour (estNoire ? juce::Colours::white : identite::accentClair());
            g.fillEllipse (zone.getCentreX() - d / 2.0f, cy - d / 2.0f, d, d);
        }

        if (classe == 0 && n < 96)
        {
            // The label lies at the bottom of the key, over the last band drawn, so its ink is
            // chosen against that colour.
            g.setColour (m > 0 ? encreSur (bandes[m - 1]) : alpha (p.texteSecondaire, 0xcc));
            g.setFont (police (9.0f, false));
            g.drawText ("C" + juce::String (n / 12 - 1),
                        juce::Rectangle<float> (zone.getX() - 2.0f, 9.0f + zone.getHeight() - 12.0f, zone.getWidth() + 4.0f, 11.0f),
                        juce::Justification::centred, false);
        }
    };

    // White keys go first because black keys overlap them; in a single ascending pass, each white
    // key would cover part of the black key before it.
    for (int n = 36; n <= 96; ++n)
        if (! noire (n % 12))
            touche (n);
    for (int n = 36; n <= 96; ++n)
        if (noire (n % 12))
            touche (n);
}

void VirelaneEditor::NotesDirect::paint (juce::Graphics& g)
{
    // The panel background must come first, since the cells and keys are drawn over it.
    dessinerPanneau (g, getLocalBounds().toFloat());
    for (int k = 0; k < 5; ++k)
        peindreCellule (g, k);
    peindreMidi (g);
    peindreRec (g);
    peindreClavier (g);
}
