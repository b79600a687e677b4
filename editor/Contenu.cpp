/*
 * Assembles the plug-in's main panel and keeps it in step with the processor. The constructor
 * creates the controls by region, connects the grid and the chord picker, adds them as children,
 * and sets the size last, which makes resized place them from the rectangles disposer computes.
 * From then on minuteur is the refresh pass: it reads the processor's state, passes it to the
 * controls and asks for repaints. Clicks on the three assistant buttons go through agirAssistant,
 * so the status line knows which assistant to follow.
 */
#include "editor/Contenu.h"

#include "editor/Dessin.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

#include <cmath>

namespace
{
using virelane::utf8;

// Tooltips the panel sets (the knobs get theirs through their constructor).
constexpr const char* T1_DETECTION =
    "Detect chords : il écoute ta MUSIQUE par l'entrée Side Chain (menu en haut à droite de la fenêtre dans "
    "Logic : la piste ou le bus des instruments, sans ta voix) et pose ses accords sur la grille, calés sur le "
    "morceau. Clique, puis lance la lecture : en Loop il écoute la boucle, en Song tout ce que tu laisses jouer. "
    "Il règle aussi Mode, Key et Scale. Un clic de plus rend tout comme avant. Un point orange : case à vérifier.";
constexpr const char* T2_SIDE_CHAIN =
    "Le niveau de la musique qui arrive par le Side Chain. Elle est seulement écoutée (Detect chords), jamais "
    "mélangée au son.";
constexpr const char* T3_SUGGESTION =
    "Suggest chords (d'après ta voix, quand tu n'as pas de musique à lui faire écouter) : clique, puis lance la "
    "lecture. Pendant que la boucle joue, il note ce que ta voix chante dans chaque case, puis propose une grille "
    "d'accords de la gamme. C'est une proposition d'après la voix seule : change ce que tu veux. Un clic de plus "
    "rend la grille d'avant.";
constexpr const char* T4_AUTO =
    "Auto : lance la lecture et clique. Il écoute ta voix 6 secondes et cherche sa tonalité ; s'il en est assez "
    "sûr, il règle Key et Scale, sinon il te le dit et ne touche à rien. Clique encore pour revenir aux réglages "
    "d'avant.";
constexpr const char* BULLE_TONIQUE =
    "Key : la tonalité (la note de base de la gamme). Pas sûr ? Clique sur AUTO en haut : il écoute ta voix et la "
    "cherche.";
constexpr const char* BULLE_GAMME =
    "Scale : la gamme. Les tierces et les quintes se prennent DANS la gamme (en Do majeur, la tierce de La est "
    "Do). Pentatonic et Blues : dans la gamme de 7 notes dont elles viennent. Chromatic : intervalles fixes "
    "(tierce majeure, quinte juste).";
constexpr const char* BULLE_MODE =
    "Mode : Scale = l'virelane suit la gamme ; Chords = elle suit les accords de la grille, calés sur le morceau.";
constexpr const char* BULLE_LECTURE =
    "Loop : la grille tourne en boucle sur le nombre de temps choisi. Song : elle déroule tout le morceau "
    "(jusqu'à 256 cases), la dernière tient.";
constexpr const char* BULLE_LONGUEUR = "La longueur de la boucle, en temps (16 temps = 4 mesures à 4/4).";
constexpr const char* BULLE_DUREE_CASE =
    "La durée d'une case : 1 temps, 2 temps ou 1 mesure (selon la signature du logiciel).";
constexpr const char* BULLE_DEPART =
    "La mesure où la grille commence (1 = le début du morceau). Glisse ou clique − et +.";
constexpr const char* BULLE_MUET =
    "Mute : coupe la voix chantée (le lead) pour n'entendre que les virelanes. Un 2e clic : elle revient, à son "
    "volume.";
constexpr const char* BULLE_GRILLE =
    "La grille d'accords. Un clic sur une case : choisir son accord. Clic droit : copier, coller, Hold (comme la "
    "case d'avant), Tacet (pas d'virelane), remplir. La case allumée est celle qui joue ; logiciel à l'arrêt, on "
    "entend la case choisie.";

// Unlike the strings above, these two are painted: the tagline beside the logo, and the hint in
// the status line while no assistant has anything to say.
constexpr const char* TAGLINE = "ta voix, sa tierce, sa quinte : dans la gamme ou sur tes accords";
constexpr const char* INDICE =
    "La voix chantée n'est jamais retraitée : les virelanes s'y ajoutent. LEAD sur OFF : seulement les virelanes.";

// The assistant buttons' views, from what each assistant publishes.
VirelaneEditor::BoutonAction::Vue vueBoutonAuto (const brevane::autoreglage::Auto& a)
{
    // The recorded count just feeds a progress display, so relaxed order is enough: a slightly old
    // number is replaced at a later refresh.
    return VirelaneEditor::BoutonAction::vueAuto (a.etat.load(), a.enregistres.load (std::memory_order_relaxed),
                                                  a.tailleCapture());
}

VirelaneEditor::BoutonAction::Vue vueBoutonSuggestion (SuggestionAccords& s)
{
    // The coverage is queried just while the assistant listens and the host has played. In the
    // other states the view gets a default Couverture, whose counts it receives unchanged.
    const auto c = s.etat == SuggestionAccords::EN_ECOUTE && s.aJoue ? s.couverture() : SuggestionAccords::Couverture {};
    return VirelaneEditor::BoutonAction::vueSuggestion (s.etat, s.aJoue, c.entendues, c.total, c.boucle, s.progression);
}

VirelaneEditor::BoutonAction::Vue vueBoutonDetection (const DetectionAccords& d)
{
    // Copies the published progress into a plain struct, which lets vueDetection work without
    // atomics. The fields are loaded one after another, so they are not a single snapshot and may
    // stem from slightly different moments of the analysis.
    VirelaneEditor::BoutonAction::Detection v;
    v.etat = static_cast<int> (d.etat);
    v.aJoue = d.aJoue;
    v.toursDifferents = d.avancement.toursDifferents.load();
    v.progression = d.avancement.progression.load();
    v.mesuresEntendues = d.avancement.mesuresEntendues.load();
    v.secondesMusique = d.avancement.secondesMusique.load();
    v.secondesEcoutees = d.avancement.secondesEcoutees.load();
    return VirelaneEditor::BoutonAction::vueDetection (v);
}

// What a click on an assistant's button does to it, by its state: start when idle or failed,
// conclude early while it listens, undo once applied, nothing while it computes.
template <typename Assistant>
void agirSelonEtat (Assistant& a, int etat, void (Assistant::*conclure)())
{
    // conclure is passed as a member pointer because each assistant names that step differently:
    // arreter, conclure and demanderConclusion. The rest of what an assistant needs here is the
    // same: lancer, annuler and the four state constants. A state outside those four matches no
    // branch.
    if (etat == Assistant::INACTIF || etat == Assistant::ECHEC)
        a.lancer();
    else if (etat == Assistant::EN_ECOUTE)
        (a.*conclure)();
    else if (etat == Assistant::APPLIQUE)
        a.annuler();
}

// Converts a linear peak to decibels with a floor of -60. Zero has no logarithm and gets the floor
// directly. A peak of 0.5 gives about -6 dB; 0.0001 would be -80 dB and is raised to -60.
float niveauDb (float pointe) noexcept
{
    return pointe > 0.0f ? std::max (-60.0f, 20.0f * std::log10 (pointe)) : -60.0f;
}

// Stores `valeur` in `champ` and repaints `c` only when it changed.
template <typename T>
void changer (T& champ, T valeur, juce::Component& c)
{
    if (champ != valeur)
    {
        champ = valeur;
        c.repaint();
    }
}
} // namespace

