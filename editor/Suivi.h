#pragma once
// Follows the operating system's appearance setting. The editor is dark whatever the system says:
// a change only re-applies the dark scheme and repaints (the callback decides what to do).

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace brevane::theme
{
class Suivi : public juce::DarkModeSettingListener
{
public:
    // Message thread. Stores the callback, reads the current flag, registers with the desktop.
    explicit Suivi (std::function<void (bool)> rappel);
    // Message thread. Unregisters from the desktop, then drops the callback.
    ~Suivi() override;

    // Message thread (the desktop's notification and the editor's poll). Calls `rappel` with the new
    // flag when it differs from the last one seen; an unchanged flag calls nothing.
    void darkModeSettingChanged() override;

    std::function<void (bool)> rappel;
    bool sombre = false;
};
} // namespace brevane::theme
