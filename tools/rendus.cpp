// Raw renders of the harmoniser for equivalence checks: a fixed list of named cases, each sung material
// played through a VirelaneProcessor in-process, block by block, as a host would, and written as raw
// float32 files. Two render sets (say, before and after a change to the engine) are then compared
// case by case: identical bytes, or the peak difference in dBFS, with anything above -100 dBFS flagged.
//
//   tessaline_rendus DIR [--entrees DIR0] [--cas SUBSTRING]   render every case (or those whose name
//                                                            holds SUBSTRING) into DIR
//   tessaline_rendus --comparer DIR_A DIR_B                  compare two render sets; exit 1 when a
//                                                            case differs by more than -100 dBFS
//   tessaline_rendus --liste                                 the case names
//
// DIR holds, per case, NAME.f32 (the output, stereo interleaved) and NAME.meta (per block: the four
// voice meters as the editor takes them, the published sung note, the four voices' published target
// notes and the playing cell), and under entrees/ the sung materials. --entrees reads the materials
// from an earlier render set, so that both sets are made from the very same input whatever fluidsynth
// does on this machine.

#include "processor/VirelaneProcessor.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"
#include "support/Transport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

// --------------------------------------------------------------------------------------------------
// Sung materials

enum class Matiere
{
    Voix,      // the sampled "Voice Oohs" (fluidsynth), a phrase with a breath
    Voyelle,   // the synthetic sung line: consonant onsets, vowel "a" with vibrato
    Tenue,     // a sustained synthetic vowel, three held notes joined legato
    VoixCourte // the sampled voice, three short notes
};

const char* nomMatiere (Matiere m)
{
    switch (m)
    {
        case Matiere::Voix: return "voix";
        case Matiere::Voyelle: return "voyelle";
        case Matiere::Tenue: return "tenue";
        case Matiere::VoixCourte: return "voixcourte";
    }
    return "?";
}

std::vector<float> voixEchantillonnee (const std::vector<signaux::Note>& notes, double sr, double secondes)
{
    auto rendu = signaux::voixEchantillonnee (sr, notes);
    if (! rendu.erreur.empty() || rendu.signal.x.empty())
    {
        std::fprintf (stderr, "rendus: sampled voice unavailable: %s\n", rendu.erreur.c_str());
        std::exit (2);
    }
    auto x = rendu.signal.x;
    x.resize (static_cast<size_t> (secondes * sr), 0.0f);
    return x;
}

std::vector<float> fabriquer (Matiere m, double sr)
{
    switch (m)
    {
        case Matiere::Voix:
        {
            const double melodie[] = { 57, 60, 64, 62, 60, 59, 57, 64, 65, 64, 62, 60, 62, 64, 67, 69 };
            std::vector<signaux::Note> notes;
            for (int i = 0; i < 16; ++i)
            {
                notes.push_back ({ melodie[i], 0.55, 0.3 });
                if (i % 8 == 7)
                    notes.push_back ({ 0.0, 0.6, 0.0 });
            }
            return voixEchantillonnee (notes, sr, 10.0);
        }
        case Matiere::Voyelle:
        {
            const double melodie[] = { 57, 60, 64, 62, 0, 60, 59, 57, 64, 65, 0, 64, 62, 60, 67, 69 };
            std::vector<essai::NoteChantee> notes;
            for (double n : melodie)
                notes.push_back ({ n, 0.6, 0.0 });
            return essai::melodieChantee (notes, sr, 35.0, 0.3, 1);
        }
        case Matiere::Tenue:
            return essai::voyelle ({ { 55.0, 1.2, 0.0 }, { 62.0, 1.0, 0.06 }, { 59.0, 1.0, 0.06 } }, sr, essai::voyelleA(), 0.5);
        case Matiere::VoixCourte:
            return voixEchantillonnee ({ { 57.0, 1.0, 0.3 }, { 64.0, 0.8, 0.3 }, { 60.0, 1.0, 0.3 } }, sr, 3.2);
    }
    return {};
}