//==================================================================================================
// Pure pieces.

VirelaneEditor::Contenu::Disposition VirelaneEditor::Contenu::disposer (int W, int H) noexcept
{
    // Rows have fixed heights and positions; extra width goes to the logo row, the grid, the notes
    // and the global panel, while the key column and the voice strips stay fixed. Side margins are
    // 16 px and neighbouring panels are 8 px apart. With W = 1100, the grid panel is 864 wide and
    // ends at 1084.
    Disposition d;
    d.selecteur = { 0, 0, W, H };
    d.zoneLogo = { 16, 12, W - 32, 36 };
    d.zoneTonalite = { 16, 56, 196, 232 };
    d.zoneGrille = { 220, 56, W - 236, 232 };
    d.zoneNotes = { 16, 296, W - 32, 66 };
    d.zoneVoix = { 16, 370, 712, 262 };
    d.zoneGlobale = { 736, 370, W - 752, 262 };
    d.zoneStatut = { 22, 637, W - 44, 16 };

    // Top row, right-aligned in the logo zone.
    const auto& logo = d.zoneLogo;
    // Centres the 32 px controls in the 36 px logo row: 12 + 18 - 16 = 14. The chooser ends 208 px
    // before the right edge and AUTO starts 196 px before it, which leaves 12 px between them.
    const int yHaut = logo.getY() + logo.getHeight() / 2 - 16;
    d.boutonAuto = { logo.getRight() - 196, yHaut, 196, 32 };
    d.choixPrereglage = { logo.getRight() - 428, yHaut, 220, 32 };

    // Key column: items and gaps stacked from the top, each taking what is left when short
    // (removeFromTop and removeFromLeft never take more than there is).
    {
        const auto& z = d.zoneTonalite;
        // The inner height is 232 - 20 = 212, and the items and gaps below add up to exactly that:
        // 41 + 5 + 41 + 5 + 41 + 8 + 28 + 3 + 9 + 5 + 26. Making one of them taller therefore
        // shortens the last button unless the zone grows too.
        juce::Rectangle<int> colonne { z.getX() + 14, z.getY() + 10, std::max (0, z.getWidth() - 28),
                                       std::max (0, z.getHeight() - 20) };
        d.choixTonique = colonne.removeFromTop (41);
        colonne.removeFromTop (5);
        d.choixGamme = colonne.removeFromTop (41);
        colonne.removeFromTop (5);
        d.segmentsMode = colonne.removeFromTop (41);
        colonne.removeFromTop (8);
        d.boutonDetection = colonne.removeFromTop (28);
        colonne.removeFromTop (3);
        d.temoinSideChain = colonne.removeFromTop (9);
        colonne.removeFromTop (5);
        d.boutonSuggestion = colonne.removeFromTop (26);
    }

    // The help card covers the whole grid panel, not just the cells.
    d.aideSideChain = d.zoneGrille;

    // Grid panel: a top row of grid timing controls and the caption, then the grid.
    {
        const auto& z = d.zoneGrille;
        const juce::Rectangle<int> interieur { z.getX() + 14, z.getY() + 10, std::max (0, z.getWidth() - 28),
                                               std::max (0, z.getHeight() - 20) };
        const int hRangee = std::min (38, interieur.getHeight());
        // The four controls and their gaps take 112 + 14 + 272 + 14 + 186 + 14 + 104 = 716 px.
        // What is left in the row goes to the caption: with W = 1100 the inside is 836 wide, so
        // the caption gets 120.
        auto rangee = interieur.withHeight (hRangee);
        d.segmentsLecture = rangee.removeFromLeft (112);
        rangee.removeFromLeft (14);
        d.segmentsLongueur = rangee.removeFromLeft (272);
        rangee.removeFromLeft (14);
        d.segmentsDureeCase = rangee.removeFromLeft (186);
        rangee.removeFromLeft (14);
        d.compteurDepart = rangee.removeFromLeft (104);
        // The caption starts 13 px below the top of the row, level with the counter's box under
        // its title band, instead of being centred on the full row.
        d.zoneLegende = { rangee.getX(), z.getY() + 23, rangee.getWidth(), std::max (0, hRangee - 13) };
        // The grid takes all the height below the row: from y = 66 + 38 + 10 = 114 to 278, so 164
        // px.
        const int yGrille = interieur.getY() + hRangee + 10;
        d.grille = { interieur.getX(), yGrille, interieur.getWidth(), std::max (0, interieur.getBottom() - yGrille) };
    }

    d.notesDirect = d.zoneNotes;

    // Strips are 172 px wide and 180 px apart, so the last one ends at 3 * 180 + 172 = 712, the
    // exact width of zoneVoix.
    for (int i = 0; i < 4; ++i)
        d.tranches[(size_t) i] = { d.zoneVoix.getX() + 180 * i, d.zoneVoix.getY(), 172, d.zoneVoix.getHeight() };

    {
        const auto& z = d.zoneGlobale;
        // Two rows of four knobs share the width after 54 px are set aside, mostly for the meters
        // on the right. With W = 1100 the zone is 348 wide, so c = 294 / 4 = 73 and the knobs end
        // 297 px in, before the input meter at 306.
        const int c = (z.getWidth() - 54) / 4;
        for (int k = 0; k < 8; ++k)
            d.boutons[(size_t) k] = { z.getX() + 5 + (k % 4) * c, z.getY() + (k < 4 ? 14 : 138), c, 112 };
        // Slot 5 is LEAD in the order resized uses. MUTE is centred on that slot and lies inside
        // its lower edge, so the two rectangles overlap on purpose of the layout; composants puts
        // MUTE in front.
        const auto& lead = d.boutons[5];
        d.basculeMuet = { lead.getX() + lead.getWidth() / 2 - 27, z.getY() + 229, 54, 18 };
        // The meters start 30 px below the top of the zone, leaving room for the IN and OUT
        // captions, and stop 16 px above its bottom. The two output bars are 2 px apart and the
        // input bar stands 8 px before them.
        const int yVu = z.getY() + 30, hVu = z.getHeight() - 46;
        d.vuEntree = { z.getRight() - 42, yVu, 8, hVu };
        d.vuSortieGauche = { z.getRight() - 26, yVu, 8, hVu };
        d.vuSortieDroite = { z.getRight() - 16, yVu, 8, hVu };
    }
    return d;
}

