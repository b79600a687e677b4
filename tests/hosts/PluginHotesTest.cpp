// The built plug-in in real hosts: the LV2 bundle through lilv, the VST3 through JUCE's hosting.
// These look at what a host sees (descriptions, ports, buses, layouts, latency, parameters and
// their texts) and at what it hears (the lead passing through at the reported latency).

#include "hosts/Hotes.h"
#include "processor/VirelaneProcessor.h"
#include "support/EditeurEssai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace
{

// ---------------------------------------------------------------------------------------------
// The 48 parameters as a host sees them: ID, name, plain range and default (choices by index,
// switches 0/1), in layout order.

struct ParametreAttendu
{
    std::string id, nom;
    float minimum, maximum, defaut;
};

std::vector<ParametreAttendu> parametresAttendus()
{
    std::vector<ParametreAttendu> l = {
        { "tonique", "Key", 0, 11, 0 },
        { "gamme", "Scale", 0, 9, 1 },
        { "mode", "Mode", 0, 1, 0 },
        { "glide", "Glide", 0, 300, 40 },
        { "tune", "Tune", 0, 100, 70 },
        { "vibrato", "Vibrato", 0, 100, 100 },
        { "humanize", "Humanize", 0, 100, 20 },
        { "consonnes", "Consonants", 0, 100, 30 },
        { "lead", "Lead Level", -60, 6, 0 },
        { "mix", "Mix", 0, 100, 100 },
        { "sortie", "Output", -12, 12, 0 },
        { "dureeCase", "Chord Length", 0, 2, 2 },
        { "lecture", "Chord Playback", 0, 1, 0 },
        { "longueur", "Loop Length", 0, 7, 3 },
        { "depart", "Start Bar", 1, 256, 1 },
    };

    struct ChampVoix
    {
        const char* suffixe;
        const char* mot;
        float minimum, maximum;
        float defauts[4];
    };
    const ChampVoix champs[] = {
        { "on", "On", 0, 1, { 1, 1, 0, 0 } },
        { "intervalle", "Interval", 0, 10, { 6, 8, 0, 4 } },
        { "niveau", "Level", -60, 6, { -6, -8, -10, -8 } },
        { "pan", "Pan", -100, 100, { -40, 40, 0, 0 } },
        { "formant", "Formant", -12, 12, { 0, 0, 0, 0 } },
        { "detune", "Detune", -50, 50, { 0, 0, 0, 0 } },
        { "delai", "Delay", 0, 40, { 8, 12, 5, 16 } },
    };

    for (int v = 0; v < 4; ++v)
        for (const auto& c : champs)
            l.push_back ({ "v" + std::to_string (v + 1) + c.suffixe, "Voice " + std::to_string (v + 1) + " " + c.mot,
                           c.minimum, c.maximum, c.defauts[v] });

    for (int v = 0; v < 4; ++v)
        l.push_back ({ "v" + std::to_string (v + 1) + "solo", "Voice " + std::to_string (v + 1) + " Solo", 0, 1, 0 });

    l.push_back ({ "leadMuet", "Lead Mute", 0, 1, 0 });
    return l;
}

// A stereo test signal whose two channels differ, so a swap or a mono fold would show.
hotes::Signal signalStereo (int n, double frequence)
{
    return { hotes::signalEssai (n, frequence, 1), hotes::signalEssai (n, frequence, 2) };
}

bool toutFini (const hotes::Signal& s)
{
    for (const auto& c : s)
        for (float x : c)
            if (! std::isfinite (x))
                return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// LV2

class Lv2Hote : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { monde = new hotes::MondeLv2(); }
    static void TearDownTestSuite()
    {
        delete monde;
        monde = nullptr;
    }

    void SetUp() override { ASSERT_TRUE (monde->pret()) << monde->erreur; }

    static hotes::MondeLv2* monde;
};

hotes::MondeLv2* Lv2Hote::monde = nullptr;

TEST_F (Lv2Hote, LeMondeNeConnaitQueNotreBundle)
{
    EXPECT_EQ (monde->nombrePlugins(), 1u);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_get_uri (monde->plugin)), hotes::URI_PLUGIN);

    // Everything the plug-in requires must be something this host (and any ordinary host) gives.
    const std::set<std::string> fournies = { LV2_URID__map, LV2_OPTIONS__options,
                                              "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" };
    for (const auto& f : monde->fonctionnalitesRequises())
        EXPECT_TRUE (fournies.count (f)) << "unexpected required feature " << f;
}

