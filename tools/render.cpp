// tessaline_render: renders a WAV file through the built VST3 plug-in, as a host would.
//
//   tessaline_render [--plugin PATH.vst3] [--preset N] [--param ID=VALUE]... [--block N] [--tempo BPM]
//                    in.wav out.wav
//   tessaline_render [--plugin PATH.vst3] --list-params     (IDs, names and current texts)
//   tessaline_render --write-midi out.mid
//
// The plug-in is loaded from exactly the given file (by default the one this build made); no plug-in
// folder is scanned. The main bus takes the file's channel count (mono or stereo), the side chain
// stays off. The file is fed in blocks with a play head that plays from bar 1 at the given tempo;
// the output holds the plug-in's latency as it is (nothing is compensated) and runs on past the end
// of the input by the latency and the plug-in's tail, so the last sung note is not cut.
//
// --param sets one parameter before playback by its string ID and a plain value: a number in the
// parameter's own unit (dB, %, ms, 0/1 for switches, the index for a choice) or one of its value
// texts ("Minor", "+Fifth", "On"). --preset N applies factory preset N (0-based, in the plug-in's
// list order) the same way, before the --param settings. --write-midi writes the short C major
// melody the demo sings.
//
// Exit status: 0 done, 1 bad command line, 2 plug-in not loaded, 3 input not read, 4 output not
// written, 5 unknown parameter or preset.

#include "processor/VirelaneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <optional>

namespace juce
{
// JUCE's own message pump (juce_events), used to let the plug-in's asynchronous notifications
// (latency changes) reach this host while nothing else runs the message loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

enum Sortie { OK = 0, USAGE = 1, PLUGIN = 2, ENTREE = 3, ECRITURE = 4, PARAMETRE = 5 };

int echec (int code, const juce::String& message)
{
    std::fprintf (stderr, "tessaline_render: %s\n", message.toRawUTF8());
    return code;
}

void usage()
{
    std::fprintf (stderr,
                  "usage: tessaline_render [--plugin PATH.vst3] [--preset N] [--param ID=VALUE]... [--block N]\n"
                  "                        [--tempo BPM] in.wav out.wav\n"
                  "       tessaline_render [--plugin PATH.vst3] --list-params\n"
                  "       tessaline_render --write-midi out.mid\n");
}

// Runs the message queue for up to `ms` milliseconds or until `fini` holds.
template <typename Condition>
void pomper (int ms, Condition&& fini)
{
    const auto fin = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! fini() && juce::Time::getMillisecondCounter() < fin)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

class TeteLecture : public juce::AudioPlayHead
{
public:
    TeteLecture (double f, double t) : frequence (f), tempo (t) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double secondes = (double) echantillon / frequence;
        const double noire = secondes * tempo / 60.0;
        info.setIsPlaying (true);
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (echantillon);
        info.setTimeInSeconds (secondes);
        info.setPpqPosition (noire);
        info.setPpqPositionOfLastBarStart (std::floor (noire / 4.0) * 4.0);
        info.setBarCount ((int64_t) std::floor (noire / 4.0));
        return info;
    }

    double frequence, tempo;
    int64_t echantillon = 0;
};

