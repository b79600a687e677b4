#pragma once
// The drawing kit every painter of the editor uses: the colour record in force, the brand colours,
// the two font functions, the signed-number text, the panel painter, the contrast rule, the
// look-and-feel that hides the knobs' sliders, the popup-click test and the logo. Message thread.
//
// Colours and the look-and-feel are function-local statics reached through small functions:
// juce::Colour is not constexpr, so a namespace-scope colour would be built during dynamic
// initialisation in an order no other static can rely on, and a namespace-scope look-and-feel would
// be built before JUCE's own statics exist. Use:
//
//   const Palette& p = *paletteActuelle();      // the record in force (always SOMBRE())
//   g.setColour (p.texteDiscret);
//   g.setColour (identite::accent());           // brand colours; identite::voix()[i] for voice i
//   g.setFont (police (11.0f, true));           // text; chasse (12.0f, true) for numeric read-outs
//   signe (-3.14159, 1);                        // "−3,1" (U+2212, decimal comma)
//   dessinerPanneau (g, zone.toFloat());        // panel background, outline and highlight
//   g.setColour (encreSur (fond));              // white or identite::encreSombre() over a fill
//   curseur.setLookAndFeel (&sansDessin());     // knobs: the slider stays live but invisible
//   if (clicMenu (e)) ouvrirMenu();             // right button, or any button with Control held
//   virelane::dessinerLogo (g, { 16, 30 }, 15, p.logoMarque, p.logoHaut, p.logoBas);

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// One colour record: every slot a painter may use. There is one instance, SOMBRE().
struct Palette
{
    juce::Colour fond, surface, bordurePanneau, bordureControle, texte, texteSecondaire, texteDiscret,
        alerte, avertissement, panneauHaut, panneauBas, fondBulle, voixChantee, piste, caseVide, caseAccord,
        voileSurvol, toucheBlanche, toucheNoire, contourToucheBlanche, contourToucheNoire, texteAccent,
        accentLumineux, pastilleEteinte, ombreBouton, ombrePanneau, rainureOmbre, rainureReflet, corpsHaut,
        corpsBas, capuchonHaut, capuchonBas, capuchonContour, aiguilleOmbre, aiguille, logoMarque, logoHaut,
        logoBas, solo, muet, enregistrement;
};

// Message thread. The dark record, built on first use from the identity colours.
const Palette& SOMBRE();

// Message thread. The pointer to the record in force; it points to SOMBRE() from its first use,
// and the editor's dark-theme step sets it to &SOMBRE() again.
const Palette*& paletteActuelle();

// Brand colours, independent of the palette.
namespace identite
{
const juce::Colour& accentClair();    // light violet: KEY and SCALE values, playing-cell outline
const juce::Colour& accent();         // main violet: knobs, selected segments, buttons, output meters
const juce::Colour& accentFonce();    // dark violet: far end of accent gradients
const juce::Colour& accentVif();      // vivid violet: help-card step circles, logo
const juce::Colour& texteSurAccent(); // text on accent fills
const juce::Colour& encreSombre();    // dark ink chosen by the contrast rule
const std::array<juce::Colour, 4>& voix(); // one colour per harmony voice, index 0..3
} // namespace identite

// Message thread. Text font: the sans-serif face (DejaVu Sans where installed, so text renders the
// same on every Linux machine), `hauteur` pixels high, bold when `gras`.
juce::Font police (float hauteur, bool gras);

// Message thread. Numeric read-out font: the monospaced face (DejaVu Sans Mono where installed);
// the height is limited to 0.1..10000 as JUCE does.
juce::Font chasse (float hauteur, bool gras);

// Any thread. Signed decimal text with `d` decimals: halves away from zero, "+" before a positive
// result, U+2212 before a negative one, nothing before zero (negative zero included), decimal comma.
// signe (2.25, 1) = "+2,3"; signe (-0.04, 1) = "0,0"; signe (12, 0) = "+12".
juce::String signe (double v, int d);

// Message thread. Paints a panel: vertical gradient fill panneauHaut -> panneauBas, corner 10,
// 1-pixel outline in bordurePanneau, and a faint top highlight when the panel is wider than 20.
void dessinerPanneau (juce::Graphics& g, juce::Rectangle<float> r);

// Any thread. The contrast rule: white over dark fills (luminance up to about 0.19), otherwise
// identite::encreSombre(). A tie gives white.
juce::Colour encreSur (juce::Colour fond) noexcept;

// Message thread. True for the click that opens a popup menu: a right button, or any click with
// Control held. JUCE's own isPopupMenu() counts Control only on macOS.
bool clicMenu (const juce::MouseEvent& e) noexcept;
bool clicMenu (const juce::ModifierKeys& touches) noexcept;

// The knobs' sliders take the mouse but draw nothing: the knob paints itself.
class SansDessin : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override {}
};

// Message thread. The one SansDessin of the process, built on first use.
SansDessin& sansDessin();

namespace virelane
{
// Message thread. Paints the logo: two bars whose anchor lands on `centre`, filled with a diagonal
// gradient `haut` -> `bas` (the second bar at 0.55 opacity), and the wordmark "Tessaline" in
// `marque`, `taille` pixels high, vertically centred on the centre, to the right of the bars.
void dessinerLogo (juce::Graphics& g, juce::Point<float> centre, float taille, juce::Colour marque,
                   juce::Colour haut, juce::Colour bas);
} // namespace virelane