TEST_F (Lv2Hote, ParametresNomsPlagesEtDefauts)
{
    const auto lus = monde->parametres();
    const auto attendus = parametresAttendus();
    ASSERT_EQ (lus.size(), 48u);
    ASSERT_EQ (attendus.size(), 48u);

    std::map<std::string, hotes::ParametreLv2> parId;
    for (const auto& p : lus)
        parId[p.id] = p;
    EXPECT_EQ (parId.size(), 48u) << "duplicate parameter IDs";

    for (const auto& a : attendus)
    {
        SCOPED_TRACE (a.id);
        auto it = parId.find (a.id);
        ASSERT_NE (it, parId.end());
        EXPECT_EQ (it->second.label, a.nom);
        EXPECT_NEAR (it->second.minimum, a.minimum, 1e-4);
        EXPECT_NEAR (it->second.maximum, a.maximum, 1e-4);
        EXPECT_NEAR (it->second.defaut, a.defaut, 1e-4);
    }
}

TEST_F (Lv2Hote, PortsAudioEtDeControle)
{
    const auto ports = monde->ports();

    struct Groupe
    {
        std::string symbole, nom;
        bool entree;
        int canaux = 0;
    };
    std::vector<Groupe> groupes = { { "input_group_1", "Entree", true }, { "output_group_1", "Sortie", false },
                                    { "input_group_2", "Side Chain", true } };

    std::map<std::string, const hotes::PortLv2*> parSymbole;
    for (const auto& p : ports)
    {
        parSymbole[p.symbole] = &p;
        if (p.genre != hotes::PortLv2::AUDIO)
            continue;

        SCOPED_TRACE (p.symbole);
        // A host may leave optional ports unconnected, and the wrapper reads every audio input:
        // every audio port, the side chain's included, has to be required.
        EXPECT_FALSE (p.optionnel);
        // Hosts route ports marked lv2:isSideChain as a side chain, not as more main inputs.
        EXPECT_EQ (p.sideChain, p.groupe == "input_group_2");
        auto g = std::find_if (groupes.begin(), groupes.end(), [&] (const Groupe& x) { return x.symbole == p.groupe; });
        ASSERT_NE (g, groupes.end()) << "audio port outside the three buses";
        EXPECT_EQ (p.nomGroupe, g->nom);
        EXPECT_EQ (p.entree, g->entree);
        ++g->canaux;
    }

    for (const auto& g : groupes)
        EXPECT_EQ (g.canaux, 2) << g.nom;

    struct PortAttendu
    {
        const char* symbole;
        hotes::PortLv2::Genre genre;
        bool entree, optionnel;
    };
    const PortAttendu autres[] = {
        { "in", hotes::PortLv2::ATOME, true, false },
        { "out", hotes::PortLv2::ATOME, false, false },
        { "latency", hotes::PortLv2::CONTROLE, false, true },
        { "freeWheeling", hotes::PortLv2::CONTROLE, true, true },
        { "enabled", hotes::PortLv2::CONTROLE, true, true },
    };
    for (const auto& a : autres)
    {
        SCOPED_TRACE (a.symbole);
        ASSERT_TRUE (parSymbole.count (a.symbole));
        EXPECT_EQ (parSymbole[a.symbole]->genre, a.genre);
        EXPECT_EQ (parSymbole[a.symbole]->entree, a.entree);
        EXPECT_EQ (parSymbole[a.symbole]->optionnel, a.optionnel);
    }
}

