/*
 * Draws the chord grid and turns mouse gestures into selection, scrolling and cell edits. majEtat
 * copies the processor's timing, mode and positions into the view's fields, and layout, hit
 * testing and painting work from those copies, so it has to run before they mean anything. Chord
 * codes are not copied: painting and the menu read them from the engine on the spot, and the
 * version counter tells the view when to repaint. premiereLigne links the parts: playback,
 * montrerSiBesoin, the wheel and the bar move it, while zoneCase, caseSous and paint read it. Menu
 * results come back asynchronously through surMenu, which passes them to appliquerMenu.
 */
#include "editor/GrilleVue.h"

#include "editor/Dessin.h"
#include "engine/Theorie.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

#include <cmath>

namespace
{
using virelane::utf8;

// A colour's own alpha multiplied by `facteur`, rounded, at most 255.
juce::Colour foisAlpha (juce::Colour c, float facteur) noexcept
{
    // The limit comes before the narrowing cast, because a product above 255 would otherwise wrap
    // to a faint alpha. An opaque colour at 0.4 gives 255 * 0.4 = 102.
    const int a = juce::roundToInt ((float) c.getAlpha() * facteur);
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, a));
}

// The menu's name of a cell: the chord, "Tacet", or "Hold" for anything else.
juce::String nomCase (uint16_t code)
{
    // The chord test comes first, so nomAccord is asked only about codes that estAccord accepts.
    if (virelane::estAccord (code))
        return virelane::nomAccord (code);
    return code == virelane::ACCORD_TACET ? "Tacet" : "Hold";
}

// Reads the detection's cells to check through whatever element type it keeps.
template <typename D>
int aVerifier (const D& d, int i)
{
    // The negative test must precede the cast to size_t, which would turn -1 into a huge index. An
    // index outside the list gives 0, which peindreMarques reads as nothing to check.
    if (i < 0 || (size_t) i >= d.aVerifier.size())
        return 0;
    return static_cast<int> (d.aVerifier[(size_t) i]);
}

} // namespace

// Only a reference is kept, so the processor must outlive the view. The fields keep their initial
// values until the first majEtat; modeVu starts at -1, which is neither mode, so that first
// refresh counts as a change.
VirelaneEditor::GrilleVue::GrilleVue (VirelaneProcessor& p)
    : processeur (p)
{
}

//==================================================================================================
// Layout.

int VirelaneEditor::GrilleVue::colonnes (int n, int numerateur) noexcept
{
    // Up to eight cells share one row. The lower limit of 1 matters for an empty grid, since
    // lignes, zoneCase and majEtat divide by this result.
    if (n <= 8)
        return std::max (1, n);
    // The exact counts 12 and 24 are tested apart from the ranges around them: 12 cells give three
    // rows of 4, where 9 to 16 otherwise give rows of 8, and 24 give two rows of 12 whatever the
    // time signature.
    if (n == 12)
        return 4;
    if (n <= 16)
        return 8;
    if (n == 24)
        return 12;
    // Larger grids follow the host's numerator: 32 cells in 4/4 make two rows of 16, while in 3/4
    // they make two rows of 12 and a last one of 8.
    return numerateur % 3 == 0 ? 12 : 16;
}

int VirelaneEditor::GrilleVue::lignes (int n, int numerateur) noexcept
{
    // Division rounded up, so a partly filled last row counts: 20 cells in 16 columns give (20 +
    // 15) / 16 = 2. No cells give one column and zero rows.
    const int c = colonnes (n, numerateur);
    return std::max (0, (n + c - 1) / c);
}

int VirelaneEditor::GrilleVue::lignesVisibles (int n, int numerateur) noexcept
{
    return std::min (lignes (n, numerateur), 4);
}

