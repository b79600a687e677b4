/*
 * Supplies the drawing code with its colours, fonts, signed-number text, panel background and
 * click test. Fixed identity colours feed the dark palette, which is built once; drawing code then
 * reads whichever palette the shared current pointer designates, as the panel painter does at each
 * call. Colours, palettes and font names live in function-local statics, so they are created on
 * first use and one may depend on another without relying on initialisation order.
 */
#include "editor/Dessin.h"

#include <cmath>
#include <cstdio>

namespace identite
{
const juce::Colour& accentClair()
{
    static const juce::Colour c (0xffd8b4fe);
    return c;
}
const juce::Colour& accent()
{
    static const juce::Colour c (0xffa855f7);
    return c;
}
const juce::Colour& accentFonce()
{
    static const juce::Colour c (0xff7e22ce);
    return c;
}
const juce::Colour& accentVif()
{
    static const juce::Colour c (0xff9333ea);
    return c;
}
const juce::Colour& texteSurAccent()
{
    static const juce::Colour c (0xffffffff);
    return c;
}
const juce::Colour& encreSombre()
{
    static const juce::Colour c (0xff12051f);
    return c;
}
// Exactly four entries, so valid indices are 0 to 3. The first repeats the value of accent() as a
// literal: changing one does not change the other.
const std::array<juce::Colour, 4>& voix()
{
    static const std::array<juce::Colour, 4> c { juce::Colour (0xffa855f7), juce::Colour (0xff5b9dff),
                                                 juce::Colour (0xff2dd4bf), juce::Colour (0xfff472b6) };
    return c;
}
} // namespace identite

namespace
{
// Values are ARGB with alpha in the top byte: texteDiscret is the same RGB as texte at 0x8c, about
// 55 % opacity. Entries taken from identite follow any change made there.
Palette construireSombre()
{
    const auto c = [] (juce::uint32 argb) { return juce::Colour (argb); };
    Palette p;
    p.fond = c (0xff0a0810);
    p.surface = c (0xff161120);
    p.bordurePanneau = c (0xff2a2139);
    p.bordureControle = c (0xff3f3056);
    p.texte = c (0xfff0edf8);
    p.texteSecondaire = c (0xffcfc8e2);
    p.texteDiscret = c (0x8cf0edf8);
    p.alerte = c (0xffef4444);
    p.avertissement = c (0xfff59e0b);
    p.panneauHaut = c (0xff191226);
    p.panneauBas = c (0xff0d0915);
    p.fondBulle = c (0xff110c1a);
    p.voixChantee = c (0xffe9e6f2);
    p.piste = c (0xff281d3a);
    p.caseVide = c (0xff1c1529);
    p.caseAccord = c (0xff2a1d42);
    p.voileSurvol = c (0x0fffffff);
    p.toucheBlanche = c (0xff4a4660);
    p.toucheNoire = c (0xff12101b);
    p.contourToucheBlanche = c (0x80000000);
    p.contourToucheNoire = c (0xe6000000);
    p.texteAccent = identite::accentClair();
    p.accentLumineux = identite::accentClair();
    p.pastilleEteinte = c (0xff33284a);
    p.ombreBouton = c (0x73000000);
    p.ombrePanneau = c (0x80000000);
    p.rainureOmbre = c (0x73000000);
    p.rainureReflet = c (0x0dffffff);
    p.corpsHaut = c (0xff3a3650);
    p.corpsBas = c (0xff05040a);
    p.capuchonHaut = c (0xff454060);
    p.capuchonBas = c (0xff0c0a14);
    p.capuchonContour = c (0xb2000000);
    p.aiguilleOmbre = c (0x80000000);
    p.aiguille = c (0xfff2f0fa);
    p.logoMarque = c (0xffffffff);
    p.logoHaut = identite::accentClair();
    p.logoBas = identite::accentVif();
    p.solo = c (0xfffacc15);
    p.muet = c (0xffef4444);
    p.enregistrement = c (0xffef4444);
    return p;
}

// The pinned face when it is installed, else JUCE's placeholder for the platform default.
juce::String face (const char* voulue, const juce::String& placeholder)
{
    const auto installees = juce::Font::findAllTypefaceNames();
    return installees.contains (voulue) ? juce::String (voulue) : placeholder;
}
} // namespace