// JUCE's VST3 client numbers each parameter by the 31-bit hash of its string ID.
juce::AudioProcessorParameter* parametre (juce::AudioPluginInstance& instance, const juce::String& id)
{
    const auto numero = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
    for (auto* p : instance.getParameters())
        if (auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (h->getParameterID() == numero)
                return p;
    return nullptr;
}

bool estNombre (const juce::String& t)
{
    return t.trim().isNotEmpty() && t.trim().containsOnly ("0123456789.-+");
}

// Normalised value of a plain value or value text for a hosted parameter; nothing when the text
// names no value of a switch or choice.
std::optional<float> normaliser (juce::AudioProcessorParameter& p, const juce::String& texte)
{
    // Hosted VST3 parameters list no value texts of their own: ask for the text of each step.
    juce::StringArray noms;
    if (p.isDiscrete() && p.getNumSteps() >= 2 && p.getNumSteps() <= 1000)
        for (int i = 0; i < p.getNumSteps(); ++i)
            noms.add (p.getText ((float) i / (float) (p.getNumSteps() - 1), 100));

    if (noms.size() > 1)
    {
        const int i = noms.indexOf (texte.trim(), true);
        if (i >= 0)
            return (float) i / (float) (noms.size() - 1);

        // A switch or choice: a plain value is its index.
        if (! estNombre (noms[0]))
        {
            if (! estNombre (texte))
                return std::nullopt;
            const int indice = juce::roundToInt (texte.getDoubleValue());
            if (indice < 0 || indice >= noms.size())
                return std::nullopt;
            return (float) indice / (float) (noms.size() - 1);
        }
    }
    if (! estNombre (texte))
        return std::nullopt;
    return juce::jlimit (0.0f, 1.0f, p.getValueForText (texte.trim()));
}

bool regler (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& valeur, juce::String& erreur)
{
    auto* p = parametre (instance, id);
    if (p == nullptr)
    {
        erreur = "unknown parameter ID \"" + id + "\"";
        return false;
    }
    const auto v = normaliser (*p, valeur);
    if (! v)
    {
        erreur = "\"" + valeur + "\" is not a value of " + id + " (" + p->getName (100) + ")";
        return false;
    }
    p->setValue (*v);
    std::printf ("  %s (%s) = %s %s\n", id.toRawUTF8(), p->getName (100).toRawUTF8(), p->getText (*v, 100).toRawUTF8(),
                 p->getLabel().toRawUTF8());
    return true;
}

// The demo melody: a short sung phrase in C major, 90 bpm, with small gaps between the notes so
// each one starts cleanly. One track, "Voice Oohs" (General MIDI programme 53, 0-based), reverb
// and chorus sends at zero.
int ecrireMidi (const juce::File& fichier)
{
    struct Note
    {
        int note;
        double temps, duree; // in beats
    };
    static const Note melodie[] = {
        { 60, 0, 1 }, { 64, 1, 1 }, { 67, 2, 1 }, { 65, 3, 1 },  //
        { 64, 4, 2 }, { 62, 6, 2 },                               //
        { 64, 8, 1 }, { 65, 9, 1 }, { 67, 10, 1 }, { 69, 11, 1 }, //
        { 67, 12, 3 },                                            //
        { 65, 16, 1 }, { 64, 17, 1 }, { 62, 18, 1 }, { 59, 19, 1 }, //
        { 60, 20, 4 },
    };

    constexpr int ticks = 480;
    constexpr double tempo = 90.0;
    juce::MidiMessageSequence piste;
    piste.addEvent (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60.0e6 / tempo)), 0);
    piste.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    piste.addEvent (juce::MidiMessage::programChange (1, 53), 0);
    piste.addEvent (juce::MidiMessage::controllerEvent (1, 91, 0), 0);
    piste.addEvent (juce::MidiMessage::controllerEvent (1, 93, 0), 0);
    piste.addEvent (juce::MidiMessage::controllerEvent (1, 7, 110), 0);

    double fin = 0;
    for (const auto& n : melodie)
    {
        const double debut = n.temps * ticks;
        const double arret = (n.temps + n.duree - 0.08) * ticks;
        piste.addEvent (juce::MidiMessage::noteOn (1, n.note, (juce::uint8) 96), debut);
        piste.addEvent (juce::MidiMessage::noteOff (1, n.note), arret);
        fin = std::max (fin, (n.temps + n.duree) * ticks);
    }
    piste.addEvent (juce::MidiMessage::endOfTrack(), fin + ticks);
    piste.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticks);
    midi.addTrack (piste);

    fichier.deleteFile();
    juce::FileOutputStream flux (fichier);
    if (! flux.openedOk() || ! midi.writeTo (flux, 0))
        return echec (ECRITURE, "cannot write " + fichier.getFullPathName());
    flux.flush();
    std::printf ("tessaline_render: wrote %s (%d notes, %.0f bpm)\n", fichier.getFullPathName().toRawUTF8(),
                 (int) std::size (melodie), tempo);
    return OK;
}

std::unique_ptr<juce::AudioPluginInstance> charger (const juce::File& fichier, double frequence, int bloc, juce::String& erreur)
{
    if (! fichier.exists())
    {
        erreur = "plug-in not found: " + fichier.getFullPathName();
        return nullptr;
    }
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fichier.getFullPathName());
    if (types.isEmpty())
    {
        erreur = "no VST3 plug-in in " + fichier.getFullPathName();
        return nullptr;
    }
    auto instance = format.createInstanceFromDescription (*types[0], frequence, bloc, erreur);
    if (instance == nullptr && erreur.isEmpty())
        erreur = "the plug-in could not be instantiated: " + fichier.getFullPathName();
    return instance;
}

struct Options
{
    juce::File plugin { TESSALINE_VST3_PATH };
    std::optional<int> preset;
    juce::StringArray params;
    int bloc = 512;
    double tempo = 120.0;
    bool listeParams = false;
    juce::String midi;
    juce::StringArray fichiers;
};