// Shares the view among at most four rows with 4-pixel gaps, then centres the block vertically.
// With two rows in a height of 200, each could take 98 but is capped at 72, leaving (200 - 144 -
// 4) / 2 = 26 above; the second row then starts at 76 + 26 = 102.
juce::Rectangle<float> VirelaneEditor::GrilleVue::zoneCase (int i) const
{
    const int c = colonnes(), rangs = lignes();
    const int v = std::max (1, std::min (rangs, 4));
    const float W = (float) getWidth(), H = (float) getHeight();
    // Beyond four rows, 12 pixels on the right are kept free of cells for the scroll bar;
    // mouseDown's 11-pixel bar strip has to stay inside them.
    const float utile = rangs > 4 ? W - 12.0f : W;
    const float hRang = std::min ((H - 4.0f * (float) (v - 1)) / (float) v, v == 1 ? 92.0f : 72.0f);
    const float lCol = (utile - 4.0f * (float) (c - 1)) / (float) c;
    const float haut = (H - (float) v * hRang - 4.0f * (float) (v - 1)) / 2.0f;
    const float x = (lCol + 4.0f) * (float) (i % c);
    // The row index is taken relative to the first visible row, so scrolling moves rectangles
    // without changing cell numbers.
    const float y = (hRang + 4.0f) * (float) (i / c - premiereLigne) + haut;
    return { x, y, lCol, hRang };
}

// Tests just the cells of the visible rows, with the same loop bounds as paint, so what can be hit
// is what is drawn. Right and bottom edges are excluded, and a point in a gap or in the scroll
// bar's strip gives -1.
int VirelaneEditor::GrilleVue::caseSous (juce::Point<float> point) const
{
    const int c = colonnes();
    for (int i = premiereLigne * c; i < nbCases && i / c < premiereLigne + 4; ++i)
    {
        const auto r = zoneCase (i);
        if (point.x >= r.getX() && point.x < r.getRight() && point.y >= r.getY() && point.y < r.getBottom())
            return i;
    }
    return -1;
}

//==================================================================================================
// Refresh.

void VirelaneEditor::GrilleVue::majEtat()
{
    const auto r = processeur.reglagesActuels();
    // This counter stands for all the cells' contents: no cell is compared here, so an edit that
    // did not advance it would not trigger a repaint from this method.
    const int version = processeur.moteur.versionCases.load (std::memory_order_acquire);
    const int versionAVerifier = static_cast<int> (processeur.detection.versionAVerifier);
    const int choisie = processeur.caseChoisie.load();
    const auto& g = r.grille;
    const int n = g.nbCases();

    // Without a fresh reading, or outside chord mode, the playing cell becomes -1, which removes
    // the highlight instead of leaving it on the last cell played.
    const bool frais = virelane::lectureFraiche (processeur, virelane::horlogeMs());
    const int jouee = frais && r.enAccords() ? (int) processeur.caseJouee.load() : -1;

    // The two arrays must list the same values in the same order, and this one must be filled
    // before the fields are overwritten below. A new displayed value needs an entry in both, or
    // its changes will not repaint the grid.
    const int avant[12] = { versionVue, versionAVerifierVue, modeVu, nbCases, lectureVue, dureeCaseVue,
                            departVu, numerateurVu, denominateurVu, caseJoueeVue, caseChoisieVue, enLecture ? 1 : 0 };
    const int apres[12] = { version, versionAVerifier, r.mode, n, g.lecture, g.dureeCase,
                            g.depart, g.numerateur, g.denominateur, jouee, choisie, frais ? 1 : 0 };
    const bool change = ! std::equal (std::begin (avant), std::end (avant), std::begin (apres));
    const int joueeAvant = caseJoueeVue;

    versionVue = version;
    versionAVerifierVue = versionAVerifier;
    modeVu = r.mode;
    nbCases = n;
    lectureVue = g.lecture;
    dureeCaseVue = g.dureeCase;
    departVu = g.depart;
    numerateurVu = g.numerateur;
    denominateurVu = g.denominateur;
    caseJoueeVue = jouee;
    caseChoisieVue = choisie;
    enLecture = frais;

    // Taken after the fields are stored, because lignes() computes from nbCases and numerateurVu.
    const int rangs = lignes();
    // Song playback scrolls to the playing row, which becomes the second visible row; a loop never
    // scrolls by itself (its playing cell jumps back to the start every pass).
    if (g.enChanson() && enLecture && jouee >= 0 && jouee != joueeAvant)
    {
        // Scrolling happens only when the playing cell changes and its row is out of view, so a
        // manual scroll holds until then. With 8 rows of 16 and rows 0 to 3 showing, cell 64 is in
        // row 4: the first row becomes min(4, 3) = 3. Row 7 would give min(4, 6) = 4, the last
        // possible position.
        const int rang = jouee / colonnes();
        if (rang < premiereLigne || rang >= premiereLigne + 4)
            premiereLigne = rang == 0 ? 0 : std::min (std::max (0, rangs - 4), rang - 1);
    }
    // Applied on every refresh, since a grid that shrinks, say from 8 rows to 2, would otherwise
    // leave the first row past the end and show nothing.
    premiereLigne = juce::jlimit (0, std::max (0, rangs - 4), premiereLigne);

    if (change)
        repaint();
}

