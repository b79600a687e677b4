#pragma once
// Chord suggestion from the sung melody: while the host plays, the engine adds up per grid cell how
// long each pitch class was sung; on conclusion one diatonic triad per sung cell is chosen by a
// Viterbi search weighing how well it covers the sung notes against how naturally the triads follow
// one another. The grid is written, "mode" goes to Chords, and the previous grid is kept for one undo.

#include "processor/ServicesHote.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class VirelaneProcessor;

namespace virelane
{
// What was sung in one grid cell: weight per pitch class (seconds x clarity) and seconds in the cell.
struct CaseChantee
{
    double chroma[12] = {};
    double secondes = 0.0;
};

// One chord the search may choose: its code, its scale degree (0..6, the transition tables' row and
// column) and the prior added to each of its cell scores.
struct Candidat
{
    uint16_t accord = 0;
    int degre = 0;
    double biais = 0.0;
};

// Any thread, pure: how naturally the triad on degree `vers` follows the one on `de` (0..1).
double enchainement (int de, int vers, bool mineur) noexcept;

// Any thread, pure: the candidate triads of a key (tonique 0..11, gamme 1..9), in search order.
std::vector<Candidat> candidatsSuggestion (int tonique, int gamme);

// Any thread, pure: one chord code per input cell (Hold where nothing was sung), or nothing when no
// cell was sung. `boucle`: the cells are a loop, whose last chord leads back to its first.
std::optional<std::vector<uint16_t>> suggerer (const std::vector<CaseChantee>& cases, int tonique, int gamme,
                                               bool boucle);

// Any thread: the chord names of a proposal in cell order, each change named once, Hold and Tacet
// left out, at most eight, joined by " · " (with " …" when there were more).
juce::String resumeAccords (const std::vector<uint16_t>& codes);
} // namespace virelane

// The listening's transport watch (VeilleLecture: aJoue, derniereLecture) is part of the assistant:
// the editor reads whether the host played from it.
class SuggestionAccords : public juce::Timer, public virelane::VeilleLecture
{
public:
    enum Etat { INACTIF, EN_ECOUTE, APPLIQUE, ECHEC };

    explicit SuggestionAccords (VirelaneProcessor& proprietaire);
    // Message thread: stops the timer and ends a listening pass.
    ~SuggestionAccords() override;
    SuggestionAccords (const SuggestionAccords&) = delete;
    SuggestionAccords& operator= (const SuggestionAccords&) = delete;

    // Message thread: the SUGGEST CHORDS button's actions, chosen by `etat`.
    void lancer();
    void conclure();
    void annuler();
    // Message thread: drops a pending undo (grid edits, MIDI recording, the detection applied, a
    // state restore); the message stays.
    void oublier();
    // Message thread: reports a failure ("Suggest chords : " + message + ".") and stops listening.
    void echouer (const juce::String& message);
    // Message thread, every 100 ms while listening.
    void timerCallback() override;

    // Message thread: how many cells of the current grid timing were heard for more than half their
    // duration during this listening, out of how many, and whether the grid plays as a loop.
    struct Couverture
    {
        int entendues = 0;
        int total = 1;
        bool boucle = true;
    };
    Couverture couverture() const;

    VirelaneProcessor& processeur;
    Etat etat = INACTIF;
    juce::String message;
    float progression = 0.0f;
    std::vector<uint16_t> casesAvant;
    float modeAvant = 0.0f;

    // Message thread: the clock of the listening's time limits, JUCE's high-resolution millisecond
    // counter (the clock of the processor's published instantMoteur) unless replaced.
    std::function<double()> horloge;

private:
    double maintenant() const;
    // Reads the closed pass and applies the proposal; false while the engine's last call that may
    // still add to the accumulators has not returned (the timer then tries again).
    bool terminer();
    void reglerMode (float valeur);

    // The closed listening pass being read, if any.
    std::optional<uint64_t> ticket;
};
