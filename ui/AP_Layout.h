#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>
#include <juce_audio_processors/juce_audio_processors.h>
#include "ColorShiftingComponent.h"

class InternalPlugin;
class MySharedData;
class NotificationScreen;
class TW_Button;
class PresetQuickLaunch;
class PresetsComboBox;

/**
    The editor's root view, which the editor shell scales as a whole: an 18-pixel top bar over
    the processor's own panel (the content), with an optional row of quick-launch favourites in
    between.

    The bar holds, left to right: the processor's enable and live buttons, "<", the preset
    selector, ">", save, browse and the favourites star, a DEBUG button in debug mode, the tempo
    widget (when shown), the CPU meter and the main-menu button. The layout sizes itself to its
    content plus a 4-pixel frame, paints a radial gradient centred on the monitor's centre (so it
    follows the window across the screen), and veils the panel while the processor is off.

    Every window it opens (save panel, preset browser, account, automation, updates, a debug
    view) is a self-owning Screen and SettingsWindow chain registered with the processor, so the
    windows close with the processor. The colour editor becomes a child of the layout.

    Message thread only; the processor-listener callbacks do nothing.
*/
class AP_Layout : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener,
                  public juce::AudioProcessorListener
{
public:
    /** Takes ownership of content. processor is an InternalPlugin (not owned). */
    AP_Layout (juce::Component* content, juce::AudioPluginInstance* processor);
    ~AP_Layout() override;

    /** Makes the preset selector, "<", ">", browse, save and the star visible. */
    void showTopBarButtons();

    void showAccountScreen();
    void showAutomationWindow();
    void showUpdatesScreen();

    /** The main menu as it is now: the four entries, and "Admin" for a privileged user. */
    juce::PopupMenu createMainMenu();

    /** The main menu's result handler; nothing when the layout has gone (null). */
    static void menuItemChosen (int result, AP_Layout* layout);

    /** The main menu's item ids. */
    enum MenuItemIds
    {
        accountItem = 1,
        coloursItem = 3,
        automationItem = 4,
        updatesItem = 5,
        showDebugItem = 6
    };

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** The bar's height and the frame around the content. */
    static constexpr int barBottom = 24, frame = 4, contentTop = 26;

    juce::Component* getContent() const noexcept         { return content.get(); }

    /** The pictures of the layout's two gradients as its paints draw them: the background
        (opaque) and the light over everything (premultiplied ARGB), each of the layout's area at
        the pixel scale they were made for, and a number that changes whenever they are made anew
        (a new size, scheme, place on the monitor or pixel scale). They are made for the given
        scale first if they are not already. veiled: the panel is veiled now (the processor is
        off), and the veil lies between the children and the light. */
    struct Background
    {
        const juce::Image& picture;
        const juce::Image& overlay;
        float scale;
        juce::uint32 version;
        bool veiled;
    };

    Background getBackground (float scale);

    /** A view that lies directly on the background and composes itself over it (the
        compressor's history at half opacity) takes what lies under it from getBackground and
        draws opaquely. Where its picture also holds the light over everything (only where
        nothing is painted over the view: see getUncoveredArea), the layout leaves that area out
        when it draws the light. */
    class ComposedView
    {
    public:
        virtual ~ComposedView() = default;

        /** Where the view's last paint drew the light over itself, in its own coordinates. */
        virtual juce::RectangleList<int> getAreaWithTheLight() const = 0;
    };

    /** The view's area (its own coordinates) less everything painted over it inside the layout:
        its children and, at every level up to the layout, the siblings in front of it. Empty
        when the view is not inside the layout. */
    juce::RectangleList<int> getUncoveredArea (juce::Component& view) const;

    /** view is a component inside the layout; it is forgotten when deleted. */
    void addComposedView (ComposedView* view);
    void removeComposedView (ComposedView* view);
    InternalPlugin* getProcessor() const noexcept        { return processor; }

    //==============================================================================
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<NotificationScreen> notificationScreen;
    std::unique_ptr<juce::Component> metronome;
    std::unique_ptr<juce::Component> cpuMonitor;
    std::unique_ptr<TW_Button> enableButton, liveButton;
    std::unique_ptr<PresetQuickLaunch> quickLaunch;
    juce::DrawableButton favouritesButton { "favorites", juce::DrawableButton::ImageFitted };

private:
    InternalPlugin* const processor;
    std::shared_ptr<MySharedData> sharedData;

public:
    /** What the save button's tooltip and the save panel's button say while nobody is logged
        in: saving presets needs an account. */
    static constexpr const char* logInToSaveText = "Log in to save presets";

    /** The bar's save button: its tooltip says before the panel opens that saving needs a
        login, whenever nobody is logged in at the moment the tooltip shows. */
    class SaveButton : public juce::DrawableButton
    {
    public:
        SaveButton (std::function<bool()> userLoggedIn);
        juce::String getTooltip() override;

    private:
        std::function<bool()> isUserLoggedIn;
    };

    std::unique_ptr<PresetsComboBox> presetsBox;
    juce::TextButton nextButton { ">" }, previousButton { "<" };
    juce::DrawableButton menuButton { "menu", juce::DrawableButton::ImageFitted };
    SaveButton saveButton;
    juce::DrawableButton browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    juce::TextButton debugButton { "DEBUG" };

private:
    /** The two gradients depend only on the layout's size, the scheme, where the window sits on
        its monitor and the pixel scale: they are painted once into pictures, kept until one of
        those changes, so a knob's repaint only copies the part of them under it. */
    struct GradientKey
    {
        juce::Rectangle<int> bounds;
        juce::Point<int> offset;
        juce::Colour background, panel;
        float scale = 1.0f;

        bool operator== (const GradientKey& other) const
        {
            return bounds == other.bounds && offset == other.offset && scale == other.scale
                     && background == other.background && panel == other.panel;
        }
    };

    GradientKey makeGradientKey (float scale);
    std::array<juce::Component*, 9> getBarControls();
    bool isVeiled() const;
    void excludeComposedViews (juce::Graphics&) const;
    void updateGradients (float scale);
    void drawPicture (juce::Graphics&, const juce::Image&) const;

    /** The height of the bands in which the pictures are drawn (see drawPicture). */
    static constexpr int pictureBandHeight = 32;

    float contentWidth = 0.0f, contentHeight = 0.0f;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::DrawablePath star;

    GradientKey gradientKey;
    juce::Image background, overlay;
    bool gradientsValid = false;
    juce::uint32 backgroundVersion = 0;
    std::vector<std::pair<ComposedView*, juce::Component::SafePointer<juce::Component>>> composedViews;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