void VirelaneEditor::GrilleVue::montrerSiBesoin (int i)
{
    // The refresh comes first so that the row is computed from the current cell count and time
    // signature.
    majEtat();
    const int rang = i / colonnes();
    // A row already in view does not move. Otherwise it becomes the third visible row where the
    // ends allow: row 6 of 16 puts row 4 first, while rows 0 and 1 put row 0 first.
    if (rang < premiereLigne || rang >= premiereLigne + 4)
        premiereLigne = rang < 2 ? 0 : std::min (std::max (0, lignes() - 4), rang - 2);
    repaint();
}

//==================================================================================================
// Cell menu.

juce::PopupMenu VirelaneEditor::GrilleVue::menuCase (int i, uint16_t code)
{
    // The item numbers are the contract with appliquerMenu's switch and must change together with
    // it. 0 stays unused because JUCE returns it when a menu is dismissed.
    juce::PopupMenu m;
    m.addItem (1, "Copier " + nomCase (code));
    m.addItem (2, aColler ? "Coller " + nomCase (pressePapiers) : juce::String ("Coller"), aColler);
    m.addSeparator();
    m.addItem (3, utf8 ("Hold (comme la case d'avant)"));
    m.addItem (4, utf8 ("Tacet (pas d'virelane)"));
    m.addSeparator();
    m.addItem (5, utf8 ("Remplir jusqu'au bout avec cet accord"));
    // The text counts cells from 1, so index 3 announces cells 1 to 4, the same i + 1 cells that
    // result 6 repeats.
    m.addItem (6, utf8 ("Répéter le début jusqu'au bout (les cases 1 à ") + juce::String (i + 1) + ")");
    m.addItem (7, utf8 ("Tout effacer (Hold partout)"));
    return m;
}

bool VirelaneEditor::GrilleVue::appliquerMenu (virelane::Moteur& m, int i, int n, int r)
{
    // Keeps the loops below within the engine's 256 cells, whatever count the caller passes.
    n = std::min (n, 256);
    const uint16_t c = m.lireCase (i);
    switch (r)
    {
        case 1:
            pressePapiers = c;
            aColler = true;
            return false;
        case 2:
            // With an empty clipboard nothing is written, so its initial 0 is not pasted as if it
            // had been copied.
            if (aColler)
                m.ecrireCase (i, pressePapiers);
            return true;
        case 3:
            m.ecrireCase (i, virelane::ACCORD_TENU);
            return true;
        case 4:
            m.ecrireCase (i, virelane::ACCORD_TACET);
            return true;
        // The fill starts after cell i, which already holds c, and leaves the cells before it
        // alone.
        case 5:
            if (i + 1 < n)
                for (int j = i + 1; j < n; ++j)
                    m.ecrireCase (j, c);
            return true;
        case 6:
            // A negative i is refused because -1 would make the modulus zero. For i = 2, cells 3,
            // 4, 5 and 6 take the codes of cells 0, 1, 2 and 0; every source index is at most i,
            // so the loop does not overwrite what it still has to read.
            if (i >= 0)
                for (int j = i + 1; j < n; ++j)
                    m.ecrireCase (j, m.lireCase (j % (i + 1)));
            return true;
        case 7:
            for (int j = 0; j < n; ++j)
                m.ecrireCase (j, virelane::ACCORD_TENU);
            return true;
        default:
            return false;
    }
}

