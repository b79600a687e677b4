/*
 * Loads the built LV2 and VST3 plug-ins the way a real host would, runs audio through them and
 * moves their saved state in and out. MondeLv2 reads the LV2 description; InstanceLv2 takes the
 * port list and URID map from it, allocates one buffer per port and connects them before
 * activating. Each executer call fills the inputs, writes transport and queued parameter changes
 * as atoms, runs the plug-in, then reads back audio and patch:Set messages. The VST3 side goes
 * through JUCE's hosting and only adds loading, parameter lookup and unwrapping of the saved
 * block. Test signals and a delay measurement come last.
 */
#include "hosts/Hotes.h"
#include "support/EditeurEssai.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace hotes
{

std::string cheminLv2() { return TESSALINE_LV2_PATH; }
juce::File cheminVst3() { return juce::File (TESSALINE_VST3_PATH); }

namespace
{
constexpr const char* RDFS_LABEL = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* RDF_VALUE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* LV2_IS_SIDE_CHAIN = "http://lv2plug.in/ns/lv2core#isSideChain";

// Room for the patch:Set messages of every parameter plus transport; the plug-in asks for about 11 kB.
constexpr size_t TAILLE_ATOME = 65536;

// A null node gives an empty string, so the result of a query that found nothing can be passed
// straight in.
std::string texte (const LilvNode* n)
{
    if (n == nullptr)
        return {};
    if (lilv_node_is_string (n) || lilv_node_is_literal (n))
        return lilv_node_as_string (n);
    if (lilv_node_is_uri (n))
        return lilv_node_as_uri (n);
    return lilv_node_as_string (n);
}

// Owns one node returned by lilv.
struct Noeud
{
    // Wrap only nodes the caller must free, such as those from lilv_world_get or lilv_new_uri.
    // Nodes from lilv_nodes_get or lilv_port_get_symbol belong to lilv and must stay bare.
    LilvNode* n = nullptr;
    explicit Noeud (LilvNode* x) : n (x) {}
    ~Noeud() { lilv_node_free (n); }
    // A copy would free the same node twice.
    Noeud (const Noeud&) = delete;
    Noeud& operator= (const Noeud&) = delete;
    explicit operator bool() const { return n != nullptr; }
};
} // namespace

// ---------------------------------------------------------------------------------------------

Urids::Urids()
{
    // The C callbacks find this object again through the handle, so it must keep its address for
    // as long as a plug-in or forge holds either struct.
    carte.handle = this;
    carte.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Urids*> (h)->map (uri); };
    inverse.handle = this;
    inverse.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<Urids*> (h)->unmap (u); };
}

LV2_URID Urids::map (const char* uri)
{
    // 0 is the URID that LV2 reserves for "none"; real URIs start at 1.
    if (uri == nullptr)
        return 0;
    const std::lock_guard<std::mutex> garde (verrou);
    if (auto it = ids.find (uri); it != ids.end())
        return it->second;
    // An ID is the one-based position in uris: the first URI is stored at index 0 and gets ID 1.
    // Each string has its own heap allocation, so the pointers given out by unmap survive the
    // vector growing.
    uris.push_back (std::make_unique<std::string> (uri));
    const auto id = (LV2_URID) uris.size();
    ids.emplace (uri, id);
    return id;
}

const char* Urids::unmap (LV2_URID urid) const
{
    const std::lock_guard<std::mutex> garde (verrou);
    // ID 0 and IDs not handed out yet have no string; without this test, urid - 1 would wrap
    // around for 0.
    if (urid == 0 || urid > uris.size())
        return nullptr;
    return uris[urid - 1]->c_str();
}

// ---------------------------------------------------------------------------------------------

MondeLv2::MondeLv2 (const std::string& bundle)
{
    // Failures don't throw: each one fills erreur and leaves plugin null, which the query methods
    // test before they touch lilv.
    auto dossier = juce::File (bundle);
    if (! dossier.isDirectory())
    {
        erreur = "LV2 bundle not found: " + bundle;
        return;
    }

    // Anything that reads LV2_PATH from here on sees our bundle's folder alone.
    setenv ("LV2_PATH", dossier.getParentDirectory().getFullPathName().toRawUTF8(), 1);

    monde = lilv_world_new();
    {
        // The same folder is also given to this world as its own search path, next to the
        // environment variable.
        Noeud chemin (lilv_new_string (monde, dossier.getParentDirectory().getFullPathName().toRawUTF8()));
        lilv_world_set_option (monde, LILV_OPTION_LV2_PATH, chemin.n);
    }

    const auto uriBundle = juce::URL (dossier).toString (false);
    Noeud noeudBundle (lilv_new_uri (monde, (uriBundle.endsWithChar ('/') ? uriBundle : uriBundle + "/").toRawUTF8()));
    lilv_world_load_bundle (monde, noeudBundle.n);

    Noeud uri (lilv_new_uri (monde, URI_PLUGIN));
    // The plug-in pointer belongs to the world and must not be freed separately.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (monde), uri.n);
    if (plugin == nullptr)
    {
        // Say what the bundle does describe: a relative URI here means the build gave JUCE's LV2
        // wrapper no plug-in URI and it fell back to the product name, which no host can load.
        erreur = "plug-in " + std::string (URI_PLUGIN) + " not found in " + uriBundle.toStdString() + "; it describes:";
        const LilvPlugins* tous = lilv_world_get_all_plugins (monde);
        LILV_FOREACH (plugins, i, tous)
            erreur += " " + texte (lilv_plugin_get_uri (lilv_plugins_get (tous, i)));
        return;
    }

    // lilv reads a plug-in's data files only when one of its own lilv_plugin_* queries first needs
    // them; the world queries below (lilv_world_find_nodes, lilv_world_get) never do. Loading them
    // here makes every query see the whole description, whichever test runs first or alone.
    if (! lilv_plugin_verify (plugin))
    {
        erreur = "the description of " + std::string (URI_PLUGIN) + " in " + uriBundle.toStdString() + " is not valid";
        // Treated like a plug-in that was not found, so that parametres, ports and the rest return
        // empty lists instead of partial data.
        plugin = nullptr;
    }
}

