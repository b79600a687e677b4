#include "support/EditeurEssai.h"

#include "support/Signaux.h"

#include <dlfcn.h>

#include <set>

namespace juce
{
// JUCE's own message-loop step on Linux (juce_linux_Messaging.cpp); the public loop with a timeout
// exists only with modal loops, which the plug-in does not enable.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace essai
{

void pomper (int ms)
{
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < fin)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

bool ecranDisponible()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

//==================================================================================================

Editeur::Editeur (int largeurSauvee, double sr, int b)
    : frequence (sr), bloc (b)
{
    processeur.setPlayHead (&transport);
    processeur.prepareToPlay (frequence, bloc);
    processeur.largeurFenetre.store (largeurSauvee);
    ouvrir();
}

Editeur::~Editeur()
{
    fermer();
    processeur.releaseResources();
}

void Editeur::ouvrir()
{
    if (fenetre == nullptr)
        fenetre.reset (processeur.createEditor());
}

void Editeur::fermer()
{
    // A host takes the window off the screen before it deletes the editor.
    if (fenetre != nullptr && fenetre->isOnDesktop())
        fenetre->removeFromDesktop();
    fenetre.reset();
}

VirelaneEditor& Editeur::editeur()
{
    auto* e = dynamic_cast<VirelaneEditor*> (fenetre.get());
    jassert (e != nullptr);
    return *e;
}

VirelaneEditor::Contenu& Editeur::panneau()
{
    return *editeur().contenu;
}

void Editeur::tic (int n)
{
    for (int i = 0; i < n; ++i)
        editeur().timerCallback();
}

juce::Image Editeur::photoPanneau()
{
    auto& p = panneau();
    return p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f);
}

juce::Image Editeur::photoFenetre()
{
    auto& e = editeur();
    return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
}

//==================================================================================================
// Mouse.

namespace
{
// Hosts install a non-fatal X error handler; a plug-in's JUCE does not (only a standalone JUCE
// application does). Without one, Xlib's default handler ends the process on the first harmless
// error, such as JUCE setting a window-manager property when Xvfb runs no window manager.
void tolererErreursX()
{
    static const bool fait = []
    {
        using Gestionnaire = int (*) (void*, void*);
        using Installer = Gestionnaire (*) (Gestionnaire);
        if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
            if (auto* installer = reinterpret_cast<Installer> (dlsym (x11, "XSetErrorHandler")))
                installer ([] (void*, void*) { return 0; });
        return true;
    }();
    (void) fait;
}
} // namespace

void Editeur::surBureau()
{
    auto& e = editeur();
    if (e.isOnDesktop())
        return;
    tolererErreursX();
    e.setTopLeftPosition (0, 0);
    e.addToDesktop (0);
    e.setVisible (true);
}

juce::Component* Editeur::cibleA (juce::Point<float> point)
{
    auto& e = editeur();
    return e.getComponentAt (e.getLocalPoint (&panneau(), point).roundToInt());
}

void Editeur::souris (juce::Point<float> pointPanneau, juce::ModifierKeys touches)
{
    surBureau();
    auto& e = editeur();
    auto* pair = e.getPeer();
    jassert (pair != nullptr);
    horloge += 10;
    juce::ModifierKeys::currentModifiers = touches;
    pair->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, e.getLocalPoint (&panneau(), pointPanneau),
                            touches, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            horloge);
}

namespace
{
juce::ModifierKeys avecBouton (juce::ModifierKeys touches)
{
    return touches.isAnyMouseButtonDown() ? touches : touches.withFlags (juce::ModifierKeys::leftButtonModifier);
}
} // namespace

void Editeur::clickAt (juce::Point<float> point, juce::ModifierKeys touches, int clics)
{
    horloge += 1000;
    const auto clavier = touches.withoutMouseButtons();
    souris (point, clavier);
    for (int i = 0; i < std::max (1, clics); ++i)
    {
        souris (point, avecBouton (touches));
        souris (point, clavier);
    }
}

void Editeur::dragAt (juce::Point<float> depart, juce::Point<float> arrivee, juce::ModifierKeys touches, int pas)
{
    horloge += 1000;
    const auto clavier = touches.withoutMouseButtons();
    souris (depart, clavier);
    souris (depart, avecBouton (touches));
    pas = std::max (1, pas);
    for (int i = 1; i <= pas; ++i)
        souris (depart + (arrivee - depart) * (static_cast<float> (i) / static_cast<float> (pas)), avecBouton (touches));
    souris (arrivee, clavier);
}

void Editeur::survoler (juce::Point<float> point)
{
    horloge += 1000;
    souris (point, {});
}

void Editeur::molette (juce::Point<float> point, float deltaY)
{
    survoler (point);
    auto& e = editeur();
    juce::MouseWheelDetails roue {};
    roue.deltaY = deltaY;
    horloge += 10;
    e.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, e.getLocalPoint (&panneau(), point),
                                   horloge, roue);
}

