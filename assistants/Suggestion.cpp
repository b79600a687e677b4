/*
 * Proposes a chord for each sung grid cell from the pitch classes heard there. The free functions
 * clean the cells, score the candidate chords of the scale on them and find the best chord path by
 * dynamic programming. SuggestionAccords drives this: lancer() opens the engine's listening, the
 * timer follows coverage and playback, conclure() closes the listening and keeps a ticket, and
 * terminer() reads the sums once they are available, then writes the grid. The previous cells and
 * mode are kept so that annuler() can restore them until oublier() drops them.
 */
#include "assistants/Suggestion.h"

#include "engine/Theorie.h"
#include "engine/Tonalite.h"
#include "processor/ServicesHote.h"
#include "processor/VirelaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace virelane
{
namespace
{
// Finite, yet so large that adding scores of about 1 leaves it unchanged by rounding; an
// unreachable path thus never wins a strict comparison.
constexpr double MOINS_INFINI = -1.0e300;
// Table values run from 0.1 to 1.0, so a step adds 0.022 to 0.22: enough to settle close calls,
// while clear singing still outweighs it.
constexpr double POIDS_ENCHAINEMENT = 0.22;
constexpr double BONUS_TONIQUE = 0.05;
constexpr double SEUIL_CHANTE = 0.12;

bool diminue (uint16_t code) noexcept { return code >= 86 && code <= 97; }
bool augmente (uint16_t code) noexcept { return code >= 98 && code <= 109; }

// How well candidate c covers what was sung in one cell, plus its prior.
double emission (const Candidat& c, const CaseChantee& cellule, double somme) noexcept
{
    // Confidence in the cell, from 0.4 to 1, by how much was sung for the time heard. With 2 s
    // heard the target is 0.8, so a sum of 0.4 gives 0.4 + 0.6 * 0.5 = 0.7. The floor of 0.3 keeps
    // a very short cell from reaching full confidence on a trace of sound, and the divisor above
    // zero.
    const double q = std::min (1.0, 0.4 + 0.6 * somme / std::max (0.3, 0.4 * cellule.secondes));
    const int type = (c.accord - 2) / 12;
    const int racine = (c.accord - 2) % 12;
    const int quinte = (racine + (diminue (c.accord) ? 6 : (augmente (c.accord) ? 8 : 7))) % 12;
    unsigned tons = 0;
    for (int k = 0; k < 4; ++k)
        if (NOTES_TYPES[type][k] >= 0)
            tons |= 1u << ((racine + NOTES_TYPES[type][k]) % 12);

    // Average weight of the sung pitch classes, each by its share, so it stays between -0.7 and
    // 1.05 however long the singing. Half on the root and half outside the chord gives 0.525 -
    // 0.35 = 0.175. somme must be above zero, which the threshold in cellulesChantees() ensures.
    double score = 0.0;
    for (int p = 0; p < 12; ++p)
    {
        double poids = -0.7;
        if (p == racine)
            poids = 1.05;
        else if (p == quinte)
            poids = 0.9;
        else if (tons & (1u << p))
            poids = 1.0;
        score += cellule.chroma[p] / somme * poids;
    }
    return q * score + c.biais;
}

double sommeChroma (const CaseChantee& c) noexcept
{
    double s = 0.0;
    for (double v : c.chroma)
        s += v;
    return s;
}
} // namespace

double enchainement (int de, int vers, bool mineur) noexcept
{
    static constexpr double majeurT[7][7] = {
        { 0.5, 0.6, 0.4, 0.9, 1.0, 0.9, 0.2 }, { 0.4, 0.4, 0.2, 0.5, 1.0, 0.3, 0.3 },
        { 0.2, 0.3, 0.4, 0.8, 0.3, 0.9, 0.1 }, { 0.9, 0.5, 0.2, 0.5, 1.0, 0.4, 0.2 },
        { 1.0, 0.3, 0.2, 0.7, 0.5, 0.9, 0.1 }, { 0.5, 0.7, 0.4, 1.0, 0.8, 0.5, 0.1 },
        { 0.9, 0.1, 0.5, 0.1, 0.3, 0.3, 0.2 },
    };
    static constexpr double mineurT[7][7] = {
        { 0.5, 0.3, 0.6, 0.9, 0.8, 1.0, 0.9 }, { 0.5, 0.3, 0.2, 0.3, 1.0, 0.3, 0.3 },
        { 0.4, 0.2, 0.5, 0.7, 0.4, 0.8, 1.0 }, { 0.9, 0.3, 0.4, 0.5, 0.9, 0.6, 0.8 },
        { 1.0, 0.1, 0.4, 0.5, 0.5, 0.8, 0.3 }, { 0.6, 0.3, 0.9, 0.7, 0.6, 0.5, 1.0 },
        { 0.9, 0.1, 0.9, 0.5, 0.3, 0.9, 0.5 },
    };
    const int i = std::clamp (de, 0, 6);
    const int j = std::clamp (vers, 0, 6);
    return mineur ? mineurT[i][j] : majeurT[i][j];
}

std::vector<Candidat> candidatsSuggestion (int tonique, int gamme)
{
    int degres[7];
    degresGamme (gamme, degres);
    const bool mineur = degres[2] == 3;

    std::vector<Candidat> candidats;
    for (int d = 0; d < 7; ++d)
    {
        Candidat c;
        c.accord = triade (tonique, gamme, d);
        c.degre = d;
        // A prior that emission() adds without scaling it by confidence, so it weighs more on
        // thinly sung cells. A diminished triad on degree index 6 ends at -0.25, one on index 3 at
        // 0.04 - 0.25 = -0.21.
        c.biais = d == 0 ? 0.1 : (d >= 3 && d <= 5 ? 0.04 : 0.0);
        if (diminue (c.accord))
            c.biais -= 0.25;
        if (augmente (c.accord))
            c.biais -= 0.25;
        candidats.push_back (c);
    }
    // A minor key's dominant is often sung over its major form (the raised leading tone).
    const uint16_t dominante = candidats[4].accord;
    // Codes come in blocks of twelve roots per type, so 12 less is the same root in the block
    // before: 21 becomes 9. The degree stays 4, so its steps score like the plain dominant's.
    if (mineur && dominante >= 14 && dominante <= 25)
        candidats.push_back ({ static_cast<uint16_t> (dominante - 12), 4, -0.06 });
    return candidats;
}

namespace
{
// The cells in which something was sung (damaged values read as nothing sung), with their place in
// the grid and their chroma sums.
struct Chantees
{
    std::vector<CaseChantee> cellules;
    std::vector<size_t> indices;
    std::vector<double> sommes;
};

Chantees cellulesChantees (const std::vector<CaseChantee>& entree)
{
    Chantees ch;
    for (size_t i = 0; i < entree.size(); ++i)
    {
        CaseChantee c = entree[i];
        for (double& v : c.chroma)
            if (! std::isfinite (v) || v < 0.0)
                v = 0.0;
        if (! std::isfinite (c.secondes) || c.secondes < 0.0)
            c.secondes = 0.0;
        const double s = sommeChroma (c);
        if (s >= SEUIL_CHANTE)
        {
            ch.cellules.push_back (c);
            ch.indices.push_back (i);
            ch.sommes.push_back (s);
        }
    }
    return ch;
}

// The chord path's scores: each candidate on each sung cell, and each step between two candidates.
struct Treillis
{
    int nc = 0; // candidates
    int u = 0;  // sung cells
    std::vector<double> emissions;   // [cell][candidate]
    std::vector<double> transitions; // [from][to]

    double em (int j, int c) const noexcept { return emissions[static_cast<size_t> (j * nc + c)]; }
    double tr (int b, int c) const noexcept { return transitions[static_cast<size_t> (b * nc + c)]; }
};

Treillis construireTreillis (const std::vector<Candidat>& candidats, const Chantees& ch, bool mineur)
{
    Treillis t;
    t.nc = static_cast<int> (candidats.size());
    t.u = static_cast<int> (ch.cellules.size());
    const int nc = t.nc;
    t.emissions.resize (static_cast<size_t> (t.u * nc));
    for (int j = 0; j < t.u; ++j)
        for (int c = 0; c < nc; ++c)
            t.emissions[static_cast<size_t> (j * nc + c)] = emission (candidats[static_cast<size_t> (c)],
                                                                      ch.cellules[static_cast<size_t> (j)],
                                                                      ch.sommes[static_cast<size_t> (j)]);
    // Steps link consecutive sung cells, whatever number of unsung ones lies between them.
    t.transitions.resize (static_cast<size_t> (nc * nc));
    for (int b = 0; b < nc; ++b)
        for (int c = 0; c < nc; ++c)
            t.transitions[static_cast<size_t> (b * nc + c)] =
                POIDS_ENCHAINEMENT
                * enchainement (candidats[static_cast<size_t> (b)].degre, candidats[static_cast<size_t> (c)].degre, mineur);
    return t;
}

// One forward pass over the sung cells, starting from candidate z alone (z >= 0) or from any
// candidate (z = -1): `precedent` ends with each last candidate's best total, `retours` with the
// back-pointers.
void parcourir (const Treillis& t, int z, std::vector<double>& precedent, std::vector<double>& courant,
                std::vector<uint8_t>& retours)
{
    const int nc = t.nc;
    // Only the first sung cell gets the tonic bonus; candidate 0 is the tonic because
    // candidatsSuggestion() pushes degree 0 first.
    for (int c = 0; c < nc; ++c)
        precedent[static_cast<size_t> (c)] = (z < 0 || c == z) ? t.em (0, c) + (c == 0 ? BONUS_TONIQUE : 0.0)
                                                               : MOINS_INFINI;
    for (int j = 1; j < t.u; ++j)
    {
        for (int c = 0; c < nc; ++c)
        {
            double mieux = MOINS_INFINI;
            int retour = 0;
            for (int b = 0; b < nc; ++b)
            {
                const double v = precedent[static_cast<size_t> (b)] + t.em (j, c) + t.tr (b, c);
                if (v > mieux)
                {
                    mieux = v;
                    retour = b;
                }
            }
            courant[static_cast<size_t> (c)] = mieux;
            retours[static_cast<size_t> (j * nc + c)] = static_cast<uint8_t> (retour);
        }
        // After the swap precedent holds cell j, so after the last cell it holds the totals the
        // caller reads.
        std::swap (precedent, courant);
    }
}

// The best path: one search per start candidate z in a loop (its last chord leads back to z); one
// free search otherwise. The candidate index of each sung cell.
std::vector<int> meilleurChemin (const Treillis& t, bool cyclique)
{
    const int nc = t.nc;
    std::vector<double> precedent (static_cast<size_t> (nc)), courant (static_cast<size_t> (nc));
    std::vector<uint8_t> retours (static_cast<size_t> (t.u * nc), 0);
    std::vector<int> chemin (static_cast<size_t> (t.u), 0);
    double meilleur = MOINS_INFINI;
    // A loop runs z from 0 to nc - 1; a song runs once with z = -1. Fixing the start is what lets
    // the closing step from the last chord back to z be scored exactly.
    for (int z = cyclique ? 0 : -1; z < (cyclique ? nc : 0); ++z)
    {
        parcourir (t, z, precedent, courant, retours);
        for (int c = 0; c < nc; ++c)
        {
            const double total = precedent[static_cast<size_t> (c)] + (z >= 0 ? t.tr (c, z) : 0.0);
            if (total > meilleur)
            {
                meilleur = total;
                int k = c;
                // The path is unrolled at once because the next start overwrites retours. Cell 0
                // has no pointer to follow.
                for (int j = t.u - 1; j >= 0; --j)
                {
                    chemin[static_cast<size_t> (j)] = k;
                    if (j > 0)
                        k = retours[static_cast<size_t> (j * nc + k)];
                }
            }
        }
    }
    return chemin;
}
} // namespace

std::optional<std::vector<uint16_t>> suggerer (const std::vector<CaseChantee>& entree, int tonique, int gamme,
                                               bool boucle)
{
    int degres[7];
    degresGamme (gamme, degres);
    const bool mineur = degres[2] == 3;
    const auto candidats = candidatsSuggestion (tonique, gamme);

    const auto ch = cellulesChantees (entree);
    const int u = static_cast<int> (ch.cellules.size());
    if (u == 0)
        return std::nullopt;

    const auto treillis = construireTreillis (candidats, ch, mineur);
    // With one sung cell there is no step to close, so the free search is used even in a loop.
    const auto chemin = meilleurChemin (treillis, boucle && u > 1);

    // Sung cells take their chord, the others Hold; a song starts on its first sung chord.
    std::vector<uint16_t> codes (entree.size(), ACCORD_TENU);
    for (int j = 0; j < u; ++j)
        codes[ch.indices[static_cast<size_t> (j)]] = candidats[static_cast<size_t> (chemin[static_cast<size_t> (j)])].accord;
    // Without this, a song whose first cell was not sung would open on Hold with no chord before
    // it.
    if (! boucle && codes[0] == ACCORD_TENU)
        codes[0] = codes[ch.indices[0]];
    return codes;
}

juce::String resumeAccords (const std::vector<uint16_t>& codes)
{
    juce::StringArray noms;
    bool plus = false;
    int dernier = -1;
    for (uint16_t code : codes)
    {
        // dernier stays set across Hold, so C, Hold, C is named once, while C, F, C gives three
        // names.
        if (! estAccord (code) || code == dernier)
            continue;
        dernier = code;
        if (noms.size() < 8)
            noms.add (juce::String (nomAccord (code)));
        else
            plus = true;
    }
    auto texte = noms.joinIntoString (utf8 (" \xc2\xb7 "));
    if (plus)
        texte += utf8 (" \xe2\x80\xa6");
    return texte;
}
} // namespace virelane