// A host builds a parameter's menu from its scale points and sends the chosen point's rdf:value.
// Every point of every choice and switch, sent that way, must select the choice its label names
// (JUCE 7.0.5 writes these values normalised, Minor as 0.22 in a 0..9 range, which selected
// Chromatic; the build rewrites them plain). The selection is read back from the plug-in's own
// saved state, decoded by an in-process copy.
TEST_F (Lv2Hote, ChaqueCranDeMenuChoisitLeChoixDeSonLibelle)
{
    VirelaneProcessor reference;
    std::map<std::string, size_t> crans; // ID -> number of choices, for every choice and switch
    for (auto* q : reference.getParameters())
    {
        if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (q))
            crans[c->paramID.toStdString()] = (size_t) c->choices.size();
        else if (auto* b = dynamic_cast<juce::AudioParameterBool*> (q))
            crans[b->paramID.toStdString()] = 2;
    }
    ASSERT_EQ (crans.size(), 19u);

    std::map<std::string, hotes::ParametreLv2> menus;
    for (const auto& p : monde->parametres())
        if (! p.points.empty())
            menus[p.id] = p;
    ASSERT_EQ (menus.size(), crans.size());
    for (const auto& [id, n] : crans)
    {
        ASSERT_TRUE (menus.count (id)) << id << " has no menu";
        EXPECT_EQ (menus[id].points.size(), n) << id;
    }

    hotes::InstanceLv2 lv2 (*monde, 48000.0, 256);
    ASSERT_TRUE (lv2.pret()) << lv2.erreur;
    const hotes::Signal silence (2, std::vector<float> (256, 0.0f));

    // Round k sends every menu's k-th point at once, then reads all of them back.
    size_t verifies = 0;
    for (size_t k = 0; k < 12; ++k)
    {
        for (const auto& [id, p] : menus)
            if (k < p.points.size())
                lv2.regler (id, p.points[k].second);
        lv2.traiterSignal (silence, 256);

        const auto etat = lv2.etatJuce();
        VirelaneProcessor lu;
        lu.setStateInformation (etat.getData(), (int) etat.getSize());

        for (const auto& [id, p] : menus)
        {
            if (k >= p.points.size())
                continue;
            auto* parametre = lu.etatParametres.getParameter (id);
            ASSERT_NE (parametre, nullptr) << id;
            EXPECT_EQ (parametre->getCurrentValueAsText().toStdString(), p.points[k].first)
                << id << " sent " << p.points[k].second;
            ++verifies;
        }
    }
    EXPECT_EQ (verifies, 99u);
}

class Lv2Blocs : public Lv2Hote, public ::testing::WithParamInterface<uint32_t>
{
};

// Every optional port left unconnected (latency, freeWheeling, enabled), the side chain fed:
// the plug-in must run at any block size without crashing and without producing NaN.
TEST_P (Lv2Blocs, OptionnelsNonBranchesSansPlantage)
{
    const uint32_t bloc = GetParam();
    hotes::InstanceLv2 lv2 (*monde, 48000.0, 4096, { .optionnels = false });
    ASSERT_TRUE (lv2.pret()) << lv2.erreur;
    EXPECT_EQ (lv2.canauxSideChain(), 2);

    const int n = bloc == 1 ? 4800 : 48000;
    const auto entree = signalStereo (n, 48000.0);
    const auto sideChain = hotes::Signal { hotes::signalEssai (n, 48000.0, 7) };
    lv2.lancerTransport ({});
    const auto sortie = lv2.traiterSignal (entree, bloc, sideChain);

    ASSERT_EQ (sortie.size(), 2u);
    EXPECT_TRUE (toutFini (sortie));
    EXPECT_EQ (lv2.latence(), -1.0f) << "the latency port was not connected";
}

INSTANTIATE_TEST_SUITE_P (Tailles, Lv2Blocs, ::testing::Values (1u, 64u, 4096u));

class Lv2Retard : public Lv2Hote, public ::testing::WithParamInterface<uint32_t>
{
};

