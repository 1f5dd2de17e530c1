/*
 * Lays out the top bar over the processor's panel and paints the scheme's background beneath and a
 * light above all of it. Nearly every geometry change goes through resized(), which places the bar
 * from both ends and then sizes the layout to fit the content, so the content's size drives the
 * layout's and not the reverse. paint() and paintOverChildren() share two cached pictures that
 * updateGradients() makes anew when their key changes, and getBackground() hands the same pictures
 * to views that compose themselves. Button clicks go to the processor, to the asynchronous main
 * menu or to windows whose panels come from TopBarViews, and those windows stay closed while no
 * TopBarViews are installed.
 */
#include "AP_Layout.h"
#include "WindowRenderer.h"
#include <algorithm>
#include "ColorShifter.h"
#include "CustomMenuItem.h"
#include "MonitorAreas.h"
#include "NotificationScreen.h"
#include "PresetQuickLaunch.h"
#include "PresetsComboBox.h"
#include "SettingsWindow.h"
#include "StyleSheet.h"
#include "TopBarViews.h"
#include "framework/Preset_Scanner.h"
#include "TW_Button.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"

namespace
{
    // Null when the application runs under another look, so callers have to cope with having no
    // icons.
    StyleSheet* findStyleSheet()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    /** A copy of one of the look's icons; an empty drawing under another look. */
    std::unique_ptr<juce::Drawable> copyIcon (juce::DrawablePath StyleSheet::* icon)
    {
        if (auto* look = findStyleSheet())
            return (look->*icon).createCopy();

        return std::make_unique<juce::DrawablePath>();
    }

    void setIconImages (juce::DrawableButton& button, juce::DrawablePath StyleSheet::* icon)
    {
        // DrawableButton copies the drawables it is given, so the local one may die here. The icon
        // is passed for the "on" state too, because the bar's icon buttons are kept toggled on.
        const auto normal = copyIcon (icon);
        button.setImages (normal.get(), nullptr, nullptr, nullptr, normal.get());
    }

    /** A placeholder of the given size, for a view of a layer above when none is installed. */
    std::unique_ptr<juce::Component> makeBlank (int width, int height)
    {
        auto blank = std::make_unique<juce::Component>();
        blank->setSize (width, height);
        return blank;
    }

    constexpr int barButtonSize = 18, barY = 4, selectorWidth = 100;
}

