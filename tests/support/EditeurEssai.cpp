/*
 * Runs a real processor and its editor inside a test process, feeds them audio and mouse input,
 * and reads back pixels, menu entries and recorded parameter gestures. Mouse actions end in a peer
 * event stamped by a private clock, with the window put on the desktop at the first one. Work that
 * JUCE defers, such as menu callbacks and window deletion, happens only while the message loop is
 * pumped, so the menu helpers wait through attendreQue(). Audio goes through traiter(), whose
 * musical position carries over from one call to the next. The gesture recorder appends to a
 * journal under a mutex, and its checks work on a copy of that journal.
 */
#include "support/EditeurEssai.h"
#include "support/Parametres.h"

#include "support/Signaux.h"

#include <dlfcn.h>

#include <algorithm>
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
    // The deadline is fixed before the loop, so time spent inside dispatched messages counts
    // towards it. The 1 ms sleep is taken only when the queue was empty: a full queue is drained
    // without pauses, and an idle one does not spin a core.
    const auto fin = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < fin)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// The condition is tested before any message is dispatched, so one that already holds returns
// without running the loop. It is called many times and must therefore have no side effects that
// matter.
bool attendreQue (const std::function<bool()>& fait, int plafondMs)
{
    const auto fin = juce::Time::getMillisecondCounterHiRes() + plafondMs;
    while (! fait() && juce::Time::getMillisecondCounterHiRes() < fin)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    // Asked once more because the last message dispatched before the deadline may have made the
    // condition true.
    return fait();
}

namespace
{
// Hosts install a non-fatal X error handler; a plug-in's JUCE does not (only a standalone JUCE
// application does). Without one, Xlib's default handler ends the process on the first harmless
// error, such as JUCE setting a window-manager property when Xvfb runs no window manager.
void tolererErreursX()
{
    // The static initialiser runs once per process, however many tests come through here.
    static const bool fait = []
    {
        using Gestionnaire = int (*) (void*, void*);
        using Installer = Gestionnaire (*) (Gestionnaire);
        // The library is opened at run time, so no X11 header or link is needed, and the handler's
        // two pointers are declared as plain void*. The handle is never closed, because the
        // installed handler must stay in force for the rest of the process. Without the library
        // nothing is installed and the tests carry on.
        if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
            if (auto* installer = reinterpret_cast<Installer> (dlsym (x11, "XSetErrorHandler")))
                installer ([] (void*, void*) { return 0; });
        return true;
    }();
    (void) fait;
}
} // namespace

bool ecranDisponible()
{
    tolererErreursX();
    // The variable is tested first, so that the JUCE desktop is not queried when no display is
    // configured.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

//==================================================================================================

Editeur::Editeur (int largeurSauvee, double sr, int b)
    : frequence (sr), bloc (b)
{
    // The processor keeps a pointer to the transport. The transport is declared before the
    // processor in the class, so it is destroyed after it.
    processeur.setPlayHead (&transport);
    // As hosts do: the rate is set on the processor before preparation (the transport's quarter
    // notes per sample are computed from it).
    processeur.setRateAndBufferSizeDetails (frequence, bloc);
    processeur.prepareToPlay (frequence, bloc);
    // Stored before ouvrir(), so the width is already in place when the editor is built.
    processeur.largeurFenetre.store (largeurSauvee);
    ouvrir();
}

Editeur::~Editeur()
{
    // The editor refers to the processor, so it goes first, while the processor is still prepared
    // and alive.
    fermer();
    processeur.releaseResources();
}

void Editeur::ouvrir()
{
    // Does nothing when an editor is already open; fermer() must come first to get a fresh one.
    // The processor stays the same across the two calls, so what it holds survives the reopening.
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
    // Valid only between ouvrir() and fermer(). After fermer() the cast gives null and the
    // assertion fires in a debug build.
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
    // The callback is called directly, so the number of refreshes is exact and does not depend on
    // elapsed time or on the message loop.
    for (int i = 0; i < n; ++i)
        editeur().timerCallback();
}

void Editeur::regler (const juce::String& id, float valeur)
{
    poserBrut (processeur, id, valeur);
}

juce::Image Editeur::photoPanneau()
{
    auto& p = panneau();
    // The snapshot is drawn in the panel's own coordinates, so the scale the window applies to the
    // panel does not show here. photoFenetre() draws from the window down and does include it.
    return p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f);
}

