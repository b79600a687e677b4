// Cost of the harmony engine per 1024-sample chunk on a sung tone, reported as processed audio
// seconds per wall-clock second (items per second = samples). The whole audio road (processBlock)
// is measured once, in bench_voix.

#include "engine/Moteur.h"
#include "support/Signaux.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Argument: number of voices switched on (0..4); the second and fourth have their formant shifted.
void BM_MoteurTraiter (benchmark::State& etat)
{
    const double sr = 48000.0;
    const auto nbVoix = static_cast<int> (etat.range (0));
    virelane::Moteur m;
    m.preparer (sr, 2);
    virelane::Reglages r;
    for (int v = 0; v < 4; ++v)
    {
        r.voix[v].on = v < nbVoix;
        r.voix[v].formant = v % 2 == 1 ? 4.0f : 0.0f;
    }
    const auto x = signaux::voixChantee (sr, 4.0, 196.0, 0.5f);
    std::vector<float> g (1024), d (1024);
    float tampon[10][1024];
    virelane::Traces traces;
    for (int k = 0; k < 10; ++k)
        traces.lignes[k] = tampon[k];

    size_t debut = 0;
    for (auto _ : etat)
    {
        std::copy (x.begin() + static_cast<long> (debut), x.begin() + static_cast<long> (debut + 1024), g.begin());
        std::copy (g.begin(), g.end(), d.begin());
        float* ptr[2] = { g.data(), d.data() };
        m.traiter (ptr, 2, 1024, r, virelane::Position {}, traces);
        benchmark::DoNotOptimize (g.data());
        debut = (debut + 1024) % (x.size() - 1024);
    }
    etat.SetItemsProcessed (etat.iterations() * 1024);
    etat.counters["temps_reel_x"] = benchmark::Counter (static_cast<double> (etat.iterations()) * 1024.0 / sr,
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK (BM_MoteurTraiter)->Arg (0)->Arg (2)->Arg (4);

} // namespace

BENCHMARK_MAIN();
