// Cost of a chord detection's conclusion, what a user waits for after pressing stop: the beat
// analysis, the key, the decoding and the grid fitting of 16 and of 64 bars of a band (piano,
// strings, bass, drums) rendered by fluidsynth, heard as a song and as a host loop.

#include "assistants/Calage.h"
#include "assistants/EcouteMusique.h"
#include "support/Musique.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr double BPM = 112.0;
constexpr double SR = 44100.0;

// The front end after hearing `mesures` bars of 4/4 (a 16-bar progression repeated).
const virelane::EcouteMusique& entendu (int mesures, bool boucle)
{
    static virelane::EcouteMusique ecoutes[2][2];
    auto& e = ecoutes[mesures > 16 ? 1 : 0][boucle ? 1 : 0];
    if (! e.trames.empty())
        return e;
    musique::Progression p;
    p.bpm = BPM;
    using musique::code;
    p.accords = { { code (0, 0), 4 }, { code (9, 1), 4 }, { code (5, 0), 4 }, { code (7, 2), 4 },
                  { code (4, 1), 4 }, { code (9, 1), 2 }, { code (2, 4), 2 }, { code (7, 0), 4 }, { code (0, 0), 4 },
                  { code (5, 3), 4 }, { code (2, 1), 4 }, { code (7, 2), 4 }, { code (0, 0), 4 }, { code (9, 1), 4 },
                  { code (5, 0), 4 }, { code (7, 0), 4 }, { code (0, 0), 4 } };
    p.instruments = { { 0, musique::Jeu::battu, 55, 85 }, { 48, musique::Jeu::plaque, 60, 60 } };
    p.repetitions = mesures / 16;
    const auto m = musique::rendre (p, SR);
    std::vector<float> x = m.signal.x;
    if (! m.erreur.empty())
    {
        x.clear();
        for (int i = 0; i < mesures * 4; ++i)
            for (const double n : { 48.0, 52.0, 55.0 })
            {
                const auto note = musique::note (SR, n + (i / 4 % 4) * 2, 60.0 / BPM, 0.05);
                x.insert (x.end(), note.begin(), note.end());
            }
    }
    e.preparer (SR);
    musique::Lecture lecture { BPM };
    if (boucle)
    {
        // The host loops over the whole progression and plays it a second time.
        lecture.boucleFin = mesures * 4.0;
        x.resize (std::min (x.size(), static_cast<size_t> (mesures * 4.0 * 60.0 / BPM * SR)));
        const auto premier = x;
        x.insert (x.end(), premier.begin(), premier.end());
    }
    musique::ecouter (e, x, SR, lecture);
    return e;
}

void BM_DetectionConclusion (benchmark::State& state)
{
    const int mesures = static_cast<int> (state.range (0));
    const bool boucle = state.range (1) != 0;
    const auto& e = entendu (mesures, boucle);
    virelane::ReglagesGrille g;
    g.lecture = boucle ? 0 : 1;
    g.longueur = 64;
    const std::vector<uint16_t> grille (256, 0);
    for (auto _ : state)
    {
        auto r = virelane::construireCalage (e, grille, g);
        benchmark::DoNotOptimize (r);
    }
    state.counters["trames"] = static_cast<double> (e.trames.size());
    state.SetLabel (boucle ? "host loop" : "song");
}
BENCHMARK (BM_DetectionConclusion)->Args ({ 16, 0 })->Args ({ 64, 0 })->Args ({ 16, 1 })->Unit (benchmark::kMillisecond);

// The listening loop's look at a grid loop of 16 bars heard twice: two analyses of one pass each.
void BM_ToursPareils (benchmark::State& state)
{
    const auto& e = entendu (16, false);
    virelane::ReglagesGrille g;
    g.lecture = 0;
    g.longueur = 32;
    for (auto _ : state)
        benchmark::DoNotOptimize (virelane::toursPareils (e, g));
}
BENCHMARK (BM_ToursPareils)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
