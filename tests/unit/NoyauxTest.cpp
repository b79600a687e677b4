// The engine's vector kernels, compiled for AVX2 and for the x86-64 baseline, give the same bits:
// the engine's output for a table of cases (rates, call lengths, voice set-ups, transport), rendered
// by the shipped engine and by a copy built for the baseline only (tools/noyaux.cpp), case by case.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

struct Sortie
{
    std::string noyaux;                       // "avx2" or "base"
    std::map<std::string, std::string> cas;   // case name -> checksum
};

Sortie lancer (const char* programme)
{
    Sortie s;
    juce::ChildProcess p;
    EXPECT_TRUE (p.start (juce::String (programme), juce::ChildProcess::wantStdOut)) << programme;
    const auto texte = p.readAllProcessOutput();
    EXPECT_TRUE (p.waitForProcessToFinish (600000)) << programme;
    EXPECT_EQ (p.getExitCode(), 0u) << programme;
    juce::StringArray lignes;
    lignes.addLines (texte);
    for (const auto& ligne : lignes)
    {
        const auto mots = juce::StringArray::fromTokens (ligne, " ", "");
        if (mots.size() != 2)
            continue;
        if (mots[0] == "noyaux")
            s.noyaux = mots[1].toStdString();
        else
            s.cas[mots[0].toStdString()] = mots[1].toStdString();
    }
    return s;
}

} // namespace

TEST (NoyauxAvx2, MemesBitsQueLaBase)
{
    const auto choisis = lancer (TESSALINE_NOYAUX_PATH);
    const auto base = lancer (TESSALINE_NOYAUX_BASE_PATH);
    ASSERT_EQ (base.noyaux, "base");
    ASSERT_EQ (base.cas.size(), 60u);
    ASSERT_EQ (choisis.cas.size(), base.cas.size());
    if (choisis.noyaux != "avx2")
        GTEST_SKIP() << "the AVX2 kernels do not run here (no AVX2, or a build without them): nothing to compare";
    for (const auto& [nom, somme] : base.cas)
    {
        const auto trouve = choisis.cas.find (nom);
        ASSERT_NE (trouve, choisis.cas.end()) << nom;
        EXPECT_EQ (trouve->second, somme) << nom;
    }
}
