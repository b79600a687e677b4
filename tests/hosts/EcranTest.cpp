// The editor on a real X display, the way a user meets it: the Standalone application and the VST3
// in JUCE's hosting, resized, closed and reopened; what the X server shows is grabbed with xwd and
// checked with the same layout probes as the in-process pictures; DETECT CHORDS clicked by the X pointer
// while a song plays on the side chain. Needs Xvfb (scripts/run-tests.sh).

#include "Hotes.h"
#include "support/EditeurEssai.h"
#include "support/Musique.h"
#include "support/Requis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace juce
{
// JUCE's own message-loop step on Linux (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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
            ESSAI_ABSENT ("xwd, convert or xdotool missing (scripts/setup.sh installs them)");                         \
        pointeurAuCoin();                                                                                              \
    } while (false)

// The X pointer goes to the screen's bottom-right corner, outside every window the tests open:
// left where it was (the screen's centre when this test runs alone), it would hover the editor and
// raise a tooltip over the panel the pictures check.
void pointeurAuCoin()
{
    essai::executer ({ "xdotool", "mousemove", "--sync", "1919", "1199" });
}

juce::File dossierPhotos()
{
    return juce::File (TESSALINE_TEST_WORKDIR).getChildFile ("ecran");
}

// Grabs a window and checks the probes on the editor inside it; the editor is `largeur` wide.
// Grabs the window until it shows the panel at `largeur` (the window system and the application
// paint in their own time: a loaded machine only waits longer), at most 60 s. The message loop runs
// meanwhile when the editor lives in this process.
bool attendrePanneau (juce::uint64 fenetre, int largeur, bool dansCeProcessus)
{
    const auto fin = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    for (;;)
    {
        const auto image = essai::capturerFenetreX (fenetre);
        if (image.isValid() && essai::sonderPanneau (image, (float) largeur / 1120.0f, essai::origineEditeur (image)))
            return true;
        if (juce::Time::getMillisecondCounterHiRes() > fin)
            return false;
        if (dansCeProcessus)
            essai::pomper (50);
        else
            juce::Thread::sleep (50);
    }
}

// Runs the message loop until nothing is pending: every X event already sent read, every message
// that posted delivered.
void viderMessages()
{
    for (int calme = 0, n = 0; calme < 3 && n < 100000; ++n)
        calme = juce::dispatchNextMessageOnSystemQueue (true) ? 0 : calme + 1;
}