void VirelaneEditor::GrilleVue::surMenu (juce::Component::SafePointer<GrilleVue> vue, int i, int r)
{
    // The editor may have been closed while the menu was open: the result then has no grid to edit.
    if (vue == nullptr || r == 0)
        return;
    // Cell i was fixed when the menu opened, but the cell count is the view's current one, which
    // may have changed while the menu was showing.
    if (appliquerMenu (vue->processeur.moteur, i, vue->nbCases, r))
    {
        if (vue->onEdition)
            vue->onEdition();
        // Tested again because the onEdition callback runs outside code that could delete the
        // view; the safe pointer then reads null.
        if (vue != nullptr)
            vue->repaint();
    }
}

void VirelaneEditor::GrilleVue::ouvrirMenu (int i)
{
    // Showing the menu returns at once, so the callback holds a safe pointer to the view, not a
    // bare this. The look-and-feel is set by hand because the menu is not a child component and
    // would not inherit the view's.
    auto m = menuCase (i, processeur.moteur.lireCase (i));
    m.setLookAndFeel (&getLookAndFeel());
    const auto zone = localAreaToGlobal (zoneCase (i).toNearestInt());
    m.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (zone),
                     [vue = juce::Component::SafePointer<GrilleVue> (this), i] (int r) { surMenu (vue, i, r); });
}

//==================================================================================================
// Mouse.

void VirelaneEditor::GrilleVue::mouseMove (const juce::MouseEvent& e)
{
    const int s = caseSous (e.position);
    // Repaints only when the pointer enters another cell or a gap, not on each pixel of movement.
    if (s != survol)
    {
        survol = s;
        repaint();
    }
}

void VirelaneEditor::GrilleVue::mouseExit (const juce::MouseEvent&)
{
    survol = -1;
    repaint();
}

void VirelaneEditor::GrilleVue::mouseDown (const juce::MouseEvent& e)
{
    // The order of the tests matters: Scale mode takes the click wherever it lands, then the
    // scroll bar's strip takes it, and only then are cells looked up.
    if (modeVu == 0)
    {
        if (onClicGamme)
            onClicGamme();
        return;
    }
    if (lignes() > 4 && e.position.x > (float) getWidth() - 11.0f)
    {
        // Calling mouseDrag at once makes a plain click on the bar jump to that position; the flag
        // then keeps later drags scrolling even if the pointer leaves the strip.
        glisseBarre = true;
        mouseDrag (e);
        return;
    }
    glisseBarre = false;
    const int i = caseSous (e.position);
    if (i < 0)
        return;
    // The choice is stored in the processor, and majEtat brings it back into caseChoisieVue, which
    // the painting uses. It happens before the click type is tested, so the popup click selects
    // its cell too.
    processeur.caseChoisie.exchange (i);
    repaint();
    if (clicMenu (e))
        ouvrirMenu (i);
    else if (onClicCase)
        onClicCase (i);
}

void VirelaneEditor::GrilleVue::mouseDrag (const juce::MouseEvent& e)
{
    if (! glisseBarre)
        return;
    const int rangs = lignes();
    const float H = std::max (1.0f, (float) getHeight());
    // Subtracting 2, half the visible rows, centres the window on the pointer: with 8 rows in a
    // height of 200, y = 100 gives 8 * 100 / 200 - 2 = 2, so rows 2 to 5 show. The limits absorb a
    // pointer dragged outside the view.
    premiereLigne = juce::jlimit (0, std::max (0, rangs - 4), juce::roundToInt ((float) rangs * e.position.y / H - 2.0f));
    repaint();
}