// Picks the status text for the last clicked assistant: 2 is the suggestion, 3 the detection, and
// other values follow Auto. When Auto was clicked and has no text, the detection's message stands
// in, then the suggestion's. An empty result makes the status line show its hint.
VirelaneEditor::Contenu::Phrase VirelaneEditor::Contenu::choisirPhrase (int action, const TextesAssistants& t)
{
    Phrase p;
    p.texte = action == 2 ? t.messageSuggestion : action == 3 ? t.messageDetection : t.texteAuto;
    if (p.texte.isEmpty() && action == 1)
        p.texte = t.messageDetection.isNotEmpty() ? t.messageDetection : t.messageSuggestion;
    // The failure look follows the assistant the line follows, also when another one's message
    // stands in for Auto's empty text.
    p.echec = action == 2 ? t.echecSuggestion : action == 3 ? t.echecDetection : t.echecAuto;
    return p;
}

// Builds the caption above the grid. In Scale mode it is empty; in Song the count is the fixed
// 256; in Loop it is the real number of cells, with the singular for one. Eight cells in 4/4 give
// "8 cases · 4/4".
juce::String VirelaneEditor::Contenu::legende (const virelane::Reglages& r)
{
    if (r.mode == virelane::MODE_GAMME)
        return {};
    const auto& g = r.grille;
    const juce::String signature = juce::String (g.numerateur) + "/" + juce::String (g.denominateur);
    if (g.enChanson())
        return utf8 ("256 cases · ") + signature;
    const int n = g.nbCases();
    return juce::String (n) + (n >= 2 ? " cases" : " case") + utf8 (" · ") + signature;
}