void verifierFenetre (juce::uint64 fenetre, int largeur, const juce::String& nom, bool dansCeProcessus = false)
{
    attendrePanneau (fenetre, largeur, dansCeProcessus); // the check below reports what it shows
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
        EXPECT_TRUE (attendrePanneau (app.fenetre, 1120, false)) << "the window never showed the panel";
        const auto g = app.geometrie();
        const int bord = essai::origineEditeur (essai::capturerFenetreX (app.fenetre)).x;
        EXPECT_EQ (g.getWidth() - 2 * bord, 1120);
        verifierFenetre (app.fenetre, 1120, "autonome-" + juce::String (ouverture) + "-1120");

        // The user drags the window wider; the editor keeps its ratio and scales the panel.
        const int cadre = g.getHeight() - 700; // title bar, notice bar and borders
        essai::executer ({ "xdotool", "windowsize", juce::String (app.fenetre), juce::String (1400 + 2 * bord), juce::String (875 + cadre) });
        const auto fin = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while (app.geometrie().getWidth() != 1400 + 2 * bord && juce::Time::getMillisecondCounterHiRes() < fin)
            juce::Thread::sleep (50);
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
            verifierFenetre (fenetre, attendue, "vst3-" + juce::String (fois) + "-" + juce::String (attendue), true);

        // The host resizes the window: the plug-in's editor follows and stores its width.
        const int w = largeurs[fois];
        editeur->setSize (w, (int) std::nearbyint (w / 1.6));
        // Until the X server shows the plug-in's window at its new size. JUCE's embedding of the
        // plug-in's window answers the resize event with an asynchronous call holding a raw pointer
        // to itself: the event must have been read and that call delivered before the editor goes,
        // or the call runs on freed memory (seen as a crash when this test runs alone).
        EXPECT_TRUE (attendrePanneau (fenetre, w, true)) << "opening " << fois << " never showed at " << w;
        if (fois == 0 || fois == 9)
            verifierFenetre (fenetre, w, "vst3-" + juce::String (fois) + "-" + juce::String (w), true);
        attendue = w;
        viderMessages();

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

    auto editeur = hotes::editeurAEcran (*vst3);
    ASSERT_NE (editeur, nullptr);
    ASSERT_EQ (editeur->getWidth(), 1120); // the panel at scale 1: its points are the editor's
    const auto ecran = [&] (int x, int y)
    {
        const auto p = editeur->localPointToGlobal (juce::Point<int> (x, y));
        return juce::StringArray { juce::String (p.x), juce::String (p.y) };
    };
    // The plug-in reads the queued X events on the host's message loop: it runs until the effect shows.
    const auto xdotool = [] (juce::StringArray arguments, const std::function<bool()>& fait)
    {
        arguments.insert (0, "xdotool");
        essai::executer (arguments);
        essai::attendreQue (fait, 20000);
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
    xdotool (glisse, [&] { return glide->getValue() - glideAvant > 0.17f; });
    EXPECT_NEAR (glide->getValue() - glideAvant, 0.2f, 0.03f);

    juce::StringArray clic { "mousemove", "--sync" };
    clic.addArray (ecran (156, 187)); // MODE, second segment
    clic.addArray ({ "click", "1" });
    xdotool (clic, [&] { return mode->getValue() > 0.5f; });
    EXPECT_FLOAT_EQ (mode->getValue(), 1.0f); // Chords

    editeur->removeFromDesktop();
    editeur.reset();
    essai::pomper (50);
    vst3->releaseResources();
}

//==================================================================================================

// The whole road of DETECT CHORDS on the real display: the hosted VST3 hears a rendered song on its
// side chain from a host audio thread; the X server's pointer clicks DETECT CHORDS; the song plays
// to its end and the transport stops; the detection concludes and the grid the window shows fills
// with the chords played.
// A transport the audio thread reads and the test stops: playing from 0 at 120 bpm in 4/4.
class TeteArretable : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const auto n = echantillon.load();
        const double noire = (double) n / 48000.0 * 2.0;
        info.setIsPlaying (lecture.load());
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (n);
        info.setPpqPosition (noire);
        info.setPpqPositionOfLastBarStart (std::floor (noire / 4.0) * 4.0);
        return info;
    }
    std::atomic<bool> lecture { false };
    std::atomic<int64_t> echantillon { 0 };
};

// Pixels of a picture's zone that differ from the same pixel of another picture.
int pixelsChanges (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> zone)
{
    int n = 0;
    for (int y = zone.getY(); y < zone.getBottom(); ++y)
        for (int x = zone.getX(); x < zone.getRight(); ++x)
            n += essai::ecart (essai::pixel (a, x, y), essai::pixel (b, x, y)) > 30.0f ? 1 : 0;
    return n;
}

