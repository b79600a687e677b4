// tessaline_noyaux: renders a fixed table of cases (sample rates, call lengths, voice set-ups, the
// transport playing or stopped) through the harmony engine and prints, per case, one checksum of
// every output sample and every trace row. Built twice: tessaline_noyaux runs the shipped engine,
// whose vector kernels the loader picks (AVX2 where the processor has it), and tessaline_noyaux_base
// runs the engine built for the x86-64 baseline only (TESSALINE_SANS_AVX2). Both kernels do the same
// operations in the same order, so both programs print the same lines; the test NoyauxAvx2 checks it.
//
//   tessaline_noyaux
//
// The first line says which kernels ran ("noyaux avx2" or "noyaux base"), then one line per case:
// "NAME CHECKSUM". Exit status 0.

#include "engine/Moteur.h"
#include "engine/Primitives.h"
#include "support/SignauxVoix.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using virelane::Reglages;

struct Reglage
{
    const char* nom;
    bool joue;
    void (*regler) (Reglages& r);
};

// The voice set-ups: every kind of grain reading (fixed taps, half and double speed, any ratio), the
// chord grid under the transport, octaves, and a mix loud enough to reach the limiter's knee.
const Reglage REGLAGES[] = {
    { "defaut", false, [] (Reglages&) {} },
    { "formants", false,
      [] (Reglages& r) {
          const float formants[4] = { -12.0f, -5.0f, 5.0f, 12.0f };
          for (int v = 0; v < 4; ++v)
          {
              r.voix[v].on = true;
              r.voix[v].formant = formants[v];
              r.voix[v].detune = 7.0f * static_cast<float> (v);
              r.voix[v].delai = 10.0f * static_cast<float> (v);
          }
      } },
    { "accords", true,
      [] (Reglages& r) {
          r.mode = virelane::MODE_ACCORDS;
          r.grille.dureeCase = 0;
          r.humanize = 100.0f;
          r.glide = 120.0f;
          for (auto& v : r.voix)
              v.on = true;
      } },
    { "octaves", false,
      [] (Reglages& r) {
          r.voix[0].intervalle = 0;
          r.voix[1].intervalle = 10;
          r.voix[2].on = true;
          r.voix[2].intervalle = 5;
          r.voix[2].formant = 3.0f;
      } },
    { "genou", true,
      [] (Reglages& r) {
          r.lead = 6.0f;
          r.sortie = 12.0f;
          r.consonnes = 100.0f;
          for (auto& v : r.voix)
          {
              v.on = true;
              v.niveau = 6.0f;
          }
      } },
};

uint64_t fnv (uint64_t h, const void* donnees, size_t taille)
{
    const auto* octets = static_cast<const unsigned char*> (donnees);
    for (size_t i = 0; i < taille; ++i)
        h = (h ^ octets[i]) * 0x100000001b3ULL;
    return h;
}

// One case: a sung line in stereo (the second channel quieter), in calls of `appel` samples.
uint64_t rendre (double sr, int appel, const Reglage& reglage)
{
    const auto voix = essai::melodieChantee ({ { 57.0, 0.35 }, { 62.0, 0.3, 0.05 }, { 0.0, 0.1 }, { 64.0, 0.4 }, { 55.0, 0.35 } },
                                             sr);
    std::vector<float> canaux[2] = { voix, voix };
    for (float& x : canaux[1])
        x *= 0.7f;

    virelane::Moteur moteur;
    moteur.preparer (sr, 2);
    Reglages r;
    reglage.regler (r);
    const double npe = 2.0 / sr; // 120 bpm

    std::vector<float> lignes[10];
    virelane::Traces traces;
    for (int k = 0; k < 10; ++k)
    {
        lignes[k].assign (1024, 0.0f);
        traces.lignes[k] = lignes[k].data();
    }
    uint64_t h = 0xcbf29ce484222325ULL;
    const auto n = static_cast<int64_t> (voix.size());
    for (int64_t debut = 0; debut < n; debut += appel)
    {
        const int c = static_cast<int> (std::min<int64_t> (appel, n - debut));
        float* audio[2] = { canaux[0].data() + debut, canaux[1].data() + debut };
        const virelane::Position position { reglage.joue, static_cast<double> (debut) * npe, npe };
        moteur.traiter (audio, 2, c, r, position, traces);
        for (const auto& ligne : lignes)
            h = fnv (h, ligne.data(), static_cast<size_t> (std::min (c, 1024)) * sizeof (float));
        h = fnv (h, moteur.picsVoix, sizeof moteur.picsVoix);
    }
    for (const auto& canal : canaux)
        h = fnv (h, canal.data(), canal.size() * sizeof (float));
    return h;
}

} // namespace

int main()
{
    std::printf ("noyaux %s\n", TESSALINE_NOYAUX_AVX2 && __builtin_cpu_supports ("avx2") ? "avx2" : "base");
    for (double sr : { 8000.0, 44100.0, 48000.0, 96000.0 })
        for (int appel : { 61, 1024, 4096 })
            for (const auto& reglage : REGLAGES)
                std::printf ("%s-%d-%d %016llx\n", reglage.nom, static_cast<int> (sr), appel,
                             static_cast<unsigned long long> (rendre (sr, appel, reglage)));
    return 0;
}