// Turns a latency in samples into the status text, with a decimal comma. 512 samples at 44100 Hz
// give 11.61, shown as "11,6 ms". While the sample rate is still zero, 15 ms is shown, which also
// avoids dividing by zero.
juce::String VirelaneEditor::Contenu::texteLatence (int latence, double frequence, bool relie)
{
    const double ms = frequence > 0.0 ? latence * 1000.0 / frequence : 15.0;
    auto t = "latence " + juce::String (ms, 1).replaceCharacter ('.', ',') + utf8 (" ms (compensée par le logiciel)");
    if (relie)
        t += utf8 (" · relié à Orbimane");
    return t;
}

juce::String VirelaneEditor::Contenu::texteLatence (const VirelaneProcessor& p, bool relie)
{
    return texteLatence (p.moteur.latence, p.moteur.frequence, relie);
}

//==================================================================================================

VirelaneEditor::Contenu::Contenu (VirelaneProcessor& p)
    : processeur (p),
      vuEntree (&p.pointeEntree, juce::Colours::transparentBlack, true),
      vuSortieGauche (&p.pointeSortieGauche, identite::accent(), false),
      vuSortieDroite (&p.pointeSortieDroite, identite::accent(), false)
{
    // The creation steps come before relierGrille, which sets callbacks on the grid and the
    // picker, and before composants, which hands out raw pointers to the controls.
    creerColonneTonalite();
    creerPanneauGrille();
    creerNotesEtVoix();
    creerReglagesGlobaux();
    creerRangeeHaute();
    relierGrille();

    for (auto* c : composants())
        addAndMakeVisible (c);
    // These two start hidden and are added after the others, so that they cover them when shown,
    // the picker in front of the help card.
    addChildComponent (aideSideChain.get());
    addChildComponent (selecteur.get());

    // Setting the size triggers resized, so it comes once all the controls exist to be placed.
    setSize (LARGEUR_PANNEAU, HAUTEUR_PANNEAU);
}

// Returns a parameter that is known to exist. The id must be one the processor declares: the
// assertion speaks in debug builds alone, and the reference is taken without a fallback.
juce::RangedAudioParameter& VirelaneEditor::Contenu::parametre (const char* id)
{
    auto* r = processeur.etatParametres.getParameter (id);
    jassert (r != nullptr);
    return *r;
}

// KEY, SCALE and MODE, then DETECT CHORDS over the side-chain level and SUGGEST CHORDS.
void VirelaneEditor::Contenu::creerColonneTonalite()
{
    choixTonique = std::make_unique<Choix> (parametre ("tonique"), "KEY", libelleTonique, identite::accentClair());
    choixTonique->setTooltip (utf8 (BULLE_TONIQUE));
    choixGamme = std::make_unique<Choix> (parametre ("gamme"), "SCALE", libelleGamme, identite::accentClair());
    choixGamme->setTooltip (utf8 (BULLE_GAMME));
    segmentsMode = std::make_unique<Segments> (parametre ("mode"), "MODE", juce::StringArray { "Scale", "Chords" }, true);
    segmentsMode->setTooltip (utf8 (BULLE_MODE));

    // BoutonAction pulls its first view while it is being constructed, so the view function may
    // rely on the processor reference but not on controls created later.
    boutonDetection = std::make_unique<BoutonAction> (
        [this] { return vueBoutonDetection (processeur.detection); },
        [this]
        {
            agirAssistant (3, [this]
                           {
                               auto& d = processeur.detection;
                               agirSelonEtat (d, d.etat, &DetectionAccords::demanderConclusion);
                               // A click can start or end a failed state, so the help card is
                               // brought up to date now rather than at the next tick.
                               majAide();
                           });
        });
    boutonDetection->setTooltip (utf8 (T1_DETECTION));
    // The indicator gets the address of the processor's side-chain peak; minuteur reads and resets
    // that same peak to compute the displayed level.
    temoinSideChain = std::make_unique<TemoinSideChain> (&processeur.pointeSideChain);
    temoinSideChain->setTooltip (utf8 (T2_SIDE_CHAIN));
    boutonSuggestion = std::make_unique<BoutonAction> (
        [this] { return vueBoutonSuggestion (processeur.suggestion); },
        [this]
        {
            agirAssistant (2, [this]
                           {
                               auto& s = processeur.suggestion;
                               agirSelonEtat (s, s.etat, &SuggestionAccords::conclure);
                           });
        });
    boutonSuggestion->setTooltip (utf8 (T3_SUGGESTION));
}

// The grid timing row, the grid view, and what lies over the grid panel: the chord picker and the
// side-chain help card.
void VirelaneEditor::Contenu::creerPanneauGrille()
{
    segmentsLecture = std::make_unique<Segments> (parametre ("lecture"), "PLAYBACK", juce::StringArray { "Loop", "Song" }, false);
    segmentsLecture->setTooltip (utf8 (BULLE_LECTURE));
    segmentsLongueur = std::make_unique<Segments> (parametre ("longueur"), "LOOP LENGTH (BEATS)",
                                                   juce::StringArray { "4", "8", "12", "16", "24", "32", "48", "64" }, false);
    segmentsLongueur->setTooltip (utf8 (BULLE_LONGUEUR));
    segmentsDureeCase = std::make_unique<Segments> (parametre ("dureeCase"), "ONE CHORD EVERY",
                                                    juce::StringArray { "1 beat", "2 beats", "1 bar" }, false);
    segmentsDureeCase->setTooltip (utf8 (BULLE_DUREE_CASE));
    compteurDepart = std::make_unique<Compteur> (parametre ("depart"), "START BAR");
    compteurDepart->setTooltip (utf8 (BULLE_DEPART));

    grille = std::make_unique<GrilleVue> (processeur);
    grille->setTooltip (utf8 (BULLE_GRILLE));
    selecteur = std::make_unique<Selecteur> (processeur);

    aideSideChain = std::make_unique<AideSideChain>();
    aideSideChain->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    aideSideChain->clic = [this]
    {
        // The detection has to be told, because majAide derives the card's visibility from it at
        // every tick: hiding the component alone would last until the next refresh.
        processeur.detection.fermerAideSideChain();
        if (aideSideChain->isVisible())
            aideSideChain->setVisible (false);
    };
}