juce::Image Editeur::photoFenetre()
{
    auto& e = editeur();
    return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
}

//==================================================================================================
// Mouse.


void Editeur::surBureau()
{
    auto& e = editeur();
    if (e.isOnDesktop())
        return;
    // The error handler must be in place before the window is created, since that is when JUCE
    // starts sending requests to the X server.
    tolererErreursX();
    e.setTopLeftPosition (0, 0);
    e.addToDesktop (0);
    e.setVisible (true);
    // As in a host, the window is in front: JUCE closes a popup menu by itself at its next look
    // while no window of its process has the focus, and whether an earlier test left this process
    // in front must not matter.
    if (auto* pair = e.getPeer())
    {
        pair->grabFocus();
        attendreQue ([] { return juce::Process::isForegroundProcess(); });
    }
}

juce::Component* Editeur::cibleA (juce::Point<float> point)
{
    auto& e = editeur();
    // getLocalPoint() applies the panel's scale and offset, giving window coordinates. The result
    // is null when the point falls outside the window, and no desktop window is needed for the
    // lookup.
    return e.getComponentAt (e.getLocalPoint (&panneau(), point).roundToInt());
}

void Editeur::souris (juce::Point<float> pointPanneau, juce::ModifierKeys touches)
{
    surBureau();
    auto& e = editeur();
    auto* pair = e.getPeer();
    jassert (pair != nullptr);
    // Each event comes 10 ms after the previous one, so times strictly increase and events of one
    // action stay close together.
    horloge += 10;
    // Code that reads the global modifier state, not the event's own, must see the same keys and
    // buttons.
    juce::ModifierKeys::currentModifiers = touches;
    // The peer is told only the position and the buttons held. JUCE derives press, drag and
    // release from the change since the previous event, so the order of calls to this method is
    // what makes a gesture.
    pair->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, e.getLocalPoint (&panneau(), pointPanneau),
                            touches, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            horloge);
}

namespace
{
juce::ModifierKeys avecBouton (juce::ModifierKeys touches)
{
    // Left is added only when no button was asked for: Control alone becomes Control + left, while
    // a right button stays a right button.
    return touches.isAnyMouseButtonDown() ? touches : touches.withFlags (juce::ModifierKeys::leftButtonModifier);
}
} // namespace

void Editeur::clickAt (juce::Point<float> point, juce::ModifierKeys touches, int clics)
{
    // The jump of 1 s separates this action from the one before. With the clock at 1000000, the
    // move is stamped 1001010, the press 1001020 and the release 1001030. With two clicks the
    // second press comes at 1001040, 20 ms after the first, which JUCE counts as a double click.
    horloge += 1000;
    const auto clavier = touches.withoutMouseButtons();
    // A move without buttons comes first, so the component under the point gets its enter event
    // before the press, as with a real mouse.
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
    // At least one step, which also keeps the division below from being by zero.
    pas = std::max (1, pas);
    // The steps are evenly spaced and the last one lands on the arrival point with the button
    // still held. From (880, 90) to (880, 60) in 8 steps, y goes 86.25, 82.5 and so on down to 60,
    // and the release follows at that same point.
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
    // The hover puts the mouse over the target and also puts the window on the desktop, so the
    // peer used below exists.
    survoler (point);
    auto& e = editeur();
    // The braces zero the other fields: no horizontal movement, and neither reversed, smooth nor
    // inertial.
    juce::MouseWheelDetails roue {};
    roue.deltaY = deltaY;
    horloge += 10;
    e.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, e.getLocalPoint (&panneau(), point),
                                   horloge, roue);
}

