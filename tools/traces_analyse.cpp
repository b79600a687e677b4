// tessaline_traces_analyse: writes, for a fixed set of sung, synthetic and silent signals, every
// output of the lead-voice analysis (the pitch detector's period, voicing, run length and clarity
// after each analysis; the listener's marks as they are placed or taken back) to one binary file,
// and prints one checksum per signal. Two builds of the engine that analyse alike write identical
// files, so a change to the analysis that must not change its results is checked with cmp:
//
//   tessaline_traces_analyse out.bin [--blocs]
//
// With --blocs the listener is fed as the engine feeds it, in runs of 512 samples (each run filtered
// as it is taken), and still analysed and read sample by sample: the file must not change.
//
// Exit status: 0 done, 1 bad command line, 2 output not written.

#include "engine/Ecoute.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Cas
{
    std::string nom;
    double sr;
    std::vector<float> x;
};

std::vector<float> joindre (std::initializer_list<std::vector<float>> morceaux)
{
    std::vector<float> x;
    for (const auto& m : morceaux)
        x.insert (x.end(), m.begin(), m.end());
    return x;
}

std::vector<float> zeros (double sr, double secondes)
{
    return std::vector<float> (static_cast<size_t> (sr * secondes), 0.0f);
}

// Uniform white noise in [-amplitude, amplitude]. Kept here, apart from the tests' Gaussian
// signaux::bruitBlanc, so that the traces stay byte for byte those written before.
std::vector<float> bruitUniforme (size_t n, double amplitude, uint32_t graine)
{
    std::mt19937 gen (graine);
    std::uniform_real_distribution<double> loi (-amplitude, amplitude);
    std::vector<float> x (n);
    for (auto& v : x)
        v = float (loi (gen));
    return x;
}

std::vector<float> echelle (std::vector<float> x, float gain)
{
    for (float& v : x)
        v *= gain;
    return x;
}

std::vector<Cas> casDeTrace()
{
    std::vector<Cas> cas;
    const double taux[] = { 48000.0, 44100.0, 96000.0, 22050.0, 8000.0 };
    for (double sr : taux)
    {
        const std::string t = std::to_string (static_cast<int> (sr));
        const auto a = essai::voyelleA();
        cas.push_back ({ "voyelles_" + t, sr,
                         essai::voyelle ({ { 57, 0.6 }, { 64, 0.5 }, { 45, 0.5 }, { 76, 0.4 }, { 52, 0.5 } }, sr, a) });
        cas.push_back ({ "glissements_" + t, sr,
                         essai::voyelle ({ { 55, 0.3 }, { 67, 0.6, 0.4 }, { 50, 0.7, 0.5 }, { 62, 0.4, 0.05 } }, sr, a) });
        cas.push_back ({ "melodie_" + t, sr,
                         essai::melodieChantee ({ { 60, 0.35 }, { 62, 0.35 }, { 0, 0.2 }, { 67, 0.5 }, { 48, 0.6 }, { 72, 0.4 } }, sr, 60.0) });
        signaux::Timbre vibrato { 16, 1.5, 5.5, 40.0, 0.05 };
        cas.push_back ({ "vibrato_" + t, sr,
                         signaux::phrase (sr, { { 57, 0.8, 0.3 }, { 0, 0.1 }, { 69, 0.5, 0.2 }, { 40, 0.6, 0.3 } }, vibrato).x });
        cas.push_back ({ "bruit_" + t, sr, bruitUniforme (static_cast<size_t> (0.6 * sr), 0.2, 3) });
        cas.push_back ({ "silence_" + t, sr, zeros (sr, 0.5) });
        // Silence around singing, and a voice fading to nothing and coming back: the analysis must
        // leave and re-enter silence exactly as before.
        cas.push_back ({ "silence_voix_silence_" + t, sr,
                         joindre ({ zeros (sr, 0.3), essai::voyelle ({ { 60, 0.5 } }, sr, a), zeros (sr, 0.4),
                                    essai::voyelle ({ { 67, 0.4 } }, sr, a), zeros (sr, 0.05),
                                    essai::voyelle ({ { 64, 0.3 } }, sr, a) }) });
        cas.push_back ({ "murmure_" + t, sr,
                         joindre ({ echelle (essai::voyelle ({ { 62, 0.4 } }, sr, a), 1e-4f), zeros (sr, 0.2),
                                    echelle (essai::voyelle ({ { 62, 0.3 } }, sr, a), 1e-30f), zeros (sr, 0.1),
                                    echelle (bruitUniforme (static_cast<size_t> (0.2 * sr), 1.0, 5), 1e-38f) }) });
        cas.push_back ({ "ensemble_" + t, sr,
                         essai::ensemble ({ { 59, 0.6 }, { 66, 0.4 } }, sr, a, { -9.0, 0.0, 11.0 }) });
    }

    // Extremes the engine clamps: huge values, infinities and NaN.
    {
        auto x = essai::voyelle ({ { 60, 0.3 } }, 48000.0, essai::voyelleA());
        for (size_t i = 1000; i < x.size(); i += 997)
            x[i] = (i / 997) % 3 == 0 ? 1.0e9f : ((i / 997) % 3 == 1 ? std::numeric_limits<float>::quiet_NaN()
                                                                  : std::numeric_limits<float>::infinity());
        cas.push_back ({ "extremes_48000", 48000.0, x });
    }

    // The sampled voice, when fluidsynth and its sound font are there.
    const double tauxVoix[] = { 48000.0, 44100.0 };
    for (double sr : tauxVoix)
    {
        const auto rendu = signaux::voixEchantillonnee (
            sr, { { 60, 0.4, 0.3 }, { 64, 0.4, 0.3 }, { 67, 0.4, 0.3 }, { 0, 0.15 }, { 72, 0.5, 0.3 }, { 55, 0.6, 0.3 },
                  { 48, 0.5, 0.3 }, { 0, 0.3 }, { 65, 0.8, 0.3 } });
        if (rendu.erreur.empty())
            cas.push_back ({ "voix_echantillonnee_" + std::to_string (static_cast<int> (sr)), sr, rendu.signal.x });
        else
            std::fprintf (stderr, "voix echantillonnee absente: %s\n", rendu.erreur.c_str());
    }
    return cas;
}

