#pragma once
// Key finding (tonic, major or minor, tuning, confidence) from a histogram of heard pitches.

namespace virelane
{

struct Histogramme
{
    double poids[120] = {};   // bin = 10 x pitch class + tenth of a semitone above C
    double sommeCos = 0.0;    // weighted sums of cos / sin(2 pi f), f = pitch minus nearest semitone
    double sommeSin = 0.0;
    double quantite = 0.0;    // amount of evidence (for the voice: seconds of voiced singing)
};

struct Tonalite
{
    bool trouvee = false;
    int tonique = 0;
    bool mineur = false;
    double confiance = 0.0;
    double correlation = 0.0;
    double marge = 0.0;
    double quantite = 0.0;
    double cents = 0.0;
    double profil[12] = {};
};

// Pure: no state, no lock, no allocation.
Tonalite tonaliteDe (const Histogramme& h);

// Pure: the correlation of a pitch-class profile, rotated so that `tonique` is index 0, with the
// Krumhansl-Kessler profile of the major or minor mode, both centred on their means; 0 for a flat
// profile. The same measure tonaliteDe() ranks keys by.
double correlationTonalite (const double (&profil)[12], int tonique, bool mineur) noexcept;

} // namespace virelane