namespace
{
using virelane::utf8;

constexpr double CONFIANCE_MIN = 0.55;
} // namespace

SuggestionAccords::SuggestionAccords (VirelaneProcessor& proprietaire) : processeur (proprietaire) {}

SuggestionAccords::~SuggestionAccords()
{
    stopTimer();
    if (etat == EN_ECOUTE)
        processeur.moteur.fermerEcouteSuggestion();
}

double SuggestionAccords::maintenant() const
{
    return horloge ? horloge() : virelane::horlogeMs();
}

SuggestionAccords::Couverture SuggestionAccords::couverture() const
{
    const auto r = processeur.reglagesActuels();
    const double tempo = static_cast<double> (processeur.tempoHote);
    // Half a cell's length in seconds: 4 quarter notes at 120 BPM give 0.5 * 4 * 60 / 120 = 1 s.
    // The floor of 20 BPM avoids dividing by zero, and a non-finite tempo counts as 120.
    const double seuil = 0.5 * r.grille.dureeCellule() * 60.0 / std::max (std::isfinite (tempo) ? tempo : 120.0, 20.0);
    Couverture c;
    c.total = r.grille.nbCases();
    c.boucle = ! r.grille.enChanson();
    for (int i = 0; i < c.total; ++i)
        if (processeur.moteur.secondesDe (i) > seuil)
            ++c.entendues;
    return c;
}

