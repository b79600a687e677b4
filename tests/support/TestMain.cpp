// GoogleTest entry point shared by the test programs. JUCE's message manager must exist for
// processors, parameter attachments and plug-in hosting, so it is set up once for the whole run.

#include "support/EditeurEssai.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
// A test that fails with a popup menu open leaves it on the screen, modal: the next test's clicks
// would land on it. Every menu still open when a test ends is dismissed and its callback run.
class FermeMenus : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo&) override
    {
        if (juce::ModalComponentManager::getInstanceWithoutCreating() != nullptr
            && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
            essai::fermerMenu();
    }
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::UnitTest::GetInstance()->listeners().Append (new FermeMenus);
    return RUN_ALL_TESTS();
}
