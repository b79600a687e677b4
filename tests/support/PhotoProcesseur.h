#pragma once
// Everything of a processor that its saved state carries or a restore may change, read back in one
// record, so that two instances (or one before and after) are compared field by field. Shared by the in-process and the hosted state tests.

#include "processor/VirelaneProcessor.h"
#include "support/Parametres.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace essai
{
struct Photo
{
    std::map<juce::String, float> valeurs; // raw (plain) value per parameter ID
    std::vector<uint16_t> grille;
    int caseChoisie = 0, prereglage = 0, largeur = 0, version = 0;
    bool midi = false, arme = false;
    juce::String entree, nom;
};

inline Photo photo (VirelaneProcessor& p)
{
    Photo f;
    for (auto* q : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q))
            f.valeurs[r->paramID] = p.etatParametres.getRawParameterValue (r->paramID)->load();
    for (int i = 0; i < 256; ++i)
        f.grille.push_back (p.moteur.lireCase (i));
    f.caseChoisie = p.caseChoisie.load();
    f.prereglage = p.prereglage.load();
    f.largeur = p.largeurFenetre.load();
    f.version = p.moteur.versionCases.load();
    f.midi = p.clavier.allume.load();
    f.arme = p.clavier.arme.load();
    f.entree = p.clavier.lireEntree();
    f.nom = p.clavier.lireNomEntree();
    return f;
}

// What a saved block restores, field by field so that a failure names the field: every field but
// the armed switch (never saved), and the grid's revision (which counts writes) only when `avecVersion`.
inline void memesReglages (const Photo& a, const Photo& b, bool avecVersion)
{
    EXPECT_EQ (a.valeurs, b.valeurs);
    EXPECT_EQ (a.grille, b.grille);
    EXPECT_EQ (a.caseChoisie, b.caseChoisie);
    EXPECT_EQ (a.prereglage, b.prereglage);
    EXPECT_EQ (a.largeur, b.largeur);
    EXPECT_EQ (a.midi, b.midi);
    EXPECT_EQ (a.entree, b.entree);
    EXPECT_EQ (a.nom, b.nom);
    if (avecVersion)
    {
        EXPECT_EQ (a.version, b.version);
    }
}
} // namespace essai