void SuggestionAccords::lancer()
{
    // The engine clears the sums itself at its next call: clearing them here would race with it.
    processeur.moteur.ouvrirEcouteSuggestion();
    ticket.reset();
    etat = EN_ECOUTE;
    message = {};
    progression = 0.0f;
    commencerVeille (maintenant());
    startTimer (100);
}

void SuggestionAccords::timerCallback()
{
    // With a ticket the listening is over, and each tick only retries reading the sums.
    if (ticket)
    {
        if (terminer())
            stopTimer();
        return;
    }
    if (etat != EN_ECOUTE)
    {
        stopTimer();
        return;
    }

    const auto c = couverture();
    progression = c.boucle ? static_cast<float> (c.entendues) / static_cast<float> (c.total) : 0.0f;

    const double t = maintenant();
    regarder (virelane::lectureFraiche (processeur, t), t);
    // A loop ends by itself once every cell has passed the threshold; a song, or a loop heard in
    // part, ends when playback stops after something was heard.
    if (c.boucle && c.entendues >= c.total)
    {
        conclure();
        return;
    }
    if (c.entendues > 0 && arretApresLecture (t))
        conclure();
    else if (sansLecture (t))
        echouer (utf8 ("rien n'a joué : lance la lecture du morceau, puis clique sur Suggest chords"));
}

