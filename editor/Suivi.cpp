/*
 * Reduces the desktop's dark-mode notifications to one callback per real change, by comparing each
 * with the flag stored at construction.
 */
#include "editor/Suivi.h"

namespace brevane::theme
{
Suivi::Suivi (std::function<void (bool)> r)
    : rappel (std::move (r))
{
    sombre = juce::Desktop::getInstance().isDarkModeActive();
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
}

Suivi::~Suivi()
{
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
    rappel = nullptr;
}

void Suivi::darkModeSettingChanged()
{
    const bool d = juce::Desktop::getInstance().isDarkModeActive();
    if (d == sombre)
        return;
    // Stored before the callback, so a nested notification finds no change.
    sombre = d;
    if (rappel)
        rappel (d);
}
} // namespace brevane::theme