//==================================================================================================
// Popup menus, found through the accessibility handlers JUCE gives their items.

namespace
{
juce::Component* menuActif()
{
    // JUCE numbers modal components from the front, so the first one found on the desktop is the
    // frontmost. Null means that none is showing.
    auto* modaux = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modaux->getNumModalComponents(); ++i)
        if (auto* c = modaux->getModalComponent (i); c != nullptr && c->isOnDesktop())
            return c;
    return nullptr;
}

// Walks the whole tree depth first, since menu items sit below intermediate components. The
// callback runs while a child list is being iterated, so it must not press an entry or otherwise
// change the tree; choisirDansMenu() only remembers its target and presses it afterwards.
void parcourirEntrees (juce::Component& c, const std::function<void (juce::Component&, juce::AccessibilityHandler&)>& f)
{
    for (auto* enfant : c.getChildren())
    {
        // Enabled entries are menu items; JUCE marks disabled ones "ignored" but keeps their text.
        if (auto* h = enfant->getAccessibilityHandler();
            h != nullptr
            && (h->getRole() == juce::AccessibilityRole::menuItem
                || (h->getRole() == juce::AccessibilityRole::ignored && h->getTitle().isNotEmpty())))
            f (*enfant, *h);
        parcourirEntrees (*enfant, f);
    }
}
} // namespace

std::vector<EntreeMenu> entreesMenu()
{
    // The list is empty when no menu is showing.
    std::vector<EntreeMenu> v;
    if (auto* menu = menuActif())
        parcourirEntrees (*menu, [&] (juce::Component&, juce::AccessibilityHandler& h)
                          {
                              const auto etat = h.getCurrentState();
                              // An entry counts as enabled when it offers the press action, the
                              // same action choisirDansMenu() needs.
                              v.push_back ({ h.getTitle(), etat.isChecked(),
                                             h.getActions().contains (juce::AccessibilityActionType::press) });
                          });
    return v;
}

namespace
{
// Waits until each menu window is gone: JUCE deletes a dismissed menu's window right after it ran
// the menu's callback, from the message loop, so once the window is gone the callback has run.
void attendreFermeture (const std::vector<juce::Component::SafePointer<juce::Component>>& fenetres)
{
    // A SafePointer turns null when its component is deleted, which is what the wait watches for.
    // An empty list is satisfied at once.
    const bool parties = attendreQue ([&] {
        return std::all_of (fenetres.begin(), fenetres.end(), [] (const auto& f) { return f == nullptr; });
    });
    jassert (parties);
    juce::ignoreUnused (parties);
}
} // namespace

bool choisirDansMenu (const juce::String& texte)
{
    auto* menu = menuActif();
    if (menu == nullptr)
        return false;
    juce::AccessibilityHandler* cible = nullptr;
    parcourirEntrees (*menu, [&] (juce::Component&, juce::AccessibilityHandler& h)
                      {
                          // The title must match exactly, and the first of several equal titles
                          // wins.
                          if (cible == nullptr && h.getTitle() == texte)
                              cible = &h;
                      });
    // Taken before the press, because the press leads to the menu's deletion and the raw pointer
    // could no longer be used to watch it.
    const juce::Component::SafePointer<juce::Component> fenetre (menu);
    // invoke() returns false when the entry has no press action, so a disabled entry gives false
    // just as a missing one does, and the menu stays open.
    if (cible == nullptr || ! cible->getActions().invoke (juce::AccessibilityActionType::press))
        return false;
    attendreFermeture ({ fenetre });
    return true;
}

