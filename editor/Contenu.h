#pragma once
// The main panel: the single component inside the editor window, always 1120 x 700 in its own
// coordinates (the editor shows it scaled). It owns every widget, places them in a fixed layout,
// paints what lies under them (background, logo, tagline, three panel backgrounds, grid caption,
// meter labels, separator, status line) and runs the 33 ms refresh. Message thread only.
//
// Adding a widget: its class is declared in PluginEditor.h and defined in its own header, included
// below; the panel creates it in the constructor step of its zone (creerColonneTonalite and the
// others, Contenu.cpp), its rectangle comes from Disposition (filled by disposer()), resized() gives
// it those bounds, and composants() puts it in the stacking order.

#include "editor/PluginEditor.h"

#include "editor/AideSideChain.h"
#include "editor/Bascule.h"
#include "editor/Bouton.h"
#include "editor/BoutonAction.h"
#include "editor/Choix.h"
#include "editor/ChoixPrereglage.h"
#include "editor/Compteur.h"
#include "editor/GrilleVue.h"
#include "editor/NotesDirect.h"
#include "editor/Segments.h"
#include "editor/Selecteur.h"
#include "editor/TemoinSideChain.h"
#include "editor/TrancheVoix.h"
#include "editor/Vumetre.h"

#include "engine/Reglages.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class VirelaneProcessor;

class VirelaneEditor::Contenu : public juce::Component
{
public:
    // Every rectangle of the layout, in panel coordinates, for a panel of the given size (always
    // 1120 x 700 in the editor). The numbers in the comments are those of the 1120 x 700 panel.
    struct Disposition
    {
        juce::Rectangle<int> zoneLogo;      // 16, 12, 1088, 36
        juce::Rectangle<int> zoneTonalite;  // 16, 56, 196, 232
        juce::Rectangle<int> zoneGrille;    // 220, 56, 884, 232
        juce::Rectangle<int> zoneNotes;     // 16, 296, 1088, 66
        juce::Rectangle<int> zoneVoix;      // 16, 370, 712, 262
        juce::Rectangle<int> zoneGlobale;   // 736, 370, 368, 262
        juce::Rectangle<int> zoneStatut;    // 22, 637, 1076, 16
        juce::Rectangle<int> zoneLegende;   // 950, 79, 140, 25

        juce::Rectangle<int> selecteur;     // the whole panel
        juce::Rectangle<int> boutonAuto;    // 908, 14, 196, 32
        juce::Rectangle<int> choixPrereglage; // 676, 14, 220, 32
        juce::Rectangle<int> choixTonique, choixGamme, segmentsMode; // x 30, w 168, h 41; y 66, 112, 158
        juce::Rectangle<int> boutonDetection;  // 30, 207, 168, 28
        juce::Rectangle<int> temoinSideChain;  // 30, 238, 168, 9
        juce::Rectangle<int> boutonSuggestion; // 30, 252, 168, 26
        juce::Rectangle<int> aideSideChain;    // = zoneGrille
        juce::Rectangle<int> segmentsLecture;  // 234, 66, 112, 38
        juce::Rectangle<int> segmentsLongueur; // 360, 66, 272, 38
        juce::Rectangle<int> segmentsDureeCase; // 646, 66, 186, 38
        juce::Rectangle<int> compteurDepart;   // 846, 66, 104, 38
        juce::Rectangle<int> grille;           // 234, 114, 856, 164
        juce::Rectangle<int> notesDirect;      // = zoneNotes
        std::array<juce::Rectangle<int>, 4> tranches; // x 16, 196, 376, 556; y 370; 172 x 262
        // GLIDE, TUNE, VIBRATO, HUMANIZE, CONSONANTS, LEAD, MIX, OUTPUT: x 741, 819, 897, 975;
        // y 384 (first four) and 508; 78 x 112.
        std::array<juce::Rectangle<int>, 8> boutons;
        juce::Rectangle<int> basculeMuet;      // 831, 599, 54, 18
        juce::Rectangle<int> vuEntree, vuSortieGauche, vuSortieDroite; // x 1062, 1078, 1088; y 400; 8 x 216
    };