//==============================================================================
AP_Layout::AP_Layout (juce::Component* contentToOwn, juce::AudioPluginInstance* processorToShow)
    : processor (dynamic_cast<InternalPlugin*> (processorToShow)),
      sharedData (MySharedData::getInstance()),
      saveButton ([this] { return sharedData->getUserId() != -1; })
{
    // The cast gives null for any other kind of processor. The layout is still built then, with
    // placeholders and unbound buttons, which is why later code tests processor before using it.
    jassert (processor != nullptr);
    auto* views = TopBarViews::get();

    notificationScreen = std::make_unique<NotificationScreen> (processor);
    addChildComponent (*notificationScreen);

    enableButton = std::make_unique<TW_Button> (processor != nullptr ? &processor->enableParam : nullptr);
    liveButton = std::make_unique<TW_Button> (processor != nullptr ? &processor->liveParam : nullptr);
    // A blank of the usual size stands in when no view can be made, so resized() can place the
    // monitor and the metronome without testing for null.
    cpuMonitor = views != nullptr && processor != nullptr ? views->createCpuMonitor (*processor) : makeBlank (50, 18);
    metronome = views != nullptr ? views->createMetronome() : makeBlank (130, 18);
    addAndMakeVisible (*enableButton);
    addAndMakeVisible (*liveButton);
    addAndMakeVisible (*cpuMonitor);
    addChildComponent (*metronome);

    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 700);
    tooltipWindow->setWantsKeyboardFocus (false);
    tooltipWindow->setOpaque (false);

    juce::Path starPath;
    starPath.addStar ({ 10.0f, 10.0f }, 5, 5.0f, 10.0f, 0.0f);
    star.setPath (starPath);
    star.setStrokeThickness (2.0f);
    star.setStrokeFill (juce::Colour (0xffffff00));
    star.setFill (juce::Colours::transparentBlack);
    addAndMakeVisible (favouritesButton);
    favouritesButton.setClickingTogglesState (true);
    favouritesButton.setImages (&star);
    // The toggle state has already changed when onClick runs, so resized() reads the new state and
    // shows or hides the quick launch row.
    favouritesButton.onClick = [this] { resized(); };

    quickLaunch = std::make_unique<PresetQuickLaunch> (processor);
    addChildComponent (*quickLaunch);

    setRepaintsOnMouseActivity (true);
    setOpaque (true);

    content.reset (contentToOwn);

    // The content is never null from here on, and a missing panel becomes an empty 0 x 0 component
    // that the geometry code treats like any other.
    if (content == nullptr)
        content = makeBlank (0, 0);

    addAndMakeVisible (*content);

    presetsBox = std::make_unique<PresetsComboBox> (processor);
    addAndMakeVisible (*presetsBox);

    const auto transparent = juce::Colours::transparentBlack;

    addAndMakeVisible (nextButton);
    nextButton.addListener (this);
    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    nextButton.setTooltip ("Next Preset");
    nextButton.setColour (StyleSheet::buttonColourId, transparent);
    // Toggled on for good, since nothing makes a click toggle it. The button is therefore drawn in
    // its "on" state, and so are the other bar buttons set up this way below.
    nextButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (previousButton);
    previousButton.addListener (this);
    previousButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    previousButton.setTooltip ("Previous Preset");
    previousButton.setColour (StyleSheet::buttonColourId, transparent);
    previousButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    setIconImages (saveButton, &StyleSheet::savePresetIcon);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    saveButton.setColour (StyleSheet::buttonColourId, transparent);
    saveButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (menuButton);
    menuButton.addListener (this);
    setIconImages (menuButton, &StyleSheet::menuIcon);
    menuButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    menuButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00ffd700));
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00ffd700));
    menuButton.setToggleState (true, juce::dontSendNotification);

    addChildComponent (browseButton);
    browseButton.addListener (this);
    setIconImages (browseButton, &StyleSheet::searchIcon);
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setTooltip ("Browse presets");
    browseButton.setColour (StyleSheet::buttonColourId, transparent);
    browseButton.setToggleState (true, juce::dontSendNotification);

    // Only prepared here. resized() adds the button to the layout, and only while the shared debug
    // flag is set.
    debugButton.addListener (this);
    debugButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffa500));
    debugButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffa500));

    showTopBarButtons();

    // The bar's controls keep pictures of themselves: a whole repaint of the editor copies them
    // instead of drawing them again. They draw anew when they repaint themselves, and when the
    // layout's pictures are made anew (their tints follow the same scheme and place on the
    // monitor).
    for (auto* control : getBarControls())
        control->setBufferedToImage (true);

    // Registered after the controls are built, so that a callback arriving at once finds them in
    // place.
    if (processor != nullptr)
        processor->addListener (this);

    contentWidth = (float) content->getWidth();
    contentHeight = (float) content->getHeight();
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setSize (content->getWidth(), content->getHeight());
    // setSize() calls resized() only when the size really changes. An empty content leaves it at 0
    // x 0, so the first layout pass is asked for explicitly.
    resized();
}

AP_Layout::~AP_Layout()
{
    // The processor outlives the layout, so it has to forget this listener before the controls go.
    // Otherwise it would call into a half-destroyed or deleted object.
    if (processor != nullptr)
        processor->removeListener (this);

    tooltipWindow.reset();
    presetsBox.reset();
    quickLaunch.reset();
    enableButton.reset();
    liveButton.reset();
    cpuMonitor.reset();
    notificationScreen.reset();
    content.reset();
}

AP_Layout::SaveButton::SaveButton (std::function<bool()> userLoggedIn)
    : juce::DrawableButton ("save program", juce::DrawableButton::ImageFitted),
      isUserLoggedIn (std::move (userLoggedIn))
{
}