const Palette& SOMBRE()
{
    static const Palette p = construireSombre();
    return p;
}

// Returns a reference to the pointer itself, so assigning to the result switches palette for later
// reads. The pointer must stay non-null and its palette must outlive its use, since
// dessinerPanneau dereferences it unchecked.
const Palette*& paletteActuelle()
{
    static const Palette* actuelle = &SOMBRE();
    return actuelle;
}

juce::Font police (float hauteur, bool gras)
{
    // The installed fonts are searched on the first call only; a face installed afterwards is not
    // picked up until the next run.
    static const juce::String nom = face ("DejaVu Sans", juce::Font::getDefaultSansSerifFontName());
    return juce::Font (nom, hauteur, gras ? juce::Font::bold : juce::Font::plain);
}

juce::Font chasse (float hauteur, bool gras)
{
    static const juce::String nom = face ("DejaVu Sans Mono", juce::Font::getDefaultMonospacedFontName());
    return juce::Font (nom, gras ? "Bold" : "Regular", juce::jlimit (0.1f, 10000.0f, hauteur));
}

juce::String signe (double v, int d)
{
    d = juce::jlimit (0, 12, d);
    const double m = std::pow (10.0, d);
    const double x = std::round (v * m) / m; // std::round takes halves away from zero
    char texte[64];
    std::snprintf (texte, sizeof (texte), "%.*f", d, std::abs (x));
    juce::String t = juce::String (texte).replaceCharacter ('.', ',');
    if (x > 0.0)
        return "+" + t;
    if (x < 0.0)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + t;
    return t;
}

void dessinerPanneau (juce::Graphics& g, juce::Rectangle<float> r)
{
    const auto& p = *paletteActuelle();
    g.setGradientFill (juce::ColourGradient (p.panneauHaut, 0.0f, r.getY(), p.panneauBas, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (p.bordurePanneau);
    // The half-pixel inset keeps the 1 px stroke, which is centred on its path, inside r; the max
    // stops a tiny panel from giving a negative size.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f),
                            std::max (0.0f, r.getHeight() - 1.0f), 10.0f, 1.0f);
    // The highlight starts and ends one corner radius in, so it stays off the rounded corners;
    // panels 20 px wide or less get none. With r at y = 56 the border covers 56 to 57 and the
    // highlight 57 to 58.
    const float gauche = r.getX() + 10.0f, droite = r.getRight() - 10.0f;
    if (droite > gauche)
    {
        g.setColour (juce::Colour (0x0fffffff));
        g.fillRect (juce::Rectangle<float> (gauche, std::floor (r.getY()) + 1.0f, droite - gauche, 1.0f));
    }
}

// Picks white or the dark ink, whichever contrasts more with fond, from relative luminance; alpha
// is ignored. The switch falls near l = 0.19: 0xff7e22ce (about 0.10) gets white, 0xffa855f7
// (about 0.22) gets the dark ink. A tie goes to white.
juce::Colour encreSur (juce::Colour fond) noexcept
{
    const auto lineaire = [] (juce::uint8 canal)
    {
        const float u = static_cast<float> (canal) / 255.0f;
        return u <= 0.04045f ? u / 12.92f : std::pow ((u + 0.055f) / 1.055f, 2.4f);
    };
    const float l = 0.2126f * lineaire (fond.getRed()) + 0.7152f * lineaire (fond.getGreen())
                    + 0.0722f * lineaire (fond.getBlue());
    const float g = l + 0.05f;
    // The dark ink counts as a luminance of 0.005, hence 0.055 and not 0.05.
    return 1.05f / g >= g / 0.055f ? juce::Colours::white : identite::encreSombre();
}

// JUCE counts Ctrl-click as a popup click only on macOS; the explicit Ctrl test extends that to
// the other platforms.
bool clicMenu (const juce::ModifierKeys& touches) noexcept
{
    return touches.isPopupMenu() || touches.isRightButtonDown() || touches.isCtrlDown();
}

bool clicMenu (const juce::MouseEvent& e) noexcept
{
    return clicMenu (e.mods);
}

// One instance shared by all callers, who receive a reference and must not delete it.
SansDessin& sansDessin()
{
    static SansDessin lnf;
    return lnf;
}