    static Disposition disposer (int largeur, int hauteur) noexcept;

    // The status line's choice between the assistants' texts (pure; see majPhrase).
    struct TextesAssistants
    {
        juce::String texteAuto, messageSuggestion, messageDetection;
        bool echecAuto = false, echecSuggestion = false, echecDetection = false;
    };
    struct Phrase
    {
        juce::String texte;
        bool echec = false;
    };
    static Phrase choisirPhrase (int derniereAction, const TextesAssistants& t);

    // Grid caption for a settings snapshot: empty in Scale mode, else "16 cases · 4/4" and so on.
    static juce::String legende (const virelane::Reglages& r);
    // "latence 15,0 ms (compensée par le logiciel)", then " · relié à Orbimane" while linked.
    static juce::String texteLatence (int latence, double frequence, bool relie);
    // The same for the processor's engine: its latency over the rate it was prepared at, which
    // is not the wrapper's rate until the host prepares the processor (a Standalone without an
    // audio device reports 44.1 kHz while the engine still runs at its 48 kHz default).
    static juce::String texteLatence (const VirelaneProcessor& p, bool relie);

    // Message thread, from the editor: builds every widget and sizes the panel to 1120 x 700.
    explicit Contenu (VirelaneProcessor& p);
    ~Contenu() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The 30 visible children in their stacking order.
    std::vector<juce::Component*> composants() const;

    // Message thread, every 33 ms from the editor's timer.
    void minuteur();
    // Message thread. Recomputes the status phrase; repaints the status line when it changed.
    void majPhrase();

    Disposition plan;
    juce::Rectangle<int> zoneLogo, zoneTonalite, zoneGrille, zoneNotes, zoneVoix, zoneGlobale, zoneStatut;
    juce::Rectangle<int> zoneLegende;
    std::unique_ptr<BoutonAction> boutonAuto, boutonSuggestion, boutonDetection;
    std::unique_ptr<GrilleVue> grille;
    std::unique_ptr<ChoixPrereglage> choixPrereglage;
    VirelaneProcessor& processeur;
    std::unique_ptr<Choix> choixTonique, choixGamme;
    std::unique_ptr<Segments> segmentsMode, segmentsLecture, segmentsLongueur, segmentsDureeCase;
    std::unique_ptr<Compteur> compteurDepart;
    std::unique_ptr<TemoinSideChain> temoinSideChain;
    std::unique_ptr<AideSideChain> aideSideChain;
    std::unique_ptr<Selecteur> selecteur;
    std::unique_ptr<NotesDirect> notesDirect;
    std::array<std::unique_ptr<TrancheVoix>, 4> tranches;
    std::unique_ptr<Bouton> boutonGlide, boutonTune, boutonVibrato, boutonHumanize, boutonConsonnes, boutonLead,
        boutonMix, boutonSortie;
    std::unique_ptr<Bascule> basculeMuet;
    Vumetre vuEntree, vuSortieGauche, vuSortieDroite;
    juce::String phrase;
    juce::String legendeGrille;
    bool phraseEchec = false;
    bool relieAffiche = false;
    int derniereAction = 1; // 1 AUTO, 2 SUGGEST CHORDS, 3 DETECT CHORDS; written by the buttons' actions

private:
    // The constructor's steps, zone by zone: each creates its widgets with what the panel gives them.
    juce::RangedAudioParameter& parametre (const char* id);
    void creerColonneTonalite();
    void creerPanneauGrille();
    void creerNotesEtVoix();
    void creerReglagesGlobaux();
    void creerRangeeHaute();
    void relierGrille();
    // A click on an assistant's button: derniereAction = action, then agir(), then majPhrase().
    void agirAssistant (int action, const std::function<void()>& agir);
    void majAide();

    TextesAssistants lireAssistants();
    void ouvrirSelecteur (int i);
    void peindreStatut (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Contenu)
};
