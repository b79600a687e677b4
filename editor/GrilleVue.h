#pragma once
// The chord grid view: the engine's 256-cell chord grid as rows of rounded cells (at most four rows
// visible, a thin scroll bar beyond), with chord names, the Hold and Tacet looks, bar numbers, the
// playing cell, the selected cell, the detection's cells to check and a hover veil. A click selects a
// cell and asks the panel to open the chord picker on it; the popup-menu click opens the cell menu
// (one-cell clipboard, Hold, Tacet, fill, repeat, clear all). In Scale mode the grid is dimmed under a
// notice and a click asks for Chords mode. Message thread only.
//
// Every edit is a relaxed 16-bit store into the engine's grid followed by the increment of its
// revision counter (virelane::Moteur::ecrireCase), so the engine rebuilds its cell map and every
// other reader sees the change; that access guards the index and the code.

#include "editor/PluginEditor.h"

#include <cstdint>
#include <functional>

class VirelaneProcessor;
namespace virelane
{
class Moteur;
}

class VirelaneEditor::GrilleVue : public juce::Component, public juce::SettableTooltipClient
{
public:
    // Message thread, from the panel.
    explicit GrilleVue (VirelaneProcessor& p);

    // Layout rules (pure). Columns per row for a cell count and the host's time-signature numerator,
    // rows for that count, and rows visible at once (at most four).
    static int colonnes (int nbCases, int numerateur) noexcept;
    static int lignes (int nbCases, int numerateur) noexcept;
    static int lignesVisibles (int nbCases, int numerateur) noexcept;

    // Message thread, every 33 ms from the panel: takes the grid, timing, playing and selected cell
    // from the processor, scrolls to the playing row in Song playback, repaints when anything shown
    // changed.
    void majEtat();
    // Message thread. Cell i's rectangle in view coordinates for the current first row (cells above
    // the visible rows get a negative y).
    juce::Rectangle<float> zoneCase (int i) const;
    // Message thread. The visible cell under a view point, or -1.
    int caseSous (juce::Point<float> point) const;
    // Message thread. Refreshes, then scrolls so that cell i's row is visible, then repaints.
    void montrerSiBesoin (int i);
    // Message thread. Shows the cell menu for cell i, asynchronously.
    void ouvrirMenu (int i);

    // The cell menu as plain functions. The menu for a cell holding `code`, read against the
    // process-wide clipboard ("Coller" disabled while it is empty).
    static juce::PopupMenu menuCase (int i, uint16_t code);
    // Applies menu result r (1..7) on cell i of a grid of n cells. True for the results that edit
    // (2..7, also when nothing was written): the caller then drops the assistants' undo.
    static bool appliquerMenu (virelane::Moteur& m, int i, int n, int r);
    // The menu's result callback: nothing when the view is gone or the menu was dismissed (r = 0);
    // otherwise applies r, then onEdition() and a repaint after an edit.
    static void surMenu (juce::Component::SafePointer<GrilleVue> vue, int i, int r);

    // The slanted "Tacet" text: DejaVu Sans has no italic face but an oblique one, and JUCE 7 does no
    // synthetic italic, so asking for italic would draw it upright. The family's Oblique (or Italic)
    // face is used when it exists, otherwise a shear transform slants the upright face.
    static void dessinerTacet (juce::Graphics& g, juce::Rectangle<float> zone, float taille, juce::Colour couleur);

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& molette) override;
    void paint (juce::Graphics& g) override;

    std::function<void (int)> onClicCase; // a plain click on cell i (Chords mode)
    std::function<void()> onEdition;      // after the cell menu changed the grid
    std::function<void()> onClicGamme;    // a click while "mode" is Scale

    // The state seen at the last refresh.
    int versionVue = 0;
    int versionAVerifierVue = 0;
    int modeVu = -1; // 0 Scale, 1 Chords
    int nbCases = 0;
    int lectureVue = 0;
    int dureeCaseVue = 0;
    int departVu = 1;
    int numerateurVu = 4;
    int denominateurVu = 4;
    int caseJoueeVue = -1; // the playing cell to show, or -1
    int caseChoisieVue = 0;
    bool enLecture = false;

    VirelaneProcessor& processeur;
    int survol = -1;        // hovered visible cell, -1 for none
    int premiereLigne = 0;  // first visible row
    float resteMolette = 0.0f;
    bool glisseBarre = false;

    // The one-cell clipboard, shared by every editor of every instance in the process, never saved.
    // Touched on the message thread only.
    static inline bool aColler = false;
    static inline uint16_t pressePapiers = 0;

private:
    // What one cell shows, gathered once for its painting steps.
    struct CaseVue
    {
        juce::Rectangle<float> zone;
        uint16_t code = 0;
        bool choisie = false;  // the selected cell, in Chords mode
        bool marquee = false;  // ... while the host is stopped: it shows the selection triangle
        bool jouee = false;    // the playing cell
        juce::Colour texte;    // the colour its text and marks are drawn from
    };

    void peindreCase (juce::Graphics& g, int i, double noiresParCase, double noiresParMesure);
    CaseVue decrireCase (int i) const;
    void peindreFondCase (juce::Graphics& g, int i, const CaseVue& k) const;
    void peindreNumeroMesure (juce::Graphics& g, int i, const CaseVue& k, double noiresParCase, double noiresParMesure) const;
    void peindreMarques (juce::Graphics& g, int i, const CaseVue& k) const;
    static void peindreNomAccord (juce::Graphics& g, const CaseVue& k);
    void peindreTenue (juce::Graphics& g, int i, const CaseVue& k) const;
    uint16_t accordContinue (int i) const;
    int lignes() const noexcept { return lignes (nbCases, numerateurVu); }
    int colonnes() const noexcept { return colonnes (nbCases, numerateurVu); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrilleVue)
};
