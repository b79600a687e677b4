#pragma once
// The one place where this code meets differences between the JUCE it was designed against (9.x)
// and the JUCE 7.0.5 that Debian ships. Each bridge keeps the newer API's behaviour on top of the
// older one; a bridge is added only when code that is built needs it.
//
// One bridge lives outside this header because it concerns a file, not an API: JUCE 7.0.5's LV2
// description (normalised scale-point values, side-chain ports not marked) is mended after the
// build by compat/TtlLv2.cpp.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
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

// Newer JUCE tells a subscriber when the system's MIDI device list changes (a device-list
// connection that calls back on the message thread); 7.0.5 has no such notification. This record
// stands in for the subscription: its owner polls it from a message-thread timer about once a
// second, and a change of the input identifiers (a device plugged, unplugged or renamed by the
// platform) is reported once, as the notification would be.
class SuiviEntreesMidi
{
public:
    using Lister = juce::Array<juce::MidiDeviceInfo> (*)();

    explicit SuiviEntreesMidi (Lister l = &juce::MidiInput::getAvailableDevices) : lister (l) {}

    // Message thread. Subscribes: the current list is the reference later polls compare with.
    void suivre()
    {
        vus = identifiants();
        actif = true;
    }

    // Message thread. Unsubscribes; polls report nothing until the next suivre().
    void reset()
    {
        actif = false;
        vus.clear();
    }

    bool suit() const noexcept { return actif; }

    // Message thread. Re-reads the device list; true once per change while subscribed.
    bool aChange()
    {
        if (! actif)
            return false;
        auto maintenant = identifiants();
        if (maintenant == vus)
            return false;
        vus = std::move (maintenant);
        return true;
    }

    Lister lister;

private:
    juce::StringArray identifiants() const
    {
        juce::StringArray ids;
        for (const auto& d : lister())
            ids.add (d.identifier);
        return ids;
    }

    juce::StringArray vus;
    bool actif = false;
};

// Single-line JSON with numbers written to at most 15 decimal places, as newer JUCE's
// JSON::toString (data, true, 15) does. JUCE 7.0.5 ignores the decimal-places argument and writes
// doubles between 1e-5 and 1 with 16 to 20 decimals; everything else (layout, string escapes,
// integers, non-finite numbers as null) is JUCE's own, reached through JSON::toString on the leaves.
inline juce::String nombreJson (double d)
{
    const double absolu = std::abs (d);
    if (! std::isfinite (d) || absolu <= 1.0e-5 || absolu >= 1.0)
        return juce::JSON::toString (juce::var (d), true); // 15 decimals or fewer already

    juce::String texte (d, 15);
    int fin = texte.length();
    const int point = texte.indexOfChar ('.');
    while (fin > point + 2 && texte[fin - 1] == '0') // keep one digit after the point, as JUCE does
        --fin;
    return texte.substring (0, fin);
}

inline void ecrireJson (juce::MemoryOutputStream& sortie, const juce::var& v)
{
    if (v.isDouble())
    {
        sortie << nombreJson (static_cast<double> (v));
    }
    else if (const auto* liste = v.getArray())
    {
        sortie << '[';
        for (int i = 0; i < liste->size(); ++i)
        {
            if (i > 0)
                sortie << ", ";
            ecrireJson (sortie, liste->getReference (i));
        }
        sortie << ']';
    }
    else if (auto* objet = v.getDynamicObject())
    {
        sortie << '{';
        const auto& proprietes = objet->getProperties();
        for (int i = 0; i < proprietes.size(); ++i)
        {
            if (i > 0)
                sortie << ", ";
            sortie << juce::JSON::toString (juce::var (proprietes.getName (i).toString()), true) << ": ";
            ecrireJson (sortie, proprietes.getValueAt (i));
        }
        sortie << '}';
    }
    else
    {
        sortie << juce::JSON::toString (v, true);
    }
}

inline juce::String texteJson (const juce::var& v)
{
    juce::MemoryOutputStream sortie;
    ecrireJson (sortie, v);
    return sortie.toUTF8();
}

} // namespace tessaline::compat
