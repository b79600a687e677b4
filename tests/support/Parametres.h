#pragma once
// A processor's parameters as a host sets and reads them, by ID and in plain values.

#include "processor/VirelaneProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace essai
{
// Test thread. Sets parameter `id` to its plain value `plain` as a host would (no gesture).
inline void poserBrut (VirelaneProcessor& p, const juce::String& id, float plain)
{
    auto* r = p.etatParametres.getParameter (id);
    ASSERT_NE (r, nullptr) << id;
    r->setValueNotifyingHost (r->convertTo0to1 (plain));
}

// Test thread. The plain value that parameter `id` holds; NaN when there is no such parameter.
inline float lireBrut (VirelaneProcessor& p, const juce::String& id)
{
    auto* r = p.etatParametres.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return r == nullptr ? std::numeric_limits<float>::quiet_NaN() : r->convertFrom0to1 (r->getValue());
}
} // namespace essai
