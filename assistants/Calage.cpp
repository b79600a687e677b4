#include "assistants/Calage.h"

#include "engine/Theorie.h"

#include <algorithm>
#include <cmath>

namespace virelane
{
namespace
{
bool entier (double x, double& valeur) noexcept
{
    valeur = std::round (x);
    return std::isfinite (x) && std::abs (x - valeur) <= 1e-6;
}

// The multiple of `pas` nearest to x, halves away from zero.
double multipleProche (double x, double pas) noexcept { return std::round (x / pas) * pas; }

struct Ajustement
{
    bool boucle = false;
    double origine = 0.0; // quarter notes of the grid's cell 0 (Loop) or 0 (Song)
    double longueur = 0.0; // loop length in quarter notes, 0 for a song
};

// The loop the grid may follow when the host loops over [s, e): a length of the loop-length table
// that starts on a bar line. A start bar outside 1..256 (a loop far into the song, or one that
// starts before bar 1) is folded by whole loops, which lands every position on the same cell.
bool ajusterBoucleHote (const BoucleHote& b, const Mesure& m, Calage& c, Ajustement& aj) noexcept
{
    const double l = b.fin - b.debut;
    double beats = 0.0, k = 0.0;
    if (! entier (l / m.a, beats) || ! entier (b.debut / m.mesure, k))
        return false;
    if (std::find (std::begin (LONGUEURS), std::end (LONGUEURS), static_cast<int> (beats)) == std::end (LONGUEURS))
        return false;
    double barre = k;
    if (k < 0.0 || k >= 256.0)
    {
        double mesuresBoucle = 0.0;
        if (! entier (l / m.mesure, mesuresBoucle) || mesuresBoucle < 1.0)
            return false;
        barre = k - std::floor (k / mesuresBoucle) * mesuresBoucle;
    }
    c.longueur = static_cast<int> (beats);
    c.depart = static_cast<int> (barre) + 1;
    aj = { true, barre * m.mesure, l };
    return true;
}

// The grid a result lays out: its own timing on the snapshot's time signature.
ReglagesGrille grilleDe (const Calage& c, const ReglagesGrille& instantane) noexcept
{
    ReglagesGrille g = instantane;
    g.lecture = c.lecture;
    g.dureeCase = c.dureeCase;
    g.longueur = c.longueur;
    g.depart = c.depart;
    return g;
}

// The cell length the music asks for, from the snapshot's.
int choisirDuree (const AnalyseMusique& analyse, const Mesure& m, int d)
{
    if (m.numerateur < 2 || d == 0)
        return d;
    if (d == 1 && m.moities)
        return m.numerateur == 2 ? 2 : 1;
    const int c = m.parTemps * (m.moities ? 2 : 1);
    if (c >= m.parMesure)
        return 2;
    const int nbTemps = static_cast<int> (analyse.casiers.size());
    const int premiere = static_cast<int> (std::floor (static_cast<double> (analyse.premierTemps) / m.parMesure))
                         * (m.parMesure / c);
    AnalyseMusique::Reglage r;
    r.tempsParCase = c;
    r.tempsParMesure = m.parMesure;
    r.premiereCase = premiere;
    r.nbCases = static_cast<int> (std::floor (static_cast<double> (analyse.premierTemps + nbTemps + c - 1) / c))
                - premiere + 1;
    int n = 0;
    const double part = analyse.changementsDansLaMesure (r, n);
    // Chords that change inside the bar ask for shorter cells.
    return (part >= 0.12 && n >= 2) ? (m.moities ? 1 : 0) : 2;
}
} // namespace

bool grilleDeDepart (const std::vector<uint16_t>& grille) noexcept
{
    if (grille.size() != 256 || grille[0] != 2 || grille[1] != 9 || grille[2] != 23 || grille[3] != 7)
        return false;
    return std::all_of (grille.begin() + 4, grille.end(), [] (uint16_t v) { return v == ACCORD_TENU; });
}

std::optional<BoucleHote> boucleHote (const EcouteMusique& ecoute, double temps)
{
    const auto& passages = ecoute.passages;
    if (passages.size() < 2 || ! (temps > 0.0))
        return std::nullopt;
    for (size_t i = passages.size() - 1; i >= 1; --i)
    {
        const auto& p = passages[i];
        if (! p.saut)
            continue;
        const double d = p.debut;
        const double f = passages[i - 1].fin;
        const double s = multipleProche (d, temps);
        const double e = multipleProche (f, temps);
        if (d <= f - 0.5 * temps && std::abs (s - d) <= 0.15 && std::abs (e - f) <= 0.15 && e - s >= temps)
            return BoucleHote { s, e };
    }
    return std::nullopt;
}

AnalyseMusique::Reglage caler (Calage& c, const ReglagesGrille& instantane, int premierTemps, int nbTemps, int d)
{
    const Mesure m (instantane);
    AnalyseMusique::Reglage r;
    r.tempsParMesure = m.parMesure;
    if (c.lecture == LECTURE_BOUCLE)
    {
        // The grid as it will be: the loop decided, the cell length chosen.
        ReglagesGrille calee = grilleDe (c, instantane);
        if (d == 2 && calee.dureeBoucle() < calee.dureeMesure() - 1e-9)
            d = m.moities ? 1 : 0;
        calee.dureeCase = d;
        r.tempsParCase = m.tempsParCase (d);
        r.nbCases = calee.nbCases();
        c.dureeCase = d;
        return r;
    }

    const int premiere = std::max (0, static_cast<int> (std::floor (static_cast<double> (premierTemps) / m.parMesure)));
    const int derniere = static_cast<int> (std::floor (static_cast<double> (premierTemps + nbTemps - 1) / m.parMesure));
    const auto tient = [&] (int barre, int parMesure) { return (derniere - barre + 2) * parMesure <= 256; };
    const int b0 = std::clamp (static_cast<int> (instantane.depart), 1, 256);
    const bool enChanson = instantane.enChanson();
    // Rules 1 and 2: the snapshot's start bar, else bar 1.
    const auto depuisDebut = [&] (int parMesure) -> int {
        if (enChanson && b0 - 1 <= premiere && tient (b0, parMesure))
            return b0;
        if (tient (1, parMesure))
            return 1;
        return 0;
    };
    const int s = std::min (premiere, 255) + 1;
    const int cpb = std::max (1, m.parMesure / m.tempsParCase (d));
    if (const int depart = depuisDebut (cpb))
    {
        c.depart = depart;
    }
    else if (d == 2)
    {
        c.depart = s;
        c.tronquee = ! tient (s, 1);
    }
    else if (const int departMesures = depuisDebut (1))
    {
        d = 2;
        c.depart = departMesures;
    }
    else
    {
        c.depart = s;
        if (! tient (s, cpb))
        {
            d = 2;
            c.tronquee = ! tient (s, 1);
        }
    }
    c.dureeCase = d;
    r.tempsParCase = m.tempsParCase (d);
    r.origine = (c.depart - 1) * m.parMesure;
    r.nbCases = 256;
    return r;
}

namespace
{
// The result's defaults: the snapshot's layout (clamped) over the current grid, in which the
// engine's factory grid counts as empty.
Calage calageInitial (const std::vector<uint16_t>& grilleActuelle, const ReglagesGrille& instantane)
{
    std::vector<uint16_t> grille (256, ACCORD_TENU);
    if (grilleActuelle.size() >= 256 && ! grilleDeDepart (grilleActuelle))
        std::copy_n (grilleActuelle.begin(), 256, grille.begin());
    Calage c;
    c.lecture = instantane.enChanson() ? LECTURE_CHANSON : LECTURE_BOUCLE;
    c.dureeCase = std::clamp (static_cast<int> (instantane.dureeCase), 0, 2);
    c.longueur = std::max (1, static_cast<int> (instantane.longueur));
    c.depart = std::clamp (static_cast<int> (instantane.depart), 1, 256);
    c.accords = grille;
    return c;
}

// The song positions heard, [bas, haut]; false when no frame lies at a position of 0 or more.
bool etendueEntendue (const EcouteMusique& ecoute, double& bas, double& haut) noexcept
{
    bool trame = false;
    for (const auto& t : ecoute.trames)
        if (t.ppq >= 0.0 && std::isfinite (t.ppq))
        {
            bas = trame ? std::min (bas, t.ppq) : t.ppq;
            haut = trame ? std::max (haut, t.ppq) : t.ppq;
            trame = true;
        }
    return trame;
}

// Does the music follow the grid's loop? The host's own loop when it is recognised, else the
// grid's loop unless its passes differ (or could not be compared over a loop and a half). Sets
// c.lecture, and c.longueur / c.depart for the host's loop; no loop puts the snapshot's start bar back.
Ajustement ajusterBoucle (const EcouteMusique& ecoute, const ReglagesGrille& instantane, const Mesure& m,
                          Calage& c, double etendue)
{
    Ajustement aj;
    if (! instantane.enChanson())
    {
        if (const auto b = boucleHote (ecoute, m.temps))
        {
            ajusterBoucleHote (*b, m, c, aj);
        }
        else
        {
            const auto g = grilleDe (c, instantane);
            const double boucle = g.dureeBoucle();
            aj = { true, g.origine(), boucle };
            if (etendue > 1.12 * boucle)
            {
                // Passes that differ make a song, and say so. Passes that could not be compared
                // over more than a loop and a half also make a song, without claiming they differ.
                const int pareils = toursPareils (ecoute, instantane, true);
                if (pareils == 0 || (pareils < 0 && etendue >= 1.5 * boucle))
                {
                    c.toursDifferents = pareils == 0;
                    aj = {};
                }
            }
        }
    }
    if (! aj.boucle)
    {
        aj = {};
        c.depart = std::clamp (static_cast<int> (instantane.depart), 1, 256);
    }
    c.lecture = aj.boucle ? 0 : 1;
    return aj;
}

// What the new grid starts from: the user's grid where it still lines up with the new layout
// (all of it when the layout is unchanged; in a song, each old cell that starts exactly where a
// new one does), Hold elsewhere.
std::vector<uint16_t> grilleReprise (const std::vector<uint16_t>& grille, const ReglagesGrille& instantane,
                                     const Calage& c)
{
    std::vector<uint16_t> nouvelle (256, ACCORD_TENU);
    const int lectureAvant = instantane.enChanson() ? LECTURE_CHANSON : LECTURE_BOUCLE;
    if (lectureAvant != c.lecture)
        return nouvelle;
    const int dureeAvant = std::clamp (static_cast<int> (instantane.dureeCase), 0, 2);
    const int departAvant = std::clamp (static_cast<int> (instantane.depart), 1, 256);
    if (dureeAvant == c.dureeCase && departAvant == c.depart && (c.lecture == LECTURE_CHANSON || instantane.longueur == c.longueur))
        return grille;
    if (c.lecture != LECTURE_CHANSON)
        return nouvelle;

    ReglagesGrille avant = instantane;
    avant.lecture = 1;
    avant.dureeCase = dureeAvant;
    avant.depart = departAvant;
    const auto apres = grilleDe (c, instantane);
    const double q = apres.dureeCellule();
    const double qAvant = avant.dureeCellule();
    for (int i = 0; i < 256; ++i)
    {
        const double p = apres.origine() + i * q;
        const int k = avant.caseA (p);
        if (k >= 0 && k < 255 && std::abs (k * qAvant + avant.origine() - p) <= 1e-6)
            nouvelle[static_cast<size_t> (i)] = grille[static_cast<size_t> (k)];
    }
    return nouvelle;
}

// The heard cells into the new grid, the doubtful ones marked, and whether their chords can be
// trusted: none named is "silence", mostly blurred is "flou" (the current grid stays). Returns
// the number of heard cells.
int placerCellules (const std::vector<CaseDetectee>& cellules, const std::vector<uint16_t>& grille,
                    std::vector<uint16_t> nouvelle, Calage& c)
{
    int entendues = 0, accordsEntendus = 0, flous = 0;
    for (size_t i = 0; i < std::min<size_t> (cellules.size(), 256); ++i)
    {
        const auto& cellule = cellules[i];
        if (! cellule.entendue)
            continue;
        nouvelle[i] = cellule.accord;
        c.entendues.set (i);
        ++entendues;
        if (! estAccord (cellule.accord))
            continue;
        c.succes = true;
        ++accordsEntendus;
        if (! cellule.nette)
            ++flous;
        if (! cellule.sure)
        {
            c.douteuses.set (i);
            ++c.nbDouteuses;
        }
    }
    c.accords = std::move (nouvelle);
    if (! c.succes)
    {
        c.raison = "silence";
    }
    else if (accordsEntendus >= 2 && 10 * flous >= 7 * accordsEntendus)
    {
        c.succes = false;
        c.raison = "flou";
        c.accords = grille;
    }
    return entendues;
}
} // namespace

std::optional<Calage> construireCalage (const EcouteMusique& ecoute, const std::vector<uint16_t>& grilleActuelle,
                                        const ReglagesGrille& instantane, const std::function<bool()>& arreter)
{
    const auto stop = [&arreter] { return arreter && arreter(); };
    const Mesure m (instantane);

    Calage c = calageInitial (grilleActuelle, instantane);
    const auto grille = c.accords;

    double bas = 0.0, haut = 0.0;
    if (ecoute.passages.empty() || ! etendueEntendue (ecoute, bas, haut))
    {
        c.raison = "rien";
        return c;
    }

    const Ajustement aj = ajusterBoucle (ecoute, instantane, m, c, haut - bas);
    if (stop())
        return std::nullopt;

    // The beats.
    AnalyseMusique analyse;
    analyse.preparer (ecoute, m.temps, aj.origine, aj.longueur);
    if (analyse.casiers.empty() || analyse.nbCasiers == 0)
    {
        c.raison = "silence";
        return c;
    }
    if (stop())
        return std::nullopt;

    // Key, cell length, layout, chords.
    analyse.chercherTonalite (m.parMesure);
    c.tonalite = analyse.tonalite;
    const int d = choisirDuree (analyse, m, c.dureeCase);
    if (stop())
        return std::nullopt;
    const auto reglage = caler (c, instantane, analyse.premierTemps, static_cast<int> (analyse.casiers.size()), d);
    const auto cellules = analyse.cases (reglage);
    if (stop())
        return std::nullopt;

    const int entendues = placerCellules (cellules, grille, grilleReprise (grille, instantane, c), c);
    c.mesures = static_cast<int> (std::lround (grilleDe (c, instantane).dureeCellule() * entendues / m.mesure));
    return c;
}

} // namespace virelane