// Asked each time a tooltip is needed, so the text follows a login or logout without the button
// being told. A user id of -1 counts as logged out.
juce::String AP_Layout::SaveButton::getTooltip()
{
    return isUserLoggedIn() ? "Save preset" : logInToSaveText;
}

// resized() places the preset controls only while presetsBox is visible, so this has to run before
// the constructor's first layout pass.
void AP_Layout::showTopBarButtons()
{
    presetsBox->setVisible (true);
    previousButton.setVisible (true);
    nextButton.setVisible (true);
    browseButton.setVisible (true);
    saveButton.setVisible (true);
    favouritesButton.setVisible (true);
}

//==============================================================================
void AP_Layout::resized()
{
    const auto w = getWidth();

    // The right end of the bar is laid out leftwards from the menu button. At a width of 700 the
    // menu starts at 678, the CPU monitor at 624, and a visible metronome at 490, which leaves
    // gaps of 4 between them.
    menuButton.setBounds (w - 22, barY, barButtonSize, barButtonSize);
    menuButton.setVisible (true);
    menuButton.toFront (false);

    cpuMonitor->setBounds (menuButton.getX() - 54, barY, 50, 18);

    if (metronome->isVisible())
        metronome->setBounds (cpuMonitor->getX() - 134, barY, 130, 18);

    auto x = 4;
    const auto isStandalone = processor != nullptr && processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    juce::PluginDescription description;

    if (processor != nullptr)
        processor->fillInPluginDescription (description);

    // The enable and live buttons get bounds only for effects inside a host. For instruments and
    // the standalone they keep their empty bounds, so nothing of them shows, and the preset
    // controls start at x = 4 instead of 44.
    if (! description.isInstrument && ! isStandalone)
    {
        enableButton->setBounds (4, barY, barButtonSize, barButtonSize);
        liveButton->setBounds (22, barY, barButtonSize, barButtonSize);
        x = liveButton->getRight() + 4;
    }

    if (presetsBox->isVisible())
    {
        // Each control hangs on the right edge of the one before it. Starting from x = 44, the
        // previous button is at 44, the box at 62, next at 162, save at 184, browse at 202 and
        // favourites at 220.
        previousButton.setBounds (x, barY, barButtonSize, barButtonSize);
        presetsBox->setBounds (previousButton.getRight(), barY, selectorWidth, barButtonSize);
        nextButton.setBounds (presetsBox->getRight(), barY, barButtonSize, barButtonSize);
        saveButton.setBounds (nextButton.getRight() + 4, barY, barButtonSize, barButtonSize);
        saveButton.setVisible (true);
        browseButton.setBounds (saveButton.getRight(), barY, barButtonSize, barButtonSize);
        favouritesButton.setBounds (browseButton.getRight(), barY, barButtonSize, barButtonSize);
    }

    if (sharedData->debug)
    {
        // The debug button sits directly left of whichever is leftmost of the metronome and the
        // CPU monitor. Adding it again on later passes changes nothing, as it is already a child.
        const auto x1 = metronome->isVisible() ? metronome->getX() : cpuMonitor->getX();
        debugButton.setBounds (x1 - 35, barY, 35, 18);
        addAndMakeVisible (debugButton);
        content->resized();
    }

    const auto showRow = favouritesButton.getToggleState();
    quickLaunch->setVisible (showRow);

    if (showRow)
        quickLaunch->setBounds (frame, 25, w - 2 * frame, 35);

    // With the row open the content starts one frame below y = 60 (25 + 35). Otherwise it starts
    // at contentTop.
    const auto contentY = showRow ? quickLaunch->getBottom() + frame : contentTop;
    content->setTopLeftPosition (frame, contentY);

    const auto wantedWidth = content->getWidth() + 2 * frame;
    const auto wantedHeight = contentY + content->getHeight() + 2 * frame;

    // setSize() calls resized() again from inside this call. The recursion ends because the wanted
    // size depends only on the content's size and on whether the row is open, not on the layout's
    // own size, so the nested pass finds nothing left to change. Keep it that way when adding to
    // the sum.
    if (getWidth() != wantedWidth || getHeight() != wantedHeight)
        setSize (wantedWidth, wantedHeight);

    // Comes last so that it covers the final size, after any change made just above.
    notificationScreen->setBounds (getLocalBounds());
}