MondeLv2::~MondeLv2()
{
    // The cached nodes belong to this object and go before the world that created them.
    for (auto& [uri, n] : noeuds)
        lilv_node_free (n);
    // The world is still null when the constructor stopped at a missing bundle folder.
    if (monde != nullptr)
        lilv_world_free (monde);
}

// Creates each URI node on first use and keeps it until the destructor. Callers borrow the pointer
// and must neither free it nor wrap it in a Noeud.
const LilvNode* MondeLv2::noeud (const char* uri) const
{
    auto& n = noeuds[uri];
    if (n == nullptr)
        n = lilv_new_uri (monde, uri);
    return n;
}

unsigned MondeLv2::nombrePlugins() const
{
    return monde != nullptr ? lilv_plugins_size (lilv_world_get_all_plugins (monde)) : 0;
}

// Parameters are not ports here: they are the subjects that the plug-in lists as patch:writable,
// each described by its own triples. The URI prefix is cut off, so URI_PLUGIN followed by ":mix"
// is returned as "mix", the same short form that regler takes.
std::vector<ParametreLv2> MondeLv2::parametres() const
{
    std::vector<ParametreLv2> liste;
    if (plugin == nullptr)
        return liste;

    const std::string prefixe = std::string (URI_PLUGIN) + ":";
    LilvNodes* ecrits = lilv_world_find_nodes (monde, lilv_plugin_get_uri (plugin), noeud (LV2_PATCH__writable), nullptr);

    LILV_FOREACH (nodes, i, ecrits)
    {
        const LilvNode* p = lilv_nodes_get (ecrits, i);
        ParametreLv2 r;
        r.id = texte (p);
        if (r.id.rfind (prefixe, 0) == 0)
            r.id = r.id.substr (prefixe.size());

        // Leaves the field at its initial value when the property is missing or not a number.
        // Integers are accepted too, because a Turtle file may write 1 instead of 1.0.
        const auto valeur = [&] (const char* predicat, float& sortie)
        {
            Noeud v (lilv_world_get (monde, p, noeud (predicat), nullptr));
            if (v && (lilv_node_is_float (v.n) || lilv_node_is_int (v.n)))
                sortie = lilv_node_as_float (v.n);
        };
        Noeud label (lilv_world_get (monde, p, noeud (RDFS_LABEL), nullptr));
        r.label = texte (label.n);
        valeur (LV2_CORE__minimum, r.minimum);
        valeur (LV2_CORE__maximum, r.maximum);
        valeur (LV2_CORE__default, r.defaut);

        LilvNodes* points = lilv_world_find_nodes (monde, p, noeud (LV2_CORE__scalePoint), nullptr);
        LILV_FOREACH (nodes, j, points)
        {
            const LilvNode* point = lilv_nodes_get (points, j);
            Noeud etiquette (lilv_world_get (monde, point, noeud (RDFS_LABEL), nullptr));
            Noeud v (lilv_world_get (monde, point, noeud (RDF_VALUE), nullptr));
            if (v && (lilv_node_is_float (v.n) || lilv_node_is_int (v.n)))
                r.points.emplace_back (texte (etiquette.n), lilv_node_as_float (v.n));
        }
        lilv_nodes_free (points);
        // RDF gives no order to scale points, so they are sorted by value to make the list
        // comparable between runs.
        std::sort (r.points.begin(), r.points.end(), [] (const auto& a, const auto& b) { return a.second < b.second; });

        liste.push_back (r);
    }

    lilv_nodes_free (ecrits);
    return liste;
}

