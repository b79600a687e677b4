// The editor's controls on the real processor: knobs, toggles, choices, segmented controls, the
// counter, the voice strips and the meters. Mouse cases go through the harness's window (clickAt,
// dragAt) and are checked on the host gestures the processor reports.

#include "editor/Contenu.h"
#include "editor/Dessin.h"
#include "processor/ServicesHote.h"
#include "support/EditeurEssai.h"
#include "support/Parametres.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
using virelane::utf8;

using essai::lireBrut;
using Gestes = essai::Gestes;
using Evenement = Gestes::Evenement;

// Host automation: a value set outside any click (no gesture of ours).
void automatiser (essai::Editeur& e, const char* id, float plain)
{
    // setValueNotifyingHost expects a normalised 0 to 1 value, so the plain value first goes
    // through the parameter's own range. The pointer is used unchecked: `id` must name an existing
    // parameter.
    auto* p = e.processeur.etatParametres.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

// The events on one parameter, as a compact text: "(" begin, "v" value, ")" end.
std::string trace (const Gestes& g, const juce::String& id)
{
    std::string t;
    // Events on other parameters are skipped, so a test that needs to know nothing else moved must
    // also walk evenements() itself. One click reads "(v)", two clicks "(v)(v)", and one drag that
    // sends two values "(vv)".
    for (const auto& ev : g.evenements())
        if (ev.id == id)
            t += ev.type == Evenement::debut ? "(" : ev.type == Evenement::fin ? ")" : "v";
    return t;
}

// Panel points of the layout (1120 x 700).
const juce::Point<float> MUET { 858, 608 };
// Left and right step to the neighbouring key, and the middle opens the list. The middle is
// halfway between the two arrows: (42 + 186) / 2 = 114.
const juce::Point<float> TONIQUE_GAUCHE { 42, 95 }, TONIQUE_DROITE { 186, 95 }, TONIQUE_MILIEU { 114, 95 };
const juce::Point<float> GAMME_GAUCHE { 42, 141 }, GAMME_DROITE { 186, 141 };
const juce::Point<float> LECTURE_SONG { 318, 92 };
const juce::Point<float> DEPART_MOINS { 857, 92 }, DEPART_PLUS { 939, 92 }, DEPART_VALEUR { 898, 92 };
// One knob seen at three heights: its centre, its title 37 px above and its value text 34 px
// below. The tooltip test needs all three to answer alike.
const juce::Point<float> GLIDE_CENTRE { 780, 428 }, GLIDE_TITRE { 780, 391 }, GLIDE_TEXTE { 780, 462 };
const juce::Point<float> LEAD_CENTRE { 858, 552 };
const juce::Point<float> VOIX1_SOLO { 123, 390 }, VOIX1_BADGE { 158, 390 }, VOIX1_NOM { 70, 390 };
// The sum is the strip's origin in the panel (16, 370), plus the knob's origin in the strip (5,
// 74), plus the offset to its centre (27, half the 54 px width, and 36 down). It gives (48, 480)
// and must follow any change to the strip layout.
const juce::Point<float> VOIX1_NIVEAU { 16 + 5 + 27, 370 + 74 + 36 }; // centre of voice 1's LEVEL knob

//==================================================================================================
// Value formats.

struct CasFormat
{
    const char* nom;
    // A plain function pointer: library formats go in directly, and a lambda fits only if it
    // captures nothing.
    juce::String (*format) (double);
    double v;
    const char* texte;
};

TEST (Formats, NeufFormatsEtSigne)
{
    // `signe` takes a decimal count as second argument, which the table's one-argument pointer
    // can't carry, so each count gets its own wrapper.
    const auto signe1 = [] (double v) { return signe (v, 1); };
    const auto signe0 = [] (double v) { return signe (v, 0); };
    // The halves are deliberate. Percent rounds them to even (70.5 gives 70, 71.5 gives 72), while
    // `signe` rounds them away from zero (0.05 gives +0,1 and -7.5 gives -8). A value that rounds
    // to zero loses its sign, as -0.04 does. For the lead, -59.95 already reads as minus infinity
    // but -59.9 is still a number. The minus sign's bytes sit in a separate literal before a digit
    // because a hex escape would otherwise swallow the digits after it.
    const CasFormat cas[] = {
        { "pourcent", formatPourcent, 70.0, "70 %" },
        { "pourcent_demi_pair", formatPourcent, 70.5, "70 %" },
        { "pourcent_demi_pair_haut", formatPourcent, 71.5, "72 %" },
        { "lead_infini", formatLead, -60.0, "\xe2\x88\x92\xe2\x88\x9e dB" },
        { "lead_seuil_infini", formatLead, -59.95, "\xe2\x88\x92\xe2\x88\x9e dB" },
        { "lead_juste_au_dessus", formatLead, -59.9, "\xe2\x88\x92" "59,9 dB" },
        { "lead_moins_10", formatLead, -10.0, "\xe2\x88\x92" "10,0 dB" },
        { "lead_zero", formatLead, 0.0, "0,0 dB" },
        { "lead_plus_6", formatLead, 6.0, "+6,0 dB" },
        { "ms", formatMs, 40.0, "40 ms" },
        { "ms_arrondi", formatMs, 39.6, "40 ms" },
        { "sortie", formatSortie, 1.5, "+1,5 dB" },
        { "sortie_negative", formatSortie, -12.0, "\xe2\x88\x92" "12,0 dB" },
        { "niveau_infini", formatNiveauVoix, -60.0, "\xe2\x88\x92\xe2\x88\x9e" },
        { "niveau", formatNiveauVoix, -6.0, "\xe2\x88\x92" "6,0" },
        { "pan_gauche", formatPan, -40.0, "L40" },
        { "pan_droite", formatPan, 40.0, "R40" },
        { "pan_centre", formatPan, 0.0, "C" },
        { "pan_presque_centre", formatPan, -0.4, "C" },
        { "formant", formatFormant, -1.0, "\xe2\x88\x92" "1,0" },
        { "formant_zero", formatFormant, 0.0, "0,0" },
        { "detune_plus", formatDetune, 6.0, "+6" },
        { "detune_moins", formatDetune, -7.0, "\xe2\x88\x92" "7" },
        { "detune_zero", formatDetune, 0.0, "0" },
        { "delai", formatDelai, 8.0, "8,0" },
        { "delai_demi", formatDelai, 12.5, "12,5" },
        { "delai_cinq", formatDelai, 5.0, "5,0" },
        { "signe_demi_loin_de_zero", signe1, 0.05, "+0,1" },
        { "signe_demi_negatif", signe1, -0.05, "\xe2\x88\x92" "0,1" },
        { "signe_zero", signe1, 0.0, "0,0" },
        { "signe_zero_negatif", signe1, -0.04, "0,0" },
        { "signe_sans_decimale", signe0, -7.5, "\xe2\x88\x92" "8" },
        { "signe_plus_12", signe0, 12.0, "+12" },
    };
    // The expected texts are raw UTF-8 bytes, so they are decoded before the comparison. The case
    // name is printed on failure, since all rows share this one line.
    for (const auto& c : cas)
        EXPECT_EQ (c.format (c.v), utf8 (c.texte)) << c.nom;
}

TEST (Formats, LibellesDesChoix)
{
    EXPECT_EQ (libelleTonique (11), "B");
    EXPECT_EQ (libelleTonique (40), "B"); // clamped
    EXPECT_EQ (libelleTonique (-3), "C");
    EXPECT_EQ (libelleGamme (0), "Chromatic");
    EXPECT_EQ (libelleGamme (9), "Blues");
    // The escape needs no split here: "O" and "T" aren't hexadecimal digits, so it ends by itself.
    // Indices run from 0, an octave down, through 5, the unison, to 10, an octave up.
    EXPECT_EQ (libelleIntervalle (0), utf8 ("\xe2\x88\x92Octave"));
    EXPECT_EQ (libelleIntervalle (4), utf8 ("\xe2\x88\x92Third"));
    EXPECT_EQ (libelleIntervalle (5), "Unison");
    EXPECT_EQ (libelleIntervalle (8), "+Fifth");
    EXPECT_EQ (libelleIntervalle (10), "+Octave");
}

//==================================================================================================
// Toggles, choices, segmented controls, counter: each click one complete gesture, or none.

struct CasClic
{
    const char* nom;
    // May be left empty when the default state will do. It runs before recording starts, so its
    // values don't show up in the trace.
    std::function<void (essai::Editeur&)> avant; // host automation before the click (no gesture)
    std::function<void (essai::Editeur&)> geste; // the mouse action
    const char* id;
    // An empty text means the action must not even open a gesture, which is stricter than leaving
    // the value unchanged.
    const char* trace; // the events on `id`
    float valeur;      // plain value afterwards
};

// Key and scale wrap at their ends (11 to 0, 9 to 0 and back), whereas the counter stops at 1 and
// 256 without any gesture. The counter's drags fit one bar per 6 px: 5 px gives nothing, 13 px up
// gives two bars (10 to 12), and 20 px down in moves of 5 px gives three (10 to 7), one value per
// bar crossed and all inside one gesture. Mode 0 greys playback and the counter, so their cases
// set mode 1 unless greying is what they check.
const CasClic CAS_CLIC[] = {
    { "muet_relache_dedans", {}, [] (auto& e) { e.clickAt (MUET); }, "leadMuet", "(v)", 1.0f },
    { "muet_relache_dehors", {}, [] (auto& e) { e.dragAt (MUET, MUET + juce::Point<float> (0, 40)); }, "leadMuet", "", 0.0f },
    { "muet_deux_clics", {}, [] (auto& e) { e.clickAt (MUET); e.clickAt (MUET); }, "leadMuet", "(v)(v)", 0.0f },
    { "key_b_vers_c", [] (auto& e) { automatiser (e, "tonique", 11); }, [] (auto& e) { e.clickAt (TONIQUE_DROITE); },
      "tonique", "(v)", 0.0f },
    { "key_c_vers_b", [] (auto& e) { automatiser (e, "tonique", 0); }, [] (auto& e) { e.clickAt (TONIQUE_GAUCHE); },
      "tonique", "(v)", 11.0f },
    { "scale_blues_vers_chromatic", [] (auto& e) { automatiser (e, "gamme", 9); },
      [] (auto& e) { e.clickAt (GAMME_DROITE); }, "gamme", "(v)", 0.0f },
    { "scale_chromatic_vers_blues", [] (auto& e) { automatiser (e, "gamme", 0); },
      [] (auto& e) { e.clickAt (GAMME_GAUCHE); }, "gamme", "(v)", 9.0f },
    { "playback_song", [] (auto& e) { automatiser (e, "mode", 1); }, [] (auto& e) { e.clickAt (LECTURE_SONG); },
      "lecture", "(v)", 1.0f },
    { "playback_grise", [] (auto& e) { automatiser (e, "mode", 0); }, [] (auto& e) { e.clickAt (LECTURE_SONG); },
      "lecture", "", 0.0f },
    { "start_bar_moins_a_1", [] (auto& e) { automatiser (e, "mode", 1); }, [] (auto& e) { e.clickAt (DEPART_MOINS); },
      "depart", "", 1.0f },
    { "start_bar_plus_a_256", [] (auto& e) { automatiser (e, "mode", 1); automatiser (e, "depart", 256); },
      [] (auto& e) { e.clickAt (DEPART_PLUS); }, "depart", "", 256.0f },
    { "start_bar_plus", [] (auto& e) { automatiser (e, "mode", 1); automatiser (e, "depart", 7); },
      [] (auto& e) { e.clickAt (DEPART_PLUS); }, "depart", "(v)", 8.0f },
    { "start_bar_13_px_haut_de_10", [] (auto& e) { automatiser (e, "mode", 1); automatiser (e, "depart", 10); },
      [] (auto& e) { e.dragAt (DEPART_VALEUR, DEPART_VALEUR - juce::Point<float> (0, 13), {}, 13); }, "depart", "(vv)",
      12.0f },
    { "start_bar_5_px_rien", [] (auto& e) { automatiser (e, "mode", 1); automatiser (e, "depart", 10); },
      [] (auto& e) { e.dragAt (DEPART_VALEUR, DEPART_VALEUR - juce::Point<float> (0, 5), {}, 5); }, "depart", "", 10.0f },
    { "start_bar_vers_le_bas", [] (auto& e) { automatiser (e, "mode", 1); automatiser (e, "depart", 10); },
      [] (auto& e) { e.dragAt (DEPART_VALEUR, DEPART_VALEUR + juce::Point<float> (0, 20), {}, 4); }, "depart", "(vvv)",
      7.0f },
    { "start_bar_double_clic", [] (auto& e) { automatiser (e, "mode", 1); automatiser (e, "depart", 10); },
      [] (auto& e) { e.clickAt (DEPART_VALEUR, {}, 2); }, "depart", "(v)", 1.0f },
    { "start_bar_grise", [] (auto& e) { automatiser (e, "mode", 0); automatiser (e, "depart", 10); },
      [] (auto& e) { e.clickAt (DEPART_PLUS); e.clickAt (DEPART_VALEUR, {}, 2); }, "depart", "", 10.0f },
    { "start_bar_glisse_grise", [] (auto& e) { automatiser (e, "mode", 0); automatiser (e, "depart", 10); },
      [] (auto& e) { e.dragAt (DEPART_VALEUR, DEPART_VALEUR - juce::Point<float> (0, 30)); }, "depart", "", 10.0f },
    { "voix_entete", {}, [] (auto& e) { e.clickAt (VOIX1_NOM); }, "v1on", "(v)", 0.0f },
    { "voix_badge", {}, [] (auto& e) { e.clickAt (VOIX1_BADGE); }, "v1on", "(v)", 0.0f },
    { "voix_s_bascule_solo", {}, [] (auto& e) { e.clickAt (VOIX1_SOLO); }, "v1solo", "(v)", 1.0f },
};

class ClicControle : public ::testing::TestWithParam<CasClic> {};

TEST_P (ClicControle, UnGesteCompletOuAucun)
{
    ESSAI_ECRAN_REQUIS();
    const auto& c = GetParam();
    essai::Editeur e;
    // Calling an empty std::function throws, and several rows leave this one empty.
    if (c.avant)
        c.avant (e);
    e.tic(); // greying follows the snapshot
    // Recording starts only after the preparation, so the trace holds the click's events and none
    // of the automation's.
    Gestes g (e.processeur);
    c.geste (e);
    EXPECT_TRUE (g.equilibres());
    EXPECT_EQ (trace (g, c.id), c.trace);
    EXPECT_FLOAT_EQ (lireBrut (e.processeur, c.id), c.valeur);
    // Nothing else moved (a click on "S" leaves "on" alone, the header leaves the solo alone).
    for (const auto& ev : g.evenements())
        EXPECT_EQ (ev.id, juce::String (c.id)) << c.nom;
}

// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores. The "Clics/" prefix also keeps these cases in a suite apart from the
// plain tests named ClicControle.
INSTANTIATE_TEST_SUITE_P (Clics, ClicControle, ::testing::ValuesIn (CAS_CLIC),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

// Checks the way back: the widgets' own fields must follow the parameter, whether the change came
// from automation or from a click. The message loop isn't pumped in between, so a change made on
// this thread has to arrive at once.
TEST (ClicControle, LaValeurAfficheeRevientParLAttachement)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    auto& p = e.panneau();
    automatiser (e, "tonique", 11);
    EXPECT_EQ (p.choixTonique->index, 11);
    e.clickAt (TONIQUE_DROITE);
    EXPECT_EQ (p.choixTonique->index, 0);
    automatiser (e, "mode", 1);
    e.clickAt (LECTURE_SONG);
    EXPECT_EQ (p.segmentsLecture->index, 1);
    automatiser (e, "depart", 10);
    EXPECT_EQ (p.compteurDepart->valeur, 10);
}

//==================================================================================================
// Hover looks follow the mouse and clear when it leaves.

struct CasSurvol
{
    const char* nom;
    juce::Point<float> ou;
    // Returns an int so that one table can hold both a yes/no hover flag and a zone number.
    std::function<int (VirelaneEditor::Contenu&)> etat;
    int attendu;
};

TEST (Survol, ZonesSurvoleesPuisQuittees)
{
    ESSAI_ECRAN_REQUIS();
    // Zones count from the left: 0 and 2 are the arrows, 1 the middle. The title belongs to the
    // control but to no zone, hence -1.
    const CasSurvol cas[] = {
        { "muet", MUET, [] (auto& p) { return (int) p.basculeMuet->survol; }, 1 },
        { "key_gauche", TONIQUE_GAUCHE, [] (auto& p) { return p.choixTonique->zoneSurvolee; }, 0 },
        { "key_milieu", TONIQUE_MILIEU, [] (auto& p) { return p.choixTonique->zoneSurvolee; }, 1 },
        { "key_droite", TONIQUE_DROITE, [] (auto& p) { return p.choixTonique->zoneSurvolee; }, 2 },
        { "key_titre", { 114, 72 }, [] (auto& p) { return p.choixTonique->zoneSurvolee; }, -1 },
        { "playback_song", LECTURE_SONG, [] (auto& p) { return p.segmentsLecture->survol; }, 1 },
        { "playback_titre", { 318, 70 }, [] (auto& p) { return p.segmentsLecture->survol; }, -1 },
    };
    essai::Editeur e;
    auto& p = e.panneau();
    for (const auto& c : cas)
    {
        e.survoler (c.ou);
        EXPECT_EQ (c.etat (p), c.attendu) << c.nom;
        e.survoler ({ 600, 200 }); // over the grid
        // Leaving reads 0 for MUTE, whose flag is a bool, and -1 for the zone numbers. The
        // std::string is needed because comparing two char pointers would compare addresses, not
        // text.
        EXPECT_EQ (c.etat (p), c.nom == std::string ("muet") ? 0 : -1) << c.nom;
    }
}

//==================================================================================================
// Choice popup list.

TEST (ListeChoix, CocheeSurLeChoixCourantChoisieALaSourisSansEffetQuandFermee)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    auto& p = e.panneau();
    automatiser (e, "tonique", 4);
    // The menu is built without being shown, so its rows can be read without a window or a mouse.
    const auto menu = p.choixTonique->menu();
    juce::PopupMenu::MenuItemIterator it (menu);
    int n = 0;
    while (it.next())
    {
        const auto& item = it.getItem();
        // Row ids start at 1 because a popup menu keeps 0 for "nothing chosen". Key n therefore
        // has id n + 1, and the callback has to take the 1 off again.
        EXPECT_EQ (item.itemID, n + 1);
        EXPECT_EQ (item.text, libelleTonique (n));
        EXPECT_EQ (item.isTicked, n == 4) << n;
        ++n;
    }
    EXPECT_EQ (n, 12);

    Gestes g (e.processeur);
    e.survoler (TONIQUE_MILIEU);
    e.editeur().getPeer()->grabFocus(); // as in a host: a menu closes itself while its application is not in front
    essai::pomper (50);

    // Opened by a click on the middle, dismissed: nothing changes.
    e.clickAt (TONIQUE_MILIEU);
    // The menu opens and closes through the message loop, so each step is given time before the
    // next one looks at it.
    essai::pomper (100);
    // The call returns whether a menu was active, so this one line both proves the click opened
    // the list and closes it.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()); // it was open
    essai::pomper (100);
    EXPECT_TRUE (g.evenements().empty());
    EXPECT_FLOAT_EQ (lireBrut (e.processeur, "tonique"), 4.0f);

    // Opened again, "G" picked with the mouse in the menu's own window: one gesture.
    e.clickAt (TONIQUE_MILIEU);
    essai::pomper (100);
    // An open menu is a desktop window of its own. With the editor excluded, what remains is taken
    // as the menu; if several windows were left, the last would win.
    juce::Component* fenetreMenu = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &e.editeur())
            fenetreMenu = c;
    // ASSERT rather than EXPECT, since the pointer is dereferenced from here on and a missing row
    // would make the child index below invalid.
    ASSERT_NE (fenetreMenu, nullptr);
    ASSERT_EQ (fenetreMenu->getNumChildComponents(), 12); // one row per key
    EXPECT_GE (fenetreMenu->getWidth(), p.choixTonique->getWidth());
    // Child 7 is the row for key 7, "G", counting from "C" at 0. Its bounds are relative to the
    // menu window, which is also the frame the window's peer expects for mouse positions.
    const auto point = fenetreMenu->getChildComponent (7)->getBounds().getCentre().toFloat();
    auto* pair = fenetreMenu->getPeer();
    juce::int64 t = juce::Time::currentTimeMillis();
    using M = juce::ModifierKeys;
    // Two moves 1 px apart over the row, then a press and a release at its centre, as button state
    // and vertical offset.
    const std::pair<M, float> pas[] = { { M(), 0.0f }, { M(), 1.0f }, { M (M::leftButtonModifier), 0.0f }, { M(), 0.0f } };
    for (const auto& [touches, dy] : pas)
    {
        // The global modifier state is kept in step with the event, because a component may read
        // either one. The last entry has no button down, so nothing stays pressed for later tests.
        M::currentModifiers = touches;
        // Each event is stamped 300 ms after the one before, starting from the current time, so
        // the sequence runs forward and is slow enough not to look like one burst.
        pair->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point + juce::Point<float> (0.0f, dy),
                                touches, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, t += 300);
        essai::pomper (60);
    }
    // The menu's callback runs from the message loop.
    essai::attendreQue ([&] { return lireBrut (e.processeur, "tonique") == 7.0f; });
    EXPECT_TRUE (g.equilibres());
    EXPECT_EQ (trace (g, "tonique"), "(v)");
    EXPECT_FLOAT_EQ (lireBrut (e.processeur, "tonique"), 7.0f);

    // A dismissed list (result 0) or a control that is gone changes nothing.
    VirelaneEditor::Choix::surMenu (p.choixTonique.get(), 0);
    // A SafePointer becomes null when its component is deleted. Resetting the control here stands
    // for an editor closed while its list is still open: the late result 3 must then be dropped.
    // This comes last because the panel has no scale control afterwards.
    juce::Component::SafePointer<VirelaneEditor::Choix> parti (p.choixGamme.get());
    p.choixGamme.reset();
    VirelaneEditor::Choix::surMenu (parti, 3);
    // Still the single gesture from picking "G": neither of the two direct calls added an event.
    EXPECT_EQ (trace (g, "tonique"), "(v)");
    EXPECT_TRUE (trace (g, "gamme").empty());
}

