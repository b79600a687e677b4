// Build-time bridge over JUCE 7.0.5's LV2 description (dsp.ttl), run after JUCE's own helper has
// written it. Two differences from what hosts need and newer JUCE writes:
//
// 1. Scale points. JUCE 7.0.5 writes the rdf:value of a discrete parameter's scale points
//    normalised (Scale "Minor" = 0.222222) while the parameter's lv2:minimum and lv2:maximum, and
//    every value the plug-in reads or sends, are plain (0..9). A host's menu then sends 0.22 for
//    Minor, which the plug-in reads as Chromatic. Each scale point k of a parameter becomes
//    lv2:minimum + k: the wrapper writes one point per step, in order, for discrete parameters whose
//    steps are whole numbers (choices and switches).
// 2. Side chain. The ports of the side-chain bus are written as plain audio inputs; they are
//    marked lv2:isSideChain so that hosts route them as a side chain, not as two more main inputs.
//
// usage: tessaline_ttl_lv2 <dsp.ttl> <port group symbol of the side chain, e.g. input_group_2>
// The file is rewritten in place. Running it twice changes nothing the second time. Anything it
// does not recognise (a scale point that is neither normalised nor plain, a count of points that
// does not match the range, no side-chain port) fails the build rather than shipping wrong menus.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool commence (const std::string& ligne, const std::string& motif) { return ligne.compare (0, motif.size(), motif) == 0; }

std::string sansBlancs (const std::string& s)
{
    const auto debut = s.find_first_not_of (" \t");
    if (debut == std::string::npos)
        return {};
    const auto fin = s.find_last_not_of (" \t");
    return s.substr (debut, fin - debut + 1);
}

// The number after `predicat` on a line such as "\tlv2:maximum 11\t ;" or "\tlv2:minimum 0 ;".
bool nombreApres (const std::string& ligne, const std::string& predicat, double& valeur)
{
    const auto propre = sansBlancs (ligne);
    if (! commence (propre, predicat + " "))
        return false;
    try
    {
        valeur = std::stod (propre.substr (predicat.size() + 1));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

int echouer (const std::string& message)
{
    std::fprintf (stderr, "tessaline_ttl_lv2: %s\n", message.c_str());
    return 1;
}

// One parameter description, from its "plug:<id>" line to the line ending its statement (" .").
// Returns false with `erreur` set when its scale points cannot be made plain.
bool corrigerParametre (std::vector<std::string>& lignes, size_t debut, size_t fin, std::string& erreur, int& corriges)
{
    double minimum = 0, maximum = 0;
    bool aMin = false, aMax = false;
    std::vector<size_t> points;

    for (size_t i = debut; i <= fin; ++i)
    {
        aMin = aMin || nombreApres (lignes[i], "lv2:minimum", minimum);
        aMax = aMax || nombreApres (lignes[i], "lv2:maximum", maximum);
        if (commence (sansBlancs (lignes[i]), "rdf:value "))
            points.push_back (i);
    }

    if (points.empty())
        return true;

    const auto& nom = lignes[debut];
    if (! aMin || ! aMax || minimum != std::floor (minimum) || maximum != std::floor (maximum))
    {
        erreur = nom + ": scale points without a whole-number range";
        return false;
    }

    const auto n = points.size();
    if ((double) n != maximum - minimum + 1.0 || n < 2)
    {
        erreur = nom + ": " + std::to_string (n) + " scale points for the range " + std::to_string (minimum) + ".."
                 + std::to_string (maximum);
        return false;
    }

    for (size_t k = 0; k < n; ++k)
    {
        auto& ligne = lignes[points[k]];
        double lu = 0;
        if (! nombreApres (ligne, "rdf:value", lu))
        {
            erreur = nom + ": unreadable " + sansBlancs (ligne);
            return false;
        }

        const double plain = minimum + (double) k;
        const double normalise = (double) k / (double) (n - 1);

        if (std::abs (lu - plain) < 1e-6)
            continue; // already plain

        if (std::abs (lu - normalise) > 1e-4)
        {
            erreur = nom + ": scale point " + std::to_string (k) + " is " + std::to_string (lu) + ", neither "
                     + std::to_string (plain) + " nor " + std::to_string (normalise);
            return false;
        }

        const auto retrait = ligne.substr (0, ligne.find_first_not_of (" \t"));
        ligne = retrait + "rdf:value " + std::to_string ((long long) plain) + " ;";
        ++corriges;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return echouer ("usage: tessaline_ttl_lv2 <dsp.ttl> <side-chain port group symbol>");

    const std::string chemin = argv[1];
    const std::string groupe = std::string ("pg:group plug:") + argv[2];

    std::vector<std::string> lignes;
    {
        std::ifstream entree (chemin);
        if (! entree)
            return echouer ("cannot read " + chemin);
        for (std::string l; std::getline (entree, l);)
            lignes.push_back (l);
    }

    // 1. Scale points, parameter by parameter ("plug:<id>" at the start of a line opens one; the
    // first line ending in " ." closes it).
    int corriges = 0;
    for (size_t i = 0; i < lignes.size(); ++i)
    {
        if (! commence (lignes[i], "plug:"))
            continue;

        size_t fin = i;
        while (fin < lignes.size() && ! (lignes[fin].size() >= 2 && lignes[fin].compare (lignes[fin].size() - 2, 2, " .") == 0))
            ++fin;
        if (fin == lignes.size())
            return echouer (lignes[i] + ": statement never ends");

        std::string erreur;
        if (! corrigerParametre (lignes, i, fin, erreur, corriges))
            return echouer (erreur);
        i = fin;
    }

    // 2. Side-chain ports: after their pg:group line, unless already marked.
    int marques = 0;
    for (size_t i = 0; i < lignes.size(); ++i)
    {
        if (sansBlancs (lignes[i]) != groupe + " ;")
            continue;

        bool dejaMarque = false;
        for (size_t j = i + 1; j < lignes.size() && ! commence (sansBlancs (lignes[j]), "]"); ++j)
            dejaMarque = dejaMarque || sansBlancs (lignes[j]) == "lv2:portProperty lv2:isSideChain ;";

        ++marques;
        if (! dejaMarque)
        {
            const auto retrait = lignes[i].substr (0, lignes[i].find_first_not_of (" \t"));
            lignes.insert (lignes.begin() + (long) i + 1, retrait + "lv2:portProperty lv2:isSideChain ;");
            ++i;
        }
    }

    if (marques == 0)
        return echouer ("no port in the side-chain group " + std::string (argv[2]));

    std::ostringstream texte;
    for (const auto& l : lignes)
        texte << l << '\n';

    const auto temporaire = chemin + ".tmp";
    {
        std::ofstream sortie (temporaire, std::ios::trunc);
        sortie << texte.str();
        if (! sortie)
            return echouer ("cannot write " + temporaire);
    }
    if (std::rename (temporaire.c_str(), chemin.c_str()) != 0)
        return echouer ("cannot replace " + chemin);

    std::printf ("tessaline_ttl_lv2: %d scale points made plain, %d side-chain ports marked in %s\n", corriges, marques,
                 chemin.c_str());
    return 0;
}