// With the harmony voices off the output is the lead alone, delayed by exactly the reported
// latency (0.015 s at 48 kHz = 720 samples), whatever the host's block size.
TEST_P (Lv2Retard, LeadPasseAvecLaLatenceExacte)
{
    const uint32_t bloc = GetParam();
    hotes::InstanceLv2 lv2 (*monde, 48000.0, 4096);
    ASSERT_TRUE (lv2.pret()) << lv2.erreur;

    lv2.regler ("v1on", 0.0f);
    lv2.regler ("v2on", 0.0f);

    const int n = 96000;
    const auto entree = signalStereo (n, 48000.0);
    const auto sortie = lv2.traiterSignal (entree, bloc);
    ASSERT_EQ (sortie.size(), 2u);

    EXPECT_EQ (lv2.latence(), 720.0f);

    constexpr int latence = 720;
    for (size_t c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        const auto r = hotes::mesurerRetard (entree[c], sortie[c], 2000);
        EXPECT_EQ (r.echantillons, latence);
        EXPECT_GT (r.correlation, 0.999);

        float ecartMax = 0, avantMax = 0;
        int premierEcart = -1;
        for (int i = 0; i < n; ++i)
        {
            const float attendu = i < latence ? 0.0f : entree[c][(size_t) (i - latence)];
            const float e = std::abs (sortie[c][(size_t) i] - attendu);
            if (i < latence)
                avantMax = std::max (avantMax, std::abs (sortie[c][(size_t) i]));
            if (e > 1e-5f && premierEcart < 0)
                premierEcart = i;
            ecartMax = std::max (ecartMax, e);
        }
        EXPECT_LT (avantMax, 1e-6f) << "sound before the latency has passed";
        EXPECT_LT (ecartMax, 1e-5f) << "first sample off: " << premierEcart;
    }
}

INSTANTIATE_TEST_SUITE_P (Tailles, Lv2Retard, ::testing::Values (64u, 256u, 1000u, 4096u));

TEST_F (Lv2Hote, PortDeLatenceSelonLaFrequence)
{
    const struct
    {
        double frequence;
        float latence;
    } cas[] = { { 48000.0, 720.0f }, { 44100.0, 662.0f }, { 96000.0, 1440.0f } };

    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.frequence);
        hotes::InstanceLv2 lv2 (*monde, c.frequence, 512);
        ASSERT_TRUE (lv2.pret()) << lv2.erreur;
        std::vector<float> silence (512, 0.0f), g (512), d (512);
        lv2.executer (512, { silence.data() }, { g.data(), d.data() });
        EXPECT_EQ (lv2.latence(), c.latence);
    }
}

// ---------------------------------------------------------------------------------------------
// VST3

class Vst3Hote : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance = hotes::chargerVst3 (48000.0, 512, erreur);
        ASSERT_NE (instance, nullptr) << erreur;
    }

    juce::String erreur;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F (Vst3Hote, BusNommesEtSideChainEteintParDefaut)
{
    ASSERT_EQ (instance->getBusCount (true), 2);
    ASSERT_EQ (instance->getBusCount (false), 1);

    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Entree");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Sortie");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Side Chain");

    EXPECT_TRUE (instance->getBus (true, 0)->isEnabled());
    EXPECT_TRUE (instance->getBus (false, 0)->isEnabled());
    EXPECT_FALSE (instance->getBus (true, 1)->isEnabled());
    EXPECT_FALSE (instance->getBus (true, 1)->isEnabledByDefault());

    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (Vst3Hote, DispositionsAccepteesEtRefusees)
{
    using S = juce::AudioChannelSet;
    const struct
    {
        const char* nom;
        S entree, sortie, sideChain;
        bool acceptee;
    } cas[] = {
        { "mono / mono", S::mono(), S::mono(), S::disabled(), true },
        { "stereo / stereo", S::stereo(), S::stereo(), S::disabled(), true },
        { "mono in, stereo out", S::mono(), S::stereo(), S::disabled(), false },
        { "stereo in, mono out", S::stereo(), S::mono(), S::disabled(), false },
        { "5.1 / 5.1", S::create5point1(), S::create5point1(), S::disabled(), false },
        { "stereo, mono side chain", S::stereo(), S::stereo(), S::mono(), true },
        { "stereo, stereo side chain", S::stereo(), S::stereo(), S::stereo(), true },
        { "mono, stereo side chain", S::mono(), S::mono(), S::stereo(), true },
        { "stereo, 5.1 side chain", S::stereo(), S::stereo(), S::create5point1(), false },
    };

    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        juce::AudioProcessor::BusesLayout d;
        d.inputBuses.add (c.entree);
        d.inputBuses.add (c.sideChain);
        d.outputBuses.add (c.sortie);
        EXPECT_EQ (instance->checkBusesLayoutSupported (d), c.acceptee);
    }

    // An accepted layout really takes: the host can switch to mono with the side chain on.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (S::mono());
    mono.inputBuses.add (S::stereo());
    mono.outputBuses.add (S::mono());
    ASSERT_TRUE (instance->setBusesLayout (mono));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 3);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
}