void AP_Layout::childBoundsChanged (juce::Component* child)
{
    // Lets the content resize itself and pull the layout along. Moves that resized() makes also
    // land here, but setting bounds a second time to the same values sends no callback, so the
    // nesting stops.
    if (child == content.get() || child == quickLaunch.get())
        resized();
}

//==============================================================================
AP_Layout::GradientKey AP_Layout::makeGradientKey (float scale)
{
    // M - S: from the layout's centre on the screen to its monitor's centre.
    const auto monitorCentre = MonitorAreas::getUserAreaFor (*this).getCentre();
    const auto screenCentre = getScreenBounds().getCentre();

    // The key has to hold everything the two pictures are drawn from, because a value left out
    // would leave stale pictures on the screen. The offset is monitor minus layout: a monitor
    // centre of (960, 520) and a layout centre of (660, 420) give (300, 100).
    return { getBounds(), monitorCentre - screenCentre,
             findColour (StyleSheet::backgroundColourId), findColour (StyleSheet::panelColourId), scale };
}

// Makes both pictures anew if the bounds, the place on the monitor, the colours or the scale
// differ from the last time, and otherwise returns at once. Each paint can therefore call it, and
// whichever caller comes first does the work.
void AP_Layout::updateGradients (float scale)
{
    auto key = makeGradientKey (scale);

    if (gradientsValid && key == gradientKey)
        return;

    gradientKey = key;
    gradientsValid = true;
    // Travels with getBackground(), so that a holder of the pictures can tell that they were
    // replaced.
    ++backgroundVersion;

    for (auto* control : getBarControls())
        if (auto* picture = control->getCachedComponentImage())
            picture->invalidateAll();

    const auto c = key.bounds.getCentre().toFloat();
    const auto offset = key.offset.toFloat();

    // The background: the centre at the monitor's centre, wherever the window is.
    const auto a = key.panel;
    // Three quarters of the panel colour's brightness. The stop at 0.66 below multiplies that by
    // 1.2, so a panel brightness of 0.8 gives about 0.6 at the rim and 0.72 in the ring.
    const auto b = a.withBrightness (juce::jmin (1.0f, a.getBrightness() * 0.75f));
    const auto edge = b.withRotatedHue ((float) getWidth() / 15000.0f);
    // The two points differ by c, so the radius is the distance from the layout's corner to its
    // centre, whatever the offset. A layout of 800 x 600 at the origin has c = (400, 300) and a
    // radius of 500, and the colour beyond that stays at the edge colour.
    juce::ColourGradient back (a, c + offset, edge, offset, true);
    back.addColour (0.66, edge.withBrightness (juce::jmin (1.0f, edge.getBrightness() * 1.2f)));

    // The light over everything, half way towards the monitor's centre.
    const auto p = c + offset * 0.5f;
    // Faint white in the middle fades to nothing at 0.3 of the radius, then the background colour
    // grows to about 70 % opacity (178 of 255) at the rim. The radius is the same as the
    // background's.
    juce::ColourGradient front (juce::Colours::white.withAlpha ((juce::uint8) 26), p,
                                key.background.withAlpha ((juce::uint8) 178), p + c, true);
    front.addColour (0.3, key.background.withRotatedHue (0.25f).withAlpha ((juce::uint8) 0));

    // Sized in device pixels, so the pictures are drawn back without resampling. The minimum of 1
    // keeps the images valid while the layout has no size.
    const auto width = juce::jmax (1, juce::roundToInt ((float) getWidth() * scale));
    const auto height = juce::jmax (1, juce::roundToInt ((float) getHeight() * scale));
    // The background need not be cleared, since it is filled completely below. The overlay is
    // blended onto its own pixels and has to start out transparent.
    background = juce::Image (juce::Image::RGB, width, height, false);
    overlay = juce::Image (juce::Image::ARGB, width, height, true);

    {
        juce::Graphics g (background);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (key.background);
        g.setGradientFill (back);
        g.fillAll();
    }

    {
        juce::Graphics g (overlay);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setGradientFill (front);
        g.fillAll();
    }
}