void VirelaneEditor::Contenu::creerNotesEtVoix()
{
    notesDirect = std::make_unique<NotesDirect> (processeur);
    for (int i = 0; i < 4; ++i)
        tranches[(size_t) i] = std::make_unique<TrancheVoix> (processeur, i);
}

// The eight knobs and MUTE; the meters are built with the panel.
void VirelaneEditor::Contenu::creerReglagesGlobaux()
{
    // Holds what the eight knobs share: the parameter tree, the size and the accent colour. The
    // tooltip goes in through the constructor, so no setTooltip call follows.
    const auto fabriqueBouton = [this] (const char* id, const char* titre, std::function<juce::String (double)> format,
                                        const char* infobulle)
    {
        return std::make_unique<Bouton> (processeur.etatParametres, id, titre, 23.0f, identite::accent(),
                                         std::move (format), infobulle);
    };
    boutonGlide = fabriqueBouton ("glide", "GLIDE", formatMs,
                                  "Glide : le temps que met une voix pour passer d'une note à l'autre (0 = d'un coup).");
    boutonTune = fabriqueBouton ("tune", "TUNE", formatPourcent,
                                 "Tune : 0 = l'virelane suit les écarts de la voix chantée ; 100 = ses notes sont "
                                 "parfaitement justes.");
    boutonVibrato = fabriqueBouton ("vibrato", "VIBRATO", formatPourcent,
                                    "Vibrato : la part du vibrato chanté que gardent les voix d'virelane (0 = lissé, "
                                    "100 = gardé).");
    boutonHumanize = fabriqueBouton ("humanize", "HUMANIZE", formatPourcent,
                                     "Humanize : de petits écarts de temps et de hauteur, différents pour chaque voix "
                                     "(toujours les mêmes à chaque lecture).");
    boutonConsonnes = fabriqueBouton ("consonnes", "CONSONANTS", formatPourcent,
                                      "Consonants : combien de « s », de « t » et de souffles passent dans les voix "
                                      "d'virelane. Peu : les consonnes restent celles de la voix chantée, sans siffler.");
    boutonLead = fabriqueBouton ("lead", "LEAD", formatLead,
                                 "Lead : le volume de la voix chantée (jamais retraitée). Tout en bas, ou MUTE : "
                                 "seulement les virelanes.");
    boutonMix = fabriqueBouton ("mix", "MIX", formatPourcent, "Mix : 0 = la voix chantée seule, 100 = tout.");
    boutonSortie = fabriqueBouton ("sortie", "OUTPUT", formatSortie, "Output : le volume de sortie.");

    // The colour is passed as a function, so the palette is looked up when the colour is asked
    // for, not frozen at construction.
    basculeMuet = std::make_unique<Bascule> (parametre ("leadMuet"), "MUTE",
                                             [] { return paletteActuelle()->muet; });
    basculeMuet->setTooltip (utf8 (BULLE_MUET));
}

// The preset chooser and AUTO, right-aligned beside the logo.
void VirelaneEditor::Contenu::creerRangeeHaute()
{
    choixPrereglage = std::make_unique<ChoixPrereglage> (processeur);
    boutonAuto = std::make_unique<BoutonAction> (
        [this] { return vueBoutonAuto (processeur.reglageAuto); },
        [this]
        {
            agirAssistant (1, [this]
                           {
                               using brevane::autoreglage::Auto;
                               auto& a = processeur.reglageAuto;
                               // Set before the click is acted on, so that Auto has the parameter
                               // tree whichever branch runs.
                               a.apvts = &processeur.etatParametres;
                               agirSelonEtat (a, a.etat.load(), &Auto::arreter);
                           });
        });
    boutonAuto->setTooltip (utf8 (T4_AUTO));
}

// The grid's and the picker's callbacks: a click on a cell opens the picker on it, an edit drops
// the assistants' undo, a click on the dimmed grid switches to Chords.
void VirelaneEditor::Contenu::relierGrille()
{
    // Shared by the grid's edits and the picker's changes. It is local, so the callbacks keep
    // copies of it; it captures nothing but this.
    const auto oublierAssistants = [this]
    {
        processeur.suggestion.oublier();
        processeur.detection.oublier();
    };
    grille->onClicCase = [this] (int i)
    {
        processeur.caseChoisie.exchange (i);
        // Keep this before ouvrirSelecteur, which places its card from the cell rectangle the grid
        // reports at that moment.
        grille->montrerSiBesoin (i);
        ouvrirSelecteur (i);
    };
    grille->onEdition = oublierAssistants;
    grille->onClicGamme = [this]
    {
        // 1 is the second MODE segment, Chords.
        virelane::reglerParGeste (processeur.etatParametres.getParameter ("mode"), 1.0f, virelane::Geste::toujours);
    };
    selecteur->onChange = [this, oublierAssistants]
    {
        oublierAssistants();
        grille->repaint();
    };
    selecteur->onClose = [this] { grille->repaint(); };
    selecteur->onNavigate = [this] (int sens)
    {
        // The cell count is read at each step, since the loop length can change while the picker
        // is open.
        const int n = processeur.reglagesActuels().grille.nbCases();
        // Wraps both ways. With 8 cells, a step of -1 from cell 0 gives 7 and a step of +1 from
        // cell 7 gives 0. The second modulo keeps the result positive for larger steps back: -10
        // from cell 0 gives -2, then 6.
        const int c = ((sens + n + selecteur->caseEditee) % n + n) % n;
        processeur.caseChoisie.exchange (c);
        grille->montrerSiBesoin (c);
        ouvrirSelecteur (c);
    };
}

