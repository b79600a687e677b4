#pragma once
// A simulated host around a VirelaneProcessor for the assistants' tests: a play head the test
// steers, a millisecond clock the test moves, blocks of a signal fed at that clock, and the
// assistants' 100 ms timers ticked by hand as the clock passes them; and the sung lines fed to it.

#include "processor/VirelaneProcessor.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace essai
{

// The two sung materials: the sampled "Voice Oohs" and the synthetic voice with vibrato and consonants.
enum class Matiere { Oohs, Synthetique };

inline const char* nomMatiere (Matiere m) { return m == Matiere::Oohs ? "oohs" : "synthetique"; }

// A sung line in one material, its first note at sample 0 (the sampled voice's lead-in is cut). On a
// rendering failure the line is empty and `erreur` says why.
inline std::vector<float> chanter (Matiere m, const std::vector<NoteChantee>& notes, double sr, std::string& erreur,
                                   uint32_t graine = 1)
{
    if (m == Matiere::Synthetique)
        return melodieChantee (notes, sr, 35.0, 0.3, graine);
    std::vector<signaux::Note> sequence;
    for (const auto& n : notes)
        sequence.push_back ({ n.note, n.secondes, 0.3 });
    auto rendu = signaux::voixEchantillonnee (sr, sequence);
    erreur = rendu.erreur;
    auto& x = rendu.signal.x;
    x.erase (x.begin(), x.begin() + std::min<long> (static_cast<long> (x.size()), std::lround (0.25 * sr)));
    return x;
}

// A host transport the tests steer block by block; `donne` false: the host gives no position.
class TeteSimulee : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! donne)
            return {};
        return info;
    }

    // Playing from `ppq` at `bpm`.
    void jouer (double ppq, double bpm, int numerateur = 4, int denominateur = 4)
    {
        info = {};
        info.setIsPlaying (true);
        info.setPpqPosition (ppq);
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerateur, denominateur });
    }

    void arreter()
    {
        info = {};
        info.setIsPlaying (false);
        info.setPpqPosition (0.0);
        info.setBpm (120.0);
    }

    PositionInfo info;
    bool donne = true;
};

// One processor, its transport and a clock that only the test moves. The clock starts well above
// zero so that "never" (0) is far in the past.
class HoteSimule
{
public:
    HoteSimule (double sr, int nch)
        : frequence (sr)
    {
        p = std::make_unique<VirelaneProcessor>();
        juce::AudioProcessor::BusesLayout l;
        const auto canaux = nch == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        l.inputBuses.add (canaux);
        l.inputBuses.add (juce::AudioChannelSet::disabled());
        l.outputBuses.add (canaux);
        p->setBusesLayout (l);
        p->setRateAndBufferSizeDetails (sr, 512);
        p->prepareToPlay (sr, 512);
        p->setPlayHead (&tete);
        p->suggestion.horloge = [this] { return ms; };
        p->detection.horloge = [this] { return ms; };
        p->reglageAuto.horloge = [this] { return ms; };
        p->reglageAuto.apvts = &p->etatParametres;
    }

    ~HoteSimule() { p->setPlayHead (nullptr); }

    void regler (const juce::String& id, float valeur)
    {
        if (auto* parametre = p->etatParametres.getParameter (id))
            parametre->setValueNotifyingHost (p->etatParametres.getParameterRange (id).convertTo0to1 (valeur));
    }

    float valeur (const juce::String& id) const { return p->etatParametres.getRawParameterValue (id)->load(); }

    // Feeds `x` (mono, copied to every input channel) in blocks of `bloc` samples. While `lecture`,
    // the transport plays from quarter note `ppq` at `bpm` and moves on with every block; otherwise
    // it is stopped. Each block is stamped with the test clock, as if the engine ran at that time.
    void traiter (const std::vector<float>& x, bool lecture, double ppq = 0.0, double bpm = 120.0, int bloc = 480)
    {
        juce::MidiBuffer midi;
        const int nch = p->getTotalNumInputChannels();
        for (size_t debut = 0; debut < x.size(); debut += static_cast<size_t> (bloc))
        {
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (bloc), x.size() - debut));
            juce::AudioBuffer<float> b (nch, n);
            for (int c = 0; c < nch; ++c)
                b.copyFrom (c, 0, x.data() + debut, n);
            if (lecture)
                tete.jouer (ppq + static_cast<double> (debut) / frequence * bpm / 60.0, bpm);
            else
                tete.arreter();
            p->processBlock (b, midi);
            p->instantMoteur.store (ms);
            avancer (1000.0 * n / frequence);
        }
    }

    // Moves the clock on, ticking the timers of the assistants that are busy every 100 ms.
    void avancer (double duree)
    {
        const double fin = ms + duree;
        while (prochainTic <= fin)
        {
            ms = std::max (ms, prochainTic);
            prochainTic += 100.0;
            if (p->suggestion.etat == SuggestionAccords::EN_ECOUTE)
                p->suggestion.timerCallback();
            if (p->detection.etat == DetectionAccords::EN_ECOUTE || p->detection.etat == DetectionAccords::EN_ANALYSE)
                p->detection.timerCallback();
            const int a = p->reglageAuto.etat.load();
            if (a == brevane::autoreglage::Auto::EN_ECOUTE || a == brevane::autoreglage::Auto::EN_CALCUL)
                p->reglageAuto.timerCallback();
        }
        ms = fin;
    }

    double frequence;
    double ms = 1.0e6;
    double prochainTic = 1.0e6 + 100.0;
    TeteSimulee tete;
    std::unique_ptr<VirelaneProcessor> p;
};

} // namespace essai