std::array<juce::Component*, 9> AP_Layout::getBarControls()
{
    return { enableButton.get(), liveButton.get(), presetsBox.get(), &previousButton, &nextButton, &saveButton,
             &browseButton, &favouritesButton, &menuButton };
}

// The scale should be the one the layout is painted at. With another one this call makes both
// pictures anew, and the layout's next paint makes them anew again.
AP_Layout::Background AP_Layout::getBackground (float scale)
{
    updateGradients (scale);
    return { background, overlay, gradientKey.scale, backgroundVersion, isVeiled() };
}

void AP_Layout::addComposedView (ComposedView* view)
{
    // Removing first keeps one entry per view however often it is added. A view that is not a
    // component is left out, as it has no place in the layout.
    removeComposedView (view);

    if (auto* component = dynamic_cast<juce::Component*> (view))
        composedViews.emplace_back (view, component);
}

void AP_Layout::removeComposedView (ComposedView* view)
{
    // Also sweeps out entries whose component has been deleted, so dead ones do not pile up.
    composedViews.erase (std::remove_if (composedViews.begin(), composedViews.end(),
                                         [view] (const auto& entry) { return entry.first == view || entry.second == nullptr; }),
                         composedViews.end());
}

bool AP_Layout::isVeiled() const
{
    return enableButton->getMidiParam()->getNormalisedValue() == 0.0f;
}

// Returns, in the view's own coordinates, what neither its children nor anything in front of it
// covers. Each visible component counts as covering its whole bounds, even if it paints only part
// of them. A component outside the layout, or the layout itself, yields an empty list.
juce::RectangleList<int> AP_Layout::getUncoveredArea (juce::Component& view) const
{
    if (! isParentOf (&view))
        return {};

    juce::RectangleList<int> area (view.getLocalBounds());
    const auto subtract = [&] (juce::Component& front)
    {
        if (front.isVisible())
            area.subtract (view.getLocalArea (&front, front.getLocalBounds()));
    };

    for (auto* child : view.getChildren())
        subtract (*child);

    // Climbs from the view to the layout and subtracts, at each level, the siblings later in the
    // child order, which are drawn in front. With five children and the view's branch at index 2,
    // those at 4 and 3 are subtracted.
    for (auto* c = &view; c != this; c = c->getParentComponent())
    {
        auto* parent = c->getParentComponent();

        for (int i = parent->getNumChildComponents(); --i > parent->getIndexOfChildComponent (c);)
            subtract (*parent->getChildComponent (i));
    }

    return area;
}

void AP_Layout::excludeComposedViews (juce::Graphics& g) const
{
    for (const auto& [view, component] : composedViews)
    {
        // The component reference turns null when the component is deleted, and the view pointer
        // beside it is then dangling, so this test has to come before the view is used.
        if (component == nullptr || ! isParentOf (component))
            continue;

        auto showing = true;

        // A view counts as showing only if it and each parent up to the layout are visible. Under
        // a hidden page its area must keep the light.
        for (auto* c = component.getComponent(); c != this; c = c->getParentComponent())
            showing = showing && c->isVisible();

        if (showing)
            for (const auto& r : view->getAreaWithTheLight())
                g.excludeClipRegion (getLocalArea (component, r));
    }
}