// The three assistant buttons act one way: the status line follows the clicked assistant, the
// click acts on it, and the phrase is brought up to date at once.
void VirelaneEditor::Contenu::agirAssistant (int action, const std::function<void()>& agir)
{
    // The codes are those choisirPhrase expects: 1 for Auto, 2 for the suggestion, 3 for the
    // detection. The code must be stored before majPhrase, which reads it.
    derniereAction = action;
    agir();
    majPhrase();
}

VirelaneEditor::Contenu::~Contenu() = default;

std::vector<juce::Component*> VirelaneEditor::Contenu::composants() const
{
    // This is also the stacking order, as children added later lie in front. MUTE overlaps the
    // LEAD knob and must stay after it in the list to be drawn on top and receive its clicks. The
    // const_casts are needed because the meters are direct members and this method is const.
    return { choixTonique.get(),    choixGamme.get(),       segmentsMode.get(),      boutonDetection.get(),
             temoinSideChain.get(), boutonSuggestion.get(), segmentsLecture.get(),   segmentsLongueur.get(),
             segmentsDureeCase.get(), compteurDepart.get(), grille.get(),            notesDirect.get(),
             boutonGlide.get(),     boutonTune.get(),       boutonVibrato.get(),     boutonHumanize.get(),
             boutonConsonnes.get(), boutonLead.get(),       boutonMix.get(),         boutonSortie.get(),
             choixPrereglage.get(), boutonAuto.get(),       basculeMuet.get(),       tranches[0].get(),
             tranches[1].get(),     tranches[2].get(),      tranches[3].get(),       const_cast<Vumetre*> (&vuEntree),
             const_cast<Vumetre*> (&vuSortieGauche), const_cast<Vumetre*> (&vuSortieDroite) };
}

// Opens the picker on cell i, or moves it there when it is already open. The component covers the
// whole panel, and the visible card is the 452 by 168 rectangle placed inside it next to the cell.
void VirelaneEditor::Contenu::ouvrirSelecteur (int i)
{
    const int pw = getWidth(), ph = getHeight();
    selecteur->setBounds (0, 0, pw, ph);
    // The grid gives the cell in its own coordinates; the shift brings it into the panel's, which
    // the full-size picker shares.
    const auto r = grille->zoneCase (i).translated ((float) grille->getX(), (float) grille->getY());
    selecteur->caseEditee = i;
    selecteur->cadreCase = r;
    // Centres the card on the cell (226 is half its width) and keeps 12 px free at both sides. In
    // a panel 1100 wide, a cell centred at 100 gives x = 12, one at 500 gives 274, and one at 1000
    // gives 636 instead of 774.
    const float x = r.getCentreX() - 226.0f < 12.0f ? 12.0f : std::min ((float) pw - 464.0f, r.getCentreX() - 226.0f);
    // The card goes 8 px below the cell if it then ends at least 12 px above the panel's bottom;
    // otherwise it goes above, where 176 is its height plus the same 8 px gap.
    const float y = r.getBottom() + 8.0f + 168.0f > (float) ph - 12.0f ? r.getY() - 176.0f : r.getBottom() + 8.0f;
    selecteur->panneau = { x, y, 452.0f, 168.0f };
    selecteur->setVisible (true);
    // Brings the picker forward without asking for the keyboard focus.
    selecteur->toFront (false);
    selecteur->repaint();
}

//==================================================================================================