bool lireBrut (const std::string& chemin, std::vector<float>& x)
{
    FILE* f = std::fopen (chemin.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::fseek (f, 0, SEEK_END);
    const long taille = std::ftell (f);
    std::fseek (f, 0, SEEK_SET);
    x.assign (static_cast<size_t> (std::max (0L, taille)) / sizeof (float), 0.0f);
    const size_t lus = std::fread (x.data(), sizeof (float), x.size(), f);
    std::fclose (f);
    return lus == x.size();
}

bool ecrireBrut (const std::string& chemin, const std::vector<float>& x)
{
    FILE* f = std::fopen (chemin.c_str(), "wb");
    if (f == nullptr)
        return false;
    const size_t ecrits = std::fwrite (x.data(), sizeof (float), x.size(), f);
    std::fclose (f);
    return ecrits == x.size();
}

// The material at a rate, made once per run; read from `entrees` when given, else made and kept in
// `sortie`/entrees.
const std::vector<float>& materiau (Matiere m, double sr, const std::string& entrees, const std::string& sortie)
{
    static std::map<std::string, std::vector<float>> faits;
    const std::string nom = std::string (nomMatiere (m)) + "-" + std::to_string (static_cast<int> (sr)) + ".f32";
    auto it = faits.find (nom);
    if (it != faits.end())
        return it->second;
    std::vector<float> x;
    if (! entrees.empty())
    {
        if (! lireBrut (entrees + "/" + nom, x))
        {
            std::fprintf (stderr, "rendus: cannot read %s/%s\n", entrees.c_str(), nom.c_str());
            std::exit (2);
        }
    }
    else
        x = fabriquer (m, sr);
    juce::File (sortie + "/entrees").createDirectory();
    ecrireBrut (sortie + "/entrees/" + nom, x);
    return faits.emplace (nom, std::move (x)).first->second;
}

// --------------------------------------------------------------------------------------------------
// Cases

struct Cas
{
    std::string nom;
    Matiere matiere = Matiere::Voix;
    double sr = 48000.0;
    int bloc = 512;
    bool transport = false;                                 // the host plays from bar 1 at 120 bpm (else it gives no position)
    std::vector<int> accordMidi;                            // held MIDI keys
    std::function<void (VirelaneProcessor&)> regler = {};   // settings beyond the factory defaults
};

void fixer (VirelaneProcessor& p, const juce::String& id, float valeur)
{
    auto* param = p.etatParametres.getParameter (id);
    if (param == nullptr)
    {
        std::fprintf (stderr, "rendus: no parameter %s\n", id.toRawUTF8());
        std::exit (2);
    }
    param->setValueNotifyingHost (param->convertTo0to1 (valeur));
}

void fixerVoix (VirelaneProcessor& p, int v, const char* suffixe, float valeur)
{
    fixer (p, VirelaneProcessor::idVoix (v, suffixe), valeur);
}

// Voice v alone, soloed at 0 dB in the centre, at an interval and formant, pitch held on the target.
void voixSeule (VirelaneProcessor& p, int v, int intervalle, float formant)
{
    fixer (p, "tune", 100.0f);
    fixer (p, "vibrato", 0.0f);
    fixer (p, "humanize", 0.0f);
    fixer (p, "glide", 0.0f);
    for (int w = 0; w < 4; ++w)
        fixerVoix (p, w, "on", w == v ? 1.0f : 0.0f);
    fixerVoix (p, v, "intervalle", static_cast<float> (intervalle));
    fixerVoix (p, v, "formant", formant);
    fixerVoix (p, v, "niveau", 0.0f);
    fixerVoix (p, v, "pan", 0.0f);
    fixerVoix (p, v, "delai", 0.0f);
    fixerVoix (p, v, "solo", 1.0f);
}

std::vector<Cas> lesCas()
{
    std::vector<Cas> liste;
    const Matiere phrases[] = { Matiere::Voix, Matiere::Voyelle };

    for (Matiere m : phrases)
    {
        const std::string s = std::string ("-") + nomMatiere (m);
        liste.push_back ({ "defaut" + s, m });

        // Every voice on (the factory intervals, levels, pans and delays), each soloed in turn.
        for (int v = 0; v < 4; ++v)
            liste.push_back ({ "solo" + std::to_string (v + 1) + s, m, 48000.0, 512, false, {}, [v] (VirelaneProcessor& p) {
                                  for (int w = 0; w < 4; ++w)
                                      fixerVoix (p, w, "on", 1.0f);
                                  fixerVoix (p, v, "solo", 1.0f);
                              } });

        // Chords mode along the factory grid (C, G, Am, F, one bar each) with the transport playing.
        liste.push_back ({ "accords" + s, m, 48000.0, 512, true, {}, [] (VirelaneProcessor& p) { fixer (p, "mode", 1.0f); } });

        // The worst case: four voices at +Octave, Formant +12.
        liste.push_back ({ "pire" + s, m, 48000.0, 512, false, {}, [] (VirelaneProcessor& p) {
                              for (int v = 0; v < 4; ++v)
                              {
                                  fixerVoix (p, v, "on", 1.0f);
                                  fixerVoix (p, v, "intervalle", 10.0f);
                                  fixerVoix (p, v, "formant", 12.0f);
                              }
                          } });

        // The speed benchmark's mixed worst case: octaves and thirds both ways, formants +-12,
        // humanize 100 % and 40 ms of delay, the lead muted.
        liste.push_back ({ "pire-mixte" + s, m, 48000.0, 512, false, {}, [] (VirelaneProcessor& p) {
                              fixer (p, "humanize", 100.0f);
                              fixer (p, "leadMuet", 1.0f);
                              const float intervalles[4] = { 10.0f, 0.0f, 6.0f, 4.0f };
                              const float formants[4] = { 12.0f, -12.0f, 12.0f, -12.0f };
                              for (int v = 0; v < 4; ++v)
                              {
                                  fixerVoix (p, v, "on", 1.0f);
                                  fixerVoix (p, v, "intervalle", intervalles[v]);
                                  fixerVoix (p, v, "formant", formants[v]);
                                  fixerVoix (p, v, "delai", 40.0f);
                              }
                          } });

        liste.push_back ({ "glisse-humanize" + s, m, 48000.0, 512, false, {}, [] (VirelaneProcessor& p) {
                              fixer (p, "glide", 300.0f);
                              fixer (p, "humanize", 100.0f);
                              fixer (p, "tune", 20.0f);
                              fixerVoix (p, 2, "on", 1.0f);
                              fixerVoix (p, 1, "detune", -30.0f);
                          } });

        // D minor held on the MIDI keyboard.
        liste.push_back ({ "midi" + s, m, 48000.0, 512, false, { 62, 65, 69 }, [] (VirelaneProcessor& p) {
                              fixerVoix (p, 2, "on", 1.0f);
                              fixerVoix (p, 3, "on", 1.0f);
                          } });

        liste.push_back ({ "blues" + s, m, 48000.0, 512, false, {}, [] (VirelaneProcessor& p) {
                              fixer (p, "gamme", 9.0f);
                              fixer (p, "tonique", 9.0f);
                              fixerVoix (p, 2, "on", 1.0f);
                          } });

        // Mix 0: the lead alone, the voices still rendered for the meters and the live notes.
        liste.push_back ({ "mix0" + s, m, 48000.0, 512, false, {}, [] (VirelaneProcessor& p) { fixer (p, "mix", 0.0f); } });

        for (double sr : { 22050.0, 44100.0, 96000.0 })
            liste.push_back ({ "sr" + std::to_string (static_cast<int> (sr)) + s, m, sr });

        // Odd and oversized host blocks (the engine works in chunks of at most 1024).
        liste.push_back ({ "bloc61" + s, m, 48000.0, 61 });
        liste.push_back ({ "bloc2048" + s, m, 48000.0, 2048 });
    }

    // Every interval at five formants, one voice soloed, on a sustained vowel and on the sampled voice.
    for (Matiere m : { Matiere::Tenue, Matiere::VoixCourte })
        for (int iv = 0; iv <= 10; ++iv)
            for (int f : { -12, -5, 0, 5, 12 })
            {
                const std::string nom = "iv" + std::to_string (iv) + "-f" + (f < 0 ? "m" : "p") + std::to_string (std::abs (f))
                                        + "-" + nomMatiere (m);
                liste.push_back ({ nom, m, 48000.0, 512, false, {}, [iv, f] (VirelaneProcessor& p) {
                                      voixSeule (p, 0, iv, static_cast<float> (f));
                                  } });
            }
    return liste;
}

bool rendre (const Cas& c, const std::string& dossier, const std::string& entrees)
{
    const auto& x = materiau (c.matiere, c.sr, entrees, dossier);

    VirelaneProcessor p;
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (juce::AudioChannelSet::stereo());
    l.inputBuses.add (juce::AudioChannelSet::disabled());
    l.outputBuses.add (juce::AudioChannelSet::stereo());
    p.setBusesLayout (l);
    p.setRateAndBufferSizeDetails (c.sr, c.bloc);
    p.prepareToPlay (c.sr, c.bloc);
    essai::TeteSimulee tete;
    tete.donne = c.transport;
    p.setPlayHead (&tete);
    if (c.regler)
        c.regler (p);
    if (! c.accordMidi.empty())
    {
        p.clavier.allume.store (true);
        for (int note : c.accordMidi)
            p.clavier.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
    }

    // The tail lets the voices ring out past the end of the material.
    const size_t total = x.size() + static_cast<size_t> (0.2 * c.sr);
    std::vector<float> sortie;
    std::vector<float> meta;
    sortie.reserve (2 * total);
    juce::AudioBuffer<float> bloc (2, c.bloc);
    juce::MidiBuffer midi;
    double ppq = 0.0;
    for (size_t debut = 0; debut < total; debut += static_cast<size_t> (c.bloc))
    {
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (c.bloc), total - debut));
        juce::AudioBuffer<float> vue (bloc.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
        {
            const size_t k = debut + static_cast<size_t> (i);
            const float e = k < x.size() ? x[k] : 0.0f;
            vue.setSample (0, i, e);
            vue.setSample (1, i, e);
        }
        tete.jouer (ppq, 120.0);
        p.processBlock (vue, midi);
        ppq += n * 2.0 / c.sr;
        for (int i = 0; i < n; ++i)
        {
            sortie.push_back (vue.getSample (0, i));
            sortie.push_back (vue.getSample (1, i));
        }
        for (auto& niveau : p.niveauxVoix)
            meta.push_back (niveau.exchange (0.0f));
        meta.push_back (p.noteChantee.load());
        for (auto& note : p.notesVoix)
            meta.push_back (note.load());
        meta.push_back (static_cast<float> (p.caseJouee.load()));
    }
    p.setPlayHead (nullptr);
    return ecrireBrut (dossier + "/" + c.nom + ".f32", sortie) && ecrireBrut (dossier + "/" + c.nom + ".meta", meta);
}

