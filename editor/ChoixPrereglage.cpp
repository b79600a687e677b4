/*
 * Shows which factory preset was applied last, whether its values were edited since, and lets the
 * user apply another. The processor holds the preset index and the parameters; this control keeps
 * just the text it draws, rebuilt by majEtat. Arrows and list both end in appliquer, which hands
 * the index to the processor and then refreshes the text at once. The list is asynchronous, so its
 * answer reaches surMenu after mouseDown has returned.
 */
#include "editor/ChoixPrereglage.h"

#include "editor/Dessin.h"

#include <cmath>

namespace
{
constexpr const char* BULLE =
    "Les préréglages d'usine : les 4 voix et leur caractère. Ils ne touchent ni à la tonalité, ni au mode, ni à "
    "la grille d'accords. « * » : retouché.";
} // namespace

VirelaneEditor::ChoixPrereglage::ChoixPrereglage (VirelaneProcessor& p) : processeur (p)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The literal contains accents and French quotes, so it must be decoded as UTF-8.
    setTooltip (juce::String::fromUTF8 (BULLE));
    majEtat();
}

VirelaneEditor::ChoixPrereglage::~ChoixPrereglage() = default;

int VirelaneEditor::ChoixPrereglage::courant() const noexcept
{
    // The stored index is clamped into the list, so the callers can index with it directly. With
    // 10 presets, a stored 12 reads as 9.
    const int n = (int) virelane::prereglages().size();
    return juce::jlimit (0, n - 1, (int) processeur.prereglage.load (std::memory_order_relaxed));
}

bool VirelaneEditor::ChoixPrereglage::retouche (VirelaneProcessor& p, int indice)
{
    // An index outside the list counts as not retouched.
    const auto& liste = virelane::prereglages();
    if (indice < 0 || indice >= (int) liste.size())
        return false;
    for (const auto& [id, valeur] : liste[(size_t) indice].valeurs)
    {
        // A preset entry whose parameter does not exist is skipped and cannot raise the mark.
        auto* parametre = p.etatParametres.getParameter (id);
        if (parametre == nullptr)
            continue;
        // getValue is normalised to 0..1, while preset values are in the parameter's own unit, so
        // it is converted before comparing. For a value of 50, 50.05 still matches and 50.1 counts
        // as retouched. A parameter with whole steps is marked from its first step.
        const float actuelle = parametre->convertFrom0to1 (parametre->getValue());
        if (std::abs (actuelle - valeur) > 0.06f)
            return true;
    }
    return false;
}

void VirelaneEditor::ChoixPrereglage::majEtat()
{
    const int i = courant();
    const auto nouveau = juce::String (virelane::prereglages()[(size_t) i].nom) + (retouche (processeur, i) ? " *" : "");
    if (nouveau != texte)
    {
        texte = nouveau;
        repaint();
    }
}

int VirelaneEditor::ChoixPrereglage::zoneA (juce::Point<float> point) const noexcept
{
    // There is no title band here, so the whole height reacts. The 28 px arrow zones match the
    // margins paint leaves around the name.
    const float w = (float) getWidth();
    if (point.y < 0.0f || point.y >= (float) getHeight())
        return -1;
    int zone = -1;
    if (point.x >= 0.0f && point.x < 28.0f)
        zone = 0;
    if (point.x >= 28.0f && point.x < 28.0f + std::max (0.0f, w - 56.0f))
        zone = 1;
    if (point.x >= w - 28.0f && point.x < w)
        zone = 2;
    return zone;
}

void VirelaneEditor::ChoixPrereglage::mouseMove (const juce::MouseEvent& e)
{
    const int z = zoneA (e.position);
    if (z != zoneSurvolee)
    {
        zoneSurvolee = z;
        repaint();
    }
}

void VirelaneEditor::ChoixPrereglage::mouseExit (const juce::MouseEvent&)
{
    zoneSurvolee = -1;
    repaint();
}

void VirelaneEditor::ChoixPrereglage::appliquer (int indice)
{
    processeur.appliquerPrereglage (indice);
    // Refreshing here shows the new name without waiting for the next tick.
    majEtat();
}

juce::PopupMenu VirelaneEditor::ChoixPrereglage::menu() const
{
    juce::PopupMenu m;
    const auto& liste = virelane::prereglages();
    const int i = courant();
    for (int k = 0; k < (int) liste.size(); ++k)
        m.addItem (k + 1, liste[(size_t) k].nom, true, k == i);
    return m;
}

void VirelaneEditor::ChoixPrereglage::surMenu (juce::Component::SafePointer<ChoixPrereglage> choix, int r)
{
    if (choix != nullptr && r > 0)
        choix->appliquer (r - 1);
}

void VirelaneEditor::ChoixPrereglage::mouseDown (const juce::MouseEvent& e)
{
    const float x = e.position.x, w = (float) getWidth();
    const int n = (int) virelane::prereglages().size();
    // The step starts from the processor's index, read at the click, so it follows a preset
    // applied elsewhere. With 5 presets, the left arrow on 0 gives (0 + 5 - 1) % 5 = 4.
    const int i = courant();
    if (x >= 0.0f && x < 28.0f)
        appliquer ((i + n - 1) % n);
    else if (x >= w - 28.0f && x < w)
        appliquer ((i + 1) % n);
    else
    {
        auto m = menu();
        m.setLookAndFeel (&getLookAndFeel());
        m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth()),
                         [soi = juce::Component::SafePointer<ChoixPrereglage> (this)] (int r) { surMenu (soi, r); });
    }
}

void VirelaneEditor::ChoixPrereglage::paint (juce::Graphics& g)
{
    const auto& p = *paletteActuelle();
    const float w = (float) getWidth(), h = (float) getHeight(), m = h / 2.0f;

    g.setColour (zoneSurvolee >= 0 ? p.bordureControle.withAlpha ((juce::uint8) 0x99) : p.surface);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 7.0f);
    g.setColour (p.bordureControle);
    // The half-pixel inset centres the 1 px outline on whole pixels, which keeps it sharp.
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 7.0f, 1.0f);

    const auto fleche = [&] (float pointe, float base, bool survolee)
    {
        juce::Path tri;
        tri.addTriangle (base, m - 5.5f, base, m + 5.5f, pointe, m);
        g.setColour (survolee ? identite::accent() : p.texteDiscret);
        g.fillPath (tri);
    };
    fleche (9.0f, 18.0f, zoneSurvolee == 0);
    fleche (w - 9.0f, w - 18.0f, zoneSurvolee == 2);

    // The name comes from the last majEtat; painting does not compare any parameter.
    g.setColour (p.texteAccent);
    g.setFont (police (13.5f, true));
    g.drawFittedText (texte, juce::Rectangle<int> (28, 0, std::max (0, getWidth() - 56), getHeight()),
                      juce::Justification::centred, 1, 0.8f);
}