void VirelaneEditor::GrilleVue::mouseUp (const juce::MouseEvent&)
{
    glisseBarre = false;
}

void VirelaneEditor::GrilleVue::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& molette)
{
    const int rangs = lignes();
    if (rangs <= 4)
        return;
    // Small movements accumulate until they make a whole row: two steps of 0.1 add 0.8 each, so
    // the first moves nothing and the second reaches 1.6, which moves one row and keeps 0.6.
    // Truncation toward zero makes both directions behave alike. A positive delta lowers the first
    // row, hence the subtraction below.
    resteMolette += molette.deltaY * 8.0f;
    const int pas = (int) resteMolette; // toward zero
    resteMolette -= (float) pas;
    const int avant = premiereLigne;
    premiereLigne = juce::jlimit (0, rangs - 4, premiereLigne - pas);
    if (premiereLigne != avant)
        repaint();
}

//==================================================================================================
// Paint.

void VirelaneEditor::GrilleVue::dessinerTacet (juce::Graphics& g, juce::Rectangle<float> zone, float taille,
                                               juce::Colour couleur)
{
    const auto droite = police (taille, false);
    const auto famille = droite.getTypefaceName();
    juce::String penchee;
    // The installed styles are searched by name, and the last match is kept. An empty result leads
    // to the sheared fallback.
    for (const auto& style : juce::Font::findAllTypefaceStyles (famille))
        if (style == "Oblique" || style == "Italic")
            penchee = style;

    g.setColour (couleur);
    if (penchee.isNotEmpty())
    {
        g.setFont (juce::Font (famille, penchee, taille));
        g.drawText ("Tacet", zone, juce::Justification::centred, false);
        return;
    }
    // No slanted face: shear the upright one about the text's baseline region, as an oblique face is.
    const juce::Graphics::ScopedSaveState garde (g);
    // The translation cancels the shear at the zone's vertical centre, so the word leans without
    // drifting sideways: a point 10 pixels above the centre moves 2 to the right, one 10 below
    // moves 2 to the left. The saved state keeps the transform from reaching later drawing.
    const float pente = 0.2f;
    g.addTransform (juce::AffineTransform::shear (-pente, 0.0f).translated (pente * zone.getCentreY(), 0.0f));
    g.setFont (droite);
    g.drawText ("Tacet", zone, juce::Justification::centred, false);
}

// A cell is painted in steps, bottom to top: its background, outline and hover veil; its bar number;
// the selection mark and the detection's dot to check; then what it holds (a chord name, Tacet, or
// Hold's dash with the chord it continues).
void VirelaneEditor::GrilleVue::peindreCase (juce::Graphics& g, int i, double noiresParCase, double noiresParMesure)
{
    // The cell is described once and passed on, so its background, marks and text all rest on the
    // same reading of its code.
    const auto k = decrireCase (i);
    peindreFondCase (g, i, k);
    peindreNumeroMesure (g, i, k, noiresParCase, noiresParMesure);
    peindreMarques (g, i, k);
    if (virelane::estAccord (k.code))
        peindreNomAccord (g, k);
    else if (k.code == virelane::ACCORD_TACET)
        dessinerTacet (g, k.zone, k.zone.getWidth() > 60.0f ? 12.0f : 10.5f, foisAlpha (k.texte, k.jouee ? 0.9f : 0.55f));
    else
        peindreTenue (g, i, k);
}

VirelaneEditor::GrilleVue::CaseVue VirelaneEditor::GrilleVue::decrireCase (int i) const
{
    CaseVue k;
    k.zone = zoneCase (i);
    k.code = processeur.moteur.lireCase (i);
    k.choisie = i == caseChoisieVue && modeVu != 0;
    k.marquee = k.choisie && ! enLecture;
    k.jouee = i == caseJoueeVue;
    // The playing cell has an accent fill, so its text takes the colour meant for that fill
    // instead of the palette's.
    k.texte = k.jouee ? identite::texteSurAccent() : paletteActuelle()->texte;
    return k;
}