void VirelaneEditor::Contenu::resized()
{
    // The whole plan is kept because paint needs some control rectangles as well, such as the
    // chooser's left edge and the meters' positions.
    plan = disposer (getWidth(), getHeight());
    zoneLogo = plan.zoneLogo;
    zoneTonalite = plan.zoneTonalite;
    zoneGrille = plan.zoneGrille;
    zoneNotes = plan.zoneNotes;
    zoneVoix = plan.zoneVoix;
    zoneGlobale = plan.zoneGlobale;
    zoneStatut = plan.zoneStatut;
    zoneLegende = plan.zoneLegende;

    const auto placer = [] (juce::Component* c, juce::Rectangle<int> r)
    {
        if (c != nullptr)
            c->setBounds (r);
    };
    placer (selecteur.get(), plan.selecteur);
    placer (boutonAuto.get(), plan.boutonAuto);
    placer (choixPrereglage.get(), plan.choixPrereglage);
    placer (choixTonique.get(), plan.choixTonique);
    placer (choixGamme.get(), plan.choixGamme);
    placer (segmentsMode.get(), plan.segmentsMode);
    placer (boutonDetection.get(), plan.boutonDetection);
    placer (temoinSideChain.get(), plan.temoinSideChain);
    placer (boutonSuggestion.get(), plan.boutonSuggestion);
    placer (aideSideChain.get(), plan.aideSideChain);
    placer (segmentsLecture.get(), plan.segmentsLecture);
    placer (segmentsLongueur.get(), plan.segmentsLongueur);
    placer (segmentsDureeCase.get(), plan.segmentsDureeCase);
    placer (compteurDepart.get(), plan.compteurDepart);
    placer (grille.get(), plan.grille);
    placer (notesDirect.get(), plan.notesDirect);
    for (size_t i = 0; i < 4; ++i)
        placer (tranches[i].get(), plan.tranches[i]);
    // The order must match the slots of plan.boutons: the first four form the top row, and slot 5
    // has to be LEAD because disposer centres MUTE on it.
    const std::array<Bouton*, 8> boutons { boutonGlide.get(), boutonTune.get(), boutonVibrato.get(),
                                           boutonHumanize.get(), boutonConsonnes.get(), boutonLead.get(),
                                           boutonMix.get(), boutonSortie.get() };
    for (size_t k = 0; k < 8; ++k)
        placer (boutons[k], plan.boutons[k]);
    placer (basculeMuet.get(), plan.basculeMuet);
    placer (&vuEntree, plan.vuEntree);
    placer (&vuSortieGauche, plan.vuSortieGauche);
    placer (&vuSortieDroite, plan.vuSortieDroite);
}

void VirelaneEditor::Contenu::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    g.fillAll (p.fond);

    virelane::dessinerLogo (g, { (float) zoneLogo.getX(), (float) (zoneLogo.getY() + zoneLogo.getHeight() / 2) }, 15.0f,
                            p.logoMarque, p.logoHaut, p.logoBas);

    {
        // The tagline gets the space between the logo and the preset chooser. With W = 1100 it
        // runs from 183 to 648. If the chooser comes too close, the width falls to 0 instead of
        // turning negative, and a text that is too long ends in an ellipsis.
        const int x1 = zoneLogo.getX() + 167, x2 = plan.choixPrereglage.getX() - 8;
        g.setColour (p.texteDiscret);
        g.setFont (police (12.0f, false));
        g.drawText (utf8 (TAGLINE), juce::Rectangle<int> (std::min (x1, x2), zoneLogo.getY(), std::max (0, x2 - x1), zoneLogo.getHeight()),
                    juce::Justification::centredLeft, true);
    }

    dessinerPanneau (g, zoneTonalite.toFloat());
    dessinerPanneau (g, zoneGrille.toFloat());
    dessinerPanneau (g, zoneGlobale.toFloat());

    g.setColour (p.texteDiscret);
    g.setFont (police (10.5f, false));
    g.drawText (legendeGrille, zoneLegende, juce::Justification::centredRight, false);

    g.setFont (police (8.5f, true).withExtraKerningFactor (0.04f));
    // Each caption is centred on its meter: IN is 24 wide and starts 8 px before an 8 px bar, so
    // both centres are 4 px into the bar. OUT is 34 wide, which centres it on the 18 px that the
    // two output bars span.
    g.drawText ("IN", juce::Rectangle<int> (plan.vuEntree.getX() - 8, zoneGlobale.getY() + 14, 24, 12),
                juce::Justification::centred, false);
    g.drawText ("OUT", juce::Rectangle<int> (plan.vuSortieGauche.getX() - 8, zoneGlobale.getY() + 14, 34, 12),
                juce::Justification::centred, false);

    {
        // A groove between the two knob rows: one dark line with a light one directly under it. In
        // a zone 262 high it falls at 131, between the first row's end at 126 and the second's
        // start at 138. It stops 14 px before the input meter and is left out when there is no
        // room.
        const int ym = zoneGlobale.getY() + zoneGlobale.getHeight() / 2;
        const int x1 = zoneGlobale.getX() + 16, x2 = plan.vuEntree.getX() - 14;
        if (x2 > x1)
        {
            g.setColour (p.rainureOmbre);
            g.fillRect (x1, ym - 1, x2 - x1, 1);
            g.setColour (p.rainureReflet);
            g.fillRect (x1, ym, x2 - x1, 1);
        }
    }

    peindreStatut (g);
}

void VirelaneEditor::Contenu::peindreStatut (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const auto& z = zoneStatut;
    const auto t = texteLatence (processeur, relieAffiche);
    const auto fonte = police (11.0f, false);
    // The latency text is measured first, since the message on the left gets what remains. The 4
    // extra pixels leave a margin for rounding, so that the text is not cut.
    const int tw = std::min (z.getWidth(), juce::roundToInt (fonte.getStringWidthFloat (t)) + 4);
    g.setColour (p.texteDiscret);
    g.setFont (fonte);
    g.drawText (t, juce::Rectangle<int> (z.getRight() - tw, z.getY(), tw, z.getHeight()), juce::Justification::centredRight, false);

    const juce::Rectangle<int> boite (z.getX(), z.getY(), z.getWidth() - tw - std::min (16, z.getWidth() - tw), z.getHeight());
    if (phrase.isNotEmpty())
    {
        // A failure is shown in the warning colour and regular weight, other messages in the
        // normal colour and bold.
        g.setColour (phraseEchec ? p.avertissement : p.texte);
        g.setFont (police (11.5f, ! phraseEchec));
        g.drawFittedText (phrase, boite, juce::Justification::centredLeft, 1, 0.8f);
    }
    else
    {
        g.setColour (p.texteDiscret);
        g.setFont (fonte);
        g.drawFittedText (utf8 (INDICE), boite, juce::Justification::centredLeft, 1, 0.85f);
    }
}

