// The road of each audio block on the host's real-time thread: input and output meters, the host
// transport, the side chain, the settings snapshot and the engine in chunks of at most 1024 samples.
// Nothing here takes a lock, allocates or waits.

#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int TAILLE_BLOC_MOTEUR = 1024;

using virelane::horlogeMs;
using virelane::piqueFinie;

// Channels the engine processes: those of the main input, at most two, and one without a main input.
int canauxTraites (const juce::AudioProcessor& processeur) noexcept
{
    const auto* entree = processeur.getBus (true, 0);
    if (entree == nullptr || entree->getNumberOfChannels() < 1)
        return 1;
    return std::min (entree->getNumberOfChannels(), 2);
}
} // namespace

void VirelaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals sansDenormaux;

    const int nch = canauxTraites (*this);
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < nch)
        return;

    // A view of the processed channels: it refers to the host's memory, no copy.
    juce::AudioBuffer<float> vue (buffer.getArrayOfWritePointers(), nch, n);

    reglageAuto.ecouter (vue);

    const float entree = piqueFinie (vue, 0, nch, n);
    if (entree > 0.001f)
        instantSignal.exchange (horlogeMs());
    mesurePointe.elever (entree);
    pointeEntree.elever (entree);

    const auto position = lirePosition();
    ecouterSideChain (buffer, position);
    const auto instantane = reglagesActuels();

    if (clavier.arme.load() && position.enLecture)
        capturerAccord (instantane, position);
    else
    {
        captureActive = false;
        caseCapture = -1;
    }

    traiterMoteur (vue, nch, instantane, position);

    pointeSortieGauche.elever (piqueFinie (vue, 0, 1, n));
    pointeSortieDroite.elever (piqueFinie (vue, nch - 1, 1, n));
}

void VirelaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals sansDenormaux;

    const int nch = canauxTraites (*this);
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < nch)
        return;

    juce::AudioBuffer<float> vue (buffer.getArrayOfWritePointers(), nch, n);

    reglageAuto.ecouter (vue);

    const auto position = lirePosition();
    ecouterSideChain (buffer, position);
    auto instantane = reglagesActuels();

    // The lead alone at unity gain, delayed by the latency; the voices keep rendering for the meters.
    for (auto& v : instantane.voix)
        v.solo = false;
    instantane.mix = 0.0f;
    instantane.sortie = 0.0f;
    instantane.leadMuet = false;
    captureActive = false;

    traiterMoteur (vue, nch, instantane, position);
}

double VirelaneProcessor::frequenceHote() const noexcept
{
    // A host that calls prepareToPlay without announcing its rate first leaves getSampleRate() at
    // 0; the transport would then run thousands of times too fast. The engine's prepared rate is
    // the one the audio really runs at.
    const double sr = getSampleRate();
    return sr > 0.0 && std::isfinite (sr) ? sr : moteur.frequence;
}

virelane::Position VirelaneProcessor::lirePosition()
{
    virelane::Position p;

    auto* tete = getPlayHead();
    if (tete == nullptr)
        return p;
    const auto info = tete->getPosition();
    if (! info.hasValue())
        return p;

    if (const auto signature = info->getTimeSignature())
    {
        if (signature->numerator > 0 && signature->denominator > 0)
        {
            numerateur.store (signature->numerator, std::memory_order_relaxed);
            denominateur.store (signature->denominator, std::memory_order_relaxed);
        }
    }

    double tempo = 120.0;
    if (const auto bpm = info->getBpm())
        if (std::isfinite (*bpm) && *bpm > 1.0 && *bpm < 2000.0)
            tempo = *bpm;
    tempoHote.store (static_cast<float> (tempo), std::memory_order_relaxed);

    const double sr = frequenceHote();

    double ppq;
    if (const auto q = info->getPpqPosition())
        ppq = *q;
    else if (const auto s = info->getTimeInSamples())
        ppq = static_cast<double> (*s) / sr * tempo / 60.0;
    else
        return p;

    if ((info->getIsPlaying() || info->getIsRecording()) && std::isfinite (ppq))
    {
        p.enLecture = true;
        p.ppq = ppq;
        p.noiresParEchantillon = tempo / (60.0 * sr);
    }
    return p;
}

void VirelaneProcessor::ecouterSideChain (const juce::AudioBuffer<float>& buffer, const virelane::Position& position)
{
    int k = 0;
    int premier = 0;
    if (getBusCount (true) >= 2)
    {
        const auto* bus = getBus (true, 1);
        if (bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0
            && buffer.getNumChannels() >= getTotalNumInputChannels())
        {
            k = std::min (bus->getNumberOfChannels(), 2);
            premier = bus->getChannelIndexInProcessBlockBuffer (0);
        }
    }

    const float* canauxSideChain[2] = { nullptr, nullptr };
    const int n = buffer.getNumSamples();
    if (k > 0)
    {
        float pic = 0.0f;
        bool fini = true;
        for (int j = 0; j < k; ++j)
        {
            canauxSideChain[j] = buffer.getReadPointer (premier + j);
            for (int i = 0; i < n; ++i)
            {
                const float x = canauxSideChain[j][i];
                if (! std::isfinite (x))
                    fini = false;
                pic = std::max (pic, std::abs (x));
            }
        }
        if (fini)
            pointeSideChain.elever (pic);
    }

    detection.sideChainPresent.store (k > 0);
    detection.file.pousser (canauxSideChain, k, n, position);
}

void VirelaneProcessor::traiterMoteur (juce::AudioBuffer<float>& buffer, int nch, virelane::Reglages instantane,
                                       const virelane::Position& position)
{
    lectureEnCours.store (position.enLecture);
    instantMoteur.store (horlogeMs());

    const int n = buffer.getNumSamples();
    nch = std::clamp (nch, 1, 2);
    if (buffer.getNumChannels() < nch)
        return;

    // The rows read below: the sung note, each voice's target and the cell (the sounding notes,
    // rows 1..4, are left unwritten).
    virelane::Traces traces;
    for (int r : { 0, 5, 6, 7, 8, 9 })
        traces.lignes[r] = tracesBloc[r];

    float* const* canauxBloc = buffer.getArrayOfWritePointers();
    double sommeNotes = 0.0;
    int64_t voises = 0;

    for (int debut = 0; debut < n; debut += TAILLE_BLOC_MOTEUR)
    {
        const int c = std::min (TAILLE_BLOC_MOTEUR, n - debut);

        virelane::Position morceau = position;
        if (morceau.enLecture)
            morceau.ppq = position.ppq + debut * position.noiresParEchantillon;

        float* canaux[2] = { canauxBloc[0] + debut, nch == 2 ? canauxBloc[1] + debut : nullptr };
        moteur.traiter (canaux, nch, c, instantane, morceau, traces);

        virelane::sommerNotesChantees (tracesBloc[0], c, sommeNotes, voises);

        for (int v = 0; v < 4; ++v)
            niveauxVoix[v].elever (moteur.picsVoix[v]);

        noteChantee.store (tracesBloc[0][c - 1]);
        for (int v = 0; v < 4; ++v)
            notesVoix[v].store (tracesBloc[5 + v][c - 1]);
        caseJouee.store (juce::roundToInt (tracesBloc[9][c - 1]));
    }

    if (std::isfinite (sommeNotes))
    {
        mesureSommeNotes.ajouter (sommeNotes);
        mesureVoises.ajouter (voises);
        mesureEchantillons.ajouter (n);
    }
}
