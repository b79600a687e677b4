#include "assistants/ClavierMidi.h"

void ClavierMidi::choisirEntree (const juce::String& identifiant, const juce::String& nom)
{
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
