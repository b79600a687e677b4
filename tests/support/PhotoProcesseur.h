#pragma once
// Everything of a processor that its saved state carries or a restore may change, read back in one
// record, so that two instances (or one before and after) are compared field by field. Shared by the
// in-process state tests (a fuzz loop among them, so the reading is cheap) and the hosted ones.

#include "processor/VirelaneProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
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

// Test thread. The raw values come through the processor's own pointers, which follow the
// parameter layout (a processor test checks that), named by the layout's IDs.
inline Photo photo (const VirelaneProcessor& p)
{
    Photo f;
    const auto& parametres = p.getParameters();
    for (int i = 0; i < parametres.size(); ++i)
        if (auto* r = dynamic_cast<const juce::RangedAudioParameter*> (parametres[i]))
            f.valeurs.emplace (r->paramID, p.parametres.at (static_cast<size_t> (i))->load());
    f.grille.resize (256);
    for (int i = 0; i < 256; ++i)
        f.grille[static_cast<size_t> (i)] = p.moteur.lireCase (i);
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

enum class Comparaison
{
    restauree, // what a saved block restores: every field but the armed switch (never saved) and the
               // grid's revision (which counts writes)
    intacte    // nothing touched at all: every field
};

// The fields in which two photos differ under `c`, each named (a parameter by its ID, the grid by
// its first differing cell); empty when they agree.
inline std::string ecarts (const Photo& a, const Photo& b, Comparaison c)
{
    std::ostringstream o;
    const auto champ = [&o] (const char* nom, const auto& x, const auto& y) {
        if (! (x == y))
            o << nom << ": " << x << " / " << y << "; ";
    };
    if (a.valeurs != b.valeurs)
    {
        for (const auto& [id, v] : a.valeurs)
            if (auto it = b.valeurs.find (id); it == b.valeurs.end() || ! (it->second == v))
                o << id << ": " << v << " / " << (it == b.valeurs.end() ? juce::String ("absent") : juce::String (it->second)) << "; ";
        for (const auto& [id, v] : b.valeurs)
            if (a.valeurs.count (id) == 0)
                o << id << ": absent / " << v << "; ";
    }
    if (a.grille != b.grille)
    {
        size_t i = 0;
        while (i < a.grille.size() && i < b.grille.size() && a.grille[i] == b.grille[i])
            ++i;
        o << "grid from cell " << i << "; ";
    }
    champ ("caseChoisie", a.caseChoisie, b.caseChoisie);
    champ ("prereglage", a.prereglage, b.prereglage);
    champ ("largeur", a.largeur, b.largeur);
    champ ("midi", a.midi, b.midi);
    champ ("entree", a.entree, b.entree);
    champ ("nom", a.nom, b.nom);
    if (c == Comparaison::intacte)
    {
        champ ("version", a.version, b.version);
        champ ("arme", a.arme, b.arme);
    }
    return o.str();
}

inline void memesReglages (const Photo& a, const Photo& b, Comparaison c) { EXPECT_EQ (ecarts (a, b, c), ""); }
} // namespace essai