void fermerMenu()
{
    // The windows are gathered before the dismissal, while they can still be found; several can be
    // open at once, such as a menu and its submenu.
    std::vector<juce::Component::SafePointer<juce::Component>> fenetres;
    auto* modaux = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modaux->getNumModalComponents(); ++i)
        if (auto* c = modaux->getModalComponent (i); c != nullptr && c->isOnDesktop())
            fenetres.emplace_back (c);
    juce::PopupMenu::dismissAllActiveMenus();
    attendreFermeture (fenetres);
}

const juce::PopupMenu::Item* article (const juce::PopupMenu& m, int id)
{
    // The iterator is not recursive by default, so entries of submenus are not found. The pointer
    // refers to an item inside the menu and is good only while that menu lives unchanged.
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
        if (it.getItem().itemID == id)
            return &it.getItem();
    return nullptr;
}

//==================================================================================================
// Audio.

void Editeur::traiter (const std::vector<float>& voix, bool enLecture, const std::vector<float>* sideChain)
{
    // At least two channels, because the voice is always copied to channels 0 and 1.
    const int nch = std::max (2, processeur.getTotalNumInputChannels());
    juce::AudioBuffer<float> tampon (nch, bloc);
    juce::MidiBuffer midi;
    for (size_t debut = 0; debut < voix.size(); debut += static_cast<size_t> (bloc))
    {
        // The last block is shorter when the length is not a multiple of the block size: 24000
        // samples in blocks of 512 give 46 full blocks and one of 448.
        const int n = static_cast<int> (std::min (voix.size() - debut, static_cast<size_t> (bloc)));
        // The last argument keeps the existing allocation when a shorter block follows.
        tampon.setSize (nch, n, false, false, true);
        // The buffer still holds the output of the previous block. Clearing it also leaves silence
        // on the channels that receive no copy below.
        tampon.clear();
        for (int c = 0; c < 2; ++c)
            tampon.copyFrom (c, 0, voix.data() + debut, n);
        if (sideChain != nullptr && nch >= 4)
        {
            // Clamped so that the unsigned subtraction below cannot wrap once the music has run
            // out. With 700 samples of music and blocks of 512, the second block copies 188 and
            // leaves silence after them; the third starts at 700, gets m = 0 and copies nothing.
            const size_t debutMusique = std::min (debut, sideChain->size());
            const int m = static_cast<int> (std::min (sideChain->size() - debutMusique, static_cast<size_t> (n)));
            for (int c = 2; c < 4 && m > 0; ++c)
                tampon.copyFrom (c, 0, sideChain->data() + debutMusique, m);
        }
        transport.info = {};
        transport.info.setIsPlaying (enLecture);
        transport.info.setPpqPosition (ppq);
        transport.info.setBpm (120.0);
        transport.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        processeur.processBlock (tampon, midi);
        // At the 120 BPM set above, one second is 2 quarter notes, so the factor must change along
        // with the tempo. At 48 kHz a block of 512 advances the position by about 0.0213. A
        // stopped transport keeps its position, and the next call resumes from there.
        if (enLecture)
            ppq += n / frequence * 2.0;
    }
}

void Editeur::brancherSideChain()
{
    // The layout is changed while the processor is released, then rate and preparation follow in
    // the same order as in the constructor. A processor with a single input bus keeps its layout.
    // traiter() reads the channel count at each call, so it picks up the new bus by itself.
    processeur.releaseResources();
    auto l = processeur.getBusesLayout();
    if (l.inputBuses.size() >= 2)
        l.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    processeur.setBusesLayout (l);
    processeur.setRateAndBufferSizeDetails (frequence, bloc);
    processeur.prepareToPlay (frequence, bloc);
}

void Editeur::chanter (double secondes, bool enLecture)
{
    traiter (signaux::voixChantee (frequence, secondes, 220.0, 0.4f), enLecture);
}

void Editeur::taire (double secondes, bool enLecture)
{
    // The zeros still go through processBlock, so a playing transport moves on during silence.
    traiter (std::vector<float> (static_cast<size_t> (secondes * frequence), 0.0f), enLecture);
}

//==================================================================================================

