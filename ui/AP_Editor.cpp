#include "AP_Editor.h"
#include "MonitorAreas.h"
#include "StyleSheet.h"
#include "core/GlobalConstants.h"
#include "core/StateValues.h"
#include "core/UserMessages.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"

namespace
{
    const juce::Identifier seedProperty ("UISeedColor"), contrastProperty ("contrast"),
                           saturationProperty ("sat"), useGLProperty ("useGL");

    constexpr float referenceWidth = 1280.0f;

    StyleSheet* findStyleSheet()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    /** A stored number as a float; 0 when it is absent, no number, or beyond a float's range. */
    float readFloat (const juce::ValueTree& tree, const juce::Identifier& property)
    {
        const auto value = (float) StateValues::readNumber (tree, property, 0.0);
        return std::isfinite (value) ? value : 0.0f;
    }

    juce::String seedText (juce::Colour seed)
    {
        return juce::String::toHexString ((int) seed.getARGB());
    }
}

//==============================================================================
void AP_Editor::CustomOpenGlRenderer::renderOpenGL()
{
    if (juce::OpenGLHelpers::isContextActive())
    {
        juce::OpenGLHelpers::clear (juce::Colour (0xff000000));
        lastRenderThread = juce::Thread::getCurrentThreadId();
        ++framesRendered;
    }
}

//==============================================================================
std::optional<juce::Colour> AP_Editor::parseSeed (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || trimmed.length() > 8 || ! trimmed.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    // An alpha of 0 would turn the whole palette transparent: a seed is always opaque.
    return juce::Colour ((juce::uint32) trimmed.getHexValue32()).withAlpha ((juce::uint8) 255);
}

float AP_Editor::findGlobalScale()
{
    auto narrowest = referenceWidth;

    for (const auto& area : MonitorAreas::getAllUserAreas())
        if (area.getWidth() > 0 && area.getHeight() > 0)
            narrowest = juce::jmin (narrowest, (float) area.getWidth());

    return narrowest / referenceWidth;
}

//==============================================================================
AP_Editor::AP_Editor (juce::Component* content, juce::AudioPluginInstance* processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      layout (content, processorToEdit),
      processor (dynamic_cast<InternalPlugin*> (processorToEdit)),
      sharedData (MySharedData::getInstance())
{
    addAndMakeVisible (layout);
    openGLContext.setRenderer (&renderer);

    if (processor != nullptr && processor->isTopLevel())
        applyStoredScheme();

    setUpOpenGLButton();

    // Process-wide: every window of every instance in the host follows it.
    const auto scale = findGlobalScale();
    auto& desktop = juce::Desktop::getInstance();

    if (std::abs (scale - desktop.getGlobalScaleFactor()) > 1.0e-6f)
        desktop.setGlobalScaleFactor (scale);

    const auto lw = layout.getWidth(), lh = layout.getHeight();
    setResizeLimits (2 * lw / 3, 2 * lh / 3, 2 * lw, 2 * lh);
    setResizable (true, true);

    if (lh > 0)
        getConstrainer()->setFixedAspectRatio ((double) lw / (double) lh);

    setInitialSize();

    removeMouseListener (this);
    addMouseListener (this, true);

    startTimer (100);
}

AP_Editor::~AP_Editor()
{
    stopTimer();

    if (processor != nullptr)
        sharedData->setEditorSize (processor->getName(), getBounds());

    auto settings = sharedData->getProductSettings();

    if (settings.isValid())
    {
        auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
        settings.setProperty (seedProperty, seedText (look.findColour (StyleSheet::seedColourId)), nullptr);

        if (auto* styleSheet = findStyleSheet())
        {
            settings.setProperty (contrastProperty, (double) styleSheet->schemeContrast, nullptr);
            settings.setProperty (saturationProperty, (double) styleSheet->schemeSaturation, nullptr);
        }

        settings.setProperty (useGLProperty, isUsingOpenGL(), nullptr);
    }

    openGLContext.detach();
}

bool AP_Editor::isUsingOpenGL() const
{
    return openGLContext.getTargetComponent() != nullptr && (openGLContext.isAttached() || ! isShowing());
}

void AP_Editor::applyStoredScheme()
{
    auto settings = sharedData->getProductSettings();
    auto* look = findStyleSheet();

    if (! settings.isValid() || look == nullptr)
        return;

    const auto currentSeed = seedText (look->findColour (StyleSheet::seedColourId));
    const auto seed = parseSeed (StateValues::readText (settings, seedProperty, currentSeed));
    const auto contrast = readFloat (settings, contrastProperty);
    const auto saturation = readFloat (settings, saturationProperty);

    if (seed.has_value())
        look->setColourScheme (*seed, saturation, contrast);

    // Attaching needs a real display: without one JUCE's context crashes.
    if (StateValues::readFlag (settings, useGLProperty, true) && MonitorAreas::foundRealDisplay())
        openGLContext.attachTo (*this);

    getTopLevelComponent()->sendLookAndFeelChange();
}

void AP_Editor::setUpOpenGLButton()
{
    addChildComponent (openGLButton);
    openGLButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff006400));
    openGLButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff008000));
    openGLButton.setColour (StyleSheet::buttonColourId, juce::Colour (0xff008000));
    openGLButton.setClickingTogglesState (true);
    openGLButton.setToggleState (true, juce::dontSendNotification);

    openGLButton.onClick = [this]
    {
        if (openGLButton.getToggleState())
        {
            if (MonitorAreas::foundRealDisplay())
                openGLContext.attachTo (*this);
        }
        else
        {
            openGLContext.detach();
        }
    };
}