// Collects what InstanceLv2 needs to connect each port. The result keeps the index order of the
// plug-in, so entry i describes port i.
std::vector<PortLv2> MondeLv2::ports() const
{
    std::vector<PortLv2> liste;
    if (plugin == nullptr)
        return liste;

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        PortLv2 r;
        r.indice = i;
        r.symbole = texte (lilv_port_get_symbol (plugin, port));
        {
            Noeud nom (lilv_port_get_name (plugin, port));
            r.nom = texte (nom.n);
        }
        r.entree = lilv_port_is_a (plugin, port, noeud (LV2_CORE__InputPort));
        // A port matching none of the three classes keeps the initial genre; the constructor of
        // InstanceLv2 leaves ports of genre AUTRE unconnected.
        if (lilv_port_is_a (plugin, port, noeud (LV2_CORE__AudioPort)))
            r.genre = PortLv2::AUDIO;
        else if (lilv_port_is_a (plugin, port, noeud (LV2_CORE__ControlPort)))
            r.genre = PortLv2::CONTROLE;
        else if (lilv_port_is_a (plugin, port, noeud (LV2_ATOM__AtomPort)))
            r.genre = PortLv2::ATOME;
        r.optionnel = lilv_port_has_property (plugin, port, noeud (LV2_CORE__connectionOptional));
        r.sideChain = lilv_port_has_property (plugin, port, noeud (LV2_IS_SIDE_CHAIN));

        // The group's symbol matters beyond display: InstanceLv2 tells the main input from the
        // side chain by it.
        Noeud groupe (lilv_port_get (plugin, port, noeud (LV2_PORT_GROUPS__group)));
        if (groupe)
        {
            Noeud symbole (lilv_world_get (monde, groupe.n, noeud (LV2_CORE__symbol), nullptr));
            Noeud nom (lilv_world_get (monde, groupe.n, noeud (LV2_CORE__name), nullptr));
            r.groupe = texte (symbole.n);
            r.nomGroupe = texte (nom.n);
        }

        if (r.genre == PortLv2::CONTROLE)
        {
            LilvNode *d = nullptr, *mini = nullptr, *maxi = nullptr;
            // lilv allocates the three nodes for the caller and leaves null those the description
            // omits, hence the test before reading the default and the three frees after it.
            lilv_port_get_range (plugin, port, &d, &mini, &maxi);
            if (d != nullptr)
                r.defaut = lilv_node_as_float (d);
            lilv_node_free (d);
            lilv_node_free (mini);
            lilv_node_free (maxi);
        }
        liste.push_back (r);
    }
    return liste;
}

std::vector<std::string> MondeLv2::fonctionnalitesRequises() const
{
    std::vector<std::string> liste;
    if (plugin == nullptr)
        return liste;
    LilvNodes* f = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, f)
        liste.push_back (texte (lilv_nodes_get (f, i)));
    lilv_nodes_free (f);
    return liste;
}

// ---------------------------------------------------------------------------------------------

InstanceLv2::InstanceLv2 (MondeLv2& m, double fr, uint32_t bm, Branchement branchement)
    : monde (m), frequence (fr), blocMax (std::max<uint32_t> (1, bm))
{
    // After a failure here or at instantiation, instance stays null and erreur says why; the
    // methods that need the plug-in check for that and do nothing.
    if (! monde.pret())
    {
        erreur = "no plug-in: " + monde.erreur;
        return;
    }

    auto& u = monde.urids;
    // The options hold pointers to these members, not copies, so the values must be set and stay
    // in place while the plug-in may read them.
    optBlocMax = (int32_t) blocMax;
    optSequence = (int32_t) TAILLE_ATOME;
    optFrequence = (float) frequence;
    const auto entier = u.map (LV2_ATOM__Int);
    options = {
        { LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), entier, &optBlocMax },
        { LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), entier, &optBlocMin },
        { LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), entier, &optSequence },
        { LV2_OPTIONS_INSTANCE, 0, u.map (LV2_PARAMETERS__sampleRate), sizeof (float), u.map (LV2_ATOM__Float), &optFrequence },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    // Each feature pairs a URI with data owned by this object or by monde, so monde must outlive
    // the instance.
    fCarte = { LV2_URID__map, &u.carte };
    fInverse = { LV2_URID__unmap, &u.inverse };
    // Taken once the options list is complete: adding an entry later could move the vector and
    // leave this pointer dangling.
    fOptions = { LV2_OPTIONS__options, options.data() };
    fBorne = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // LV2 wants a null-terminated array. The same array is passed again when state is saved or
    // restored.
    fonctionnalites = { &fCarte, &fInverse, &fOptions, &fBorne, nullptr };

    // The forge looks up its atom type IDs here, through the same map that the plug-in receives,
    // so both sides agree on the numbers.
    lv2_atom_forge_init (&forge, &u.carte);

    instance = lilv_plugin_instantiate (monde.plugin, frequence, fonctionnalites.data());
    if (instance == nullptr)
    {
        erreur = "lilv_plugin_instantiate failed";
        return;
    }

    const auto ports = monde.ports();
    // Sized once, before any address is taken: the plug-in and the port lists below keep pointers
    // into these elements, so tampons must not be resized afterwards.
    tampons.resize (ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
    {
        auto& t = tampons[i];
        t.port = ports[i];
        // Optional control and atom ports can be left unconnected, as a minimal host may do, when
        // branchement.optionnels is false. Audio ports are connected even if they are marked
        // optional.
        const bool laisser = t.port.optionnel && t.port.genre != PortLv2::AUDIO && ! branchement.optionnels;
        void* donnees = nullptr;

        switch (t.port.genre)
        {
            case PortLv2::AUDIO:
                t.audio.assign (blocMax, 0.0f);
                donnees = t.audio.data();
                break;
            case PortLv2::CONTROLE:
                t.controle = t.port.defaut;
                donnees = &t.controle;
                break;
            case PortLv2::ATOME:
                // Held as 64-bit words because LV2 requires atoms to be aligned on 8 bytes: 65536
                // bytes make 8192 words.
                t.atome.assign (TAILLE_ATOME / sizeof (uint64_t), 0);
                donnees = t.atome.data();
                break;
            case PortLv2::AUTRE:
                break;
        }

        if (laisser || donnees == nullptr)
            continue;
        lilv_instance_connect_port (instance, t.port.indice, donnees);
        t.branche = true;
    }

    // Sorts the buffers by role for executer. Atom and latency ports are kept only if connected,
    // so a null pointer there means that there is nothing to write or read.
    for (auto& t : tampons)
    {
        // An audio input outside "input_group_1", including one with no group at all, counts as
        // side chain.
        if (t.port.genre == PortLv2::AUDIO && t.port.entree)
            (t.port.groupe == "input_group_1" ? audioEntree : audioSideChain).push_back (&t);
        else if (t.port.genre == PortLv2::AUDIO)
            audioSortie.push_back (&t);
        else if (t.port.genre == PortLv2::ATOME && t.branche)
            (t.port.entree ? atomeEntree : atomeSortie) = &t;
        else if (t.port.genre == PortLv2::CONTROLE && t.port.symbole == "latency" && t.branche)
            portLatence = &t;
    }

    // Comes after all the connections, because the plug-in may be run from this point on.
    lilv_instance_activate (instance);
}