Gestes::Gestes (juce::AudioProcessor& p)
    : processeur (p)
{
    // The recorder registers itself, so the processor must outlive it; the destructor removes the
    // registration.
    processeur.addListener (this);
}

Gestes::~Gestes()
{
    processeur.removeListener (this);
}

void Gestes::noter (Evenement::Type t, int index, float v)
{
    // An index out of range, or a parameter without an ID, is still recorded, with an empty ID, so
    // that no event is lost.
    juce::String id;
    const auto& parametres = processeur.getParameters();
    if (index >= 0 && index < parametres.size())
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (parametres[index]))
            id = p->paramID;
    // Callbacks may come from several threads, so only the append is locked, and the order of the
    // journal is the order in which they obtained the lock.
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
    // Returns a copy, so callers can go through it without holding the lock while new events
    // arrive.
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
    // Holds the IDs whose gesture is open at this point of the journal, so gestures on different
    // parameters may overlap. The first violation ends the check, and its message gives the
    // event's rank counted from 1. An empty journal passes.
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
    // An end counts only after a begin, and a repeated begin does not add to the count: begin,
    // begin, end, end gives 1.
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
    // Values sent outside a gesture are included as well; equilibres() is the check that tells
    // them apart.
    std::vector<float> v;
    for (const auto& e : evenements())
        if (e.type == Evenement::valeur && e.id == id)
            v.push_back (e.valeurNormalisee);
    return v;
}

//==================================================================================================

juce::Colour pixel (const juce::Image& i, int x, int y)
{
    // JUCE returns transparent black for a point outside the image, so no bounds check is needed
    // here.
    return i.getPixelAt (x, y);
}

float ecart (juce::Colour a, juce::Colour b)
{
    // Converted to float before subtracting, so the differences can be negative. Colours (10, 10,
    // 10) and (13, 14, 10) are 5 apart; black and white are about 441.7 apart, the largest
    // distance possible.
    const float dr = (float) a.getRed() - (float) b.getRed();
    const float dg = (float) a.getGreen() - (float) b.getGreen();
    const float db = (float) a.getBlue() - (float) b.getBlue();
    return std::sqrt (dr * dr + dg * dg + db * db);
}

bool contientAutreChose (const juce::Image& i, juce::Rectangle<int> zone, juce::Colour fond, float seuil)
{
    // Clipped to the image, so pixels outside it never count as different. An empty zone gives
    // false.
    zone = zone.getIntersection (i.getBounds());
    for (int y = zone.getY(); y < zone.getBottom(); ++y)
        for (int x = zone.getX(); x < zone.getRight(); ++x)
            if (ecart (i.getPixelAt (x, y), fond) > seuil)
                return true;
    return false;
}

namespace
{
juce::Rectangle<int> versImage (juce::Rectangle<int> r, float echelle, juce::Point<int> origine)
{
    // The scaled rectangle is rounded outwards, so thin zones do not vanish at small scales. At
    // 0.75, (183, 22, 300, 16) covers x from 137.25 to 362.25 and y from 16.5 to 28.5, and becomes
    // (137, 16, 226, 13) before the origin is added.
    return r.toFloat().transformedBy (juce::AffineTransform::scale (echelle)).getSmallestIntegerContainer() + origine;
}

juce::Colour auPoint (const juce::Image& i, int x, int y, float echelle, juce::Point<int> origine)
{
    return i.getPixelAt (origine.x + juce::roundToInt (static_cast<float> (x) * echelle),
                        origine.y + juce::roundToInt (static_cast<float> (y) * echelle));
}
} // namespace

float eclatMax (const juce::Image& i, juce::Rectangle<int> zonePanneau, float echelle, juce::Point<int> origine)
{
    const auto zone = versImage (zonePanneau, echelle, origine).getIntersection (i.getBounds());
    // Stays at 0 when the zone lies wholly outside the image, so a probe that expects something
    // bright fails there.
    float m = 0.0f;
    for (int y = zone.getY(); y < zone.getBottom(); ++y)
        for (int x = zone.getX(); x < zone.getRight(); ++x)
            m = std::max (m, i.getPixelAt (x, y).getBrightness());
    return m;
}