void SuggestionAccords::conclure()
{
    if (etat != EN_ECOUTE)
        return;
    // A repeated call while the sums are awaited keeps the first ticket instead of closing again.
    if (! ticket)
        ticket = processeur.moteur.fermerEcouteSuggestion();
    stopTimer();
    // The engine may be inside a call that saw the flag still set: read its sums once it returned.
    if (! terminer())
        startTimer (10);
}

// True means finished, with success or failure, so the timer can stop; false means the sums are
// not available yet and a retry is needed. Having no ticket counts as finished.
bool SuggestionAccords::terminer()
{
    float chroma[256][12];
    float secondes[256];
    if (! ticket || ! processeur.moteur.lireAccumulations (*ticket, chroma, secondes))
        return ! ticket.has_value();
    ticket.reset();

    const auto r = processeur.reglagesActuels();
    const int nbCases = r.grille.nbCases();
    const bool boucle = ! r.grille.enChanson();
    std::vector<virelane::CaseChantee> cellules (static_cast<size_t> (nbCases));
    virelane::Histogramme h;
    for (int i = 0; i < nbCases; ++i)
    {
        auto& c = cellules[static_cast<size_t> (i)];
        for (int p = 0; p < 12; ++p)
        {
            const double v = chroma[i][p];
            c.chroma[p] = v;
            if (v > 0.0 && std::isfinite (v))
            {
                // Each pitch class goes to one slot in ten: p = 7 adds to poids[70]. Its full
                // weight also goes to sommeCos, as with a cosine of 1.
                h.poids[10 * p] += v;
                h.sommeCos += v;
                h.quantite += v;
            }
        }
        c.secondes = secondes[i];
    }

    int tonique = std::clamp (static_cast<int> (r.tonique), 0, 11);
    int gamme = std::clamp (static_cast<int> (r.gamme), 0, 9);
    juce::String suffixe;
    // Scale 0 leaves the key to be worked out from the same singing. Tonic and scale are then both
    // replaced, whatever r.tonique held; below 0.55 confidence nothing is proposed.
    if (gamme == 0)
    {
        const auto k = virelane::tonaliteDe (h);
        if (! k.trouvee || k.confiance < CONFIANCE_MIN)
        {
            echouer ("choisis d'abord Key et Scale (ou clique sur AUTO) : il me faut une gamme pour proposer des accords");
            return true;
        }
        tonique = std::clamp (k.tonique, 0, 11);
        gamme = k.mineur ? 2 : 1;
        suffixe = ", gamme entendue " + juce::String (virelane::nomTonalite (k));
    }

    const auto proposition = virelane::suggerer (cellules, tonique, gamme, boucle);
    if (! proposition)
    {
        echouer (utf8 ("je n'ai pas assez entendu chanter : lance un passage où la voix tient des notes"));
        return true;
    }

    processeur.detection.oublier();
    auto& moteur = processeur.moteur;
    // All 256 cells and the mode are saved before the first write, since annuler() has nothing
    // else to go back to.
    casesAvant.resize (256);
    for (int i = 0; i < 256; ++i)
        casesAvant[static_cast<size_t> (i)] = moteur.lireCase (i);
    auto* mode = processeur.etatParametres.getParameter ("mode");
    modeAvant = mode != nullptr ? mode->getValue() : 0.0f;

    for (int i = 0; i < std::min (nbCases, 256); ++i)
        moteur.ecrireCase (i, (*proposition)[static_cast<size_t> (i)]);
    if (modeAvant < 0.5f)
        reglerMode (1.0f);

    message = utf8 ("Proposition d'après ta voix") + suffixe + " : " + virelane::resumeAccords (*proposition)
              + utf8 (" — à toi de juger, chaque case se change");
    etat = APPLIQUE;
    return true;
}