InstanceLv2::~InstanceLv2()
{
    if (instance != nullptr)
    {
        // LV2 asks for deactivation before the instance is freed, mirroring the activation in the
        // constructor.
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

// Only queues the change; the plug-in sees it at the start of the next executer call. Several
// changes to one parameter are all sent, in the order they were made.
void InstanceLv2::regler (const std::string& id, float valeur) { enAttente.emplace_back (id, valeur); }

// Keeps a copy that moves forward with each block while playing; the caller's Transport does not
// change.
void InstanceLv2::lancerTransport (const Transport& t) { transport = t; }
void InstanceLv2::arreterTransport() { transport.reset(); }

void InstanceLv2::ecrireEntreeAtome (uint32_t n)
{
    // With no connected atom input, queued changes stay in enAttente and never reach the plug-in.
    if (atomeEntree == nullptr)
        return;

    auto& u = monde.urids;
    // Starts again at the beginning of the buffer, so each block's sequence replaces the previous
    // one.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomeEntree->atome.data()), TAILLE_ATOME);
    LV2_Atom_Forge_Frame sequence;
    // Unit 0 means that event times are counted in frames from the start of the block.
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    if (transport)
    {
        auto& t = *transport;
        // At least one beat per bar, so that the division and the fmod below stay defined.
        const double temps = std::max (1.0f, t.temps);
        // Turns quarter notes into beats of the time signature. In 6/8, 4.5 quarters are 4.5 * 8 /
        // 4 = 9 beats, which gives bar 1 and beat 3 within that bar.
        const double battements = t.noire * t.unite / 4.0;
        LV2_Atom_Forge_Frame objet;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objet, 0, u.map (LV2_TIME__Position));
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__frame));
        lv2_atom_forge_long (&forge, t.trame);
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__speed));
        lv2_atom_forge_float (&forge, t.lecture ? 1.0f : 0.0f);
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__bar));
        lv2_atom_forge_long (&forge, (int64_t) std::floor (battements / temps));
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__barBeat));
        lv2_atom_forge_float (&forge, (float) std::fmod (battements, temps));
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__beat));
        lv2_atom_forge_double (&forge, t.noire);
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__beatUnit));
        lv2_atom_forge_int (&forge, t.unite);
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__beatsPerBar));
        lv2_atom_forge_float (&forge, t.temps);
        lv2_atom_forge_key (&forge, u.map (LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float (&forge, (float) t.tempo);
        lv2_atom_forge_pop (&forge, &objet);

        // Advanced after the message is written, so the position sent is that of the block's first
        // frame. At 120 BPM and 48 kHz, 256 frames add 256 / 48000 * 2, about 0.0107 quarter. When
        // stopped, the same position is sent again with speed 0.
        if (t.lecture)
        {
            t.trame += n;
            t.noire += n / frequence * t.tempo / 60.0;
        }
    }

    for (const auto& [id, valeur] : enAttente)
    {
        const auto uri = std::string (URI_PLUGIN) + ":" + id;
        LV2_Atom_Forge_Frame objet;
        // All events sit at frame 0, after the transport; a sequence must be in time order, so an
        // event with a later time could not come before these.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objet, 0, u.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, u.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, u.map (uri.c_str()));
        lv2_atom_forge_key (&forge, u.map (LV2_PATCH__value));
        // The value goes out unchanged and always as a float, with no check against the
        // parameter's range.
        lv2_atom_forge_float (&forge, valeur);
        lv2_atom_forge_pop (&forge, &objet);
    }
    // Each change is sent once; keeping the queue would repeat it in every block and override what
    // the plug-in does itself.
    enAttente.clear();

    // Frames close in the reverse order of opening, so the sequence comes last.
    lv2_atom_forge_pop (&forge, &sequence);
}