::testing::AssertionResult sonderPanneau (const juce::Image& i, float s, juce::Point<int> o)
{
    // Failed probes are gathered and reported together, so one run shows everything that is wrong
    // with the picture.
    juce::StringArray fautes;
    const auto verifier = [&] (bool ok, const juce::String& quoi)
    {
        if (! ok)
            fautes.add (quoi);
    };
    const auto px = [&] (int x, int y) { return auPoint (i, x, y, s, o); };
    const auto eclat = [&] (int x, int y) { return px (x, y).getBrightness(); };
    // The reference for the probes that follow, taken in the top-left margin of this same picture.
    const auto fond = px (5, 5);

    // Brightness is the largest of the three channels over 255, so 0.12 lets a channel reach 30
    // but not 31.
    verifier (fond.getBrightness() < 0.12f, "background is not dark: " + fond.toDisplayString (true));
    for (const auto& p : { juce::Point<int> (216, 170), juce::Point<int> (8, 300), juce::Point<int> (732, 500),
                           juce::Point<int> (1112, 200), juce::Point<int> (560, 292), juce::Point<int> (200, 690) })
        verifier (ecart (px (p.x, p.y), fond) < 4.0f, "margin " + p.toString() + " is not background");

    // Outlines: the left edges of the key panel and the global panel, the right edge of the grid panel.
    const auto bord = [&] (int x, int y)
    {
        // An outline is one thin line that rounding can move sideways, so the neighbouring image
        // pixels are tried too. At scale 0.75, x = 1103 maps to 827 and columns 826 to 828 are
        // read.
        float m = 0.0f;
        for (int d = -1; d <= 1; ++d)
            m = std::max (m, ecart (i.getPixelAt (o.x + juce::roundToInt (static_cast<float> (x) * s) + d,
                                                  o.y + juce::roundToInt (static_cast<float> (y) * s)), fond));
        return m;
    };
    verifier (bord (16, 200) > 20.0f, "no outline on the left of the key panel");
    verifier (bord (736, 560) > 20.0f, "no outline on the left of the global panel");
    verifier (bord (1103, 200) > 20.0f, "no outline on the right of the grid panel");
    verifier (ecart (px (22, 70), fond) > 8.0f, "the key panel's top is not lighter than the background");
    verifier (eclat (745, 380) > eclat (745, 625) + 0.02f, "the global panel has no top-to-bottom gradient");

    // Separator groove between the two knob rows: a dark row at y = 500, a light one at y = 501.
    // Below scale 1 the two rows share pixels and only a faint line shows.
    {
        const int x = o.x + juce::roundToInt (900 * s);
        // The panel colour is read 3 units above the groove, so the comparison is with the local
        // shade of the gradient.
        const auto panneau = px (900, 497);
        if (s >= 1.0f)
        {
            verifier (eclat (900, 500) + 0.01f < panneau.getBrightness(), "no dark groove row at y = 500");
            verifier (eclat (900, 501) > eclat (900, 500) + 0.01f, "no light groove row at y = 501");
        }
        else
        {
            float m = 0.0f;
            // At scale 0.75 this covers rows 374 to 377. The colour distance is used because the
            // blended line may come out darker or lighter than the panel.
            for (int y = o.y + (int) std::floor (499.0f * s); y <= o.y + (int) std::ceil (502.0f * s); ++y)
                m = std::max (m, ecart (i.getPixelAt (x, y), panneau));
            verifier (m > 4.0f, "no groove line near y = 500");
        }
    }

    // Logo: violet bars, white wordmark.
    {
        bool violet = false;
        const auto zone = versImage ({ 16, 20, 26, 20 }, s, o).getIntersection (i.getBounds());
        for (int y = zone.getY(); y < zone.getBottom(); ++y)
            for (int x = zone.getX(); x < zone.getRight(); ++x)
            {
                const auto c = i.getPixelAt (x, y);
                // Blue and red must both stand well above green, which rules out greys and white:
                // (140, 90, 230) passes, (255, 255, 255) does not.
                violet = violet || (c.getBlue() > c.getGreen() + 60 && c.getRed() > c.getGreen() + 30);
            }
        verifier (violet, "no violet logo bars");
    }
    // For text the brightest pixel is enough, since antialiasing dims the edges of the strokes but
    // not their core.
    verifier (eclatMax (i, { 48, 22, 82, 16 }, s, o) > 0.9f, "no white wordmark");
    verifier (eclatMax (i, { 183, 22, 300, 16 }, s, o) > 0.4f, "no tagline");
    verifier (eclatMax (i, { 1054, 384, 50, 12 }, s, o) > 0.3f, "no IN / OUT meter labels");

    // Status line: hint on the left, latency on the right, nothing between them.
    verifier (eclatMax (i, { 22, 637, 200, 16 }, s, o) > 0.4f, "no status hint or phrase");
    verifier (eclatMax (i, { 1000, 637, 98, 16 }, s, o) > 0.4f, "no latency text");
    // The reverse of the probes above: nothing in this zone may be noticeably brighter than the
    // background, so a text running too far from either side is caught.
    verifier (eclatMax (i, { 620, 639, 200, 12 }, s, o) < fond.getBrightness() + 0.03f, "text between the phrase and the latency");

    if (fautes.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fautes.joinIntoString ("; ");
}

juce::String executer (const juce::StringArray& commande, int ms)
{
    juce::ChildProcess p;
    // The arguments go to the program as they are, without a shell, so a pipeline has to be passed
    // through "sh -c" explicitly.
    if (! p.start (commande))
        return {};
    auto sortie = p.readAllProcessOutput();
    if (! p.waitForProcessToFinish (ms))
    {
        p.kill();
        return {};
    }
    return sortie;
}

juce::Image capturerFenetreX (juce::uint64 fenetre)
{
    const auto fichier = juce::File::createTempFile (".png");
    executer ({ "sh", "-c", "xwd -silent -id " + juce::String (fenetre) + " | convert xwd:- png:'" + fichier.getFullPathName() + "'" });
    // When the pipeline wrote no usable picture, this gives an invalid image, which callers can
    // test for. The picture is held in memory, so the temporary file can be deleted straight away.
    auto image = juce::ImageFileFormat::loadFrom (fichier);
    fichier.deleteFile();
    return image;
}

juce::Point<int> origineEditeur (const juce::Image& i)
{
    const auto fondEditeur = [&] (int x, int y)
    {
        const auto c = i.getPixelAt (x, y);
        // The comparisons are strict, so neutral greys, whose channels are equal, are never taken
        // for the editor.
        return c.getRed() > c.getGreen() && c.getBlue() > c.getGreen() && c.getBrightness() < 0.2f;
    };
    const int yMilieu = i.getHeight() / 2;
    int x = 0;
    // The search stops at half the width, so x is the middle of the picture when no background
    // pixel is met.
    while (x < i.getWidth() / 2 && ! fondEditeur (x, yMilieu))
        ++x;
    int y = yMilieu;
    // Climbs from the middle row, two pixels inside the edge just found, for as long as the pixel
    // above is still background. With a 4-pixel frame and a 30-pixel title bar the result is (4,
    // 30); without a frame it is (0, 0).
    while (y > 0 && fondEditeur (x + 2, y - 1))
        --y;
    return { x, y };
}

bool enregistrerPng (const juce::Image& i, const juce::File& fichier)
{
    fichier.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so an earlier picture has to be removed first.
    fichier.deleteFile();
    juce::FileOutputStream flux (fichier);
    if (! flux.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (i, flux);
}

} // namespace essai
