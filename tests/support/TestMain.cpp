// GoogleTest entry point shared by the test programs. JUCE's message manager must exist for
// processors, parameter attachments and plug-in hosting, so it is set up once for the whole run.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