//==================================================================================================
// Knobs.

struct CasBouton
{
    const char* nom;
    juce::Point<float> ou;
    std::function<void (essai::Editeur&, juce::Point<float>)> geste;
    const char* trace;          // the events on the knob's parameter; "(v+)" means one or more values
    // A predicate, not a number: a drag only has to land on the right side of a limit, while a
    // reset or an ignored action can still ask for an exact value.
    std::function<bool (float)> valeur; // the plain value afterwards
};

// Rows start from 150, set by the test body, and the default is 40. A reset must therefore give
// exactly 40 in one value, and an ignored action must leave exactly 150 with no gesture, even for
// a 3 px tremble between press and release.
const CasBouton CAS_BOUTON[] = {
    { "glide_glisse_vers_le_haut", GLIDE_CENTRE,
      [] (auto& e, auto p) { e.dragAt (p, p - juce::Point<float> (0, 60)); }, "(v+)", [] (float v) { return v > 100.0f; } },
    { "glide_double_clic_au_defaut", GLIDE_CENTRE, [] (auto& e, auto p) { e.clickAt (p, {}, 2); }, "(v)",
      [] (float v) { return v == 40.0f; } },
    { "glide_alt_clic_au_defaut", GLIDE_CENTRE,
      [] (auto& e, auto p) { e.clickAt (p, juce::ModifierKeys::altModifier); }, "(v)", [] (float v) { return v == 40.0f; } },
    { "glide_clic_simple_rien", GLIDE_CENTRE, [] (auto& e, auto p) { e.clickAt (p); }, "",
      [] (float v) { return v == 150.0f; } },
    { "glide_tremblement_de_3_px_rien", GLIDE_CENTRE,
      [] (auto& e, auto p) { e.dragAt (p, p - juce::Point<float> (0, 3), {}, 3); }, "",
      [] (float v) { return v == 150.0f; } },
    { "glide_glisse_vers_le_bas", GLIDE_CENTRE, [] (auto& e, auto p) { e.dragAt (p, p + juce::Point<float> (0, 30)); },
      "(v+)", [] (float v) { return v < 150.0f; } },
    { "glide_clic_droit_rien", GLIDE_CENTRE,
      [] (auto& e, auto p) { e.clickAt (p, juce::ModifierKeys::rightButtonModifier); }, "",
      [] (float v) { return v == 150.0f; } },
};

