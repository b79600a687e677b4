#pragma once
// The one place where this code meets differences between the JUCE it was designed against (9.x)
// and the JUCE 7.0.5 that Debian ships. Each bridge keeps the newer API's behaviour on top of the
// older one; a bridge is added only when code that is built needs it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace tessaline::compat
{

// Newer JUCE reports the host's track name as std::optional<String>; 7.0.5 has a plain String that
// stays empty when the host gives none.
inline std::optional<juce::String> nomPiste (const juce::AudioProcessor::TrackProperties& p)
{
    if (p.name.isEmpty())
        return std::nullopt;
    return p.name;
}

} // namespace tessaline::compat