bool lireOptions (int argc, char** argv, Options& o, juce::String& erreur)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const auto valeur = [&] () -> std::optional<juce::String>
        {
            if (i + 1 >= argc)
            {
                erreur = a + " needs a value";
                return std::nullopt;
            }
            return juce::String (argv[++i]);
        };

        if (a == "--plugin")
        {
            auto v = valeur();
            if (! v)
                return false;
            o.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (*v);
        }
        else if (a == "--preset" || a == "--block" || a == "--tempo")
        {
            auto v = valeur();
            if (! v)
                return false;
            if (! estNombre (*v))
            {
                erreur = a + " needs a number, not \"" + *v + "\"";
                return false;
            }
            if (a == "--preset")
                o.preset = v->getIntValue();
            else if (a == "--block")
                o.bloc = v->getIntValue();
            else
                o.tempo = v->getDoubleValue();
        }
        else if (a == "--param")
        {
            auto v = valeur();
            if (! v)
                return false;
            if (! v->containsChar ('=') || v->upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
            {
                erreur = "--param needs ID=VALUE, not \"" + *v + "\"";
                return false;
            }
            o.params.add (*v);
        }
        else if (a == "--write-midi")
        {
            auto v = valeur();
            if (! v)
                return false;
            o.midi = *v;
        }
        else if (a == "--list-params")
            o.listeParams = true;
        else if (a == "--help" || a == "-h")
        {
            erreur = {};
            return false;
        }
        else if (a.startsWith ("--"))
        {
            erreur = "unknown option " + a;
            return false;
        }
        else
            o.fichiers.add (a);
    }

    if (o.bloc < 1 || o.bloc > 8192)
    {
        erreur = "--block must be between 1 and 8192";
        return false;
    }
    if (! (o.tempo >= 20.0 && o.tempo <= 400.0))
    {
        erreur = "--tempo must be between 20 and 400 bpm";
        return false;
    }
    if (o.midi.isEmpty() && ! o.listeParams && o.fichiers.size() != 2)
    {
        erreur = "expected an input and an output WAV file";
        return false;
    }
    return true;
}

int rendre (const Options& o)
{
    const juce::File fichierEntree = juce::File::getCurrentWorkingDirectory().getChildFile (o.fichiers[0]);
    const juce::File fichierSortie = juce::File::getCurrentWorkingDirectory().getChildFile (o.fichiers[1]);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> lecteur (formats.createReaderFor (fichierEntree));
    if (lecteur == nullptr)
        return echec (ENTREE, "cannot read audio file " + fichierEntree.getFullPathName());
    if (lecteur->sampleRate <= 0 || lecteur->numChannels < 1 || lecteur->lengthInSamples > (int64_t) 1 << 30)
        return echec (ENTREE, "unusable audio file " + fichierEntree.getFullPathName());

    const double frequence = lecteur->sampleRate;
    const int nch = lecteur->numChannels >= 2 ? 2 : 1;
    const int longueur = (int) lecteur->lengthInSamples;
    juce::AudioBuffer<float> entree (nch, std::max (1, longueur));
    entree.clear();
    lecteur->read (&entree, 0, longueur, 0, true, nch > 1);
    if (lecteur->numChannels > 2)
        std::fprintf (stderr, "tessaline_render: %u channels in the input, only the first two are used\n", lecteur->numChannels);

    juce::String erreur;
    auto instance = charger (o.plugin, frequence, o.bloc, erreur);
    if (instance == nullptr)
        return echec (PLUGIN, erreur);

    const auto canaux = nch == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (canaux);
    for (int b = 1; b < instance->getBusCount (true); ++b)
        disposition.inputBuses.add (juce::AudioChannelSet::disabled());
    disposition.outputBuses.add (canaux);
    if (! instance->setBusesLayout (disposition))
        return echec (PLUGIN, "the plug-in refused a " + canaux.getDescription() + " layout");

    TeteLecture tete (frequence, o.tempo);
    instance->setPlayHead (&tete);
    instance->setRateAndBufferSizeDetails (frequence, o.bloc);
    instance->prepareToPlay (frequence, o.bloc);

    std::printf ("tessaline_render: %s\n", o.plugin.getFullPathName().toRawUTF8());
    if (o.preset)
    {
        const auto& liste = virelane::prereglages();
        if (*o.preset < 0 || *o.preset >= (int) liste.size())
            return echec (PARAMETRE, "preset " + juce::String (*o.preset) + " does not exist (0.."
                                         + juce::String ((int) liste.size() - 1) + ")");
        const auto& p = liste[(size_t) *o.preset];
        std::printf ("preset %d \"%s\":\n", *o.preset, p.nom);
        for (const auto& [id, valeur] : p.valeurs)
            if (! regler (*instance, id, juce::String (valeur), erreur))
                return echec (PARAMETRE, erreur);
    }
    if (! o.params.isEmpty())
        std::printf ("parameters:\n");
    for (const auto& r : o.params)
        if (! regler (*instance, r.upToFirstOccurrenceOf ("=", false, false).trim(),
                      r.fromFirstOccurrenceOf ("=", false, false), erreur))
            return echec (PARAMETRE, erreur);

    // The plug-in reports its latency asynchronously; let the notification arrive.
    pomper (1000, [&] { return instance->getLatencySamples() > 0; });
    const int latence = instance->getLatencySamples();

    const int queue = latence + (int) std::ceil (instance->getTailLengthSeconds() * frequence);
    const int total = longueur + queue;
    juce::AudioBuffer<float> sortie (nch, std::max (1, total));
    juce::AudioBuffer<float> bloc (std::max (nch, instance->getTotalNumInputChannels()), o.bloc);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += o.bloc)
    {
        const int n = std::min (o.bloc, total - pos);
        bloc.setSize (bloc.getNumChannels(), n, false, false, true);
        bloc.clear();
        for (int c = 0; c < nch; ++c)
            if (pos < longueur)
                bloc.copyFrom (c, 0, entree, c, pos, std::min (n, longueur - pos));
        instance->processBlock (bloc, midi);
        midi.clear();
        tete.echantillon += n;
        for (int c = 0; c < nch; ++c)
            sortie.copyFrom (c, pos, bloc, c, 0, n);
    }

    instance->releaseResources();
    instance->setPlayHead (nullptr);
    instance.reset();

    float pic = 0;
    for (int c = 0; c < nch; ++c)
        pic = std::max (pic, sortie.getMagnitude (c, 0, total));
    if (! std::isfinite (pic))
        return echec (ECRITURE, "the plug-in produced non-finite samples");

    fichierSortie.deleteFile();
    fichierSortie.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    auto flux = std::make_unique<juce::FileOutputStream> (fichierSortie);
    if (! flux->openedOk())
        return echec (ECRITURE, "cannot create " + fichierSortie.getFullPathName());
    std::unique_ptr<juce::AudioFormatWriter> ecrivain (wav.createWriterFor (flux.get(), frequence, (unsigned) nch, 24, {}, 0));
    if (ecrivain == nullptr)
        return echec (ECRITURE, "cannot write WAV to " + fichierSortie.getFullPathName());
    flux.release();
    if (! ecrivain->writeFromAudioSampleBuffer (sortie, 0, total))
        return echec (ECRITURE, "write failed: " + fichierSortie.getFullPathName());
    ecrivain.reset();

    std::printf ("tessaline_render: %s -> %s, %.0f Hz, %d ch, %.2f s, latency %d samples (%.1f ms), peak %.1f dBFS%s\n",
                 fichierEntree.getFileName().toRawUTF8(), fichierSortie.getFileName().toRawUTF8(), frequence, nch,
                 total / frequence, latence, 1000.0 * latence / frequence, juce::Decibels::gainToDecibels (pic, -120.0f),
                 pic > 1.0f ? " (clipped)" : "");
    return OK;
}