class BoutonSouris : public ::testing::TestWithParam<CasBouton> {};

TEST_P (BoutonSouris, UnSeulGesteSansImbrication)
{
    ESSAI_ECRAN_REQUIS();
    const auto& c = GetParam();
    essai::Editeur e;
    // Set away from the default of 40, otherwise a reset to default couldn't be told from no
    // change at all.
    automatiser (e, "glide", 150.0f);
    Gestes g (e.processeur);
    c.geste (e, c.ou);
    essai::pomper (50);
    EXPECT_TRUE (g.equilibres());
    // Runs of two or more values read "v+".
    std::string t;
    // The number of values in a drag depends on how many mouse moves it takes, so runs are folded.
    // For "(vvv)": the first v is kept, the second replaces it with "v+", the third strips the two
    // characters "v+" and puts them back, and ")" closes to "(v+)". A single value stays "(v)",
    // which keeps resets distinct from drags.
    for (const char ch : trace (g, "glide"))
        if (ch == 'v' && ! t.empty() && (t.back() == 'v' || t.back() == '+'))
            t = t.substr (0, t.size() - (t.back() == '+' ? 2 : 1)) + "v+";
        else
            t += ch;
    EXPECT_EQ (t, c.trace);
    EXPECT_TRUE (c.valeur (lireBrut (e.processeur, "glide"))) << lireBrut (e.processeur, "glide");
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()); // none opened
}