TEST (Ecran, Vst3DetectChordsCliqueeRemplitLaGrilleALEcran)
{
    OUTILS_REQUIS();
    const double sr = 48000.0;
    musique::Progression progression;
    progression.bpm = 120.0;
    // Am, F, C, G: not the grid a new instance starts with (C, G, Am, F).
    progression.accords = { { musique::code (9, 1), 4 }, { musique::code (5, 0), 4 }, { musique::code (0, 0), 4 },
                            { musique::code (7, 0), 4 } };
    progression.instruments = { { 0, musique::Jeu::battu, 55, 85 } };
    const auto morceau = musique::rendre (progression, sr);
    if (! morceau.erreur.empty())
        ESSAI_ABSENT (morceau.erreur);

    juce::String erreur;
    auto vst3 = hotes::chargerVst3 (sr, 512, erreur);
    ASSERT_NE (vst3, nullptr) << erreur;
    auto l = vst3->getBusesLayout();
    ASSERT_GE (l.inputBuses.size(), 2);
    l.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (vst3->setBusesLayout (l));
    TeteArretable tete;
    vst3->setPlayHead (&tete);
    vst3->setRateAndBufferSizeDetails (sr, 512);
    vst3->prepareToPlay (sr, 512);
    auto* lecture = hotes::parametreVst3 (*vst3, "lecture");
    auto* mode = hotes::parametreVst3 (*vst3, "mode");
    ASSERT_NE (lecture, nullptr);
    ASSERT_NE (mode, nullptr);
    lecture->setValueNotifyingHost (1.0f); // Song

    auto editeur = hotes::editeurAEcran (*vst3);
    ASSERT_NE (editeur, nullptr);
    ASSERT_EQ (editeur->getWidth(), 1120);
    const auto fenetre = (juce::uint64) (juce::pointer_sized_uint) editeur->getWindowHandle();

    // The host's audio thread: blocks at twice real time, the song on the side chain while the
    // transport plays, silence once it stopped (hosts keep calling a stopped plug-in).
    std::atomic<bool> fin { false };
    std::atomic<size_t> joue { 0 };
    std::thread audio ([&]
    {
        const int nch = vst3->getTotalNumInputChannels();
        juce::AudioBuffer<float> b (std::max (nch, vst3->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        const auto& x = morceau.signal.x;
        while (! fin.load())
        {
            b.clear();
            if (tete.lecture.load())
            {
                const size_t debut = joue.load();
                const int n = (int) std::min<size_t> (512, x.size() - std::min (debut, x.size()));
                for (int c = 2; c < std::min (4, nch); ++c)
                    b.copyFrom (c, 0, x.data() + debut, n);
                joue.store (debut + 512);
                if (joue.load() >= x.size())
                    tete.lecture.store (false); // the song ended: the host stops
            }
            vst3->processBlock (b, midi);
            if (tete.lecture.load())
                tete.echantillon.fetch_add (512);
            std::this_thread::sleep_for (std::chrono::microseconds (5333));
        }
    });

    const auto ecran = [&] (int x, int y)
    {
        const auto p = editeur->localPointToGlobal (juce::Point<int> (x, y));
        return juce::StringArray { juce::String (p.x), juce::String (p.y) };
    };
    const auto avant = essai::capturerFenetreX (fenetre);
    juce::StringArray clic { "mousemove", "--sync" };
    clic.addArray (ecran (114, 221)); // DETECT CHORDS
    clic.addArray ({ "click", "1" });
    essai::executer ([&] { auto a = clic; a.insert (0, "xdotool"); return a; }());
    essai::pomper (300);
    tete.lecture.store (true);

    // The song lasts 9 s (4.5 s at twice real time); the detection concludes 0.9 s after the stop.
    const bool applique = essai::attendreQue ([&] { return mode->getValue() > 0.5f; }, 40000);
    essai::pomper (400);
    const auto apres = essai::capturerFenetreX (fenetre);
    fin.store (true);
    audio.join();

    EXPECT_TRUE (applique) << "the detection did not apply (mode stays Scale)";
    const auto grille = hotes::grilleSauvee (*vst3);
    ASSERT_GE (grille.size(), 4);
    EXPECT_EQ (grille.joinIntoString (" ", 0, 4), "Am F C G");

    // What the X server shows: the grid's first cells changed with the chords drawn in them.
    ASSERT_TRUE (avant.isValid() && apres.isValid());
    essai::enregistrerPng (apres, dossierPhotos().getChildFile ("vst3-detect-chords.png"));
    const auto origine = essai::origineEditeur (apres);
    const auto zone = VirelaneEditor::Contenu::disposer (1120, 700).grille.withWidth (400).translated (origine.x, origine.y);
    EXPECT_GT (pixelsChanges (avant, apres, zone), 500) << "the grid on screen did not change";

    editeur->removeFromDesktop();
    editeur.reset();
    essai::pomper (50);
    vst3->releaseResources();
    vst3->setPlayHead (nullptr);
}

} // namespace