void AP_Layout::drawPicture (juce::Graphics& g, const juce::Image& picture) const
{
    // An image is drawn at the opacity of the current colour: the veil's would weaken it.
    g.setOpacity (1.0f);

    const auto scale = gradientKey.scale;
    const auto pixelsPerPoint = juce::roundToInt (scale);

    // Bands' edges would fall inside device pixels at other scales, which two bands would then
    // both blend. The OpenGL renderer keeps a texture per picture, which every part of it would
    // make anew on every paint.
    if ((float) pixelsPerPoint != scale || pixelsPerPoint < 1
         || dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) == nullptr)
    {
        g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / scale));
        return;
    }

    // WindowRenderer reports whether it has drawn the picture. If it has not, the bands below do
    // the work.
    if (pixelsPerPoint == 1 && WindowRenderer::drawImageAt (g, picture, 0, 0))
        return;

    // JUCE's software renderer copies an image through an edge table of the image's whole
    // height, out of which it cuts everything the clip leaves out: for a picture of the whole
    // layout and the scattered rectangles of a few repainted knobs, that cost more than the copy
    // itself. Drawn band by band, each band only as wide as the clip inside it, the tables stay
    // small and only the parts of the picture under the clip are looked at. The pixels are the
    // same.
    const auto area = g.getClipBounds().getIntersection (getLocalBounds());

    for (auto y = area.getY(); y < area.getBottom(); y += pictureBandHeight)
    {
        const juce::Rectangle<int> band (area.getX(), y, area.getWidth(), juce::jmin (pictureBandHeight, area.getBottom() - y));

        if (! g.clipRegionIntersects (band))
            continue;

        // Restores the clip after each band. Without it the second band would be intersected with
        // the first and come out empty.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (band);
        const auto part = g.getClipBounds();
        // The clip is in points and the picture in device pixels. At a scale of 2, a part at (10,
        // 64) of 100 x 32 takes the pixels at (20, 128) of 200 x 64, which are then drawn at half
        // size and moved back to (10, 64).
        const auto pixels = picture.getClippedImage (part * pixelsPerPoint);

        if (pixelsPerPoint == 1)
            g.drawImageAt (pixels, part.getX(), part.getY());
        else
            g.drawImageTransformed (pixels, juce::AffineTransform::scale (1.0f / scale)
                                                .translated ((float) part.getX(), (float) part.getY()));
    }
}

void AP_Layout::paint (juce::Graphics& g)
{
    shiftColours();
    // The key reads the scheme's colours at this moment, so whatever changes them has to run
    // before this call.
    updateGradients (g.getInternalContext().getPhysicalPixelScaleFactor());
    drawPicture (g, background);
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    // The veil dims everything below the bar while the processor is off: about 35 % (89 of 255) in
    // live mode, about 75 % (191) otherwise. It is drawn before the composed views are cut out of
    // the clip, so it covers them as well, and only the light skips them.
    if (isVeiled())
    {
        const auto live = liveButton->getMidiParam()->getNormalisedValue() != 0.0f;
        g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) (live ? 89 : 191)));
        g.fillRect (getLocalBounds().withTrimmedTop (barBottom));
    }

    updateGradients (g.getInternalContext().getPhysicalPixelScaleFactor());
    excludeComposedViews (g);
    drawPicture (g, overlay);
}

//==============================================================================
void AP_Layout::buttonClicked (juce::Button* button)
{
    if (button == &menuButton)
    {
        // The menu returns at once and the choice arrives later in menuItemChosen().
        // forComponent() watches the layout and passes null if it was deleted in the meantime.
        // This branch comes before the processor test because the menu opens without one.
        createMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                        juce::ModalCallbackFunction::forComponent (menuItemChosen, this));
        return;
    }

    auto* views = TopBarViews::get();

    if (processor == nullptr)
        return;

    if (button == &saveButton)
    {
        if (views != nullptr)
            SettingsWindow::openFor (*processor, "Save Preset", views->createPresetSavePanel (*processor));

        resized();
    }
    else if (button == &browseButton)
    {
        if (views != nullptr)
            SettingsWindow::openFor (*processor, processor->getName() + " Presets", views->createPresetBrowser (*processor));
    }
    else if (button == &nextButton)
    {
        processor->nextPreset();
    }
    else if (button == &previousButton)
    {
        processor->previousPreset();
    }
}