int listerParametres (const Options& o)
{
    juce::String erreur;
    auto instance = charger (o.plugin, 48000.0, 512, erreur);
    if (instance == nullptr)
        return echec (PLUGIN, erreur);
    // The string IDs to type after --param, matched to the host's numbers.
    juce::StringArray ids { "tonique", "gamme", "mode", "glide", "tune", "vibrato", "humanize", "consonnes",
                            "lead", "mix", "sortie", "dureeCase", "lecture", "longueur", "depart", "leadMuet" };
    for (int v = 0; v < 4; ++v)
        for (auto* suffixe : { "on", "intervalle", "niveau", "pan", "formant", "detune", "delai", "solo" })
            ids.add (VirelaneProcessor::idVoix (v, suffixe));

    for (auto* p : instance->getParameters())
    {
        juce::String id = "-";
        if (auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            for (const auto& candidat : ids)
                if (juce::String ((juce::uint32) candidat.hashCode() & 0x7fffffffu) == h->getParameterID())
                    id = candidat;
        std::printf ("%-14s %-20s %s %s\n", id.toRawUTF8(), p->getName (100).toRawUTF8(),
                     p->getCurrentValueAsText().toRawUTF8(), p->getLabel().toRawUTF8());
    }
    return OK;
}

} // namespace

int main (int argc, char** argv)
{
    Options o;
    juce::String erreur;
    if (! lireOptions (argc, argv, o, erreur))
    {
        if (erreur.isNotEmpty())
            std::fprintf (stderr, "tessaline_render: %s\n", erreur.toRawUTF8());
        usage();
        return erreur.isEmpty() ? OK : USAGE;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    if (o.midi.isNotEmpty())
        return ecrireMidi (juce::File::getCurrentWorkingDirectory().getChildFile (o.midi));
    if (o.listeParams)
        return listerParametres (o);
    return rendre (o);
}