void InstanceLv2::lireSortieAtome()
{
    if (atomeSortie == nullptr)
        return;

    auto& u = monde.urids;
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (atomeSortie->atome.data());
    // executer marks the buffer as a Chunk before the run, so a plug-in that wrote nothing fails
    // the type test. The size limit, 65536 minus the 8-byte header, keeps the loop inside the
    // buffer.
    if (seq->atom.type != u.map (LV2_ATOM__Sequence) || seq->atom.size > TAILLE_ATOME - sizeof (LV2_Atom))
        return;

    const std::string prefixe = std::string (URI_PLUGIN) + ":";
    LV2_ATOM_SEQUENCE_FOREACH (seq, ev)
    {
        if (ev->body.type != u.map (LV2_ATOM__Object))
            continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
        if (obj->body.otype != u.map (LV2_PATCH__Set))
            continue;

        // Both start as null because lv2_atom_object_get only sets the keys it finds; its argument
        // list ends with 0.
        const LV2_Atom* propriete = nullptr;
        const LV2_Atom* valeur = nullptr;
        lv2_atom_object_get (obj, u.map (LV2_PATCH__property), &propriete, u.map (LV2_PATCH__value), &valeur, 0);
        if (propriete == nullptr || valeur == nullptr || propriete->type != u.map (LV2_ATOM__URID)
            || valeur->type != u.map (LV2_ATOM__Float))
            continue;

        const char* uri = u.unmap (reinterpret_cast<const LV2_Atom_URID*> (propriete)->body);
        if (uri == nullptr)
            continue;
        std::string id = uri;
        if (id.rfind (prefixe, 0) == 0)
            id = id.substr (prefixe.size());
        // Events are read in order, so the last value sent for a parameter in the block wins.
        valeursRecues[id] = reinterpret_cast<const LV2_Atom_Float*> (valeur)->body;
    }
}

void InstanceLv2::executer (uint32_t n, const std::vector<const float*>& principale,
                            const std::vector<float*>& sorties, const std::vector<const float*>& sideChain)
{
    // Order matters in one block: inputs and atoms are written first, the output atom buffer is
    // prepared, the plug-in runs, and only then are outputs read.
    if (instance == nullptr || n == 0)
        return;
    // The port buffers hold blocMax samples. Frames beyond that are not processed, so longer
    // signals must be split, as traiterSignal does.
    n = std::min (n, blocMax);

    // Gives every port a signal: with fewer channels than ports the last channel is repeated, so a
    // mono input feeds both sides of a stereo pair. An empty list or a null channel gives silence,
    // which also wipes the previous block's samples.
    const auto remplir = [n] (std::vector<Tampon*>& ports, const std::vector<const float*>& canaux)
    {
        for (size_t c = 0; c < ports.size(); ++c)
        {
            auto& dst = ports[c]->audio;
            if (canaux.empty() || canaux[std::min (c, canaux.size() - 1)] == nullptr)
                std::fill (dst.begin(), dst.begin() + n, 0.0f);
            else
                std::copy (canaux[std::min (c, canaux.size() - 1)], canaux[std::min (c, canaux.size() - 1)] + n, dst.begin());
        }
    };
    remplir (audioEntree, principale);
    remplir (audioSideChain, sideChain);

    ecrireEntreeAtome (n);
    if (atomeSortie != nullptr)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atomeSortie->atome.data());
        // LV2's convention for an atom output: before the run the host states the room available
        // in the size field, here 65528 bytes, and the plug-in overwrites it with its own
        // sequence. It has to be done before every run.
        seq->atom.type = monde.urids.map (LV2_ATOM__Chunk);
        seq->atom.size = (uint32_t) (TAILLE_ATOME - sizeof (LV2_Atom));
    }

    lilv_instance_run (instance, n);
    aTourne = true;

    // Copies as many channels as both sides have. A null destination is skipped, and extra
    // destinations are left untouched.
    for (size_t c = 0; c < sorties.size() && c < audioSortie.size(); ++c)
        if (sorties[c] != nullptr)
            std::copy (audioSortie[c]->audio.begin(), audioSortie[c]->audio.begin() + n, sorties[c]);

    lireSortieAtome();
}

Signal InstanceLv2::traiterSignal (const Signal& entree, uint32_t bloc, const Signal& sideChain)
{
    // The first channel sets the length, so the other input channels must be at least as long.
    const size_t longueur = entree.empty() ? 0 : entree[0].size();
    Signal sortie ((size_t) canauxSortie(), std::vector<float> (longueur, 0.0f));
    // A block of 0 would never advance the loop below, and one above blocMax would be cut short by
    // executer while pos still moved by the full amount, leaving gaps.
    bloc = std::clamp<uint32_t> (bloc, 1, blocMax);

    std::vector<const float*> e (entree.size()), s (sideChain.size());
    std::vector<float*> o (sortie.size());
    for (size_t pos = 0; pos < longueur; pos += bloc)
    {
        // The last block may be shorter: 1000 samples in blocks of 256 run as 256, 256, 256 and
        // 232.
        const auto n = (uint32_t) std::min<size_t> (bloc, longueur - pos);
        for (size_t c = 0; c < entree.size(); ++c)
            e[c] = entree[c].data() + pos;
        // A side chain channel that ends before this block does is silent for the whole block, not
        // just for the missing part.
        for (size_t c = 0; c < sideChain.size(); ++c)
            s[c] = sideChain[c].size() >= pos + n ? sideChain[c].data() + pos : nullptr;
        for (size_t c = 0; c < sortie.size(); ++c)
            o[c] = sortie[c].data() + pos;
        executer (n, e, o, s);
    }
    return sortie;
}

