/*
 * Derives harmony notes, chord codes and names, and places song positions on the chord grid; the
 * constant tables are its only shared data. A chord travels as one number, 2 + 12 * type + root,
 * so every table indexed by type must keep the same order. Scale work splits a note into octave
 * and degree, moves by degrees and rebuilds it, and recognition leans on that when one or two held
 * keys leave the chord open. Grid timing grows from the beat length to bars, cells and the loop.
 */
#include "engine/Theorie.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace virelane
{

const char* const NOMS_NOTES[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

const char* const SUFFIXES[10] = { "", "m", "7", "maj7", "m7", "sus2", "sus4", "dim", "aug", "5" };

const char* const NOMS_TYPES[10] = { "Maj", "Min", "7", "Maj7", "m7", "sus2", "sus4", "dim", "aug", "5" };

const int NOTES_TYPES[10][4] = {
    { 0, 4, 7, -1 },   // major
    { 0, 3, 7, -1 },   // m
    { 0, 4, 7, 10 },   // 7
    { 0, 4, 7, 11 },   // maj7
    { 0, 3, 7, 10 },   // m7
    { 0, 2, 7, -1 },   // sus2
    { 0, 5, 7, -1 },   // sus4
    { 0, 3, 6, -1 },   // dim
    { 0, 4, 8, -1 },   // aug
    { 0, 7, -1, -1 },  // 5
};

const char* const NOMS_GAMMES[10] = { "Chromatic", "Major", "Minor", "Harmonic Minor", "Dorian",
                                      "Phrygian", "Mixolydian", "Pentatonic Major", "Pentatonic Minor",
                                      "Blues" };

// Same order as the step table in degresDe; noteGamme relies on unison being index 5.
const char* const NOMS_INTERVALLES[11] = { "-Octave", "-Sixth", "-Fifth", "-Fourth", "-Third", "Unison",
                                           "+Third", "+Fourth", "+Fifth", "+Sixth", "+Octave" };

const int LONGUEURS[8] = { 4, 8, 12, 16, 24, 32, 48, 64 };

namespace
{
    // Non-negative remainder and floor division, so negative values borrow downward.
    constexpr int modulo (int v, int m) noexcept { return ((v % m) + m) % m; }
    constexpr int divPlancher (int v, int m) noexcept { return (v - modulo (v, m)) / m; }

    uint16_t masqueAccord (int type, int racine) noexcept
    {
        unsigned m = 0;
        for (int i = 0; i < 4; ++i)
            if (NOTES_TYPES[type][i] >= 0)
                m |= 1u << ((racine + NOTES_TYPES[type][i]) % 12);
        return static_cast<uint16_t> (m);
    }

    uint16_t code (int type, int racine) noexcept
    {
        return static_cast<uint16_t> (2 + 12 * type + classeDe (racine));
    }

    // Diatonic triad on pitch class p, measured through the harmony notes of its nearest degree.
    uint16_t triadeSur (int p, int tonique, int gamme) noexcept
    {
        const int m = 60 + p;
        const int tierce = noteGamme (m, tonique, gamme, 6) - m;
        const int quinte = noteGamme (m, tonique, gamme, 8) - m;
        // Both distances start from p itself, not from the degree it snaps to. In C major, C#
        // snaps up to D, whose third F and fifth A lie 4 and 8 semitones above C#, giving an
        // augmented chord. Any pair not tested here stays major.
        int type = 0;
        if (tierce == 3 && quinte == 7)
            type = 1;
        else if (tierce == 3 && quinte == 6)
            type = 7;
        else if (tierce == 4 && quinte == 8)
            type = 8;
        return code (type, p);
    }
} // namespace

int degresDe (int intervalle) noexcept
{
    static constexpr int d[11] = { -7, -5, -4, -3, -2, 0, 2, 3, 4, 5, 7 };
    return d[borne (intervalle, 0, 10)];
}

int gammeParente (int gamme) noexcept
{
    const int g = borne (gamme, 0, 9);
    // The pentatonic and blues scales have fewer than seven notes, so they step through the
    // degrees of a seven-note parent.
    if (g == 7)
        return 1;
    if (g == 8 || g == 9)
        return 2;
    return g;
}

void degresGamme (int gamme, int degres[7]) noexcept
{
    const uint16_t m = masqueGamme (0, gammeParente (gamme));
    int n = 0;
    for (int pc = 0; pc < 12 && n < 7; ++pc)
        if (m & (1u << pc))
            degres[n++] = pc;
    // Every parent scale has at least seven notes; keep the array defined regardless.
    for (; n < 7; ++n)
        degres[n] = degres[n - 1];
}

int noteGamme (int note, int tonique, int gamme, int intervalle) noexcept
{
    static constexpr int fixes[6] = { 0, 0, 4, 5, 7, 9 };

    if (intervalle == 5)
        return note;

    const int iv = borne (intervalle, 0, 10);
    const int s = degresDe (iv);

    if (s == 7 || s == -7)
        return iv < 6 ? note - 12 : note + 12;

    const int g = borne (gamme, 0, 9);
    // Chromatic has no degrees to step through, so the step count picks a fixed interval: 2 steps
    // give 4 semitones, 4 give 7.
    if (g == 0)
        return s > 0 ? note + fixes[s] : note - fixes[-s];

    // The tonic only fixes where octaves start; taking it modulo 12 leaves the result unchanged
    // and keeps note - tonique from overflowing on a wild value.
    const int t = classeDe (tonique);
    int v[7];
    degresGamme (g, v);

    const int rel = note - t;
    const int e = divPlancher (rel, 12);
    const int pc = rel - 12 * e;

    // Nearest degree within the octave; on equal distance the upper one wins.
    int o = 0;
    int meilleure = 100;
    for (int k = 0; k < 7; ++k)
    {
        // Only degrees of this octave compete: in C Mixolydian a B snaps to Bb, although the C
        // above is just as near.
        const int dist = v[k] > pc ? v[k] - pc : pc - v[k];
        if (dist < meilleure || (dist == meilleure && v[k] > pc))
        {
            meilleure = dist;
            o = k;
        }
    }

    // k can leave 0..6, and the floor division moves the octave to match. In C major, a third
    // below note 60 has e = 5, o = 0 and k = -2, so octave 4 and v[5] = 9 give 48 + 9 = 57.
    const int k = s + o;
    return t + 12 * (e + divPlancher (k, 7)) + v[modulo (k, 7)];
}

std::string nomAccord (uint16_t c)
{
    if (c == ACCORD_TENU)
        return "-";
    if (! estAccord (c))
        return "x";
    // Undoes the packing: code 59 leaves 57, so root 57 % 12 = 9, type 57 / 12 = 4, and the name
    // is Am7.
    return std::string (NOMS_NOTES[(c - 2) % 12]) + SUFFIXES[(c - 2) / 12];
}

uint16_t triade (int tonique, int gamme, int degre) noexcept
{
    int g = borne (gamme, 0, 9);
    if (g == 0)
        g = 1;
    int v[7];
    degresGamme (g, v);

    const int i = modulo (degre, 7);
    const int r = v[i];
    // Adding 12 covers degrees that wrap into the next octave. Degree 6 of Major has r = 11 with 2
    // and 5 stacked on it, so t3 = 3 and t5 = 6, a diminished triad.
    const int t3 = (v[(i + 2) % 7] - r + 12) % 12;
    const int t5 = (v[(i + 4) % 7] - r + 12) % 12;

    int type;
    if (t3 == 4)
        type = t5 == 8 ? 8 : 0;
    else
        type = t5 == 6 ? 7 : 1;

    return code (type, classeDe (tonique) + r);
}

std::string nomTonalite (const Tonalite& t)
{
    return std::string (NOMS_NOTES[borne (t.tonique, 0, 11)]) + (t.mineur ? " Minor" : " Major");
}

int ReglagesGrille::tempsParMesure() const noexcept
{
    return numerateur >= 1 ? static_cast<int> (numerateur) : 4;
}

double ReglagesGrille::dureeTemps() const noexcept
{
    return 4.0 / (denominateur >= 1 ? static_cast<double> (denominateur) : 4.0);
}

double ReglagesGrille::dureeMesure() const noexcept
{
    return static_cast<double> (tempsParMesure()) * dureeTemps();
}

double ReglagesGrille::dureeCellule (int d) const noexcept
{
    const double a = dureeTemps();
    return d == 0 ? a : (d == 1 ? 2.0 * a : dureeMesure());
}

double ReglagesGrille::dureeCellule() const noexcept
{
    return dureeCellule (dureeCase);
}

double ReglagesGrille::dureeBoucle() const noexcept
{
    return (longueur >= 1 ? static_cast<double> (longueur) : 1.0) * dureeTemps();
}

double ReglagesGrille::origine() const noexcept
{
    return (static_cast<double> (depart) - 1.0) * dureeMesure();
}

int ReglagesGrille::nbCases() const noexcept
{
    if (enChanson())
        return 256;
    // A part cell counts as a whole one: 6 beats of 4/4 in one-bar cells give 1.5, hence 2. Taking
    // off 1e-9 keeps rounding in an exact division from adding a cell.
    return static_cast<int> (std::clamp (std::ceil (dureeBoucle() / dureeCellule() - 1e-9), 1.0, 256.0));
}

int ReglagesGrille::caseA (double ppq) const
{
    double x = ppq - origine();
    if (! std::isfinite (x))
        return -1;

    // A position a hair before a cell boundary (host rounding) counts in the next cell.
    x += 1e-7;

    const double c = dureeCellule();

    if (enChanson())
    {
        if (x < 0.0)
            return -1;
        const double f = std::floor (x / c);
        // Song playback stays on the last cell once past the end; comparing before the cast keeps
        // a huge position from overflowing int.
        return f >= 255.0 ? 255 : static_cast<int> (f);
    }

    const double L = dureeBoucle();
    // fmod with a sign fix is x - floor(x / L) * L done exactly, which also holds for huge x.
    x = std::fmod (x, L);
    // Positions before the start bar wrap too: in a loop of 16 quarter notes, -1 becomes 15.
    if (x < 0.0)
        x += L;
    const double f = std::floor (x / c);

    const auto n = static_cast<double> (nbCases());

    if (! (f >= 0.0))
        return 0;
    // Adding L to a tiny negative remainder can round to L itself, and a loop may outrun 256
    // cells; both land on the last cell.
    return static_cast<int> (f < n - 1.0 ? f : n - 1.0);
}

uint16_t reconnaitreAccord (uint16_t masque, int basse, int tonique, int gamme) noexcept
{
    // Penalties by chord type, all below 1. The other score terms are whole numbers, so these only
    // separate candidates that are otherwise equal.
    static constexpr float preference[10] = { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.5f, 0.7f, 0.8f, 0.9f };

    const unsigned P = masque & 0xfffu;
    if (P == 0)
        return 0;

    // The bass must be one of the held pitch classes; if the caller's is not, take the lowest.
    int bas = classeDe (basse);
    if ((P & (1u << bas)) == 0)
        bas = std::countr_zero (P);

    const int n = std::popcount (P);

    if (n == 1)
        return triadeSur (bas, tonique, gamme);

    if (n == 2)
    {
        // The other pitch class is the one that is not the bass, whichever is numerically lower.
        const int autre = std::countr_zero (P & ~(1u << bas));
        // Semitones from the bass up to the other key. 8 and 9 are inverted thirds, so the other
        // key is the root: C over E gives (0 - 4 + 12) % 12 = 8, C major. 5 is an inverted fifth,
        // whose missing third comes from the scale.
        switch ((autre - bas + 12) % 12)
        {
            case 3:  return code (1, bas);
            case 4:  return code (0, bas);
            case 5:  return triadeSur (autre, tonique, gamme);
            case 8:  return code (0, autre);
            case 9:  return code (1, autre);
            case 10: return code (2, bas);
            case 11: return code (3, bas);
            default: return triadeSur (bas, tonique, gamme);
        }
    }

    float meilleur = -1e9f;
    uint16_t choisi = 0;
    for (int type = 0; type < 10; ++type)
    {
        for (int racine = 0; racine < 12; ++racine)
        {
            const unsigned C = masqueAccord (type, racine);
            // Rewards shared tones, and charges more for a held tone the chord lacks than for a
            // chord tone not held. With C, E, G, A over C, Am7 scores 12 - 0.4 = 11.6 and C major
            // 9 - 4 + 2 = 7.
            const float score = 3.0f * static_cast<float> (std::popcount (C & P))
                              - 4.0f * static_cast<float> (std::popcount (P & ~C))
                              - 2.0f * static_cast<float> (std::popcount (C & ~P))
                              + (racine == bas ? 2.0f : 0.0f)
                              - preference[type];
            if (score > meilleur)
            {
                meilleur = score;
                choisi = code (type, racine);
            }
        }
    }
    return choisi;
}

} // namespace virelane
