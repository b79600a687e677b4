#pragma once
// The editor's rotary knob for one float parameter, and the value formats of the editor's knobs.
//
// A knob owns an invisible rotary slider bound to its parameter through a SliderAttachment: the
// slider takes the mouse and the wheel and talks to the host; the knob paints itself (caption, arc
// track, value arc, shadow, body, cap, pointer, value text) from the slider's value. Message thread.
//
//   auto b = std::make_unique<Bouton> (etat, "glide", "GLIDE", 23.0f, identite::accent(), formatMs, bulle);
//   b->estompe = true; b->repaint();          // dims caption, value arc, pointer and value text to 42 %

#include "editor/PluginEditor.h"

#include <functional>
#include <memory>
#include <optional>

class VirelaneEditor::Bouton : public juce::Component, public juce::SettableTooltipClient
{
public:
    // The knob's slider. A press only becomes a drag (and so a host gesture) once the mouse moves
    // past JUCE's drag threshold (4 pixels, or a press held 300 ms): a plain click sends nothing,
    // and a double-click back to the default is the one gesture of its own value change (none when
    // the value is already the default). A right-button press does nothing.
    class Curseur : public juce::Slider
    {
    public:
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void mouseDoubleClick (const juce::MouseEvent& e) override;

    protected:
        void startedDragging() override { enGeste = true; }
        void stoppedDragging() override { enGeste = false; }

    private:
        std::optional<juce::MouseEvent> appui; // the press not yet handed to the slider
        bool transmis = false;                 // the slider has seen this press
        bool enGeste = false;                  // the slider's drag gesture is open
    };

    // Message thread. `id` must name a parameter of `etat`. `infobulle` is shown wherever the
    // mouse is over the knob.
    Bouton (juce::AudioProcessorValueTreeState& etat, const juce::String& id, const char* titre, float rayon,
            juce::Colour couleur, std::function<juce::String (double)> format, const char* infobulle);
    ~Bouton() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Sets the tip on the knob and on its slider, so it shows whichever of them has the mouse.
    void setTooltip (const juce::String& texte) override;

    // Geometry shared by paint and resized.
    bool grand() const noexcept { return rayon > 20.0f; }
    float bandeau() const noexcept { return grand() ? 16.5f : 15.5f; }
    juce::Point<float> centre() const noexcept;

    // The angles of the value and of the arc's origin (radians clockwise from twelve o'clock), and
    // whether the value arc is empty.
    struct Angles
    {
        float valeur, origine;
        bool vide;
    };
    Angles angles(); // the slider maps values to positions through non-const calls

    Curseur curseur;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attache;
    juce::String titre;
    float rayon;
    juce::Colour couleur;
    std::function<juce::String (double)> format;
    bool estompe = false; // dims caption, value arc, pointer and value text

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Bouton)
};

// Value formats of the editor's knobs: minus sign U+2212, decimal comma, "−∞". Any thread.
juce::String formatPourcent (double v);   // 70 -> "70 %"
juce::String formatLead (double v);       // -60 -> "−∞ dB"; -10 -> "−10,0 dB"; 6 -> "+6,0 dB"
juce::String formatMs (double v);         // 40 -> "40 ms"
juce::String formatSortie (double v);     // 1.5 -> "+1,5 dB"
juce::String formatNiveauVoix (double v); // -60 -> "−∞"; -6 -> "−6,0"
juce::String formatPan (double v);        // -40 -> "L40"; 0 -> "C"; 40 -> "R40"
juce::String formatFormant (double v);    // -1 -> "−1,0"
juce::String formatDetune (double v);     // 6 -> "+6"; 0 -> "0"
juce::String formatDelai (double v);      // 12.5 -> "12,5"