// The playing cell glows in the accent's gradient; the others are filled by what they hold, veiled
// under the mouse. The outline marks the selected and the playing cell.
void VirelaneEditor::GrilleVue::peindreFondCase (juce::Graphics& g, int i, const CaseVue& k) const
{
    const auto& p = *paletteActuelle();
    const float x = k.zone.getX(), y = k.zone.getY(), w = k.zone.getWidth(), h = k.zone.getHeight();
    if (k.jouee)
    {
        // The halo is painted before the cell and reaches 2 pixels beyond each side, half the gap
        // between cells, so it does not touch the neighbours. Its corner of 8 is the cell's 6 plus
        // those 2.
        g.setColour (identite::accent().withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (x - 2.0f, y - 2.0f, w + 4.0f, h + 4.0f, 8.0f);
        g.setGradientFill (juce::ColourGradient (identite::accent(), x, y, identite::accentFonce(), x + w, y + h, false));
    }
    else
        g.setColour (virelane::estAccord (k.code) ? p.caseAccord : p.caseVide);
    g.fillRoundedRectangle (k.zone, 6.0f);

    if (i == survol && ! k.jouee)
    {
        g.setColour (p.voileSurvol);
        g.fillRoundedRectangle (k.zone, 6.0f);
    }

    // Selection takes priority over playback: a cell that is both gets the thicker accent outline.
    // The half-pixel inset puts a 1-pixel line on whole pixels instead of blurring it over two.
    g.setColour (k.choisie ? identite::accent() : k.jouee ? identite::accentClair() : p.bordureControle);
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, 6.0f, k.choisie ? 1.8f : 1.0f);
}

// A cell that starts a bar shows the bar's number (from START BAR) in its top-left corner.
void VirelaneEditor::GrilleVue::peindreNumeroMesure (juce::Graphics& g, int i, const CaseVue& k, double noiresParCase,
                                                     double noiresParMesure) const
{
    const float x = k.zone.getX(), y = k.zone.getY(), w = k.zone.getWidth(), h = k.zone.getHeight();
    // A bar length of zero or less would spoil the division below, and cells 30 pixels high or
    // less have no room for a number.
    if (! (noiresParMesure > 0.0 && h > 30.0f))
        return;
    // The cell's start counted in bars, numbered only when whole. With 2 quarter notes per cell
    // and 4 per bar, cell 6 starts at 3 and shows 3 + departVu, while cell 5 starts at 2.5 and
    // shows nothing. The tolerance accepts whole results that floating-point rounding left
    // slightly off.
    const double position = i * noiresParCase / noiresParMesure;
    if (std::abs (position - std::round (position)) >= 1e-6)
        return;
    g.setColour (foisAlpha (k.texte, k.jouee ? 0.95f : 0.4f));
    g.setFont (chasse (9.0f, false));
    g.drawText (juce::String (juce::roundToInt (position) + departVu),
                juce::Rectangle<float> (x + 5.0f, y + 3.0f, w - 10.0f, h - 6.0f), juce::Justification::topLeft, false);
}

// The selected cell's triangle while the host is stopped, and the detection's dot on a cell to check
// while it still holds the chord the detection wrote.
void VirelaneEditor::GrilleVue::peindreMarques (juce::Graphics& g, int i, const CaseVue& k) const
{
    const float x = k.zone.getX(), y = k.zone.getY(), w = k.zone.getWidth(), h = k.zone.getHeight();
    if (k.marquee)
    {
        const float cx = x + w - 9.0f, cy = y + 9.0f;
        juce::Path tri;
        tri.addTriangle (cx - 3.5f, cy - 4.0f, cx - 3.5f, cy + 4.0f, cx + 3.5f, cy);
        g.setColour (identite::accent());
        g.fillPath (tri);
    }

    const int marque = aVerifier (processeur.detection, i);
    // The mark is itself a chord code compared with the cell's present one, so changing the cell
    // hides the dot without touching the detection's list, and putting the same chord back shows
    // it again.
    if (marque != 0 && marque == (int) k.code)
    {
        g.setColour (paletteActuelle()->avertissement);
        g.fillEllipse (x + w - 11.0f, y + h - 11.0f, 6.0f, 6.0f);
    }
}

