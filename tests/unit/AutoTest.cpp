// Automatic key and scale: the key found on sung melodies (a sampled voice and a synthetic one with
// vibrato and consonants) in major and minor keys at 44.1 and 48 kHz, the listening buffer, the
// failures and their texts, the parameters set and undone with host gestures, the real-time rules
// of the recording, and closing the plug-in while an analysis runs.

#include "assistants/Auto.h"
#include "engine/Theorie.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"
#include "support/CompteurAllocations.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"
#include "support/Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <thread>

namespace
{
using essai::Matiere;
using essai::nomMatiere;
using brevane::autoreglage::Auto;
using brevane::autoreglage::Resultat;

using virelane::utf8;

// Written out in full and compared as a whole string, so a change of wording in Auto fails here.
// Accented text goes through utf8() because a juce::String built from a plain char literal expects
// ASCII.
const juce::String RIEN_ENTENDU =
    utf8 ("Auto : je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto.");
const juce::String PAS_PRET = utf8 ("Auto : le plugin n'est pas encore prêt : relance la lecture.");

// ------------------------------------------------------------------------------------------------
// Sung material

// A melody as semitones above its tonic, each with a length in beats.
struct Melodie
{
    // Printed in the list of wrong answers, to tell which melody missed.
    const char* nom;
    // Selects the expected scale value: 2 for a minor melody, 1 for a major one.
    bool mineur;
    // The first number may be negative or above 12: -1 is the leading tone under the tonic, 14 the
    // second degree an octave up. The second may be a fraction of a beat. At least one note of
    // positive length is needed, since partition() repeats the list until enough time has gone by.
    std::vector<std::pair<int, double>> notes;
};

// Major and minor melodies. Two in each mode keep the tonic off the strong beats (beats 1 and 3):
// it only comes on the weak beats, after a leading tone or a third.
const std::vector<Melodie> MELODIES = {
    { "gamme_majeure", false, { { 0, 1 }, { 2, 1 }, { 4, 1 }, { 5, 1 }, { 7, 1 }, { 9, 1 }, { 11, 1 }, { 12, 2 },
                                { 11, 1 }, { 9, 1 }, { 7, 1 }, { 5, 1 }, { 4, 1 }, { 2, 1 }, { 0, 2 } } },
    { "canon_majeur", false, { { 0, 1 }, { 2, 1 }, { 4, 1 }, { 0, 1 }, { 0, 1 }, { 2, 1 }, { 4, 1 }, { 0, 1 },
                               { 4, 1 }, { 5, 1 }, { 7, 2 }, { 4, 1 }, { 5, 1 }, { 7, 2 }, { 7, 0.5 }, { 9, 0.5 },
                               { 7, 0.5 }, { 5, 0.5 }, { 4, 1 }, { 0, 1 }, { 0, 1 }, { -5, 1 }, { 0, 2 } } },
    { "comptine_majeure", false, { { 0, 1 }, { 0, 1 }, { 7, 1 }, { 7, 1 }, { 9, 1 }, { 9, 1 }, { 7, 2 }, { 5, 1 },
                                   { 5, 1 }, { 4, 1 }, { 4, 1 }, { 2, 1 }, { 2, 1 }, { 0, 2 }, { 7, 1 }, { 7, 1 },
                                   { 5, 1 }, { 5, 1 }, { 4, 1 }, { 4, 1 }, { 2, 2 } } },
    { "valse_majeure", false, { { 0, 2 }, { 4, 1 }, { 7, 2 }, { 4, 1 }, { 5, 2 }, { 9, 1 }, { 7, 3 }, { 11, 2 },
                                { 2, 1 }, { 5, 2 }, { 4, 1 }, { 0, 3 } } },
    { "tonique_a_contretemps_majeur", false, { { 4, 1 }, { 0, 1 }, { 7, 1 }, { 0, 1 }, { 5, 1 }, { 4, 0.5 }, { 2, 0.5 },
                                               { -1, 1 }, { 0, 1 }, { 2, 1 }, { 4, 1 }, { 7, 1 }, { 0, 1 }, { 5, 0.5 },
                                               { 4, 0.5 }, { 2, 1 }, { -1, 1 }, { 0, 1 } } },
    { "appoggiatures_majeur", false, { { 2, 1 }, { 0, 1 }, { 5, 1 }, { 4, 1 }, { 9, 1 }, { 7, 1 }, { 11, 1 }, { 12, 1 },
                                       { 7, 1 }, { 4, 1 }, { 5, 1 }, { 0, 1 }, { -1, 1 }, { 0, 1 }, { 7, 1 }, { 0, 1 } } },
    { "gamme_mineure_harmonique", true, { { 0, 1 }, { 2, 1 }, { 3, 1 }, { 5, 1 }, { 7, 1 }, { 8, 1 }, { 11, 1 },
                                          { 12, 2 }, { 11, 1 }, { 8, 1 }, { 7, 1 }, { 5, 1 }, { 3, 1 }, { 2, 1 },
                                          { 0, 2 } } },
    { "arpeges_i_iv_V", true, { { 0, 1 }, { 3, 1 }, { 7, 1 }, { 3, 1 }, { 5, 1 }, { 8, 1 }, { 12, 1 }, { 8, 1 },
                                { 7, 1 }, { 11, 1 }, { 14, 1 }, { 11, 1 }, { 12, 2 }, { 7, 2 } } },
    { "complainte_mineure", true, { { 0, 1 }, { 3, 1 }, { 5, 1 }, { 7, 1.5 }, { 8, 0.5 }, { 7, 1 }, { 5, 1 },
                                    { 2, 1 }, { -2, 1 }, { 0, 1 }, { 2, 1 }, { 3, 1 }, { 0, 1 }, { 0, 1 }, { -1, 1 },
                                    { 0, 2 } } },
    { "mineur_naturel", true, { { 0, 1 }, { 3, 1 }, { 7, 1 }, { 10, 0.5 }, { 8, 0.5 }, { 7, 2 }, { 5, 1 }, { 3, 1 },
                                { 2, 1 }, { 3, 0.5 }, { 5, 0.5 }, { 3, 1 }, { 2, 1 }, { 0, 3 }, { 7, 1 } } },
    { "tonique_a_contretemps_mineur", true, { { 3, 1 }, { 0, 1 }, { 7, 1 }, { 0, 1 }, { 8, 1 }, { 7, 0.5 }, { 5, 0.5 },
                                              { -1, 1 }, { 0, 1 }, { 2, 1 }, { 3, 1 }, { 7, 1 }, { 0, 1 }, { 5, 0.5 },
                                              { 3, 0.5 }, { 2, 1 }, { -1, 1 }, { 0, 1 } } },
    { "appoggiatures_mineur", true, { { 3, 1.5 }, { 2, 0.5 }, { 7, 1 }, { 0, 1 }, { 8, 1.5 }, { 7, 0.5 }, { 5, 1 },
                                      { 3, 1 }, { 2, 1.5 }, { 3, 0.5 }, { -1, 1 }, { 0, 1 }, { 3, 1 }, { 0, 1 }, { 7, 1 },
                                      { 0, 1 } } },
};

// The melody in the key of `tonique`, in a comfortable range (tonic between G3 and F#4), repeated
// until it lasts at least `secondes`. One pass of the phrase takes about the 6 s that Auto listens
// to (a beat of 0.25 to 0.45 s).
std::vector<essai::NoteChantee> partition (const Melodie& m, int tonique, double secondes)
{
    // Counts the beats of one pass, from which the tempo is derived.
    double battements = 0.0;
    for (const auto& n : m.notes)
        battements += n.second;
    // The 17 beats of "gamme_majeure" give 6 / 17 = 0.353 s per beat, so one pass lasts 6 s. The
    // lower bound is reached at 24 beats ("canon_majeur", 0.25 s); a phrase under about 13.3 beats
    // would stay at 0.45 s and last less than 6 s.
    const double duree = std::clamp (6.0 / battements, 0.25, 0.45);
    // MIDI note of the tonic. Adding 12 before the modulo keeps the operand positive, since C++
    // gives a negative remainder for a negative number. G (7) gives 55, C (0) gives 55 + 5 = 60,
    // F# (6) gives 55 + 11 = 66.
    const int base = 55 + (tonique - 7 + 12) % 12;
    std::vector<essai::NoteChantee> notes;
    double total = 0.0;
    // The duration is tested between passes, not between notes, so the phrase is always finished
    // and the result can run well past `secondes`. Callers that need an exact length cut the audio
    // themselves.
    while (total < secondes)
        for (const auto& [ecart, temps] : m.notes)
        {
            notes.push_back ({ static_cast<double> (base + ecart), temps * duree, 0.0 });
            total += temps * duree;
        }
    return notes;
}

// Turns a rendering error into a test failure. ADD_FAILURE is used because the fatal gtest macros
// need a function returning void; the caller therefore goes on with whatever was rendered.
std::vector<float> chanter (Matiere m, const std::vector<essai::NoteChantee>& notes, double sr, uint32_t graine = 1)
{
    std::string erreur;
    auto x = essai::chanter (m, notes, sr, erreur, graine);
    if (! erreur.empty())
        ADD_FAILURE() << erreur;
    return x;
}

// ------------------------------------------------------------------------------------------------
// Driving one Auto by hand

// Feeds a recording to a listening Auto in host blocks, as the audio road does.
void ecouter (Auto& a, const std::vector<float>& x, int nbCanaux = 1, int bloc = 512)
{
    // AudioBuffer takes non-const channel pointers, so the view is laid over a private copy and
    // the caller's recording stays const.
    std::vector<float> copie (x);
    for (size_t debut = 0; debut < x.size(); debut += static_cast<size_t> (bloc))
    {
        // The last block is shortened to what remains, so no sample past the end is read.
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (bloc), x.size() - debut));
        // Both channels point at the same samples: the signal is mono whatever `nbCanaux` says,
        // and `nbCanaux` must not exceed 2.
        float* canaux[2] = { copie.data() + debut, copie.data() + debut };
        const juce::AudioBuffer<float> vue (canaux, nbCanaux, n);
        a.ecouter (vue);
    }
}