//==================================================================================================
// Audio.

void Editeur::traiter (const std::vector<float>& voix, bool enLecture)
{
    juce::AudioBuffer<float> tampon (2, bloc);
    juce::MidiBuffer midi;
    for (size_t debut = 0; debut < voix.size(); debut += static_cast<size_t> (bloc))
    {
        const int n = static_cast<int> (std::min (voix.size() - debut, static_cast<size_t> (bloc)));
        tampon.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            tampon.copyFrom (c, 0, voix.data() + debut, n);
        transport.info = {};
        transport.info.setIsPlaying (enLecture);
        transport.info.setPpqPosition (ppq);
        transport.info.setBpm (120.0);
        transport.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        processeur.processBlock (tampon, midi);
        if (enLecture)
            ppq += n / frequence * 2.0;
    }
}

void Editeur::chanter (double secondes, bool enLecture)
{
    traiter (signaux::voixChantee (frequence, secondes, 220.0, 0.4f), enLecture);
}

void Editeur::taire (double secondes, bool enLecture)
{
    traiter (std::vector<float> (static_cast<size_t> (secondes * frequence), 0.0f), enLecture);
}

//==================================================================================================

Gestes::Gestes (juce::AudioProcessor& p)
    : processeur (p)
{
    processeur.addListener (this);
}

Gestes::~Gestes()
{
    processeur.removeListener (this);
}

void Gestes::noter (Evenement::Type t, int index, float v)
{
    juce::String id;
    const auto& parametres = processeur.getParameters();
    if (index >= 0 && index < parametres.size())
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (parametres[index]))
            id = p->paramID;
    const std::scoped_lock l (verrou);
    journal.push_back ({ t, id, v });
}

void Gestes::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v)
{
    noter (Evenement::valeur, index, v);
}

void Gestes::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    noter (Evenement::debut, index, 0.0f);
}

void Gestes::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    noter (Evenement::fin, index, 0.0f);
}

std::vector<Gestes::Evenement> Gestes::evenements() const
{
    const std::scoped_lock l (verrou);
    return journal;
}

void Gestes::effacer()
{
    const std::scoped_lock l (verrou);
    journal.clear();
}

::testing::AssertionResult Gestes::equilibres() const
{
    std::set<juce::String> ouverts;
    int rang = 0;
    for (const auto& e : evenements())
    {
        ++rang;
        switch (e.type)
        {
            case Evenement::debut:
                if (! ouverts.insert (e.id).second)
                    return ::testing::AssertionFailure() << "event " << rang << ": " << e.id << " begins twice";
                break;
            case Evenement::fin:
                if (ouverts.erase (e.id) == 0)
                    return ::testing::AssertionFailure() << "event " << rang << ": " << e.id << " ends without a begin";
                break;
            case Evenement::valeur:
                if (ouverts.count (e.id) == 0)
                    return ::testing::AssertionFailure() << "event " << rang << ": " << e.id << " = " << e.valeurNormalisee
                                                         << " outside a gesture";
                break;
        }
    }
    if (! ouverts.empty())
        return ::testing::AssertionFailure() << *ouverts.begin() << " is left open";
    return ::testing::AssertionSuccess();
}

int Gestes::complets (const juce::String& id) const
{
    int n = 0;
    bool ouvert = false;
    for (const auto& e : evenements())
    {
        if (e.id != id)
            continue;
        if (e.type == Evenement::debut)
            ouvert = true;
        else if (e.type == Evenement::fin && ouvert)
        {
            ouvert = false;
            ++n;
        }
    }
    return n;
}

std::vector<float> Gestes::valeurs (const juce::String& id) const
{
    std::vector<float> v;
    for (const auto& e : evenements())
        if (e.type == Evenement::valeur && e.id == id)
            v.push_back (e.valeurNormalisee);
    return v;
}

//==================================================================================================

juce::Colour pixel (const juce::Image& i, int x, int y)
{
    return i.getPixelAt (x, y);
}

float ecart (juce::Colour a, juce::Colour b)
{
    const float dr = (float) a.getRed() - (float) b.getRed();
    const float dg = (float) a.getGreen() - (float) b.getGreen();
    const float db = (float) a.getBlue() - (float) b.getBlue();
    return std::sqrt (dr * dr + dg * dg + db * db);
}

bool contientAutreChose (const juce::Image& i, juce::Rectangle<int> zone, juce::Colour fond, float seuil)
{
    zone = zone.getIntersection (i.getBounds());
    for (int y = zone.getY(); y < zone.getBottom(); ++y)
        for (int x = zone.getX(); x < zone.getRight(); ++x)
            if (ecart (i.getPixelAt (x, y), fond) > seuil)
                return true;
    return false;
}

bool enregistrerPng (const juce::Image& i, const juce::File& fichier)
{
    fichier.getParentDirectory().createDirectory();
    fichier.deleteFile();
    juce::FileOutputStream flux (fichier);
    if (! flux.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (i, flux);
}

} // namespace essai
