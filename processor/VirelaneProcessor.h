#pragma once
// The plug-in: the one juce::AudioProcessor of each instance. It owns the parameter state, the
// harmony engine, the link member, the assistants and the MIDI keyboard input for its whole life,
// and holds the values the audio thread publishes for the editor and the measurement thread.

#include "assistants/Assistants.h"
#include "engine/Moteur.h"
#include "engine/Position.h"
#include "engine/Reglages.h"
#include "link/Membre.h"
#include "processor/Relais.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace virelane
{
struct Prereglage
{
    const char* nom;
    std::vector<std::pair<juce::String, float>> valeurs;
};

// The factory presets, built once on first use.
const std::vector<Prereglage>& prereglages();
} // namespace virelane

// The parameters' raw value pointers in layout order: the settings snapshot reads them by these indices.
std::vector<std::atomic<float>*> pointeursParametres (juce::AudioProcessorValueTreeState& etat);

class VirelaneProcessor : public juce::AudioProcessor
{
public:
    VirelaneProcessor();
    ~VirelaneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    // Settings snapshot from the raw parameter values; any thread, no lock, no allocation.
    virelane::Reglages reglagesActuels() const;

    // Audio road pieces.
    virelane::Position lirePosition();
    // Any thread. The rate the host runs at: its announced rate, else the one the engine was prepared at.
    double frequenceHote() const noexcept;
    void ecouterSideChain (const juce::AudioBuffer<float>& buffer, const virelane::Position& position);
    void traiterMoteur (juce::AudioBuffer<float>& buffer, int nch, virelane::Reglages reglages,
                        const virelane::Position& position);

    // Audio thread. Live recording of played chords into the grid while the transport plays and the
    // MIDI keyboard is armed; one call per block. No lock, no allocation.
    void capturerAccord (const virelane::Reglages& reglages, const virelane::Position& position);

    // Applies factory preset `indice` with one host gesture per changed parameter.
    void appliquerPrereglage (int indice);

    static juce::String idVoix (int indice, const char* suffixe);
    static juce::AudioProcessorValueTreeState::ParameterLayout reglages();

    // Measurement thread: every 0.3 s takes the sums the audio thread raised and, while the link is
    // up and the input carried signal within the last second, sends them to the analyser.
    class FilMesures : public juce::Thread
    {
    public:
        explicit FilMesures (VirelaneProcessor& p);
        ~FilMesures() override;
        // Measurement thread. Only atomic exchanges on the processor; the link's lock inside envoyer.
        void run() override;

    private:
        VirelaneProcessor& processeur;
    };

    juce::AudioProcessorValueTreeState etatParametres;
    virelane::Moteur moteur;
    brevane::reseau::Membre membre;
    std::atomic<int32_t> caseChoisie { 0 };
    // Written by the message thread (presets, restore, editor), read by any thread; relaxed.
    std::atomic<int32_t> prereglage { 0 };
    std::atomic<int32_t> largeurFenetre { 0 };
    std::atomic<double> instantSignal { 0.0 };
    // Raised or summed by the audio thread, taken every 0.3 s by the measurement thread.
    virelane::Pointe mesurePointe { 0.0f };
    virelane::Somme<double> mesureSommeNotes { 0.0 };
    virelane::Somme<int64_t> mesureEchantillons { 0 };
    virelane::Somme<int64_t> mesureVoises { 0 };
    std::atomic<float> noteChantee { 0.0f };
    std::atomic<float> notesVoix[4] {};
    // Raised by the audio thread, taken by the editor's meters.
    virelane::Pointe niveauxVoix[4] {};
    std::atomic<int32_t> caseJouee { -1 };
    std::atomic<bool> lectureEnCours { false };
    std::atomic<double> instantMoteur { 0.0 };
    virelane::Pointe pointeEntree { 0.0f };
    virelane::Pointe pointeSortieGauche { 0.0f };
    virelane::Pointe pointeSortieDroite { 0.0f };
    virelane::Pointe pointeSideChain { 0.0f };
    // Written by the audio thread's lirePosition, read by any thread's snapshot; relaxed.
    std::atomic<int32_t> numerateur { 4 };
    std::atomic<int32_t> denominateur { 4 };
    std::atomic<float> tempoHote { 120.0f };
    bool captureActive = false;
    uint16_t accordCapture = 0;
    int32_t premiereCaseCapture = -1;
    int32_t derniereCaseCapture = -1;
    int32_t caseCapture = -1;
    double ppqCapture = 0.0;
    std::vector<std::atomic<float>*> parametres;
    std::unique_ptr<FilMesures> filMesures;
    float tracesBloc[10][1024] = {};
    SuggestionAccords suggestion;
    DetectionAccords detection;
    ClavierMidi clavier;
    brevane::autoreglage::Auto reglageAuto;

private:
    static BusesProperties proprietesBus();

    // Live recording steps (audio thread).
    void ecrireCaseCapture (int cellule, uint16_t accord) noexcept;
    void prolongerCapture (const virelane::ReglagesGrille& grille, int cellule, int precedente) noexcept;

    int latenceSignalee = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirelaneProcessor)
};