INSTANTIATE_TEST_SUITE_P (Boutons, BoutonSouris, ::testing::ValuesIn (CAS_BOUTON),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (BoutonSouris, ClicDroitSurLeadNeFaitRien)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    automatiser (e, "lead", -3.0f);
    Gestes g (e.processeur);
    e.clickAt (LEAD_CENTRE, juce::ModifierKeys::rightButtonModifier);
    // A right double click is tried as well, because a left one resets a knob to its default.
    e.clickAt (LEAD_CENTRE, juce::ModifierKeys::rightButtonModifier, 2);
    essai::pomper (80);
    EXPECT_TRUE (g.evenements().empty());
    EXPECT_FLOAT_EQ (lireBrut (e.processeur, "lead"), -3.0f);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()); // none opened
}

TEST (BoutonSouris, LaBulleSurToutLeBouton)
{
    ESSAI_ECRAN_REQUIS();
    essai::Editeur e;
    e.survoler ({ 600, 20 }); // on the screen
    // Asks the component actually under the point, not its parents, for its tooltip. If it isn't a
    // tooltip client, the answer is its name in angle brackets, so a failure shows what was hit
    // instead.
    const auto bulle = [&] (juce::Point<float> p)
    {
        auto* cible = e.cibleA (p);
        auto* client = dynamic_cast<juce::TooltipClient*> (cible);
        return client != nullptr ? client->getTooltip() : juce::String ("<" + (cible != nullptr ? cible->getName() : "rien") + ">");
    };
    const auto glide = utf8 ("Glide : le temps que met une voix pour passer d'une note à l'autre (0 = d'un coup).");
    for (const auto p : { GLIDE_CENTRE, GLIDE_TITRE, GLIDE_TEXTE })
        EXPECT_EQ (bulle (p), glide) << p.toString();
    EXPECT_EQ (bulle (VOIX1_NIVEAU), utf8 ("Level : le volume de cette voix (en dB, par rapport à la voix chantée)."));
    // 30 px above the centre is 6 px below the knob's top edge, in its caption: the tip must cover
    // the whole control and not just the dial.
    EXPECT_EQ (bulle (VOIX1_NIVEAU - juce::Point<float> (0, 30)),
               utf8 ("Level : le volume de cette voix (en dB, par rapport à la voix chantée)."));
}

