#include "processor/VirelaneProcessor.h"
#include "compat/JuceCompat.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
bool monoOuStereo (const juce::AudioChannelSet& c)
{
    return c == juce::AudioChannelSet::mono() || c == juce::AudioChannelSet::stereo();
}
} // namespace

// JUCE 7's LV2 wrapper marks the ports of a bus that is off by default as optional, then reads them
// in run() even when the host left them unconnected. Under LV2 the side chain therefore starts on,
// which makes its ports required; every other format keeps it off by default.
juce::AudioProcessor::BusesProperties VirelaneProcessor::proprietesBus()
{
    const bool lv2 = juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_LV2;
    return BusesProperties()
        .withInput ("Entree", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Sortie", juce::AudioChannelSet::stereo(), true)
        .withInput ("Side Chain", juce::AudioChannelSet::stereo(), lv2);
}

VirelaneProcessor::VirelaneProcessor()
    : juce::AudioProcessor (proprietesBus()),
      etatParametres (*this, nullptr, "TESSALINE", reglages()),
      suggestion (*this),
      detection (*this),
      clavier (*this)
{
    parametres = pointeursParametres (etatParametres);

    filMesures = std::make_unique<FilMesures> (*this);
    filMesures->startThread (juce::Thread::Priority::low);

    juce::PluginHostType hote;
    membre.logiciel = hote.type == juce::PluginHostType::UnknownHost ? juce::String ("Unknown")
                                                                     : juce::String (hote.getHostDescription());
    brevane::reseau::brancher (membre, etatParametres);
    membre.startThread (juce::Thread::Priority::low);

    reglageAuto.calcul = [this] (const juce::AudioBuffer<float>& voix, double sampleRate) {
        return brevane::autoreglage::tonaliteDeLaVoix (voix, sampleRate, &reglageAuto.abandon);
    };
}

VirelaneProcessor::~VirelaneProcessor()
{
    // The measurement thread reads the processor's fields: it goes before anything it reads.
    filMesures->stopThread (2000);
    // The detection thread reads the settings snapshot, which reads the MIDI keyboard declared
    // after it: it stops before any member goes.
    detection.stopTimer();
    detection.arreterFil();
}

const juce::String VirelaneProcessor::getName() const { return "Tessaline"; }

void VirelaneProcessor::prepareToPlay (double sampleRate, int)
{
    int nch = 1;
    if (const auto* entree = getBus (true, 0))
        nch = std::clamp (entree->getNumberOfChannels(), 1, 2);

    const double sr = sampleRate > 0.0 ? sampleRate : 48000.0;
    moteur.preparer (sr, nch);

    if (moteur.latence != latenceSignalee)
    {
        latenceSignalee = moteur.latence;
        setLatencySamples (moteur.latence);
    }

    reglageAuto.preparer (sampleRate, nch);
    detection.preparer (sampleRate);
}

void VirelaneProcessor::releaseResources() {}

double VirelaneProcessor::getTailLengthSeconds() const { return 0.07; }
bool VirelaneProcessor::acceptsMidi() const { return false; }
bool VirelaneProcessor::producesMidi() const { return false; }
bool VirelaneProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* VirelaneProcessor::createEditor() { return new VirelaneEditor (*this); }
bool VirelaneProcessor::hasEditor() const { return true; }
int VirelaneProcessor::getNumPrograms() { return 1; }
int VirelaneProcessor::getCurrentProgram() { return 0; }
void VirelaneProcessor::setCurrentProgram (int) {}
const juce::String VirelaneProcessor::getProgramName (int) { return {}; }
void VirelaneProcessor::changeProgramName (int, const juce::String&) {}

void VirelaneProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // Only hands the name over: the link's own thread sends it.
    if (const auto nom = tessaline::compat::nomPiste (properties))
        membre.nommerPiste (*nom);
}

bool VirelaneProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto entree = layout.getMainInputChannelSet();
    const auto sortie = layout.getMainOutputChannelSet();

    if (entree != sortie || entree.size() < 1 || ! monoOuStereo (entree))
        return false;

    if (layout.inputBuses.size() > 1)
    {
        const auto& sideChain = layout.inputBuses.getReference (1);
        if (sideChain.size() > 0 && ! monoOuStereo (sideChain))
            return false;
    }
    return true;
}


juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VirelaneProcessor();
}
