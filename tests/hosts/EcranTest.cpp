// The editor on a real X display, the way a user meets it: the Standalone application and the VST3
// in JUCE's hosting, resized, closed and reopened; what the X server shows is grabbed with xwd and
// checked with the same layout probes as the in-process pictures. Needs Xvfb (scripts/run-tests.sh).

#include "Hotes.h"
#include "support/EditeurEssai.h"

#include <gtest/gtest.h>

namespace
{
bool outilsPresents()
{
    for (const char* outil : { "xwd", "convert", "xdotool" })
        if (essai::executer ({ "sh", "-c", juce::String ("command -v ") + outil }).trim().isEmpty())
            return false;
    return true;
}

#define OUTILS_REQUIS()                                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        ESSAI_ECRAN_REQUIS();                                                                                          \
        if (! outilsPresents())                                                                                        \
            GTEST_SKIP() << "xwd, convert or xdotool missing (scripts/setup.sh installs them)";                        \
    } while (false)

juce::File dossierPhotos()
{
    return juce::File (TESSALINE_TEST_WORKDIR).getChildFile ("ecran");
}

// Grabs a window and checks the probes on the editor inside it; the editor is `largeur` wide.
void verifierFenetre (juce::uint64 fenetre, int largeur, const juce::String& nom)
{
    const auto image = essai::capturerFenetreX (fenetre);
    ASSERT_TRUE (image.isValid()) << nom << ": nothing grabbed from window " << (juce::int64) fenetre;
    essai::enregistrerPng (image, dossierPhotos().getChildFile (nom + ".png"));
    const auto origine = essai::origineEditeur (image);
    EXPECT_TRUE (essai::sonderPanneau (image, (float) largeur / 1120.0f, origine))
        << nom << " (editor at " << origine.toString() << " in a " << image.getWidth() << " x " << image.getHeight()
        << " window; picture in " << dossierPhotos().getFullPathName() << ")";
}

//==================================================================================================