//==================================================================================================
// Host automation alone changes the looks.

TEST (Automation, BasculeEstompageEtVumetresSansClic)
{
    essai::Editeur e;
    auto& p = e.panneau();
    e.tic();
    const auto muet = [&]
    {
        // Takes a fresh picture at every call, so the colour reflects what would be painted now.
        // The point is 22 px left of the centre used for clicks.
        const auto i = e.photoPanneau();
        return i.getPixelAt (836, 608); // left part of MUTE's fill, clear of its caption
    };
    const auto avant = muet();
    automatiser (e, "leadMuet", 1.0f);
    EXPECT_TRUE (p.basculeMuet->etat);
    const auto apres = muet();
    EXPECT_LT (essai::ecart (apres, SOMBRE().muet), 10.0f) << apres.toDisplayString (true);
    // The first distance shows the lit colour is the right one; this one shows the picture really
    // changed, and so wasn't already lit before.
    EXPECT_GT (essai::ecart (avant, apres), 100.0f);

    // Voice 1 switched off by the host: its controls dim at once.
    auto& t1 = *p.tranches[0];
    EXPECT_FALSE (t1.niveau->estompe);
    // No tick runs before the checks: a strip's own on/off must reach its look directly from the
    // parameter.
    automatiser (e, "v1on", 0.0f);
    EXPECT_FALSE (t1.allumee);
    for (auto* b : { t1.niveau.get(), t1.pan.get(), t1.formant.get(), t1.detune.get(), t1.delai.get() })
        EXPECT_TRUE (b->estompe);
    EXPECT_TRUE (t1.intervalle->estompe);
    automatiser (e, "v1on", 1.0f);
    EXPECT_FALSE (t1.niveau->estompe);

    // Voice 2 soloed: voice 1 silenced (dimmed, still "on"), voice 2 unchanged.
    automatiser (e, "v2solo", 1.0f);
    // Voice 1 is silenced here by another voice's parameter, so a tick is run before its look is
    // read. Its own solo, further down, is checked without one.
    e.tic();
    EXPECT_TRUE (t1.niveau->estompe);
    EXPECT_TRUE (t1.intervalle->estompe);
    EXPECT_TRUE (t1.allumee);
    EXPECT_FALSE (p.tranches[1]->niveau->estompe);
    EXPECT_TRUE (p.boutonLead->estompe);
    automatiser (e, "v1solo", 1.0f); // both soloed: neither is silenced
    EXPECT_FALSE (t1.niveau->estompe);

    // Meters: a published peak moves the strip's and the panel's meters on the next tick.
    e.processeur.niveauxVoix[2].store (0.5f);
    e.processeur.pointeEntree.store (1.0f);
    e.processeur.pointeSortieDroite.store (0.1f);
    e.tic();
    EXPECT_NEAR (p.tranches[2]->vumetre.affiche, -6.02f, 0.01f);
    EXPECT_NEAR (p.vuEntree.affiche, 0.0f, 1e-4f);
    EXPECT_NEAR (p.vuSortieDroite.affiche, -20.0f, 1e-3f);
    EXPECT_FLOAT_EQ (p.vuSortieGauche.affiche, -60.0f);
    // Reading a peak also resets it to zero, so the next tick shows only what arrived since. A
    // second reader of the same source would find it empty.
    EXPECT_FLOAT_EQ (e.processeur.niveauxVoix[2].load(), 0.0f); // taken
}