TEST_F (Vst3Hote, LatenceApresPreparation)
{
    const struct
    {
        double frequence;
        int latence;
    } cas[] = { { 48000.0, 720 }, { 44100.0, 662 }, { 48000.0, 720 } };

    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.frequence);
        instance->setRateAndBufferSizeDetails (c.frequence, 512);
        instance->prepareToPlay (c.frequence, 512);
        // The change reaches the host through its message thread, as in any VST3 host.
        essai::attendreQue ([&] { return instance->getLatencySamples() == c.latence; }, 2000);
        EXPECT_EQ (instance->getLatencySamples(), c.latence);
        instance->releaseResources();
    }
}

TEST_F (Vst3Hote, QuaranteHuitParametresDansLOrdre)
{
    const auto attendus = parametresAttendus();
    const auto& params = instance->getParameters();
    ASSERT_GE (params.size(), 48);

    for (int i = 0; i < 48; ++i)
    {
        SCOPED_TRACE (attendus[(size_t) i].id);
        auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (h, nullptr);
        EXPECT_EQ (params[i]->getName (100), juce::String (attendus[(size_t) i].nom));
        // The host's automation ID is derived from our string ID: renaming one breaks saved automation.
        EXPECT_EQ (h->getParameterID(), hotes::idVst3 (attendus[(size_t) i].id));
    }

    // Anything past the 48 is the wrapper's own bypass switch, not one of ours.
    for (int i = 48; i < params.size(); ++i)
        EXPECT_EQ (params[i], instance->getBypassParameter()) << params[i]->getName (100);
}

TEST_F (Vst3Hote, TextesDesValeurs)
{
    const struct
    {
        const char* id;
        float normalise;
        const char* texte;
    } cas[] = {
        { "lead", 0.0f, "-inf" },
        { "lead", 1.0f, "+6.0" },
        { "v1pan", 0.3f, "L40" },
        { "v1pan", 0.5f, "C" },
        { "v2pan", 1.0f, "R100" },
        { "sortie", 0.5f, "0.0" },
        { "v1formant", 0.0f, "-12.0" },
        { "v3detune", 0.51f, "+1" },
        { "v1delai", 0.2f, "8.0" },
        { "mix", 0.5f, "50" },
        { "gamme", 2.0f / 9.0f, "Minor" },
        { "v1intervalle", 0.6f, "+Third" },
        { "longueur", 3.0f / 7.0f, "16 beats" },
    };

    for (const auto& c : cas)
    {
        SCOPED_TRACE (std::string (c.id) + " " + c.texte);
        auto* p = hotes::parametreVst3 (*instance, c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getText (c.normalise, 100), juce::String (c.texte));
    }

    EXPECT_EQ (hotes::parametreVst3 (*instance, "lead")->getLabel(), "dB");
    EXPECT_EQ (hotes::parametreVst3 (*instance, "v4detune")->getLabel(), "cents");
    EXPECT_EQ (hotes::parametreVst3 (*instance, "v1pan")->getLabel(), "");
}

// A host opens and closes the plug-in many times in one session (scans, project reloads): each
// instance prepares, plays and goes away cleanly, with its threads.
TEST (Vst3Cycles, OuvrirEtFermerPlusieursFois)
{
    for (int cycle = 0; cycle < 5; ++cycle)
    {
        SCOPED_TRACE (cycle);
        juce::String erreur;
        auto instance = hotes::chargerVst3 (48000.0, 512, erreur);
        ASSERT_NE (instance, nullptr) << erreur;

        hotes::TeteLecture tete (48000.0);
        instance->setPlayHead (&tete);
        instance->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> tampon (2, 512);
        juce::MidiBuffer midi;
        const auto signal = hotes::signalEssai (512 * 20, 48000.0, (uint32_t) cycle + 1);
        for (int b = 0; b < 20; ++b)
        {
            for (int c = 0; c < 2; ++c)
                tampon.copyFrom (c, 0, signal.data() + b * 512, 512);
            instance->processBlock (tampon, midi);
            tete.avancer (512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (tampon.getSample (c, i)));
        }

        instance->releaseResources();
        instance->setPlayHead (nullptr);
        instance.reset();
    }
}

} // namespace