float InstanceLv2::latence() const
{
    // -1 means unknown: either there is no connected latency port, or the plug-in has not run yet
    // and so has not written its value.
    return (portLatence != nullptr && aTourne) ? portLatence->controle : -1.0f;
}

// ---------------------------------------------------------------------------------------------
// State

namespace
{
// lilv calls this while saving to read a control port by symbol. The user data is a pair: the list
// of input controls and the URID of atom:Float. The pointer returned leads into the port's own
// buffer, so it stays valid after the call.
const void* valeurPort (const char* symbole, void* donnees, uint32_t* taille, uint32_t* type)
{
    auto* t = static_cast<std::pair<std::vector<std::pair<std::string, float*>>*, LV2_URID>*> (donnees);
    for (auto& [s, v] : *t->first)
        if (s == symbole)
        {
            *taille = sizeof (float);
            *type = t->second;
            return v;
        }
    *taille = 0;
    *type = 0;
    return nullptr;
}

// The counterpart of valeurPort, called on restore. A value that is not a 4-byte atom:Float is
// ignored, and so is an unknown symbol.
void poserPort (const char* symbole, void* donnees, const void* valeur, uint32_t taille, uint32_t type)
{
    auto* t = static_cast<std::pair<std::vector<std::pair<std::string, float*>>*, LV2_URID>*> (donnees);
    if (type != t->second || taille != sizeof (float))
        return;
    for (auto& [s, v] : *t->first)
        if (s == symbole)
            std::memcpy (v, valeur, sizeof (float));
}
} // namespace

std::string InstanceLv2::sauverEtat()
{
    if (instance == nullptr)
        return {};

    // Only input controls are saved; outputs such as the latency are computed by the plug-in and
    // are not part of its state.
    std::vector<std::pair<std::string, float*>> controles;
    for (auto& t : tampons)
        if (t.port.genre == PortLv2::CONTROLE && t.port.entree)
            controles.emplace_back (t.port.symbole, &t.controle);
    std::pair<std::vector<std::pair<std::string, float*>>*, LV2_URID> contexte { &controles, monde.urids.map (LV2_ATOM__Float) };

    // The four null folders mean that no files are saved with the state. The callback runs during
    // this call, so controles and contexte can live on the stack.
    LilvState* etat = lilv_state_new_from_instance (monde.plugin, instance, &monde.urids.carte, nullptr, nullptr, nullptr,
                                                    nullptr, valeurPort, &contexte,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, fonctionnalites.data());
    if (etat == nullptr)
    {
        erreur = "lilv_state_new_from_instance failed";
        return {};
    }

    char* turtle = lilv_state_to_string (monde.monde, &monde.urids.carte, &monde.urids.inverse, etat,
                                         "urn:tessaline:etat-essai", nullptr);
    // An empty result means failure, here as well as in the early returns; restaurerEtat refuses
    // an empty text.
    std::string resultat = turtle != nullptr ? turtle : "";
    lilv_free (turtle);
    lilv_state_free (etat);
    return resultat;
}

bool InstanceLv2::restaurerEtat (const std::string& turtle)
{
    // True means that the text was parsed and handed to the plug-in. lilv_state_restore returns
    // nothing, so the outcome has to be checked by other means, for instance by reading etatJuce
    // afterwards.
    if (instance == nullptr || turtle.empty())
        return false;

    LilvState* etat = lilv_state_new_from_string (monde.monde, &monde.urids.carte, turtle.c_str());
    if (etat == nullptr)
    {
        erreur = "lilv_state_new_from_string failed";
        return false;
    }

    std::vector<std::pair<std::string, float*>> controles;
    for (auto& t : tampons)
        if (t.port.genre == PortLv2::CONTROLE && t.port.entree)
            controles.emplace_back (t.port.symbole, &t.controle);
    std::pair<std::vector<std::pair<std::string, float*>>*, LV2_URID> contexte { &controles, monde.urids.map (LV2_ATOM__Float) };

    // Port values go through poserPort into the connected buffers, where the plug-in finds them at
    // its next run.
    lilv_state_restore (etat, instance, poserPort, &contexte, 0, fonctionnalites.data());
    lilv_state_free (etat);
    return true;
}

namespace
{
struct EchangeEtat
{
    // Passed as the handle to the LV2 state callbacks below, which are plain C functions and can't
    // capture variables. It carries a single property: its key, the type expected and its text.
    LV2_URID cle = 0, typeTexte = 0;
    std::string texte;
    bool trouve = false;
};
} // namespace