TEST (Automation, LesKnobsSuiventLHote)
{
    essai::Editeur e;
    auto& p = e.panneau();
    automatiser (e, "glide", 200.0f);
    EXPECT_DOUBLE_EQ (p.boutonGlide->curseur.getValue(), 200.0);
    automatiser (e, "v2pan", -40.0f);
    // Strips are indexed from 0, so voice 2 is strip 1. The slider's value goes through the knob's
    // own format, which checks value and text together.
    EXPECT_EQ (p.tranches[1]->pan->format (p.tranches[1]->pan->curseur.getValue()), "L40");
}

TEST (Automation, DepuisUnAutreFilLesControlesSuiventAuTourDeBoucle)
{
    essai::Editeur e;
    auto& p = e.panneau();
    // A host automating on its own thread (as during playback): the attachments hand the values to
    // the message thread, where the controls update and repaint.
    std::thread hote ([&]
    {
        automatiser (e, "tonique", 9);
        automatiser (e, "lecture", 1);
        automatiser (e, "depart", 33);
        automatiser (e, "leadMuet", 1);
        automatiser (e, "glide", 250);
        automatiser (e, "v4on", 1);
    });
    // Joined before the wait, so all six values are already set and only their delivery to the
    // widgets is still pending.
    hote.join();
    // The attachments bring the values to the widgets asynchronously, on the message loop.
    essai::attendreQue ([&] { return p.choixTonique->index == 9 && p.segmentsLecture->index == 1 && p.compteurDepart->valeur == 33
                                     && p.basculeMuet->etat && p.boutonGlide->curseur.getValue() == 250.0 && p.tranches[3]->allumee
                                     && ! p.tranches[3]->niveau->estompe; });
    // Repeats the awaited condition one control at a time, so that if the wait runs out the
    // failure names the one that didn't follow.
    EXPECT_EQ (p.choixTonique->index, 9);
    EXPECT_EQ (p.segmentsLecture->index, 1);
    EXPECT_EQ (p.compteurDepart->valeur, 33);
    EXPECT_TRUE (p.basculeMuet->etat);
    EXPECT_DOUBLE_EQ (p.boutonGlide->curseur.getValue(), 250.0);
    EXPECT_TRUE (p.tranches[3]->allumee);
    EXPECT_FALSE (p.tranches[3]->niveau->estompe);
}

//==================================================================================================
// Knob geometry: the value arc starts at zero for symmetric ranges.

TEST (BoutonDessin, ArcDepuisZeroPourLesPlagesSymetriques)
{
    essai::Editeur e;
    auto& p = e.panneau();
    auto& pan = *p.tranches[0]->pan;
    automatiser (e, "v1pan", 0.0f);
    // At zero the value sits on the arc's origin, so there is no arc to draw.
    EXPECT_TRUE (pan.angles().vide);
    EXPECT_NEAR (pan.angles().valeur, 0.0f, 1e-4f); // pointer straight up
    automatiser (e, "v1pan", -40.0f);
    auto a = pan.angles();
    EXPECT_FALSE (a.vide);
    EXPECT_NEAR (a.origine, 0.0f, 1e-4f);
    // The travel is 135 degrees (2.356194 rad) each side of straight up. Pan -40 on a range of 100
    // each way is 0.4 of that to the left, about -0.942 rad.
    EXPECT_NEAR (a.valeur, -0.4f * 2.356194f, 1e-3f);

    auto& lead = *p.boutonLead;
    automatiser (e, "lead", -60.0f);
    a = lead.angles();
    // The lead's range, -60 to +6, isn't symmetric, so its arc starts at the left end of the
    // travel. It is empty at the minimum and spans the full 270 degrees at the maximum.
    EXPECT_TRUE (a.vide);
    EXPECT_NEAR (a.valeur, -2.356194f, 1e-4f);
    automatiser (e, "lead", 6.0f);
    a = lead.angles();
    EXPECT_NEAR (a.valeur, 2.356194f, 1e-4f);
    EXPECT_NEAR (a.origine, -2.356194f, 1e-4f);

    // Knob slider placement: a square of 2 r + 8 centred on the knob's centre.
    EXPECT_EQ (p.boutonGlide->curseur.getBounds(), juce::Rectangle<int> (12, 16, 54, 54));
    EXPECT_EQ (pan.curseur.getBounds(), juce::Rectangle<int> (6, 16, 42, 42)); // 15.5 rounds to even
}

TEST (BasculeDessin, LegendeAllumeeSelonLaRegleDeContraste)
{
    // Four different fills, so the caption's colour has to be worked out from each fill rather
    // than fixed.
    for (const auto& c : { SOMBRE().muet, SOMBRE().solo, identite::accentFonce(), identite::voix()[2] })
    {
        juce::Image i (juce::Image::ARGB, 54, 18, true);
        {
            // The inner block destroys the Graphics before any pixel is read, so the drawing is
            // finished by then.
            juce::Graphics g (i);
            VirelaneEditor::Bascule::dessiner (g, 54, 18, "MUTE", c, true, false);
        }
        // The caption's most inked pixel, the one farthest from the fill.
        juce::Colour encre = c;
        // The search stays inside the button's edges: border and corner pixels can also be far
        // from the fill and would be mistaken for the caption.
        for (int y = 3; y < 15; ++y)
            for (int x = 8; x < 46; ++x)
                if (essai::ecart (i.getPixelAt (x, y), c) > essai::ecart (encre, c))
                    encre = i.getPixelAt (x, y);
        EXPECT_LT (essai::ecart (encre, encreSur (c)), 40.0f) << c.toDisplayString (true) << " " << encre.toDisplayString (true);
    }
}

