// Message-thread cost of the editor's refresh: one second of the 33 ms timer (30 ticks) with the
// window on the screen, the transport playing and a voice singing, each tick followed by the
// painting of what it marked dirty (the window's pending repaints done at once, as the window system
// would do before the next tick). Audio processing between the ticks is not timed: it belongs to the
// audio thread. CPU time per iteration is the cost of one second of refresh; divided by one second,
// it is the share of one core.
//   BM_RafraichissementUneSeconde/1120/0   scale 1
//   BM_RafraichissementUneSeconde/1680/0   scale 1.5
//   .../1: the same with the whole panel repainted at every tick, the cost the refresh avoids by
//   repainting only what changed.
// Target: under 3 % of one core (30 ms per iteration) at scale 1.
// Needs an X display (DISPLAY, e.g. Xvfb); without one the benchmarks report an error and skip.

#include "editor/Contenu.h"
#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"
#include "support/Signaux.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <memory>
#include <vector>

namespace juce
{
// JUCE's message-loop step on Linux (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double SR = 48000.0;
constexpr int BLOC = 528; // 11 ms; three blocks per 33 ms tick

class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// Hosts install a non-fatal X error handler; without a window manager JUCE trips a harmless one.
void tolererErreursX()
{
    using Gestionnaire = int (*) (void*, void*);
    using Installer = Gestionnaire (*) (Gestionnaire);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* installer = reinterpret_cast<Installer> (dlsym (x11, "XSetErrorHandler")))
            installer ([] (void*, void*) { return 0; });
}

void BM_RafraichissementUneSeconde (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty()
        || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no X display");
        return;
    }
    tolererErreursX();

    const int largeur = static_cast<int> (state.range (0));
    const bool forcer = state.range (1) != 0; // reference: the whole panel repainted at every tick
    Transport transport;
    VirelaneProcessor processeur;
    processeur.setPlayHead (&transport);
    processeur.prepareToPlay (SR, BLOC);
    processeur.etatParametres.getParameter ("mode")->setValueNotifyingHost (1.0f); // the grid plays
    processeur.largeurFenetre.store (largeur);

    std::unique_ptr<juce::AudioProcessorEditor> editeur (processeur.createEditor());
    editeur->addToDesktop (0);
    editeur->setVisible (true);
    auto* pair = editeur->getPeer();
    auto& ed = dynamic_cast<VirelaneEditor&> (*editeur);

    const auto voix = signaux::voixChantee (SR, 4.0, 220.0, 0.4f);
    juce::AudioBuffer<float> tampon (2, BLOC);
    juce::MidiBuffer midi;
    size_t lu = 0;
    double ppq = 0.0;
    const auto chanter = [&]
    {
        for (int b = 0; b < 3; ++b)
        {
            if (lu + BLOC > voix.size())
                lu = 0;
            for (int c = 0; c < 2; ++c)
                tampon.copyFrom (c, 0, voix.data() + lu, BLOC);
            lu += BLOC;
            transport.info = {};
            transport.info.setIsPlaying (true);
            transport.info.setPpqPosition (ppq);
            transport.info.setBpm (120.0);
            transport.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            processeur.processBlock (tampon, midi);
            ppq += BLOC / SR * 2.0;
        }
    };

    // Untimed: the window system's side of the last paint (the shared-memory blit completes with an
    // X event; until it is read, the window paints nothing new).
    const auto pomper = []
    {
        const auto fin = juce::Time::getMillisecondCounterHiRes() + 3.0;
        while (juce::Time::getMillisecondCounterHiRes() < fin)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::yield();
    };

    // Settle: first paint of the whole window.
    chanter();
    ed.timerCallback();
    pair->performAnyPendingRepaintsNow();
    pomper();

    for (auto _ : state)
        for (int tic = 0; tic < 30; ++tic)
        {
            state.PauseTiming();
            chanter();
            pomper();
            state.ResumeTiming();
            ed.timerCallback();
            if (forcer)
                ed.contenu->repaint();
            pair->performAnyPendingRepaintsNow();
        }

    editeur->removeFromDesktop();
    editeur.reset();
    processeur.releaseResources();
}
BENCHMARK (BM_RafraichissementUneSeconde)->Args ({ 1120, 0 })->Args ({ 1680, 0 })->Args ({ 1120, 1 })->Args ({ 1680, 1 })->Unit (benchmark::kMillisecond)->Iterations (30);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