// FNV-1a over the bytes written for one signal.
struct Ecriture
{
    std::FILE* f;
    uint64_t empreinte = 1469598103934665603ull;

    template <typename T>
    void ecrire (const T& v)
    {
        unsigned char octets[sizeof (T)];
        std::memcpy (octets, &v, sizeof (T));
        for (unsigned char o : octets)
        {
            empreinte ^= o;
            empreinte *= 1099511628211ull;
        }
        std::fwrite (octets, 1, sizeof (T), f);
    }
};

} // namespace

int main (int argc, char** argv)
{
    const bool blocs = argc == 3 && std::strcmp (argv[2], "--blocs") == 0;
    if (argc != 2 && ! blocs)
    {
        std::fprintf (stderr, "usage: tessaline_traces_analyse out.bin [--blocs]\n");
        return 1;
    }
    std::FILE* f = std::fopen (argv[1], "wb");
    if (f == nullptr)
        return 2;

    for (const Cas& c : casDeTrace())
    {
        virelane::Ecoute ecoute;
        ecoute.preparer (c.sr, static_cast<int> (std::lround (0.015 * c.sr)));
        Ecriture e { f };
        e.ecrire (static_cast<uint64_t> (c.x.size()));
        int64_t analyses = 0, voisees = 0;
        int32_t numero = ecoute.numeroMarque, tete = ecoute.tete, nb = ecoute.nbMarques;
        for (size_t i = 0; i < c.x.size(); ++i)
        {
            const auto& d = ecoute.detecteur;
            const int64_t avant = d.compteur;
            if (! blocs)
                ecoute.analyser (c.x[i], 0xAB5);
            else
            {
                constexpr size_t RUN = 512;
                if (i % RUN == 0)
                    ecoute.recevoirBloc (c.x.data() + i, static_cast<int> (std::min (RUN, c.x.size() - i)));
                ecoute.analyserJusqua (static_cast<int> (i % RUN) + 1, 0xAB5);
            }
            // An analysis ran on this sample exactly when a decimated sample was written and the
            // hop counter went back to 0.
            const bool analyse = d.compteur != avant && d.attente == 0;
            if (analyse)
            {
                ++analyses;
                voisees += d.voise ? 1 : 0;
                e.ecrire (static_cast<uint64_t> (i));
                e.ecrire (d.voise);
                e.ecrire (d.suite);
                e.ecrire (d.periode);
                e.ecrire (d.periodeLissee);
                e.ecrire (d.instant);
                e.ecrire (d.clarte);
                e.ecrire (d.gardesSuccessives);
            }
            if (ecoute.numeroMarque != numero || ecoute.tete != tete || ecoute.nbMarques != nb)
            {
                numero = ecoute.numeroMarque;
                tete = ecoute.tete;
                nb = ecoute.nbMarques;
                e.ecrire (static_cast<uint64_t> (i) | (1ull << 63));
                e.ecrire (numero);
                e.ecrire (tete);
                e.ecrire (nb);
                e.ecrire (ecoute.segmentCourant());
                e.ecrire (ecoute.enSuivi());
                e.ecrire (ecoute.espacementMarques());
                if (nb > 0)
                {
                    const auto& m = ecoute.marqueRecente (0);
                    e.ecrire (m.temps);
                    e.ecrire (m.periode);
                    e.ecrire (m.note);
                    e.ecrire (m.noteChromatique);
                    e.ecrire (m.noteEchelle);
                    e.ecrire (m.lentChromatique);
                    e.ecrire (m.rapideChromatique);
                    e.ecrire (m.lentEchelle);
                    e.ecrire (m.rapideEchelle);
                    e.ecrire (m.segment);
                    e.ecrire (m.numero);
                }
            }
        }
        std::printf ("%-28s %8zu samples %6lld analyses %6lld voiced %6d marks  %016llx\n", c.nom.c_str(), c.x.size(),
                     static_cast<long long> (analyses), static_cast<long long> (voisees), ecoute.numeroMarque,
                     static_cast<unsigned long long> (e.empreinte));
    }
    return std::fclose (f) == 0 ? 0 : 2;
}