TEST (BoutonDessin, EstompeNePaliQueLegendeArcAiguilleEtTexte)
{
    essai::Editeur e;
    automatiser (e, "glide", 150.0f);
    auto& b = *e.panneau().boutonGlide;
    // The knob over the panel, opaque: a faded colour shows as a darker pixel.
    const auto photo = [&] { return e.photoPanneau().getClippedImage (b.getBounds()); };
    // Returns the brightest pixel of a zone. Thin text has no fixed pixel to sample, but its
    // brightest one drops when the whole text fades.
    const auto eclat = [] (const juce::Image& i, juce::Rectangle<int> zone)
    {
        float m = 0.0f;
        for (int y = zone.getY(); y < zone.getBottom(); ++y)
            for (int x = zone.getX(); x < zone.getRight(); ++x)
                m = std::max (m, i.getPixelAt (x, y).getBrightness());
        return m;
    };
    const auto net = photo();
    // Set directly on the knob, so the two pictures differ by this flag alone and by nothing a
    // voice or solo would change.
    b.estompe = true;
    const auto pale = photo();

    // Centre (39, 43.5), radius 23: the arc covers the start of the travel, the track alone its end.
    const juce::Point<int> arc (20, 57), piste (58, 57);
    const float theta = b.angles().valeur;
    // A point on the knob's body half of 17 px from the centre, directly opposite the needle. The
    // needle points along (sin, -cos), hence the flipped signs; sampling on its side could pick up
    // the needle, which does fade.
    const juce::Point<int> corps ((int) (39.0f - 0.5f * 17.0f * std::sin (theta)), (int) (43.5f + 0.5f * 17.0f * std::cos (theta)));
    EXPECT_LT (essai::ecart (net.getPixelAt (piste.x, piste.y), pale.getPixelAt (piste.x, piste.y)), 2.0f);
    EXPECT_LT (essai::ecart (net.getPixelAt (corps.x, corps.y), pale.getPixelAt (corps.x, corps.y)), 2.0f);
    EXPECT_GT (essai::ecart (net.getPixelAt (arc.x, arc.y), pale.getPixelAt (arc.x, arc.y)), 60.0f);
    EXPECT_LT (pale.getPixelAt (arc.x, arc.y).getBrightness(), net.getPixelAt (arc.x, arc.y).getBrightness() - 0.3f);
    EXPECT_LT (eclat (pale, { 0, 0, 78, 14 }), eclat (net, { 0, 0, 78, 14 }) - 0.2f);   // caption
    EXPECT_LT (eclat (pale, { 0, 72, 78, 14 }), eclat (net, { 0, 72, 78, 14 }) - 0.2f); // value text
}

TEST (SegmentsDessin, GriseGardeLeChoixVisibleA35Pourcent)
{
    essai::Editeur e;
    auto& s = *e.panneau().segmentsLecture;
    const auto photo = [&] { return e.photoPanneau().getClippedImage (s.getBounds()); };
    automatiser (e, "mode", 1);
    e.tic();
    const auto vif = photo();
    automatiser (e, "mode", 0);
    e.tic();
    // The picture below only means something if the control is really greyed, so the test stops
    // here otherwise.
    ASSERT_TRUE (s.grise);
    EXPECT_EQ (s.index, 0);
    const auto gris = photo();
    // Inside the selected "Loop" segment, clear of its label: the violet fill, fainter.
    const auto a = vif.getPixelAt (6, 20), b = gris.getPixelAt (6, 20);
    EXPECT_LT (b.getBrightness(), a.getBrightness() - 0.3f);
    // Blue stays well above green, so the fill is still violet and not a neutral grey. The next
    // check keeps it distinct from the bare surface.
    EXPECT_GT ((int) b.getBlue() - (int) b.getGreen(), 30) << b.toDisplayString (true);
    EXPECT_GT (essai::ecart (b, SOMBRE().surface), 25.0f);
}

//==================================================================================================
// Voice strip layout.

TEST (TrancheVoix, DispositionALaLargeurDuPanneau)
{
    essai::Editeur e;
    auto& t = *e.panneau().tranches[0];
    using R = juce::Rectangle<int>;
    EXPECT_EQ (t.zone.getBounds(), R (6, 6, 160, 28));
    EXPECT_EQ (t.solo->getBounds(), R (96, 11, 22, 18));
    EXPECT_EQ (t.intervalle->getBounds(), R (10, 38, 152, 28));
    // Knobs are 54 x 88 in three columns at x 5, 59 and 113, with rows at y 74 and 166. The meter
    // takes the third place of the second row, centred in its column: 135 + 5 = 113 + 27 = 140.
    EXPECT_EQ (t.niveau->getBounds(), R (5, 74, 54, 88));
    EXPECT_EQ (t.formant->getBounds(), R (113, 74, 54, 88));
    EXPECT_EQ (t.delai->getBounds(), R (59, 166, 54, 88));
    EXPECT_EQ (t.vumetre.getBounds(), R (135, 172, 10, 70));
    // The last child is the frontmost. The header zone fully covers the "S" button's area, so with
    // any other order the header would take its clicks and switch the voice off instead of soloing
    // it.
    EXPECT_EQ (t.getIndexOfChildComponent (t.solo.get()), t.getNumChildComponents() - 1); // above the header zone
}

TEST (TrancheVoix, OuverteAlorsQueSaVoixEstEnSolo)
{
    // The strip's "on" attachment gives its first update before the solo toggle exists; the solo
    // state is read once the toggle is there.
    essai::Editeur e;
    // The solo is set while no editor exists, so the new strips must find it in their initial
    // state rather than receive it as a change. The panel reference is taken only after reopening,
    // because closing destroys the earlier one.
    e.fermer();
    automatiser (e, "v1solo", 1.0f);
    e.ouvrir();
    auto& p = e.panneau();
    EXPECT_TRUE (p.tranches[0]->solo->etat);
    EXPECT_FALSE (p.tranches[0]->niveau->estompe);
    e.tic();
    EXPECT_FALSE (p.tranches[0]->niveau->estompe);
    EXPECT_TRUE (p.tranches[1]->niveau->estompe); // on, silenced by voice 1's solo
    // Both dimmed strips look alike, but `reduite` separates the causes: true for a voice that is
    // on and silenced by a solo, false for one that is simply off.
    EXPECT_TRUE (p.tranches[1]->reduite());
    EXPECT_TRUE (p.tranches[2]->niveau->estompe); // off
    EXPECT_FALSE (p.tranches[2]->reduite());
}

//==================================================================================================
// Meter ballistics.

struct CasVumetre
{
    const char* nom;
    bool entree;
};

class Ballistique : public ::testing::TestWithParam<CasVumetre> {};