// The chord's root, then its suffix smaller and a little lower, centred together; the size shrinks
// by tenths (at most four times) until both fit.
void VirelaneEditor::GrilleVue::peindreNomAccord (juce::Graphics& g, const CaseVue& k)
{
    const float x = k.zone.getX(), y = k.zone.getY(), w = k.zone.getWidth(), h = k.zone.getHeight();
    // Chord codes start at 2 and run through twelve roots for each suffix: code 15 gives 13, thus
    // root 1 and suffix 1. The caller must have checked estAccord, because a smaller code would
    // give an index outside the tables.
    const juce::String racine = virelane::NOMS_NOTES[(k.code - 2) % 12];
    const juce::String suffixe = virelane::SUFFIXES[(k.code - 2) / 12];
    // The starting size follows the cell height between 12 and 22: a height of 50 gives 21, one of
    // 20 gives 12 and one of 72 gives 22.
    float s = h * 0.42f < 12.0f ? 12.0f : std::min (22.0f, h * 0.42f);
    juce::Font fRacine = police (s, true), fSuffixe = police (0.68f * s, true);
    float lRacine = 0.0f, lSuffixe = 0.0f, total = 0.0f;
    for (int essai = 0; essai < 5; ++essai)
    {
        fRacine = police (s, true);
        fSuffixe = police (0.68f * s, true);
        lRacine = fRacine.getStringWidthFloat (racine);
        lSuffixe = suffixe.isEmpty() ? 0.0f : fSuffixe.getStringWidthFloat (suffixe);
        total = lRacine + (suffixe.isEmpty() ? 0.0f : lSuffixe + 1.5f);
        // Size 22 can shrink to about 14.4 after four reductions; the fifth measurement is
        // accepted even if too wide. Since no reduction follows the last measurement, the fonts,
        // the widths and s still agree when the text is placed.
        if (total > w - 6.0f && essai < 4)
            s *= 0.9f;
        else
            break;
    }
    const float debut = x + w / 2.0f - total / 2.0f;
    g.setColour (k.texte);
    g.setFont (fRacine);
    g.drawText (racine, juce::Rectangle<float> (debut, y, lRacine + 3.0f, h), juce::Justification::centredLeft, false);
    if (suffixe.isNotEmpty())
    {
        g.setColour (foisAlpha (k.texte, 0.8f));
        g.setFont (fSuffixe);
        g.drawText (suffixe, juce::Rectangle<float> (debut + lRacine + 1.5f, y + 0.1f * s, lSuffixe + 1.5f + 4.0f, h),
                    juce::Justification::centredLeft, false);
    }
}

// Hold: a short dash, and in a cell large enough the name of the chord it continues.
void VirelaneEditor::GrilleVue::peindreTenue (juce::Graphics& g, int i, const CaseVue& k) const
{
    const float x = k.zone.getX(), y = k.zone.getY(), w = k.zone.getWidth(), h = k.zone.getHeight();
    g.setColour (foisAlpha (k.texte, k.jouee ? 0.8f : 0.35f));
    const float d = std::min (w * 0.4f, 26.0f);
    g.fillRoundedRectangle (x + w / 2.0f - d / 2.0f, y + h / 2.0f - 1.25f, d, 2.5f, 1.2f);
    if (! (h > 44.0f && w > 52.0f))
        return;
    // The search waits until the cell is known to be large enough. It may end on a Tacet, and then
    // the dash stands alone.
    const uint16_t tenu = accordContinue (i);
    if (virelane::estAccord (tenu))
    {
        g.setFont (police (10.0f, false));
        g.drawText (virelane::nomAccord (tenu), juce::Rectangle<float> (x, y + 0.62f * h, w, 0.38f * h),
                    juce::Justification::centred, false);
    }
}

