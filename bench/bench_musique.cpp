// Cost of the chord detection's listening: the audio thread's push of one side-chain block into the
// queue, and the detection thread's load while it listens (the front end per second of music) and
// when it concludes (the beat analysis per second of music heard), at 44.1 and 48 kHz.

#include "assistants/AnalyseMusique.h"
#include "assistants/EcouteMusique.h"
#include "assistants/FileMusique.h"
#include "engine/Theorie.h"
#include "support/Musique.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double BPM = 104.0;

// About 37 seconds of a band (piano, strings, bass, drums) rendered by fluidsynth; harmonic notes
// made here when fluidsynth is missing.
std::vector<float> musiqueDe (double sr)
{
    musique::Progression p;
    p.bpm = BPM;
    p.accords = { { musique::code (0, 0), 4 }, { musique::code (9, 1), 4 }, { musique::code (5, 0), 4 },
                  { musique::code (7, 2), 4 } };
    p.instruments = { { 0, musique::Jeu::battu, 55, 85 }, { 48, musique::Jeu::plaque, 60, 60 } };
    p.repetitions = 4;
    auto m = musique::rendre (p, sr);
    if (m.erreur.empty())
        return m.signal.x;
    std::vector<float> x;
    for (int i = 0; i < 64; ++i)
        for (const double n : { 48.0, 52.0, 55.0, 60.0 })
        {
            const auto note = musique::note (sr, n + (i % 4) * 2, 60.0 / BPM, 0.05);
            x.insert (x.end(), note.begin(), note.end());
        }
    return x;
}

// Audio thread: one push of a stereo side-chain block while the detection listens.
void BM_FileMusiquePousser (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    virelane::FileMusique file;
    file.dimensionner (48000.0);
    file.actif.store (true);
    std::vector<float> gauche (static_cast<size_t> (n), 0.25f), droite (static_cast<size_t> (n), -0.125f);
    const float* canaux[2] = { gauche.data(), droite.data() };
    const double noires = 120.0 / (60.0 * 48000.0);
    double ppq = 0.0;
    int bloc = 0;
    for (auto _ : state)
    {
        file.pousser (canaux, 2, n, { true, ppq, noires });
        ppq += n * noires;
        if (++bloc % 64 == 0)
            file.vider(); // the reader's side, so that the ring never fills
    }
    benchmark::DoNotOptimize (file.ecrits());
    state.SetItemsProcessed (state.iterations() * n);
}
BENCHMARK (BM_FileMusiquePousser)->Arg (64)->Arg (512)->Arg (2048);

// Detection thread while it listens: one second of music through the front end per iteration, in
// takes of 16384 samples as the thread drains the queue.
void BM_EcouteMusiqueParSeconde (benchmark::State& state)
{
    const auto sr = static_cast<double> (state.range (0));
    const auto x = musiqueDe (sr);
    virelane::EcouteMusique ecoute;
    ecoute.preparer (sr);
    const std::vector<virelane::FileMusique::Repere> debut { { 0, 0.0, BPM / (60.0 * sr), true } };
    const std::vector<virelane::FileMusique::Repere> aucun;
    const auto parSeconde = static_cast<size_t> (sr);
    size_t lu = 0;
    long long index = 0;
    bool premier = true;
    for (auto _ : state)
    {
        for (size_t fait = 0; fait < parSeconde;)
        {
            const size_t n = std::min ({ parSeconde - fait, size_t { 16384 }, x.size() - lu });
            ecoute.traiter (x.data() + lu, static_cast<int> (n), index, premier ? debut : aucun);
            premier = false;
            fait += n;
            lu = (lu + n) % x.size();
            index += static_cast<long long> (n);
        }
        if (ecoute.trames.size() > 30000)
        {
            state.PauseTiming();
            ecoute.preparer (sr);
            premier = true;
            index = 0;
            state.ResumeTiming();
        }
    }
    state.counters["x_temps_reel"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_EcouteMusiqueParSeconde)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);

// Detection thread when it concludes: the beat analysis of everything heard (the whole rendered
// piece), reported per second of music.
void BM_AnalyseMusiqueParSeconde (benchmark::State& state)
{
    const auto sr = static_cast<double> (state.range (0));
    const auto x = musiqueDe (sr);
    virelane::EcouteMusique ecoute;
    ecoute.preparer (sr);
    musique::ecouter (ecoute, x, sr, { BPM });
    const double secondes = static_cast<double> (x.size()) / sr;
    virelane::AnalyseMusique analyse;
    for (auto _ : state)
    {
        analyse.preparer (ecoute, 1.0, 0.0, 0.0);
        benchmark::DoNotOptimize (analyse.casiers.data());
    }
    state.counters["secondes_musique"] = secondes;
    state.counters["temps"] = analyse.nbCasiers;
    state.counters["s_par_seconde_musique"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * secondes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_AnalyseMusiqueParSeconde)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