void SuggestionAccords::reglerMode (float valeur)
{
    virelane::reglerParGeste (processeur.etatParametres.getParameter ("mode"), valeur, virelane::Geste::toujours);
}

// Puts the saved cells back, then drops them, so a second call writes no cell. The mode is set
// only if it now differs by more than 0.5 from the saved value, as after a switch from 0 to 1.
void SuggestionAccords::annuler()
{
    auto& moteur = processeur.moteur;
    for (size_t i = 0; i < std::min<size_t> (casesAvant.size(), 256); ++i)
        moteur.ecrireCase (static_cast<int> (i), casesAvant[i]);
    casesAvant.clear();
    if (auto* mode = processeur.etatParametres.getParameter ("mode"))
        if (std::abs (mode->getValue() - modeAvant) > 0.5f)
            reglerMode (modeAvant);
    message = "Grille d'avant remise.";
    etat = INACTIF;
}

// Gives up the undo but leaves the proposed chords in the grid.
void SuggestionAccords::oublier()
{
    if (etat == APPLIQUE)
    {
        casesAvant.clear();
        etat = INACTIF;
    }
}

// Its calls come before terminer() writes any cell, so a failed listening leaves the grid as it
// was.
void SuggestionAccords::echouer (const juce::String& texte)
{
    if (! ticket && etat == EN_ECOUTE)
        processeur.moteur.fermerEcouteSuggestion();
    ticket.reset();
    stopTimer();
    message = "Suggest chords : " + texte + ".";
    etat = ECHEC;
}