//==================================================================================================

VirelaneEditor::Contenu::TextesAssistants VirelaneEditor::Contenu::lireAssistants()
{
    // Collects the texts and failure flags in one struct, so that choisirPhrase can decide without
    // access to the processor.
    TextesAssistants t;
    t.texteAuto = processeur.reglageAuto.lireTexte();
    t.messageSuggestion = processeur.suggestion.message;
    t.messageDetection = processeur.detection.message();
    t.echecAuto = processeur.reglageAuto.etat == brevane::autoreglage::Auto::ECHEC;
    t.echecSuggestion = processeur.suggestion.etat == SuggestionAccords::ECHEC;
    t.echecDetection = processeur.detection.etat == DetectionAccords::ECHEC;
    return t;
}

void VirelaneEditor::Contenu::majPhrase()
{
    const auto nouvelle = choisirPhrase (derniereAction, lireAssistants());
    // The failure flag is compared too: an assistant can change state while its text stays the
    // same, and the colour must still follow. The repaint is limited to the status line.
    if (nouvelle.texte != phrase || nouvelle.echec != phraseEchec)
    {
        phrase = nouvelle.texte;
        phraseEchec = nouvelle.echec;
        repaint (zoneStatut);
    }
}

void VirelaneEditor::Contenu::minuteur()
{
    const bool relie = processeur.membre.connecte.load();
    if (relie != relieAffiche)
    {
        relieAffiche = relie;
        repaint (zoneStatut);
    }

    // One copy of the settings serves the whole pass, so the solo state, the greyed controls and
    // the caption agree with each other within a tick.
    const auto r = processeur.reglagesActuels();

    grille->majEtat();
    notesDirect->majEtat();

    // A solo counts only on a voice that is switched on; a solo left on a voice that is off does
    // not dim the rest.
    bool soloActif = false;
    for (const auto& v : r.voix)
        soloActif = soloActif || (v.on && v.solo);

    for (auto& t : tranches)
    {
        t->vumetre.majEtat();
        // Each strip has to know whether any voice is soloed, its own or another, so a change is
        // passed to all four, which then work out again whether they are lit.
        if (t->soloActif != soloActif)
        {
            t->soloActif = soloActif;
            t->majAllumee();
        }
    }

    // The lead is drawn dimmed while a voice is soloed or the lead is muted.
    changer (boutonLead->estompe, soloActif || r.leadMuet, *boutonLead);

    {
        // The exchange reads the peak and restarts it from zero, so this must remain its single
        // reader: a second one would take peaks away from the display.
        const float v = niveauDb (processeur.pointeSideChain.exchange (0.0f));
        // The level rises at once and falls by 1.1 dB per tick, about 33 dB per second at a 33 ms
        // refresh. From -10 with silence coming in, it goes to -11.1, and it stops at the -60
        // floor, where the test below ends the repaints.
        const float niveau = std::max (temoinSideChain->niveau - 1.1f, v);
        const float avant = std::exchange (temoinSideChain->niveau, niveau);
        if (std::abs (niveau - avant) > 0.05f)
            temoinSideChain->repaint();
    }

    vuEntree.majEtat();
    vuSortieGauche.majEtat();
    vuSortieDroite.majEtat();

    choixPrereglage->majEtat();

    const bool gamme = r.mode == virelane::MODE_GAMME, song = r.grille.enChanson();
    // In Scale mode the grid is not followed, so its timing controls are greyed. The loop length
    // is greyed in Song as well, where it has no role.
    changer (segmentsLecture->grise, gamme, *segmentsLecture);
    changer (segmentsDureeCase->grise, gamme, *segmentsDureeCase);
    changer (segmentsLongueur->grise, gamme || song, *segmentsLongueur);
    changer (compteurDepart->grise, gamme, *compteurDepart);

    // Switching to Scale while the picker is open closes it, also when the change comes from the
    // host. onClose is called by hand so that the grid repaints without its edited cell.
    if (gamme && selecteur->isVisible())
    {
        selecteur->setVisible (false);
        if (selecteur->onClose)
            selecteur->onClose();
    }
    const auto c = legende (r);
    if (c != legendeGrille)
    {
        legendeGrille = c;
        repaint (zoneGrille);
    }

    boutonAuto->majEtat();
    boutonSuggestion->majEtat();
    boutonDetection->majEtat();

    // The assistants change state by themselves between clicks, so their message and the help card
    // are checked at every tick.
    majPhrase();
    majAide();
}

// The help card shows exactly while the detection has failed for want of side-chain signal.
void VirelaneEditor::Contenu::majAide()
{
    // Both tests are needed: a detection that failed for another reason leaves the card hidden.
    // Visibility is set just when it differs, which also closes the card once a new detection
    // starts.
    const bool aide = processeur.detection.etat == DetectionAccords::ECHEC && processeur.detection.echecSideChain();
    if (aideSideChain->isVisible() != aide)
        aideSideChain->setVisible (aide);
}