void AP_Editor::setInitialSize()
{
    const auto lw = layout.getWidth(), lh = layout.getHeight();

    if (lw <= 0 || lh <= 0)
    {
        setSize (100, 100);
        return;
    }

    const auto stored = processor != nullptr ? sharedData->getEditorSize (processor->getName()) : juce::Rectangle<int>();

    if (stored.getWidth() < 1)
    {
        setSize (lw, lh);
        return;
    }

    // A damaged record could ask for any width: keep it within what the resize limits allow.
    const auto ratio = (float) lw / (float) lh;
    const auto width = juce::jlimit (2 * lw / 3, 2 * lw, stored.getWidth());
    auto bounds = juce::Rectangle<int> (width, (int) ((float) width / ratio));

    // Without any display only the stand-in is known, which says nothing about the real screen.
    if (MonitorAreas::foundRealDisplay())
    {
        auto maxHeight = 0;

        for (const auto& area : MonitorAreas::getAllUserAreas())
            maxHeight = juce::jmax (maxHeight, area.getHeight());

        if (maxHeight > 0 && bounds.getHeight() > maxHeight)
            bounds = { (int) ((double) ratio * 0.95 * (double) maxHeight), (int) ((double) maxHeight * 0.95) };
    }

    setSize (bounds.getWidth(), bounds.getHeight());
}

//==============================================================================
void AP_Editor::resized()
{
    const auto lw = layout.getWidth(), lh = layout.getHeight();

    if (lw <= 0 || lh <= 0)
        return;

    const auto s = (float) getWidth() / (float) lw;
    layout.setTransform (juce::AffineTransform::scale (s));
    layout.setBounds (0, 0, lw, lh);

    // Keep the layout's proportion whatever height the host gave; a difference of less than a
    // pixel is the truncation of the last correction, not a new height.
    const auto wantedHeight = (float) lh * s;

    if (std::abs ((float) getHeight() - wantedHeight) >= 1.0f)
        setBounds (getX(), getY(), getWidth(), (int) wantedHeight);

    if (sharedData->debug)
    {
        openGLButton.setBounds (getWidth() / 2 - 50, 30, 60, 20);
        openGLButton.setVisible (true);
        openGLButton.toFront (false);
        layout.resized();
    }
}

void AP_Editor::childBoundsChanged (juce::Component* child)
{
    // Only the layout's size matters; the resize corner and the button move with the editor.
    if (child != &layout)
        return;

    if (layout.getHeight() > 0)
        getConstrainer()->setFixedAspectRatio (juce::jmax (0.0, (double) layout.getWidth() / (double) layout.getHeight()));

    resized();
}

//==============================================================================
void AP_Editor::setEnabledWhileLive (float value)
{
    if (processor == nullptr)
        return;

    const auto* live = processor->liveParam.getValueObject();

    if (live != nullptr && live->getValue() != 0.0f)
        processor->enableParam.setValue (value);
}

void AP_Editor::mouseDown (const juce::MouseEvent&)     { setEnabledWhileLive (1.0f); }
void AP_Editor::mouseUp (const juce::MouseEvent&)       { setEnabledWhileLive (0.0f); }

void AP_Editor::timerCallback()
{
    showKeptNotes();

    const auto* top = getTopLevelComponent();
    const auto x = top->getScreenX(), y = top->getScreenY();

    if (x != lastScreenX || y != lastScreenY)
    {
        lastScreenX = x;
        lastScreenY = y;
        ++repaintsForMoves;
        repaint();
    }
}

void AP_Editor::showKeptNotes()
{
    // Only an editor the user sees takes them: one the host keeps hidden would lose them.
    if (! isShowing())
        return;

    const auto notes = UserMessages::takeKept();

    if (notes.isEmpty())
        return;

    const auto text = notes.joinIntoString ("\n\n");

    if (! MonitorAreas::foundRealDisplay())
    {
        UserMessages::show (text);
        return;
    }

    // Paths are long and a note may need reading twice: a window that stays until it is closed,
    // asynchronous so the host's message thread runs on.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (keptNotesTitle)
                                      .withMessage (text)
                                      .withButton ("OK")
                                      .withAssociatedComponent (this),
                                  static_cast<juce::ModalComponentManager::Callback*> (nullptr));
}

void AP_Editor::paintOverChildren (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) 102));
    g.fillRect (w - 52, h - 20, 40, 12);

    // Every frame of the window paints over the editor's children: the version's text, which
    // never changes, is made once (a number's text is made through a stream and its locale), and
    // only a frame that reaches the corner draws it.
    const juce::Rectangle<int> versionArea (w - 52, h - 20, 40, 14);

    if (! g.clipRegionIntersects (versionArea))
        return;

    static const juce::String versionText (productVersionNumber);
    g.setColour (findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 178));
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), "Italic", 14.0f));
    g.drawText (versionText, versionArea, juce::Justification::centred, true);
}
