/*
 * Shows the process's known plug-in list in a desktop window of its own. The static open checks
 * for a display, builds the window on the heap and shows it; from then on the window owns itself
 * until its close button deletes it. It shares ownership of the shared data because the list
 * component works on references into that object.
 */
#include "PluginListWindow.h"
#include "core/GlobalConstants.h"
#include "MySharedData.h"
#include "SystemServices.h"

PluginListWindow::PluginListWindow (std::shared_ptr<MySharedData> shared)
    : juce::DocumentWindow ("Available Plugins", juce::Colours::black, juce::DocumentWindow::closeButton, false),
      sharedData (std::move (shared))
{
    jassert (sharedData != nullptr);

    if (auto* services = SystemServices::get())
    {
        services->installLook();
        setBackgroundColour (services->findLookColour (SystemServices::LookColour::background));
        setColour (juce::DocumentWindow::textColourId, services->findLookColour (SystemServices::LookColour::accent));
    }

    setTitleBarHeight (20);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);

    const auto crashRecord = AppFolders::get().settingsFolder.getChildFile ("RecentlyCrashedPluginsList");
    // The null argument leaves the list without a properties file; the final true sizes the window
    // to fit the list.
    setContentOwned (new juce::PluginListComponent (sharedData->pluginFormatManager,
                                                    sharedData->knownPlugins,
                                                    crashRecord,
                                                    nullptr),
                     true);

    setSize (getWidth() + 20, getHeight() + 20);
}

PluginListWindow::~PluginListWindow()
{
    // The list must go while sharedData is still held: members are destroyed before the base
    // class, which would otherwise delete the content too late.
    clearContentComponent();
}

bool PluginListWindow::canShowWindows()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

PluginListWindow* PluginListWindow::open (std::shared_ptr<MySharedData> shared)
{
    // Without a display JUCE has no monitor to place a window on and crashes asking for one.
    if (! canShowWindows())
        return nullptr;

    auto* window = new PluginListWindow (std::move (shared));
    window->addToDesktop();
    window->setVisible (true);
    return window;
}

void PluginListWindow::closeButtonPressed()
{
    // Nothing may touch a member after this.
    delete this;
}
