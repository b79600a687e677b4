/*
 * Opens the MIDI inputs, keeps the set of held keys they report and, while the transport is
 * stopped, writes the held chord into the grid cell by cell. Switching the keyboard or choosing an
 * input stores the new state and triggers an asynchronous update, which compares the wanted
 * selection with the one last opened and reopens the inputs when they differ. The MIDI callback
 * changes only the key set. The timer reads the resulting chord back through the settings
 * snapshot, so notes reach the step recorder only by way of that set.
 */
#include "assistants/ClavierMidi.h"
#include "engine/Theorie.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

#include <algorithm>

namespace
{
constexpr int PERIODE_MS = 30;
// The device list is looked at every this many timer ticks: about once a second.
constexpr int TICS_PAR_SONDAGE = 33;
// A chord completed key by key within this time rewrites the same cell.
constexpr double ACHEVEMENT_MS = 80.0;

const juce::String TOUTES ("*");
// Differs from what selection() returns for "all" and for "none", so storing it in ouverture makes
// the next update reopen the inputs.
const juce::String LISTE_CHANGEE ("?");
} // namespace

ClavierMidi::ClavierMidi (VirelaneProcessor& proprietaire) : processeur (proprietaire) {}

ClavierMidi::~ClavierMidi()
{
    // The pending update goes first, because handleAsyncUpdate could reopen inputs and restart the
    // timer. The inputs are closed before the members are destroyed, since their callbacks write
    // into notes.
    cancelPendingUpdate();
    stopTimer();
    suiviAppareils.reset();
    fermerEntrees();
}

// --------------------------------------------------------------------------------------------------
// Switches and the chosen input (message thread)

void ClavierMidi::allumer (bool on)
{
    // The previous value tells a real switch-on from a repeated one, which must not drop keys
    // being held.
    const bool avant = allume.exchange (on);
    if (! on)
    {
        arme.exchange (false);
        relacherTout();
    }
    else if (! avant)
    {
        relacherTout();
    }
    triggerAsyncUpdate();
}

void ClavierMidi::armer (bool on)
{
    if (on)
    {
        if (! allume.load())
            allumer (true);
        // Only the change from disarmed to armed requests the mode switch; arming again leaves the
        // mode alone.
        if (! arme.exchange (true))
            basculerAccords.exchange (true);
    }
    else
    {
        arme.exchange (false);
    }
    triggerAsyncUpdate();
}

void ClavierMidi::choisirEntree (const juce::String& identifiant, const juce::String& nom)
{
    {
        const juce::ScopedLock sl (verrou);
        entree = identifiant;
        nomEntree = identifiant.isEmpty() ? juce::String() : nom;
    }
    triggerAsyncUpdate();
}

juce::String ClavierMidi::lireEntree() const
{
    const juce::ScopedLock sl (verrou);
    return entree;
}

juce::String ClavierMidi::lireNomEntree() const
{
    const juce::ScopedLock sl (verrou);
    return nomEntree;
}

// --------------------------------------------------------------------------------------------------
// Held keys (MIDI input thread)

void ClavierMidi::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    if (! allume.load())
        return;

    const auto* octets = message.getRawData();
    const int taille = message.getRawDataSize();
    if (octets == nullptr || taille < 3)
        return;

    // The mask drops the channel, so 0x93 counts as 0x90 and keys from all 16 channels share one
    // set.
    const int genre = octets[0] & 0xf0;
    const int d1 = octets[1];
    const int d2 = octets[2];

    // A note on with velocity 0 is a note off in MIDI: 90 3C 00 releases key 60.
    if (genre == 0x90 && d2 > 0)
        tenir (d1, true);
    else if (genre == 0x80 || genre == 0x90)
        tenir (d1, false);
    else if (genre == 0xb0 && (d1 == 120 || d1 == 123))
        relacherTout();
}

void ClavierMidi::tenir (int note, bool tenue) noexcept { notes.tenir (note, tenue); }

void ClavierMidi::relacherTout() noexcept { notes.relacherTout(); }

// --------------------------------------------------------------------------------------------------
// Inputs and device list (message thread)

juce::String ClavierMidi::selection (bool on, const juce::String& choisie)
{
    if (! on)
        return {};
    return choisie.isEmpty() ? TOUTES : choisie;
}

void ClavierMidi::fermerEntrees()
{
    // Every input is stopped before the first one is destroyed.
    for (auto& e : entreesOuvertes)
        e->stop();
    while (! entreesOuvertes.empty())
        entreesOuvertes.pop_back();
    nbEntreesOuvertes.store (0);
}

void ClavierMidi::ouvrirEntrees (const juce::String& choisie)
{
    for (const auto& appareil : suiviAppareils.lister())
    {
        if (choisie.isNotEmpty() && appareil.identifier != choisie)
            continue;
        // An input the platform refuses is skipped: the count shows how many really opened.
        if (auto e = juce::MidiInput::openDevice (appareil.identifier, this))
        {
            e->start();
            entreesOuvertes.push_back (std::move (e));
        }
    }
}