// Waits (real time) for the worker and lets the timer take its result.
void attendreCalcul (Auto& a)
{
    // Bounded to 20000 turns of at least 1 ms while the worker is busy, so a stuck worker ends the
    // wait after some 20 s or more instead of hanging the run. The state is then still EN_CALCUL,
    // which the caller's own checks catch.
    for (int i = 0; i < 20000 && a.etat.load() == Auto::EN_CALCUL; ++i)
    {
        // The result waits in the mailbox until a timer tick takes it. Ticking by hand here moves
        // the state on without depending on a message loop.
        if (a.boite.plein())
            a.timerCallback();
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// An Auto prepared for `sr` with the key finding installed and a clock the test moves.
struct Banc
{
    explicit Banc (double sr, int nbCanaux = 1)
    {
        // The lambda fits a function that also accepts an abandon flag to the two-argument form
        // that Auto calls.
        a.calcul = [] (const juce::AudioBuffer<float>& v, double f) { return brevane::autoreglage::tonaliteDeLaVoix (v, f); };
        // Captures `this`, so a Banc must stay where it was built: a copy's clock would still read
        // the first one's `ms`.
        a.horloge = [this] { return ms; };
        a.preparer (sr, nbCanaux);
    }

    // Listens to `x`, then lets 25 s pass and the analysis finish.
    void analyser (const std::vector<float>& x)
    {
        // The order matters: recording starts with lancer(), so blocks fed earlier would be lost.
        // The clock then jumps just past the 25 s limit, and the tick that follows ends the
        // listening even when the 6 s are not full, which lets short recordings reach the analysis
        // too.
        a.lancer();
        ecouter (a, x);
        ms += 25001.0;
        a.timerCallback();
        attendreCalcul (a);
    }

    Auto a;
    // In milliseconds, read by Auto through `horloge`. Tests add to it instead of sleeping.
    double ms = 5000.0;
};

// ------------------------------------------------------------------------------------------------
// The key found on sung melodies

TEST (AutoTonalite, JusteSurLesMelodiesChantees)
{
    // Runs 12 melodies at 2 rates with 2 voices, 48 cases, and judges the total rather than each
    // case. A miss is listed in the output but does not fail the test by itself.
    struct Compte
    {
        int justes = 0, total = 0;
    };
    std::map<std::string, Compte> parMatiere, parMode;
    Compte tous;
    std::string fautes;

    // Numbers the cases and drives the choice of key: ranks 0, 1, 2, 3 give tonics 2, 7, 0, 5. As
    // 5 and 12 share no factor, any twelve ranks in a row reach all twelve tonics, so the 48 cases
    // use each one four times.
    int rang = 0;
    for (const auto& m : MELODIES)
        for (const double sr : { 44100.0, 48000.0 })
            for (const auto matiere : { Matiere::Oohs, Matiere::Synthetique })
            {
                // Each melody visits two keys, spread over the twelve tonics.
                const int tonique = (5 * rang++ + 2) % 12;
                // `rang` has already been incremented, so the seeds run from 1 to 48 and every
                // case gets its own.
                const auto x = chanter (matiere, partition (m, tonique, 8.0), sr, static_cast<uint32_t> (rang));
                Banc banc (sr);
                banc.analyser (x);
                const auto& r = banc.a.resultat;
                // The size is tested before the two values are read, because a failed analysis may
                // carry none. Comparing floats exactly is fine here: both sides are small whole
                // numbers.
                const bool juste = banc.a.etat.load() == Auto::APPLIQUE && r.valeurs.size() == 2
                                   && r.valeurs[0].second == static_cast<float> (tonique)
                                   && r.valeurs[1].second == (m.mineur ? 2.0f : 1.0f);
                // One case counts in three tallies: its voice, its mode and the total. The map's
                // operator[] creates a zeroed tally the first time a name appears.
                for (auto* c : { &parMatiere[nomMatiere (matiere)], &parMode[m.mineur ? "mineur" : "majeur"], &tous })
                {
                    c->total++;
                    c->justes += juste ? 1 : 0;
                }
                if (! juste)
                    fautes += std::string ("  ") + m.nom + " " + virelane::NOMS_NOTES[tonique] + (m.mineur ? "m " : " ")
                              + nomMatiere (matiere) + " " + std::to_string (static_cast<int> (sr)) + ": "
                              + (r.erreur.isNotEmpty() ? r.erreur : r.message).toStdString() + "\n";
            }

    // The max() keeps an empty tally from dividing by zero; it reads as 0 %.
    auto part = [] (const Compte& c) { return 100.0 * c.justes / std::max (1, c.total); };
    std::printf ("[ measured ] Auto key on sung melodies: %d / %d right (%.1f %%)\n", tous.justes, tous.total, part (tous));
    for (const auto& [nom, c] : parMatiere)
        std::printf ("[ measured ]   %s: %d / %d (%.1f %%)\n", nom.c_str(), c.justes, c.total, part (c));
    for (const auto& [nom, c] : parMode)
        std::printf ("[ measured ]   %s: %d / %d (%.1f %%)\n", nom.c_str(), c.justes, c.total, part (c));
    if (! fautes.empty())
        std::printf ("[ measured ] wrong or no key:\n%s", fautes.c_str());
    // With 48 cases this allows two misses: 46 right is 95.8 %, 45 right is 93.8 %.
    EXPECT_GE (part (tous), 95.0);
}

// ------------------------------------------------------------------------------------------------
// Through the processor: parameters set and undone with host gestures

class Gestes : public juce::AudioProcessorListener
{
public:
    // Counters are kept by parameter index. The tests below read index 0 for "tonique" and 1 for
    // "gamme", so they depend on the order in which the processor declares its parameters.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int indice, float) override { ++changements[indice]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int indice) override { ++debuts[indice]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int indice) override { ++fins[indice]; }

    // Reading an absent index through operator[] yields 0, so a gesture that did not happen fails
    // a comparison cleanly.
    std::map<int, int> changements, debuts, fins;
};

TEST (AutoProcesseur, RegleKeyEtScaleEnUnGesteChacunEtLAnnulationLesRemet)
{
    const double sr = 48000.0;
    essai::HoteSimule hote (sr, 2);
    auto& p = *hote.p;
    // Both starting values differ from the expected D minor (2 and 2), so an Auto that left either
    // parameter alone would be caught. They are set before the listener is added, which keeps
    // these changes out of the gesture counts.
    hote.regler ("tonique", 5.0f); // F
    hote.regler ("gamme", 4.0f);   // Dorian

    // A melody in D minor, sung while the host plays.
    const auto x = chanter (Matiere::Oohs, partition (MELODIES[10], 2, 8.0), sr);
    // MELODIES[10] is the minor melody with its tonic on the weak beats, so the key cannot be read
    // from the strong beats alone.
    Gestes gestes;
    p.addListener (&gestes);
    p.reglageAuto.lancer();
    ASSERT_EQ (p.reglageAuto.etat.load(), Auto::EN_ECOUTE);
    hote.traiter (x, true);
    // The 8 s or more of singing overfill the buffer, which must stop at exactly 6 x 48000 =
    // 288000 samples.
    EXPECT_EQ (p.reglageAuto.enregistres.load(), p.reglageAuto.tailleCapture()); // 6 s recorded, no more
    EXPECT_EQ (p.reglageAuto.tailleCapture(), static_cast<int> (std::ceil (6.0 * sr)));
    attendreCalcul (p.reglageAuto);

    ASSERT_EQ (p.reglageAuto.etat.load(), Auto::APPLIQUE) << p.reglageAuto.lireTexte();
    EXPECT_EQ (hote.valeur ("tonique"), 2.0f);
    EXPECT_EQ (hote.valeur ("gamme"), 2.0f);
    const auto texte = p.reglageAuto.lireTexte();
    // The text is checked at both ends so that the confidence figure in the middle stays free to
    // vary.
    EXPECT_TRUE (texte.startsWith (utf8 ("Tonalité trouvée : D Minor (confiance "))) << texte;
    EXPECT_TRUE (texte.endsWith (utf8 (" %) — Key et Scale réglés"))) << texte;
    // One begin and one end for each parameter lets the host record each change as a single edit.
    // The counts are totals: the undo further down makes a second pair and brings them to 2.
    EXPECT_EQ (gestes.debuts[0], 1);
    EXPECT_EQ (gestes.fins[0], 1);
    EXPECT_EQ (gestes.debuts[1], 1);
    EXPECT_EQ (gestes.fins[1], 1);

    p.reglageAuto.annuler();
    EXPECT_EQ (hote.valeur ("tonique"), 5.0f);
    EXPECT_EQ (hote.valeur ("gamme"), 4.0f);
    EXPECT_EQ (gestes.debuts[0], 2);
    EXPECT_EQ (gestes.fins[0], 2);
    EXPECT_EQ (gestes.debuts[1], 2);
    EXPECT_EQ (gestes.fins[1], 2);
    EXPECT_EQ (p.reglageAuto.etat.load(), Auto::INACTIF);
    EXPECT_EQ (p.reglageAuto.lireTexte(), utf8 ("Réglages d'avant l'Auto remis."));
    // The saved values are dropped once they have been put back.
    EXPECT_TRUE (p.reglageAuto.avant.empty());
    p.removeListener (&gestes);
}

TEST (AutoProcesseur, PoserBorneLesValeursEtIgnoreLesInconnus)
{
    essai::HoteSimule hote (48000.0, 2);
    Gestes gestes;
    hote.p->addListener (&gestes);
    // One value above its range, one unknown name and one value below its range. The 40 must land
    // on 11 and the -3 on 0, while the unknown name in the middle must not prevent "gamme" from
    // being set.
    hote.p->reglageAuto.poser ({ { "tonique", 40.0f }, { "inconnu", 3.0f }, { "gamme", -3.0f } });
    EXPECT_EQ (hote.valeur ("tonique"), 11.0f);
    EXPECT_EQ (hote.valeur ("gamme"), 0.0f);
    // Two gestures for three entries: the unknown name opens none.
    EXPECT_EQ (gestes.debuts[0] + gestes.debuts[1], 2);
    // `gestes` was declared after the host and is destroyed before it, so it has to be removed
    // while it still exists: the processor keeps only a bare pointer to its listeners.
    hote.p->removeListener (&gestes);

    Auto sansParametres; // no parameter state yet: nothing to do
    // Nothing to compare afterwards; the check is that the call returns normally.
    sansParametres.poser ({ { "tonique", 3.0f } });
}

// ------------------------------------------------------------------------------------------------
// Failures: what is reported, and that nothing changes

struct CasEchec
{
    const char* nom;
    // The capture holds 6 s, so 8 s of voice fills it and starts the analysis, while 0 and 1.5 s
    // leave Auto listening until its time limit.
    double secondesVoix;   // sung at the start, then silence up to 12 s; 0 = silence only
    bool uneNote;          // a single held note instead of a melody
    // For the single note this is just the common prefix, since two different refusals are
    // acceptable there.
    const char* debutTexte; // expected start of the status text
};

const CasEchec CAS_ECHEC[] = {
    { "silence", 0.0, false, "Auto : je n'ai rien entendu" },
    { "une_seconde_et_demie", 1.5, false, "Auto : je n'ai rien entendu" },
    { "une_seule_note", 8.0, true, "Auto : " },
};

class AutoEchec : public ::testing::TestWithParam<CasEchec> {};

// Covers two ways to fail: too little voice, which ends at the time limit without an analysis, and
// enough voice from which no key can be drawn. In both, the parameters must keep the 7 and 6 set
// here and nothing may be left to undo.
TEST_P (AutoEchec, TexteDEchecEtRienNeChange)
{
    const auto& c = GetParam();
    const double sr = 44100.0;
    essai::HoteSimule hote (sr, 1);
    auto& p = *hote.p;
    hote.regler ("tonique", 7.0f);
    hote.regler ("gamme", 6.0f);

    std::vector<float> x (static_cast<size_t> (12.0 * sr), 0.0f);
    if (c.secondesVoix > 0.0)
    {
        const auto notes = c.uneNote ? std::vector<essai::NoteChantee> { { 64.0, c.secondesVoix, 0.0 } }
                                     : partition (MELODIES[1], 0, c.secondesVoix);
        auto voix = chanter (Matiere::Synthetique, notes, sr);
        // partition() delivers whole phrases, so asking for 1.5 s of MELODIES[1] still gives a
        // pass of about 6 s; the cut makes the voice really short. The min() keeps resize() from
        // lengthening a voice that came out shorter.
        voix.resize (std::min (voix.size(), static_cast<size_t> (c.secondesVoix * sr)));
        std::copy (voix.begin(), voix.end(), x.begin());
    }

    p.reglageAuto.lancer();
    hote.traiter (x, true);
    if (c.uneNote)
        attendreCalcul (p.reglageAuto);
    else
    {
        // Listening goes on, short of voice, until 25 s have passed since the click.
        EXPECT_EQ (p.reglageAuto.etat.load(), Auto::EN_ECOUTE);
        // Stops 150 ms short of the limit: 12000 + 12850 = 24850 ms since the click. The next step
        // of 300 ms reaches 25150 ms, so the two checks bracket the 25 s.
        hote.avancer (25000.0 - 12000.0 - 150.0);
        EXPECT_EQ (p.reglageAuto.etat.load(), Auto::EN_ECOUTE);
        hote.avancer (300.0);
        EXPECT_EQ (p.reglageAuto.lireTexte(), RIEN_ENTENDU);
    }

    EXPECT_EQ (p.reglageAuto.etat.load(), Auto::ECHEC);
    // Read after the two routes have joined, so the rules on wording hold for every case: the
    // expected start and a final full stop.
    const auto texte = p.reglageAuto.lireTexte();
    EXPECT_TRUE (texte.startsWith (utf8 (c.debutTexte))) << texte;
    EXPECT_TRUE (texte.endsWith (".")) << texte;
    if (c.uneNote) // no key can be told from one note: not found, or not sure enough
    {
        EXPECT_TRUE (texte.startsWith (utf8 ("Auto : tonalité pas assez sûre (confiance "))
                     || texte == utf8 ("Auto : je n'ai pas assez entendu chanter : lance un passage où la voix tient des notes."))
            << texte;
    }
    EXPECT_EQ (hote.valeur ("tonique"), 7.0f);
    EXPECT_EQ (hote.valeur ("gamme"), 6.0f);
    EXPECT_TRUE (p.reglageAuto.avant.empty());
}

INSTANTIATE_TEST_SUITE_P (Cas, AutoEchec, ::testing::ValuesIn (CAS_ECHEC),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (AutoEchec, DeuxSecondesEtDemieSuffisentEtLeCalculPorteSurElles)
{
    const double sr = 48000.0;
    Banc banc (sr);
    std::vector<float> x (static_cast<size_t> (10.0 * sr), 0.0f);
    // With the 1.5 s case that fails above, this places the minimum amount of voice between 1.5
    // and 2.5 s. The voice starts one second in, so silence lies on both sides of it.
    const auto voix = signaux::voixChantee (sr, 2.5, 220.0, 0.5f);
    std::copy (voix.begin(), voix.end(), x.begin() + static_cast<long> (sr));

    banc.a.lancer();
    ecouter (banc.a, x);
    banc.ms += 25001.0;
    banc.a.timerCallback();
    ASSERT_EQ (banc.a.etat.load(), Auto::EN_CALCUL);
    // Only the blocks that carry the voice were kept: 2.5 s, give or take the edge blocks.
    EXPECT_NEAR (banc.a.copie.getNumSamples(), 2.5 * sr, 2 * 512);
    attendreCalcul (banc.a);
    // Any outcome will do, as one held pitch need not give a key; what counts is that the analysis
    // ends.
    EXPECT_NE (banc.a.etat.load(), Auto::EN_CALCUL);
}

TEST (AutoEchec, PasPretSansPreparationSansTauxOuSansCalcul)
{
    Auto sansPreparation;
    // A calculation is supplied so that the missing preparation is the one possible cause of the
    // refusal. The next two cases likewise take away a single condition each.
    sansPreparation.calcul = [] (const juce::AudioBuffer<float>&, double) { return Resultat {}; };
    sansPreparation.lancer();
    EXPECT_EQ (sansPreparation.etat.load(), Auto::ECHEC);
    EXPECT_EQ (sansPreparation.lireTexte(), PAS_PRET);

    Auto tauxNul;
    tauxNul.calcul = sansPreparation.calcul;
    tauxNul.preparer (0.0, 2);
    // A rate of 0 gives a capture of 0 samples, which must count as not prepared rather than as
    // already full.
    EXPECT_EQ (tauxNul.tailleCapture(), 0);
    tauxNul.lancer();
    EXPECT_EQ (tauxNul.lireTexte(), PAS_PRET);

    Auto sansCalcul;
    sansCalcul.preparer (48000.0, 2);
    sansCalcul.lancer();
    EXPECT_EQ (sansCalcul.lireTexte(), PAS_PRET);
    // A refused start must not leave the audio side recording.
    EXPECT_FALSE (sansCalcul.enregistre.load());
}

TEST (AutoEchec, UnCalculQuiLeveUneExceptionEchoueProprement)
{
    Banc banc (48000.0);
    // Replaces the calculation that Banc installed. An exception leaving a thread's function would
    // end the whole process, so it has to be turned into an ordinary failure with its own text.
    banc.a.calcul = [] (const juce::AudioBuffer<float>&, double) -> Resultat { throw std::runtime_error ("panne"); };
    banc.analyser (chanter (Matiere::Synthetique, partition (MELODIES[0], 0, 7.0), 48000.0));
    EXPECT_EQ (banc.a.etat.load(), Auto::ECHEC);
    EXPECT_EQ (banc.a.lireTexte(), utf8 ("Auto : le calcul a échoué."));
}

// ------------------------------------------------------------------------------------------------
// The listening buffer

TEST (AutoCapture, SeulementLesBlocsChantesEtJamaisPlusDeSixSecondes)
{
    const double sr = 44100.0;
    Auto a;
    a.calcul = [] (const juce::AudioBuffer<float>&, double) { return Resultat {}; };
    a.preparer (sr, 2);
    ASSERT_EQ (a.capture.getNumChannels(), 2);
    ASSERT_EQ (a.tailleCapture(), static_cast<int> (std::ceil (6.0 * sr)));
    a.lancer();

    // Silent and near-silent blocks take no room; a block flagged as cleared neither.
    std::vector<float> calme (512, 0.0009f);
    ecouter (a, calme, 1);
    juce::AudioBuffer<float> vide (1, 512);
    vide.clear();
    a.ecouter (vide);
    EXPECT_EQ (a.enregistres.load(), 0);

    // A mono block fills both channels of a stereo buffer (a layout change without preparation).
    std::vector<float> rampe (512);
    // The samples climb from 0.001 to 0.512, so a shifted or reordered copy shows. The quiet first
    // samples must be kept as well: the level decides for the block as a whole, not sample by
    // sample.
    for (size_t i = 0; i < rampe.size(); ++i)
        rampe[i] = 0.001f * static_cast<float> (i + 1);
    ecouter (a, rampe, 1);
    ASSERT_EQ (a.enregistres.load(), 512);
    for (int i = 0; i < 512; i += 37)
    {
        EXPECT_EQ (a.capture.getSample (0, i), rampe[static_cast<size_t> (i)]);
        EXPECT_EQ (a.capture.getSample (1, i), rampe[static_cast<size_t> (i)]);
    }
    // 512 of 264600 samples, about 0.0019.
    EXPECT_NEAR (a.progression(), 512.0f / static_cast<float> (a.tailleCapture()), 1e-7f);

    // Ten seconds of voice: recording stops at six.
    ecouter (a, std::vector<float> (static_cast<size_t> (10.0 * sr), 0.2f), 2, 441);
    // After the first 512 samples, 264088 remain: 598 blocks of 441 and then 370 samples. The
    // 599th block fits only in part, so landing exactly on the capture size shows that it is cut
    // rather than dropped or written past the end.
    EXPECT_EQ (a.enregistres.load(), a.tailleCapture());
    EXPECT_FALSE (a.enregistre.load());
    EXPECT_EQ (a.progression(), 1.0f);
}

TEST (AutoCapture, UnePreparationQuiChangeLeTauxArreteEtVideLEnregistrement)
{
    Auto a;
    a.calcul = [] (const juce::AudioBuffer<float>&, double) { return Resultat {}; };
    a.preparer (48000.0, 1);
    a.lancer();
    ecouter (a, std::vector<float> (4800, 0.2f));
    ASSERT_EQ (a.enregistres.load(), 4800);

    // Preparing again with equal settings must not lose a recording in progress.
    a.preparer (48000.0, 1); // the same preparation again: nothing changes
    EXPECT_EQ (a.enregistres.load(), 4800);
    EXPECT_TRUE (a.enregistre.load());
    a.preparer (48000.0, 2); // another channel count: the recording stops and starts over
    EXPECT_EQ (a.enregistres.load(), 0);
    EXPECT_FALSE (a.enregistre.load());
    // Starts a new recording so that the change of rate below has something to stop and empty.
    a.lancer();
    ecouter (a, std::vector<float> (4800, 0.2f));

    a.preparer (96000.0, 1);
    EXPECT_EQ (a.enregistres.load(), 0);
    EXPECT_FALSE (a.enregistre.load());
    // 6 s at 96000 Hz.
    EXPECT_EQ (a.tailleCapture(), 576000);
    // Blocks that arrive after the stop are ignored until lancer() is called again.
    ecouter (a, std::vector<float> (4800, 0.2f));
    EXPECT_EQ (a.enregistres.load(), 0);
}

TEST (AutoCapture, ArreterEtRelancer)
{
    Banc banc (48000.0);
    banc.a.lancer();
    ecouter (banc.a, std::vector<float> (9600, 0.2f));
    banc.a.arreter();
    EXPECT_EQ (banc.a.etat.load(), Auto::INACTIF);
    EXPECT_EQ (banc.a.lireTexte(), utf8 ("Auto arrêté."));
    ecouter (banc.a, std::vector<float> (9600, 0.2f));
    // Stopping keeps the first 9600 samples and refuses the next 9600; the count goes back to zero
    // at the next start, not at the stop.
    EXPECT_EQ (banc.a.enregistres.load(), 9600);

    banc.a.lancer(); // a new listening starts from an empty buffer
    EXPECT_EQ (banc.a.enregistres.load(), 0);
    EXPECT_TRUE (banc.a.lireTexte().isEmpty());
}

// ------------------------------------------------------------------------------------------------
// Real time and shut-down

TEST (AutoTempsReel, LEnregistrementNAlloueRienEtNeVerrouilleRien)
{
    const double sr = 48000.0;
    essai::HoteSimule hote (sr, 2);
    auto& p = *hote.p;
    // Three seconds stay under the 6 s capture, so recording is still going on through the whole
    // watched stretch.
    const auto x = signaux::voixChantee (sr, 3.0, 220.0, 0.5f);
    p.reglageAuto.lancer();
    hote.traiter (std::vector<float> (x.begin(), x.begin() + 4800), true); // first blocks outside the watch

    // Created before the watch begins, so their own allocations are not counted.
    juce::AudioBuffer<float> b (2, 480);
    juce::MidiBuffer midi;
    compteur::Surveillance surveillance;
    // 290 blocks of 480 samples, fed straight to processBlock() so that the work of the simulated
    // host stays out of the count.
    for (size_t debut = 4800; debut + 480 <= x.size(); debut += 480)
    {
        b.copyFrom (0, 0, x.data() + debut, 480);
        b.copyFrom (1, 0, x.data() + debut, 480);
        p.processBlock (b, midi);
    }
    // Taken before the expectations, so that nothing they do enters the figures.
    const auto bilan = surveillance.bilan();
    // Shows that the watched blocks really were recorded: without it, the zeros below could come
    // from an Auto that was doing nothing.
    EXPECT_GT (p.reglageAuto.enregistres.load(), static_cast<int> (2.0 * sr));
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.liberations, 0);
    EXPECT_EQ (bilan.verrous, 0);
}

TEST (AutoFermeture, FermerPendantLeCalculNeBloquePasEtNePlantePas)
{
    const double sr = 48000.0;
    const auto x = chanter (Matiere::Synthetique, partition (MELODIES[0], 0, 7.0), sr);
    for (int fois = 0; fois < 2; ++fois)
    {
        auto hote = std::make_unique<essai::HoteSimule> (sr, 2);
        hote->p->reglageAuto.lancer();
        // Pieces of 0.1 s let the loop stop soon after listening ends. Feeding the whole melody at
        // once would give the worker time to finish before the processor is closed.
        const size_t morceau = static_cast<size_t> (0.1 * sr);
        for (size_t debut = 0; debut + morceau <= x.size() && hote->p->reglageAuto.etat.load() == Auto::EN_ECOUTE;
             debut += morceau)
            hote->traiter (std::vector<float> (x.begin() + static_cast<long> (debut),
                                               x.begin() + static_cast<long> (debut + morceau)),
                           true);
        ASSERT_EQ (hote->p->reglageAuto.etat.load(), Auto::EN_CALCUL);
        // The worker is running (or just done): the processor goes away at once.
        const auto avant = std::chrono::steady_clock::now();
        // Destroys the host and its processor, Auto included, while the worker may still be
        // computing; the time measured around it shows whether closing waits for a long
        // calculation.
        hote.reset();
        const auto duree = std::chrono::duration<double> (std::chrono::steady_clock::now() - avant).count();
        EXPECT_LT (duree, 1.0);
    }
}

TEST (AutoFermeture, UnCalculAbandonneSArreteTout)
{
    // 6 s at 48000 Hz, the length of a full capture.
    juce::AudioBuffer<float> voix (1, 288000);
    const auto x = signaux::voixChantee (48000.0, 6.0, 220.0, 0.5f);
    voix.copyFrom (0, 0, x.data(), 288000);
    // Raised before the call, so the calculation meets it from the start. It must return no values
    // and a non-empty error, so that an abandoned run cannot be taken for a key.
    std::atomic<bool> abandon { true };
    const auto r = brevane::autoreglage::tonaliteDeLaVoix (voix, 48000.0, &abandon);
    EXPECT_TRUE (r.valeurs.empty());
    EXPECT_TRUE (r.erreur.isNotEmpty());
}

} // namespace
