// The per-block settings snapshot: raw parameter values, the host time signature, the selected cell
// and the MIDI keyboard's chord, turned into one plain value. Any thread; no lock, no allocation.

#include "engine/Theorie.h"
#include "processor/VirelaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// A value a host or a restore could have left non-finite never reaches the engine: it reads as the
// parameter's default instead.
float lire (const std::atomic<float>* p, float defaut) noexcept
{
    // Each value is loaded on its own with no ordering between parameters, so a snapshot taken
    // during a change can mix old and new settings.
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : defaut;
}

// Rounding comes before the clamp, so a stored 2.9999 gives 3 and not 2.
int indice (float v, int lo, int hi) noexcept { return std::clamp (juce::roundToInt (v), lo, hi); }
float entier (float v) noexcept { return std::round (v); }
float dixieme (float v) noexcept { return std::round (v / 0.1f) * 0.1f; }
bool allume (float v) noexcept { return v > 0.5f; }
} // namespace

// Indices follow the order built by pointeursParametres(): 0 to 14 are the shared settings, 15 to
// 42 the voices, 43 to 46 the solos and 47 the lead mute. A change of order there must be repeated
// here.
virelane::Reglages VirelaneProcessor::reglagesActuels() const
{
    virelane::Reglages r;
    const virelane::Reglages d;
    const auto& p = parametres;

    r.tonique = indice (lire (p[0], (float) d.tonique), 0, 11);
    r.gamme = indice (lire (p[1], (float) d.gamme), 0, 9);
    r.mode = lire (p[2], (float) d.mode) > 0.5f ? virelane::MODE_ACCORDS : virelane::MODE_GAMME;
    r.glide = entier (lire (p[3], d.glide));
    r.tune = entier (lire (p[4], d.tune));
    r.vibrato = entier (lire (p[5], d.vibrato));
    r.humanize = entier (lire (p[6], d.humanize));
    r.consonnes = entier (lire (p[7], d.consonnes));
    r.lead = dixieme (lire (p[8], d.lead));
    r.mix = entier (lire (p[9], d.mix));
    r.sortie = dixieme (lire (p[10], d.sortie));

    r.grille.dureeCase = indice (lire (p[11], (float) d.grille.dureeCase), 0, 2);
    r.grille.lecture = lire (p[12], (float) d.grille.lecture) > 0.5f ? virelane::LECTURE_CHANSON : virelane::LECTURE_BOUCLE;
    // The parameter holds a position in LONGUEURS, not a number of beats, so the fallback is an
    // index too.
    r.grille.longueur = virelane::LONGUEURS[indice (lire (p[13], 3.0f), 0, 7)];
    r.grille.depart = indice (lire (p[14], (float) d.grille.depart), 1, 256);
    // The clamp keeps both numbers at 1 or more, so neither can reach the engine as zero.
    r.grille.numerateur = std::clamp (numerateur.load (std::memory_order_relaxed), 1, 32);
    r.grille.denominateur = std::clamp (denominateur.load (std::memory_order_relaxed), 1, 32);
    r.grille.caseChoisie = caseChoisie.load (std::memory_order_relaxed);

    for (int v = 0; v < 4; ++v)
    {
        // Each voice takes seven consecutive slots: voice 2 starts at 15 + 14 = 29 and ends at 35.
        const auto* q = p.data() + 15 + 7 * v;
        const auto& dv = d.voix[v];
        auto& rv = r.voix[v];
        rv.on = allume (lire (q[0], dv.on ? 1.0f : 0.0f));
        rv.intervalle = indice (lire (q[1], (float) dv.intervalle), 0, 10);
        rv.niveau = dixieme (lire (q[2], dv.niveau));
        rv.pan = entier (lire (q[3], dv.pan));
        rv.formant = dixieme (lire (q[4], dv.formant));
        rv.detune = entier (lire (q[5], dv.detune));
        rv.delai = dixieme (lire (q[6], dv.delai));
        rv.solo = allume (lire (p[(size_t) (43 + v)], 0.0f));
    }

    r.leadMuet = allume (lire (p[47], 0.0f));

    // Stays 0 when the keyboard is off or no key is held.
    r.accordMidi = 0;
    if (clavier.allume.load (std::memory_order_relaxed))
    {
        uint16_t masque = 0;
        int basse = -1;
        for (int mot = 0; mot < virelane::TouchesTenues::NB_MOTS; ++mot)
        {
            const uint32_t bits = clavier.notes.mot (mot);
            for (int b = 0; b < 32; ++b)
            {
                if ((bits >> b) & 1u)
                {
                    const int note = 32 * mot + b;
                    // Octaves fold onto twelve bits: notes 60, 64 and 67 set bits 0, 4 and 7,
                    // giving 0x91.
                    masque = (uint16_t) (masque | (1u << (note % 12)));
                    // Words and bits are visited upwards, so the first note found is the lowest
                    // one held.
                    if (basse < 0)
                        basse = note;
                }
            }
        }
        if (basse >= 0)
            r.accordMidi = virelane::reconnaitreAccord (masque, basse % 12, r.tonique, r.gamme);
    }

    return r;
}
