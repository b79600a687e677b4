#pragma once
// What the assistants, the editor and the link share about the host: the clock of the processor's
// published instants, whether the host plays with the engine's values still current, the
// transport watch of a listening assistant, how a value is set in one host gesture, text literals
// in UTF-8, and the finite peak of an audio block.

#include <juce_audio_processors/juce_audio_processors.h>

class VirelaneProcessor;

namespace virelane
{
// Any thread. JUCE's high-resolution millisecond counter: the clock of instantMoteur and
// instantSignal, and of every assistant's time limits unless a test replaces it.
double horlogeMs() noexcept;

// Any thread. A string literal written in UTF-8 (accents, "…", "−") as a JUCE string.
juce::String utf8 (const char* texte);

// The engine's published values (lectureEnCours, instantMoteur, the sung and voice notes, the
// playing cell) count as current this long after its last call: longer than any host's block, short
// enough that a host that stopped calling the audio thread soon counts as stopped.
constexpr double FRAICHEUR_MS = 400.0;

// Any thread. The engine ran within FRAICHEUR_MS before `maintenant` (ms, horlogeMs's clock).
bool moteurFrais (const VirelaneProcessor& p, double maintenant) noexcept;
// Any thread. The host plays and the engine's values are current: a playing flag that is no longer
// refreshed means the host stopped calling the audio thread, and counts as stopped.
bool lectureFraiche (const VirelaneProcessor& p, double maintenant) noexcept;

// Message thread. The transport watch of an assistant that listens while the host plays: it
// remembers whether the host played since the listening began and when it last did. A stop longer
// than ARRET_MS after playing concludes a listening; SANS_LECTURE_MS without any play fails it.
struct VeilleLecture
{
    static constexpr double ARRET_MS = 900.0;
    static constexpr double SANS_LECTURE_MS = 25000.0;

    // A listening begins at `maintenant`: nothing played yet.
    void commencerVeille (double maintenant) noexcept;
    // One look at the transport at `maintenant`; `joue` is lectureFraiche's answer.
    void regarder (bool joue, double maintenant) noexcept;
    // The host played, then stopped for more than ARRET_MS.
    bool arretApresLecture (double maintenant) const noexcept;
    // Nothing played for more than SANS_LECTURE_MS.
    bool sansLecture (double maintenant) const noexcept;

    bool aJoue = false;
    double derniereLecture = 0.0;
};

// Which sets a gesture makes: each caller states its own rule.
enum class Geste
{
    toujours, // one gesture on every call, even to the value already there
    siChange, // none when the value moves by less than 1e-6, so re-applying leaves automation alone
    siEteint, // a switch turned on: none when it already stands at 0.5 or above
};

// Message thread. Sets `parametre` to the normalised `valeur` in one host gesture, according to
// `regle`; true when it set. A null parameter does nothing.
bool reglerParGeste (juce::RangedAudioParameter* parametre, float valeur, Geste regle);
// Message thread. The same for the plain (real) value `brut` of parameter `id`, clamped into the
// parameter's range and snapped to its steps; an unknown ID does nothing.
bool reglerBrutParGeste (juce::AudioProcessorValueTreeState& etat, const juce::String& id, float brut, Geste regle);

// Any thread. Largest magnitude over channels premier..premier+nb-1 of the first n samples. A sample
// that is not finite carries no level: the engine treats it as silence, and a meter or a
// measurement must never receive an infinity. No lock, no allocation.
float piqueFinie (const juce::AudioBuffer<float>& bloc, int premier, int nb, int n) noexcept;

// Audio thread. Adds the sung notes of a trace row (its values above 0; 0 means unvoiced) to `somme`,
// one by one in row order, and counts them in `voises`. The row holds long runs of one note, and a run
// whose sum is exact in double whatever the order is added in one step: the result has the bits of the
// sample-by-sample sum. No lock, no allocation.
void sommerNotesChantees (const float* ligne, int n, double& somme, int64_t& voises) noexcept;
} // namespace virelane
