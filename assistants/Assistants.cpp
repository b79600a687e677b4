/*
 * Returns applied suggestions and detections to idle and keeps the MIDI keyboard's state. The
 * chosen input is a pair of strings guarded by a lock, while held notes live in atomic words with
 * one bit per note.
 */
#include "assistants/Assistants.h"

void SuggestionAccords::oublier()
{
    // Only an applied suggestion is forgotten; a state other than APPLIQUE stays as it is.
    if (etat == APPLIQUE)
        etat = INACTIF;
}

namespace virelane
{
void FileMusique::preparer (double sampleRate) { frequence = sampleRate; }

void FileMusique::pousser (const float* const*, int, int, const Position&) noexcept {}
} // namespace virelane

void DetectionAccords::preparer (double sampleRate) { file.preparer (sampleRate); }

void DetectionAccords::oublier()
{
    if (etat == APPLIQUE)
        etat = INACTIF;
}

void ClavierMidi::choisirEntree (const juce::String& identifiant, const juce::String& nom)
{
    // Both strings change under one lock, but the two readers lock separately, so a change can
    // fall between them.
    const juce::ScopedLock sl (verrou);
    entree = identifiant;
    nomEntree = nom;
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

void ClavierMidi::tenir (int note, bool tenue) noexcept
{
    if (note < 0 || note > 127)
        return;
    // Note 60 is bit 28 of word 1 (60 & 31 = 28, 60 >> 5 = 1).
    const auto bit = 1u << (note & 31);
    if (tenue)
        notes[note >> 5].fetch_or (bit);
    else
        notes[note >> 5].fetch_and (~bit);
}

void ClavierMidi::relacherTout() noexcept
{
    for (auto& mot : notes)
        mot.store (0);
}

namespace brevane::autoreglage
{
void Auto::preparer (double sampleRate, int nbCanaux)
{
    frequence = sampleRate;
    canaux = nbCanaux;
}

void Auto::ecouter (const juce::AudioBuffer<float>&) noexcept {}

virelane::Tonalite tonaliteDeLaVoix (const juce::AudioBuffer<float>&, double)
{
    return {};
}
} // namespace brevane::autoreglage