class Autonome
{
public:
    Autonome()
    {
        // A private home: the application keeps its settings (and so the plug-in's state) there.
        maison.createDirectory();
        processus.start (juce::StringArray { "env", "HOME=" + maison.getFullPathName(), TESSALINE_STANDALONE_PATH });
        fenetre = (juce::uint64) essai::executer ({ "timeout", "15", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tessaline$" })
                      .upToFirstOccurrenceOf ("\n", false, false)
                      .getLargeIntValue();
    }
    ~Autonome()
    {
        processus.kill();
        processus.waitForProcessToFinish (5000);
        maison.deleteRecursively();
    }

    juce::Rectangle<int> geometrie() const
    {
        const auto t = essai::executer ({ "xdotool", "getwindowgeometry", "--shell", juce::String (fenetre) });
        const auto valeur = [&] (const char* cle)
        { return t.fromFirstOccurrenceOf (juce::String (cle) + "=", false, false).upToFirstOccurrenceOf ("\n", false, false).getIntValue(); };
        return { valeur ("X"), valeur ("Y"), valeur ("WIDTH"), valeur ("HEIGHT") };
    }

    juce::File maison = juce::File::createTempFile ("-maison");
    juce::ChildProcess processus;
    juce::uint64 fenetre = 0;
};

TEST (Ecran, ApplicationAutonomeOuverteRedimensionneeRouverte)
{
    OUTILS_REQUIS();
    for (int ouverture = 0; ouverture < 2; ++ouverture)
    {
        Autonome app;
        ASSERT_NE (app.fenetre, 0u) << "no Tessaline window appeared";
        juce::Thread::sleep (700); // first paint
        const auto g = app.geometrie();
        const int bord = essai::origineEditeur (essai::capturerFenetreX (app.fenetre)).x;
        EXPECT_EQ (g.getWidth() - 2 * bord, 1120);
        verifierFenetre (app.fenetre, 1120, "autonome-" + juce::String (ouverture) + "-1120");

        // The user drags the window wider; the editor keeps its ratio and scales the panel.
        const int cadre = g.getHeight() - 700; // title bar, notice bar and borders
        essai::executer ({ "xdotool", "windowsize", juce::String (app.fenetre), juce::String (1400 + 2 * bord), juce::String (875 + cadre) });
        juce::Thread::sleep (700);
        const auto g2 = app.geometrie();
        EXPECT_EQ (g2.getWidth(), 1400 + 2 * bord);
        verifierFenetre (app.fenetre, 1400, "autonome-" + juce::String (ouverture) + "-1400");
    }
}

//==================================================================================================

TEST (Ecran, Vst3HebergeeOuverteEtFermeeDixFois)
{
    OUTILS_REQUIS();
    juce::String erreur;
    auto vst3 = hotes::chargerVst3 (48000.0, 512, erreur);
    ASSERT_NE (vst3, nullptr) << erreur;
    vst3->prepareToPlay (48000.0, 512);

    int attendue = 1120;
    const int largeurs[] = { 1400, 896, 1680, 1000, 1400, 1120, 1008, 1344, 900, 1400 };
    for (int fois = 0; fois < 10; ++fois)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editeur (vst3->createEditorIfNeeded());
        ASSERT_NE (editeur, nullptr);
        editeur->setTopLeftPosition (20, 20);
        editeur->addToDesktop (0);
        editeur->setVisible (true);
        essai::pomper (400);
        // The plug-in reopens at the width it had when it was last closed.
        EXPECT_EQ (editeur->getWidth(), attendue) << "opening " << fois;
        EXPECT_EQ (editeur->getHeight(), (int) std::nearbyint (attendue / 1.6)) << "opening " << fois;
        const auto fenetre = (juce::uint64) (juce::pointer_sized_uint) editeur->getWindowHandle();
        if (fois == 0 || fois == 9)
            verifierFenetre (fenetre, attendue, "vst3-" + juce::String (fois) + "-" + juce::String (attendue));

        // The host resizes the window: the plug-in's editor follows and stores its width.
        const int w = largeurs[fois];
        editeur->setSize (w, (int) std::nearbyint (w / 1.6));
        essai::pomper (400);
        if (fois == 0 || fois == 9)
            verifierFenetre (fenetre, w, "vst3-" + juce::String (fois) + "-" + juce::String (w));
        attendue = w;

        editeur->removeFromDesktop();
        editeur.reset();
        essai::pomper (50);
    }

    // The width travels with the saved state (ours, inside the base64 "IComponent" of JUCE's
    // VST3 hosting state).
    juce::MemoryBlock etat, bloc;
    vst3->getStateInformation (etat);
    const auto enveloppe = juce::AudioProcessor::getXmlFromBinary (etat.getData(), (int) etat.getSize());
    ASSERT_NE (enveloppe, nullptr);
    ASSERT_NE (enveloppe->getChildByName ("IComponent"), nullptr);
    bloc.fromBase64Encoding (enveloppe->getChildByName ("IComponent")->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bloc.getData(), (int) bloc.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("largeurFenetre"), 1400);
    vst3->releaseResources();
}
//==================================================================================================

// The X server's own pointer, moved and pressed with xdotool, on the hosted VST3's editor: a drag on
// the GLIDE knob and a click on the MODE segment "Chords" reach the plug-in as real X events and
// move its parameters.
TEST (Ecran, Vst3SourisReelleSurUnBoutonEtUnSegment)
{
    OUTILS_REQUIS();
    juce::String erreur;
    auto vst3 = hotes::chargerVst3 (48000.0, 512, erreur);
    ASSERT_NE (vst3, nullptr) << erreur;
    vst3->prepareToPlay (48000.0, 512);
    auto* glide = hotes::parametreVst3 (*vst3, "glide");
    auto* mode = hotes::parametreVst3 (*vst3, "mode");
    ASSERT_NE (glide, nullptr);
    ASSERT_NE (mode, nullptr);
    const float glideAvant = glide->getValue();
    EXPECT_FLOAT_EQ (mode->getValue(), 0.0f); // Scale

    std::unique_ptr<juce::AudioProcessorEditor> editeur (vst3->createEditorIfNeeded());
    ASSERT_NE (editeur, nullptr);
    editeur->setTopLeftPosition (40, 40);
    editeur->addToDesktop (0);
    editeur->setVisible (true);
    essai::pomper (600);
    ASSERT_EQ (editeur->getWidth(), 1120); // the panel at scale 1: its points are the editor's
    const auto ecran = [&] (int x, int y)
    {
        const auto p = editeur->localPointToGlobal (juce::Point<int> (x, y));
        return juce::StringArray { juce::String (p.x), juce::String (p.y) };
    };
    const auto xdotool = [] (juce::StringArray arguments)
    {
        arguments.insert (0, "xdotool");
        essai::executer (arguments);
        essai::pomper (400); // the plug-in reads the queued X events on the host's message loop
    };

    // 44 pixels up from GLIDE's centre, in steps: a fifth of the 220-pixel travel.
    juce::StringArray glisse { "mousemove", "--sync" };
    glisse.addArray (ecran (780, 428));
    glisse.addArray ({ "mousedown", "1" });
    for (int dy = 4; dy <= 44; dy += 4)
    {
        glisse.addArray ({ "mousemove", "--sync" });
        glisse.addArray (ecran (780, 428 - dy));
    }
    glisse.addArray ({ "mouseup", "1" });
    xdotool (glisse);
    EXPECT_NEAR (glide->getValue() - glideAvant, 0.2f, 0.03f);

    juce::StringArray clic { "mousemove", "--sync" };
    clic.addArray (ecran (156, 187)); // MODE, second segment
    clic.addArray ({ "click", "1" });
    xdotool (clic);
    EXPECT_FLOAT_EQ (mode->getValue(), 1.0f); // Chords

    editeur->removeFromDesktop();
    editeur.reset();
    essai::pomper (50);
    vst3->releaseResources();
}

} // namespace