TEST_P (Ballistique, MonteeMaintienChuteEtLigneDeCrete)
{
    // Declared before the meter, which keeps a pointer to it, so it is destroyed after the meter.
    virelane::Pointe source { 0.0f };
    VirelaneEditor::Vumetre vu (&source, identite::voix()[1], GetParam().entree);
    vu.setBounds (0, 0, 10, 120);
    // Both start true, so the false checked below can only come from the meter.
    bool clics = true, enfants = true;
    vu.getInterceptsMouseClicks (clics, enfants);
    EXPECT_FALSE (clics);
    const auto couleurCrete = [&]
    {
        const auto i = vu.createComponentSnapshot (vu.getLocalBounds(), true, 1.0f);
        // The 60 dB scale covers 120 px, 2 px per dB from the bottom: a line at 0 dB is on row 0
        // and one at -6.02 on row 12. At -60 the formula gives 120, one past the last row, hence
        // the clamp to 119.
        const int y = juce::jlimit (0, 119, (int) (120.0f - (vu.crete + 60.0f) / 60.0f * 120.0f));
        return i.getPixelAt (5, y);
    };

    // Instant rise to 0 dB; the line is the clip colour.
    source.store (1.0f);
    vu.majEtat();
    EXPECT_FLOAT_EQ (vu.affiche, 0.0f);
    EXPECT_FLOAT_EQ (vu.crete, 0.0f);
    EXPECT_EQ (vu.maintien, 40);
    EXPECT_EQ (source.load(), 0.0f);
    EXPECT_LT (essai::ecart (couleurCrete(), SOMBRE().alerte), 10.0f);

    // Silence: the bar falls 1.1 dB per tick, the line holds 40 ticks, then falls 0.8 dB per tick.
    for (int t = 1; t <= 40; ++t)
    {
        vu.majEtat();
        // After 40 ticks the bar is at -44 dB, still above the floor, so the straight formula
        // holds for the whole loop.
        EXPECT_NEAR (vu.affiche, -1.1f * (float) t, 1e-3f) << t;
        EXPECT_FLOAT_EQ (vu.crete, 0.0f) << t;
        EXPECT_EQ (vu.maintien, 40 - t);
    }
    for (int t = 1; t <= 5; ++t)
    {
        vu.majEtat();
        EXPECT_NEAR (vu.crete, -0.8f * (float) t, 1e-3f) << t;
    }
    // Ends only because the bar stops at the floor. It is at -49.5 here and needs ten more ticks,
    // during which the line drops to -12. The line then needs 60 ticks at 0.8 dB to reach -60, so
    // the 80 that follow are enough.
    while (vu.affiche > -60.0f)
        vu.majEtat();
    for (int t = 0; t < 80; ++t)
        vu.majEtat();
    EXPECT_FLOAT_EQ (vu.crete, -60.0f);

    // A peak of 0.5 (-6 dB): the line in the bar colour blended toward white, not the clip colour.
    source.store (0.5f);
    vu.majEtat();
    EXPECT_NEAR (vu.crete, -6.02f, 0.01f);
    const auto c = vu.teinte().interpolatedWith (juce::Colours::white, 0.5f);
    EXPECT_LT (essai::ecart (couleurCrete(), c.overlaidWith (juce::Colours::transparentBlack)), 40.0f);
    EXPECT_GT (essai::ecart (couleurCrete(), SOMBRE().alerte), 60.0f);

    // A new lower peak during the hold does not pull the line down; a NaN reads as silence.
    source.store (0.25f);
    vu.majEtat();
    EXPECT_NEAR (vu.crete, -6.02f, 0.01f);
    source.store (std::numeric_limits<float>::quiet_NaN());
    vu.majEtat();
    EXPECT_TRUE (std::isfinite (vu.affiche));
}

INSTANTIATE_TEST_SUITE_P (Types, Ballistique,
                          ::testing::Values (CasVumetre { "voix", false }, CasVumetre { "entree", true }),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (Ballistique, SansSignalRienQueLaPiste)
{
    virelane::Pointe source { 0.0f };
    VirelaneEditor::Vumetre vu (&source, identite::accent(), false);
    vu.setBounds (0, 0, 8, 100);
    for (int t = 0; t < 5; ++t)
        vu.majEtat();
    const auto i = vu.createComponentSnapshot (vu.getLocalBounds(), true, 1.0f);
    // Samples the middle column at intervals, leaving out the ends. With no signal, neither a bar
    // nor a peak line may show, even though both sit at the floor.
    for (int y = 2; y < 98; y += 4)
        EXPECT_LT (essai::ecart (i.getPixelAt (4, y), SOMBRE().piste), 3.0f) << y;
}
} // namespace

//==================================================================================================
// Picture of the controls in their less common looks (scripts/snapshots.sh): voice 2 soloed (voice 1
// silenced, LEAD dimmed), MUTE on, voice 4 off, meters moving with a clipping output, START BAR 5.

TEST (Photos, Controles)
{
    // The environment variable chooses the folder and must hold an absolute path; without it the
    // picture goes to the test's work folder.
    auto dossier = juce::File (juce::SystemStats::getEnvironmentVariable ("TESSALINE_PHOTOS", {}));
    if (dossier.getFullPathName().isEmpty())
        dossier = juce::File (TESSALINE_TEST_WORKDIR).getChildFile ("photos");
    essai::Editeur e;
    // Spelling out std::pair on the first entry fixes the element type for the others.
    for (const auto& [id, v] : { std::pair { "mode", 1.0f }, { "v2solo", 1.0f }, { "v3on", 1.0f }, { "leadMuet", 1.0f },
                                 { "depart", 5.0f }, { "glide", 120.0f }, { "v3formant", 3.5f }, { "sortie", -4.5f } })
        automatiser (e, id, v);
    for (int t = 0; t < 12; ++t)
    {
        // Rises from 1/12 to 1 over twelve ticks. The right output ends at full scale, 0 dB, and
        // so shows the clip colour; the left ends at 0.8 and doesn't.
        const float montee = (float) (t + 1) / 12.0f;
        e.processeur.pointeEntree.store (0.7f * montee);
        e.processeur.pointeSortieGauche.store (0.8f * montee);
        e.processeur.pointeSortieDroite.store (montee);
        // Only the first three voices get peaks, since voice 4 stays off. They end at 0.3, 0.15
        // and 0.1, so the three bars differ in height.
        for (int v = 0; v < 3; ++v)
            e.processeur.niveauxVoix[v].store (0.3f * montee / (float) (v + 1));
        e.tic();
    }
    // Six ticks without new peaks lower the bars by 6.6 dB, while the lines are still within their
    // 40-tick hold.
    e.tic (6); // the bars fall a little below their peak lines
    const auto image = e.photoFenetre();
    const auto f = dossier.getChildFile ("editeur-controles.png");
    ASSERT_TRUE (essai::enregistrerPng (image, f)) << f.getFullPathName();
    // Loads the file back, which shows it is a readable image of the right size and not just a
    // file that was written.
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (f).getBounds(), image.getBounds());
}