// Asks the plug-in's state interface directly, without lilv's Turtle, and returns the block that
// the JUCE processor saved. An empty block means failure, with the reason in erreur when there is
// an instance.
juce::MemoryBlock InstanceLv2::etatJuce()
{
    juce::MemoryBlock bloc;
    if (instance == nullptr)
        return bloc;

    const auto* interface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (interface == nullptr || interface->save == nullptr)
    {
        erreur = "no state interface";
        return bloc;
    }

    EchangeEtat echange;
    echange.cle = monde.urids.map ((std::string (URI_PLUGIN) + ":StateString").c_str());
    echange.typeTexte = monde.urids.map (LV2_ATOM__String);

    // Called once for each property the plug-in stores. Only the state string is kept; the others
    // are still answered with success so that the save carries on.
    const auto ranger = [] (LV2_State_Handle h, uint32_t cle, const void* valeur, size_t taille, uint32_t type, uint32_t) -> LV2_State_Status
    {
        auto* e = static_cast<EchangeEtat*> (h);
        if (cle == e->cle && type == e->typeTexte && valeur != nullptr)
        {
            // Copied at once, because the plug-in's memory need not outlive this call. strnlen
            // drops the terminating zero that the size includes and stays within the size if there
            // is none.
            e->texte.assign (static_cast<const char*> (valeur), strnlen (static_cast<const char*> (valeur), taille));
            e->trouve = true;
        }
        return LV2_STATE_SUCCESS;
    };

    interface->save (lilv_instance_get_handle (instance), ranger, &echange, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                     fonctionnalites.data());
    if (! echange.trouve)
    {
        erreur = "the plug-in stored no state string";
        return bloc;
    }
    // This is JUCE's own base64 form, which starts with the block's size, and not the standard
    // one; poserEtatJuce writes it with the matching toBase64Encoding.
    bloc.fromBase64Encoding (echange.texte);
    return bloc;
}