juce::PopupMenu AP_Layout::createMainMenu()
{
    juce::PopupMenu menu;

    const auto addEntry = [&menu] (int id, juce::DrawablePath StyleSheet::* icon, const juce::String& text, const juce::String& title)
    {
        // Static, so the reference handed to a menu item stays valid after this function has
        // returned.
        static const juce::DrawablePath noIcon;
        auto* look = findStyleSheet();

        // The title is the item's text for screen readers and for hosts that draw menus themselves.
        juce::PopupMenu::Item item (title);
        item.itemID = id;
        item.customComponent = new CustomMenuItem (look != nullptr ? look->*icon : noIcon, text, false);
        menu.addItem (std::move (item));
    };

    addEntry (accountItem, &StyleSheet::homeIcon, "My Account", "Account");
    addEntry (coloursItem, &StyleSheet::coloursIcon, "Change Colors", "Change Colors");
    addEntry (automationItem, &StyleSheet::automationIcon, "Automation", "Automation");
    addEntry (updatesItem, &StyleSheet::downloadIcon, "Get Updates", "Get Updates");

    if (sharedData->isAdminUser())
    {
        juce::PopupMenu admin;

        // Each entry is coloured 0.02 further round the hue circle than the one before it.
        static const char* const jobNames[] = { "Refresh Current Preset", "Refresh All Presets", "Download All Pack Presets",
                                                "Export Current", "Export All Packs" };
        // The names are indexed by mode, so their order has to match the modes of Preset_Scanner.
        // This check catches only a difference in number, not in order.
        static_assert (std::size (jobNames) == Preset_Scanner::numModes);

        auto colour = findColour (StyleSheet::textColourId);
        admin.addColouredItem (showDebugItem, "Show Debug", colour, true, false, std::unique_ptr<juce::Drawable>());

        for (int mode = 0; mode < Preset_Scanner::numModes; ++mode)
        {
            colour = colour.withRotatedHue (0.02f);
            admin.addColouredItem (Preset_Scanner::firstMenuItemId + mode, jobNames[mode], colour, true, false,
                                   std::unique_ptr<juce::Drawable>());
        }

        menu.addSubMenu ("Admin", admin, true, copyIcon (&StyleSheet::fadersIcon));
    }

    return menu;
}

void AP_Layout::menuItemChosen (int result, AP_Layout* layout)
{
    // The layout, and the editor with it, may have been closed while the menu was open.
    if (layout == nullptr)
        return;

    switch (result)
    {
        case accountItem:     layout->showAccountScreen(); break;
        case automationItem:  layout->showAutomationWindow(); break;
        case updatesItem:     layout->showUpdatesScreen(); break;

        case coloursItem:
        {
            // Centred at the top edge: in a layout 700 wide it spans x = 275 to 425. It has to be
            // added before it grabs the focus, because a component that is not on the screen
            // cannot take it.
            auto* shifter = new ColorShifter (layout->findColour (StyleSheet::schemeColourId));
            layout->addAndMakeVisible (shifter);
            shifter->setBounds (layout->getWidth() / 2 - 75, 0, 150, 150);
            shifter->grabKeyboardFocus();
            break;
        }

        case showDebugItem:
        {
            if (auto* p = layout->processor)
            {
                if (auto* debugView = p->createDebugUI())
                    SettingsWindow::openFor (*p, "DEBUG", debugView);

                layout->resized();
            }

            break;
        }

        default:
            // The processor owns the job and refuses a second one while one runs.
            if (result >= Preset_Scanner::firstMenuItemId && result < Preset_Scanner::firstMenuItemId + Preset_Scanner::numModes
                && layout->processor != nullptr)
                layout->processor->startContentJob (result - Preset_Scanner::firstMenuItemId);

            break;
    }
}

void AP_Layout::showAccountScreen()
{
    if (auto* views = TopBarViews::get(); views != nullptr && processor != nullptr)
        SettingsWindow::openFor (*processor, "My Account", views->createAccountScreen (*processor));
}

void AP_Layout::showAutomationWindow()
{
    if (auto* views = TopBarViews::get(); views != nullptr && processor != nullptr)
        SettingsWindow::openFor (*processor, "Automation", views->createAutomationPanel (*processor));
}

void AP_Layout::showUpdatesScreen()
{
    // Opened under the title constant of TopBarViews rather than a literal, so other code can
    // refer to the same window title.
    if (auto* views = TopBarViews::get(); views != nullptr && processor != nullptr)
        SettingsWindow::openFor (*processor, TopBarViews::updatesWindowTitle, views->createUpdatesScreen (sharedData->userData));
}