// --------------------------------------------------------------------------------------------------
// Comparison

struct Ecart
{
    bool present = true;
    bool identique = false;
    bool memeLongueur = true;
    double pic = 0.0; // largest absolute difference
};

Ecart comparerFichiers (const std::string& a, const std::string& b)
{
    Ecart e;
    std::vector<float> x, y;
    if (! lireBrut (a, x) || ! lireBrut (b, y))
    {
        e.present = false;
        return e;
    }
    e.memeLongueur = x.size() == y.size();
    e.identique = e.memeLongueur && (x.empty() || std::memcmp (x.data(), y.data(), x.size() * sizeof (float)) == 0);
    const size_t n = std::min (x.size(), y.size());
    for (size_t i = 0; i < n; ++i)
    {
        const double d = std::abs (static_cast<double> (x[i]) - static_cast<double> (y[i]));
        if (! (d <= e.pic))
            e.pic = std::isnan (d) ? HUGE_VAL : d;
    }
    return e;
}

std::string decrire (const Ecart& e)
{
    if (! e.present)
        return "missing";
    if (! e.memeLongueur)
        return "different length";
    if (e.identique)
        return "identical";
    char texte[64];
    std::snprintf (texte, sizeof texte, "peak diff %.1f dBFS", 20.0 * std::log10 (e.pic));
    return texte;
}