void ClavierMidi::handleAsyncUpdate()
{
    const bool on = allume.load();
    const auto voulue = selection (on, lireEntree());

    if (voulue != ouverture)
    {
        fermerEntrees();
        relacherTout();

        // Read again after closing, because the choice can change from the host's thread
        // meanwhile. ouverture then records what is really being opened.
        const bool onMaintenant = allume.load();
        const auto choisie = lireEntree();
        ouverture = selection (onMaintenant, choisie);
        if (onMaintenant)
            ouvrirEntrees (choisie);
        nbEntreesOuvertes.store ((int32_t) entreesOuvertes.size());
    }

    if (on)
    {
        if (! suiviActif)
        {
            suiviAppareils.suivre();
            suiviActif = true;
            tictacs = 0;
        }
        if (! isTimerRunning())
            startTimer (PERIODE_MS);
    }
    else
    {
        if (suiviActif)
        {
            suiviAppareils.reset();
            suiviActif = false;
        }
        stopTimer();
    }

    // The exchange consumes the request even when recording was disarmed before this update, so a
    // later update cannot apply it.
    if (basculerAccords.exchange (false) && arme.load())
        passerEnAccords();
}

void ClavierMidi::passerEnAccords()
{
    virelane::reglerParGeste (processeur.etatParametres.getParameter ("mode"), 1.0f, virelane::Geste::siEteint);
}

void ClavierMidi::timerCallback()
{
    enregistrerPas (virelane::horlogeMs());

    if (++tictacs >= TICS_PAR_SONDAGE)
    {
        tictacs = 0;
        if (suiviActif && suiviAppareils.aChange())
        {
            ouverture = LISTE_CHANGEE;
            triggerAsyncUpdate();
        }
    }
}

// --------------------------------------------------------------------------------------------------
// Step recording while the transport is stopped (message thread)

void ClavierMidi::ecrirePas (int cellule, uint16_t accord)
{
    processeur.moteur.ecrireCase (cellule, accord);
    processeur.suggestion.oublier();
    processeur.detection.oublier();
}

void ClavierMidi::enregistrerPas (double maintenant)
{
    // The live recorder wrote into the grid since the last tick: an undo would overwrite it.
    const int32_t rec = compteurRec.load();
    // A counter rather than a flag: several live writes between two ticks are handled once, and
    // none is missed.
    if (rec != compteurRecVu)
    {
        compteurRecVu = rec;
        processeur.suggestion.oublier();
        processeur.detection.oublier();
    }

    if (! arme.load())
    {
        // Disarming in mid-chord ends the step without moving the selection, unlike releasing the
        // keys.
        pasEnCours = false;
        return;
    }

    // The host plays: the live recorder is in charge. A playing flag that is no longer refreshed
    // means the host stopped calling the audio thread, and counts as stopped.
    if (virelane::lectureFraiche (processeur, maintenant))
    {
        pasEnCours = false;
        return;
    }

    const auto r = processeur.reglagesActuels();
    const int n = r.grille.nbCases();
    const uint16_t tenu = r.accordMidi;

    if (! virelane::estAccord (tenu))
    {
        // Releasing the chord selects the next cell, wrapping at the end: with 16 cells, 15 is
        // followed by 0.
        if (pasEnCours && casePas >= 0)
            processeur.caseChoisie.exchange ((casePas + 1) % n);
        pasEnCours = false;
        return;
    }

    if (! pasEnCours)
    {
        const int choisie = processeur.caseChoisie.load();
        // With no selection the step starts at cell 0; one past the end is pulled back, so 12 in
        // an 8-cell grid gives 7.
        casePas = choisie < 0 ? 0 : std::min (choisie, n - 1);
        accordPas = tenu;
        instantPas = maintenant;
        pasEnCours = true;
        ecrirePas (casePas, tenu);
        processeur.caseChoisie.exchange (casePas);
        return;
    }

    // A chord that stays held is written once and fills one cell, however long it lasts.
    if (tenu == accordPas)
        return;

    // The time runs from the first write of the cell. For a step begun at 1000 ms, a change at
    // 1060 rewrites the cell and one at 1090 moves on.
    if (maintenant - instantPas <= ACHEVEMENT_MS)
    {
        // Still being completed on the keyboard: same cell, same start, same selection.
        accordPas = tenu;
        ecrirePas (casePas, tenu);
        return;
    }

    // A chord changed without releasing the keys advances from the recorder's own cell, not from
    // caseChoisie, so a selection made meanwhile is overwritten below.
    casePas = (casePas + 1) % n;
    accordPas = tenu;
    instantPas = maintenant;
    ecrirePas (casePas, tenu);
    processeur.caseChoisie.exchange (casePas);
}