// The reverse of etatJuce: offers the block to the plug-in as its stored state string, as if a
// host were reopening a session.
bool InstanceLv2::poserEtatJuce (const juce::MemoryBlock& bloc)
{
    if (instance == nullptr)
        return false;

    const auto* interface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (interface == nullptr || interface->restore == nullptr)
    {
        erreur = "no state interface";
        return false;
    }

    EchangeEtat echange;
    echange.cle = monde.urids.map ((std::string (URI_PLUGIN) + ":StateString").c_str());
    echange.typeTexte = monde.urids.map (LV2_ATOM__String);
    echange.texte = bloc.toBase64Encoding().toStdString();

    const auto lire = [] (LV2_State_Handle h, uint32_t cle, size_t* taille, uint32_t* type, uint32_t* drapeaux) -> const void*
    {
        auto* e = static_cast<EchangeEtat*> (h);
        // Null tells the plug-in that a property is not stored. For the state string, the size
        // reported counts the terminating zero, as for any atom string.
        if (cle != e->cle)
            return nullptr;
        *taille = e->texte.size() + 1;
        *type = e->typeTexte;
        *drapeaux = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into echange, which lives until restore has returned.
        return e->texte.c_str();
    };

    return interface->restore (lilv_instance_get_handle (instance), lire, &echange, 0, fonctionnalites.data())
           == LV2_STATE_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// VST3

std::unique_ptr<juce::AudioPluginInstance> chargerVst3 (double frequence, int bloc, juce::String& erreur,
                                                        const juce::File& fichier)
{
    // Returns null on failure with the reason in erreur. On success the caller owns the instance
    // and still has to call prepareToPlay before processing.
    if (! fichier.exists())
    {
        erreur = "VST3 not found: " + fichier.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fichier.getFullPathName());
    if (types.isEmpty())
    {
        erreur = "no plug-in type in " + fichier.getFullPathName();
        return nullptr;
    }

    // Removes any text left from an earlier call, so that what is found afterwards comes from this
    // creation.
    erreur.clear();
    // Takes the first type found in the file.
    auto instance = format.createInstanceFromDescription (*types[0], frequence, bloc, erreur);
    if (instance == nullptr && erreur.isEmpty())
        erreur = "createInstanceFromDescription failed";
    return instance;
}

// Gives the decimal text that parametreVst3 compares. The cast to unsigned comes first, so a
// negative hash never yields a minus sign: -1 becomes "2147483647".
juce::String idVst3 (const juce::String& id)
{
    // JUCE's VST3 client: the 32-bit hash of the ID with the top bit cleared.
    return juce::String ((uint32_t) id.hashCode() & 0x7fffffffu);
}

juce::AudioProcessorParameter* parametreVst3 (juce::AudioPluginInstance& instance, const juce::String& id)
{
    const auto cherche = idVst3 (id);
    // Compares hashed IDs, not names, so a change to a displayed name does not break the lookup.
    // Returns null if nothing matches; the pointer belongs to the instance.
    for (auto* p : instance.getParameters())
        if (auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (h->getParameterID() == cherche)
                return p;
    return nullptr;
}

// The caller owns the editor and must destroy it before the plug-in instance. Null means that the
// plug-in supplied none.
std::unique_ptr<juce::AudioProcessorEditor> editeurAEcran (juce::AudioPluginInstance& instance)
{
    std::unique_ptr<juce::AudioProcessorEditor> editeur (instance.createEditorIfNeeded());
    if (editeur == nullptr)
        return editeur;
    editeur->setTopLeftPosition (40, 40);
    editeur->addToDesktop (0);
    editeur->setVisible (true);
    // Until the X server shows the panel (the window maps and paints in its own time), at most 20 s.
    const auto fenetre = (juce::uint64) (juce::pointer_sized_uint) editeur->getWindowHandle();
    // The result of the wait is not used, so the editor is returned even if the panel never
    // showed. The scale passed to the probe follows the editor's width: 1400 gives 1400 / 1120 =
    // 1.25.
    essai::attendreQue ([&]
                        {
                            const auto image = essai::capturerFenetreX (fenetre);
                            return image.isValid()
                                   && essai::sonderPanneau (image, (float) editeur->getWidth() / 1120.0f, essai::origineEditeur (image));
                        },
                        20000);
    return editeur;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TeteLecture::getPosition() const
{
    // Everything is derived from echantillon and the tempo, in a fixed 4/4. Sample 120000 at 48
    // kHz and 120 BPM is 2.5 s, or 5 quarters: the last bar started at quarter 4 and the bar count
    // is 1. Nothing advances here; whoever runs the blocks must move echantillon.
    PositionInfo info;
    const double secondes = (double) echantillon / frequence;
    const double noire = secondes * tempo / 60.0;
    info.setIsPlaying (lecture);
    info.setBpm (tempo);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (echantillon);
    info.setTimeInSeconds (secondes);
    info.setPpqPosition (noire);
    info.setPpqPositionOfLastBarStart (std::floor (noire / 4.0) * 4.0);
    info.setBarCount ((int64_t) std::floor (noire / 4.0));
    return info;
}

// Wraps a processor block in the XML that JUCE's VST3 hosting saves and reads, so a state made
// in-process can be given to a hosted instance. blocDuVst3 undoes it.
juce::MemoryBlock etatVst3De (const juce::MemoryBlock& bloc)
{
    juce::XmlElement etat ("VST3PluginState");
    etat.createNewChildElement ("IComponent")->addTextElement (bloc.toBase64Encoding());
    juce::MemoryBlock resultat;
    juce::AudioProcessor::copyXmlToBinary (etat, resultat);
    return resultat;
}

juce::MemoryBlock blocDuVst3 (const juce::MemoryBlock& etat)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (etat.getData(), (int) etat.getSize());
    // Anything that is not such a wrapper gives an empty block.
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock bloc;
    bloc.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return bloc;
}

// Opens two layers: the host's wrapper around the plug-in's block, then that block's own XML,
// whose "grille" attribute lists the cells separated by spaces. The list is empty if the inner XML
// can't be read.
juce::StringArray grilleSauvee (juce::AudioPluginInstance& vst3)
{
    juce::MemoryBlock etat;
    vst3.getStateInformation (etat);
    const auto bloc = blocDuVst3 (etat);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bloc.getData(), (int) bloc.getSize());
    if (xml == nullptr)
        return {};
    return juce::StringArray::fromTokens (xml->getStringAttribute ("grille"), " ", "");
}

// ---------------------------------------------------------------------------------------------
// Signals

std::vector<float> signalEssai (int n, double frequence, uint32_t graine)
{
    std::vector<float> s ((size_t) std::max (0, n));
    // A given seed repeats the same noise, so two runs can be compared sample by sample.
    std::mt19937 gen (graine);
    std::uniform_real_distribution<float> bruit (-1.0f, 1.0f);
    // At least one sample long, so the duration is never zero.
    const double duree = std::max (1, n) / frequence;
    double phase1 = 0, phase2 = 0;
    for (int i = 0; i < n; ++i)
    {
        // 150 Hz gliding up to 600 Hz, exponentially, over the whole signal.
        const double t = i / frequence;
        // Halfway through, 4 to the power 0.5 is 2, so the glide passes 300 Hz.
        const double f1 = 150.0 * std::pow (4.0, t / duree);
        // The phase is accumulated step by step because the frequency changes; computing it as
        // frequency times time would make the pitch glide too fast.
        phase1 += 2.0 * juce::MathConstants<double>::pi * f1 / frequence;
        phase2 += 2.0 * juce::MathConstants<double>::pi * 1234.5 / frequence;
        // The parts add up to at most 0.4 + 0.15 + 0.1 = 0.65, which leaves headroom below full
        // scale. The glide and the noise keep the signal from repeating, so mesurerRetard finds
        // one clear peak.
        s[(size_t) i] = (float) (0.4 * std::sin (phase1) + 0.15 * std::sin (phase2)) + 0.1f * bruit (gen);
    }
    return s;
}

// Tries every delay from 0 to maxRetard and keeps the one where the shifted output looks most like
// the input. The time taken grows with the signal length times maxRetard.
Retard mesurerRetard (const std::vector<float>& entree, const std::vector<float>& sortie, int maxRetard)
{
    Retard meilleur;
    const auto n = std::min (entree.size(), sortie.size());
    for (int d = 0; d <= maxRetard && (size_t) d < n; ++d)
    {
        // Sums cover only the samples that overlap at this delay. Keep maxRetard well below the
        // signal length: with a single overlapping pair the correlation is 1 or -1 whatever the
        // signals are.
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i + (size_t) d < n; ++i)
        {
            const double x = entree[i], y = sortie[i + (size_t) d];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // Dividing by both energies removes the effect of gain: an output that is the input at
        // half level, 64 samples late, still scores 1 at d = 64. Silence on either side scores 0
        // instead of dividing by zero.
        const double c = (xx > 0 && yy > 0) ? xy / std::sqrt (xx * yy) : 0.0;
        // The strict comparison keeps the shortest delay when two score the same. An inverted
        // output gives a negative score at its true delay, so that delay is not picked as a match.
        if (c > meilleur.correlation)
            meilleur = { d, c };
    }
    return meilleur;
}

} // namespace hotes