int comparer (const std::string& a, const std::string& b)
{
    int identiques = 0, proches = 0, differents = 0;
    for (const auto& c : lesCas())
    {
        const Ecart audio = comparerFichiers (a + "/" + c.nom + ".f32", b + "/" + c.nom + ".f32");
        const Ecart meta = comparerFichiers (a + "/" + c.nom + ".meta", b + "/" + c.nom + ".meta");
        if (! audio.present)
        {
            std::printf ("%-28s missing\n", c.nom.c_str());
            ++differents;
            continue;
        }
        const bool audioBon = audio.present && audio.memeLongueur && (audio.identique || audio.pic < 1.0e-5);
        const bool metaBon = meta.present && meta.memeLongueur && (meta.identique || meta.pic < 1.0e-5);
        const char* marque = audioBon && metaBon ? "  " : "!!";
        std::printf ("%s %-28s audio %-24s meters/notes %s\n", marque, c.nom.c_str(), decrire (audio).c_str(),
                     decrire (meta).c_str());
        if (audio.identique && meta.identique)
            ++identiques;
        else if (audioBon && metaBon)
            ++proches;
        else
            ++differents;
    }
    // The materials themselves must be the same for the comparison to mean anything.
    for (const auto& entree : juce::File (a + "/entrees").findChildFiles (juce::File::findFiles, false, "*.f32"))
    {
        const Ecart e = comparerFichiers (entree.getFullPathName().toStdString(),
                                          b + "/entrees/" + entree.getFileName().toStdString());
        if (e.present && ! e.identique)
            std::printf ("!! input %s differs between the sets: the comparison does not hold\n", entree.getFileName().toRawUTF8());
    }
    std::printf ("%d identical, %d below -100 dBFS, %d above -100 dBFS or missing (!!)\n", identiques, proches, differents);
    return differents == 0 ? 0 : 1;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::string> args (argv + 1, argv + argc);

    if (! args.empty() && args[0] == "--liste")
    {
        for (const auto& c : lesCas())
            std::printf ("%s\n", c.nom.c_str());
        return 0;
    }
    if (args.size() == 3 && args[0] == "--comparer")
        return comparer (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]).getFullPathName().toStdString(),
                         juce::File::getCurrentWorkingDirectory().getChildFile (args[2]).getFullPathName().toStdString());

    std::string dossier, entrees, filtre;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--entrees" && i + 1 < args.size())
            entrees = args[++i];
        else if (args[i] == "--cas" && i + 1 < args.size())
            filtre = args[++i];
        else if (dossier.empty() && args[i].rfind ("--", 0) != 0)
            dossier = args[i];
        else
        {
            std::fprintf (stderr, "usage: tessaline_rendus DIR [--entrees DIR0] [--cas SUBSTRING] | --comparer DIR_A DIR_B | --liste\n");
            return 2;
        }
    }
    const auto absolu = [] (const std::string& chemin) {
        return juce::File::getCurrentWorkingDirectory().getChildFile (chemin).getFullPathName().toStdString();
    };
    if (! entrees.empty())
        entrees = absolu (entrees);
    if (dossier.empty())
    {
        std::fprintf (stderr, "usage: tessaline_rendus DIR [--entrees DIR0] [--cas SUBSTRING] | --comparer DIR_A DIR_B | --liste\n");
        return 2;
    }
    dossier = absolu (dossier);
    if (! juce::File (dossier).createDirectory())
    {
        std::fprintf (stderr, "rendus: cannot create %s\n", dossier.c_str());
        return 2;
    }

    int nb = 0;
    for (const auto& c : lesCas())
    {
        if (! filtre.empty() && c.nom.find (filtre) == std::string::npos)
            continue;
        if (! rendre (c, dossier, entrees))
        {
            std::fprintf (stderr, "rendus: cannot write %s\n", c.nom.c_str());
            return 2;
        }
        ++nb;
    }
    std::printf ("%d cases rendered into %s\n", nb, dossier.c_str());
    return 0;
}
