#pragma once
// Shared by the benchmarks of the editor's widgets: the main panel built on a prepared processor
// (48 kHz, blocks of 512, the rate set first as hosts do), and one component painted into an
// off-screen image at scale 1 per iteration. Needs no display.

#include "editor/Contenu.h"
#include "processor/VirelaneProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

struct BancPanneau
{
    juce::ScopedJuceInitialiser_GUI gui;
    VirelaneProcessor processeur;
    std::unique_ptr<VirelaneEditor::Contenu> panneau;

    BancPanneau()
    {
        processeur.setRateAndBufferSizeDetails (48000.0, 512);
        processeur.prepareToPlay (48000.0, 512);
        panneau = std::make_unique<VirelaneEditor::Contenu> (processeur);
    }
};

inline void peindre (benchmark::State& etat, juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    for (auto _ : etat)
    {
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