// The chord a Hold at cell i continues: the last non-Hold cell before it; in a loop the search wraps
// around to the loop's end. 0 when there is none.
uint16_t VirelaneEditor::GrilleVue::accordContinue (int i) const
{
    // Song playback does not wrap, so only the grid's last index bounds its start; a loop is
    // bounded by its own last cell.
    const int derniere = lectureVue == virelane::LECTURE_CHANSON ? 255 : nbCases - 1;
    const int depart = std::min (i, derniere);
    uint16_t trouve = 0;
    // Any nonzero code ends the search, Tacet included. Starting at cell i itself does no harm,
    // because a Hold reads as 0.
    for (int j = depart; j >= 0 && trouve == 0; --j)
        trouve = processeur.moteur.lireCase (j);
    // In a loop of 8 whose only chord is in cell 6, a Hold in cell 1 looks at 1 and 0, then at 7
    // and 6. Stopping above depart avoids reading the same cells twice.
    if (trouve == 0 && lectureVue != virelane::LECTURE_CHANSON)
        for (int j = derniere; j > depart && trouve == 0; --j)
            trouve = processeur.moteur.lireCase (j);
    return trouve;
}

void VirelaneEditor::GrilleVue::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float W = (float) getWidth(), H = (float) getHeight();
    const bool gamme = modeVu == 0;
    // In Scale mode the cells and the scroll bar are drawn into one layer and blended at 28
    // percent as a whole, so overlapping shapes do not show through each other.
    if (gamme)
        g.beginTransparencyLayer (0.28f);

    virelane::ReglagesGrille grille = processeur.reglagesActuels().grille;
    const double noiresParMesure = grille.dureeMesure();
    const double noiresParCase = grille.dureeCellule();

    const int c = colonnes(), rangs = lignes();
    // Starts at the first visible row's first cell and stops after four rows or at the last cell,
    // so a short last row is simply left unfilled.
    for (int i = premiereLigne * c; i < nbCases && i / c < premiereLigne + 4; ++i)
        peindreCase (g, i, noiresParCase, noiresParMesure);

    if (rangs > 4)
    {
        g.setColour (p.piste);
        g.fillRoundedRectangle (W - 6.0f, 0.0f, 6.0f, H, 3.0f);
        g.setColour (identite::accentFonce().withAlpha ((juce::uint8) 0xcc));
        // The thumb shows the visible share of the rows: with 8 rows in a height of 200 and row 2
        // first, it starts at 50 and is 100 high. The 12-pixel minimum keeps it visible in a very
        // long grid.
        g.fillRoundedRectangle (W - 6.0f, (float) premiereLigne * H / (float) rangs, 6.0f,
                                std::max (12.0f, 4.0f / (float) rangs * H), 3.0f);
    }

    if (gamme)
    {
        // The layer must be closed before the notice is drawn, or the notice would be dimmed with
        // the grid; both ends test the same local flag, so they stay paired.
        g.endTransparencyLayer();
        const auto texte = juce::String ("Mode Chords pour choisir les accords");
        const auto fonte = police (14.0f, true);
        const float largeur = fonte.getStringWidthFloat (texte) + 44.0f;
        const juce::Rectangle<float> bulle (W / 2.0f - largeur / 2.0f, H / 2.0f - 18.0f, largeur, 36.0f);
        g.setColour (p.fondBulle);
        g.fillRoundedRectangle (bulle, 18.0f);
        // The outline lights up when the pointer is over a visible cell, not over the notice
        // itself, as survol holds a cell index.
        g.setColour (survol >= 0 ? identite::accent() : p.bordureControle);
        g.drawRoundedRectangle (bulle.getX() + 0.5f, bulle.getY() + 0.5f, largeur - 1.0f, 35.0f, 18.0f, 1.0f);
        g.setColour (p.texte);
        g.setFont (fonte);
        g.drawText (texte, bulle, juce::Justification::centred, false);
    }
}
