/*
 * Builds the windows, panels, library and updater that the layers below ask for through abstract
 * interfaces, so the concrete classes need to be known only here. Three classes without fields
 * implement SystemServices, EngineViews and TopBarViews, either by constructing an object or by
 * forwarding to one they are given. installProductServices() makes one of each, hands it to the
 * matching install(), then sets the message shower and the parameters' access functions.
 */
#include "ProductServices.h"
#include "account/AccountUI.h"
#include "account/AutoUpdater.h"
#include "account/AutoUpdaterUI.h"
#include "browser/LibraryManager.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PresetSavePanel.h"
#include "compressor_ui/AutoFilterUI.h"
#include "compressor_ui/AutomationControl.h"
#include "compressor_ui/CPU_Monitor.h"
#include "compressor_ui/CompressorUI.h"
#include "compressor_ui/FFTGraphView.h"
#include "compressor_ui/LFOUI.h"
#include "compressor_ui/MetronomeWidget.h"
#include "core/UserMessages.h"
#include "engine/AutoFilterProcessor.h"
#include "engine/EngineViews.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/SystemServices.h"
#include "ui/AP_Editor.h"
#include "ui/DisplayWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"
#include "ui/TopBarViews.h"

namespace
{
    // Keeps no state of its own: the methods work on their arguments or on JUCE's current default
    // look, so one object serves all plug-in instances in the process.
    class ProductServices final : public SystemServices
    {
    public:
        void installLook() override
        {
            StyleSheet::installAsDefault();
        }

        void installNewLook() override
        {
            juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
        }

        juce::Colour findLookColour (LookColour colour) override
        {
            // The switch runs in a lambda called on the spot, which lets id be const. A value
            // outside the four enumerators falls through to the background colour.
            const auto id = [colour]
            {
                switch (colour)
                {
                    case LookColour::background:  return (int) StyleSheet::backgroundColourId;
                    case LookColour::accent:      return (int) StyleSheet::accentColourId;
                    case LookColour::yellow:      return (int) StyleSheet::yellowColourId;
                    case LookColour::lightBlue:   return (int) StyleSheet::lightBlueColourId;
                }

                return (int) StyleSheet::backgroundColourId;
            }();

            // Looked up in the default look at each call, so a look installed later takes effect
            // without anything to refresh here.
            return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id);
        }

        const juce::DrawablePath* findLookIcon (LookIcon icon) override
        {
            // The icons are members of StyleSheet, so under another kind of default look the
            // caller gets nullptr and must cope with it. A non-null result points into the look
            // itself and is valid only while that look exists.
            auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

            if (look == nullptr)
                return nullptr;

            switch (icon)
            {
                case LookIcon::play:           return &look->playIcon;
                case LookIcon::power:          return &look->powerIcon;
                case LookIcon::slashedCircle:  return &look->slashedCircleIcon;
            }

            return nullptr;
        }

        juce::AudioProcessorEditor* createEditor (InternalPlugin& plugin, juce::Component* ui) override
        {
            // The editor takes the component first and the plug-in second, the reverse of this
            // method's order. Nothing here keeps the new object; it passes to the caller.
            return new AP_Editor (ui, &plugin);
        }

        void deleteClosedWindows (InternalPlugin& plugin) override
        {
            SettingsWindow::deleteClosedWindows (plugin);
        }

        HigherLayerPtr<LibraryManager> createLibraryManager() override
        {
            return makeHigherLayerPtr (new LibraryManager());
        }

        void closeLibraryManager (LibraryManager& library) override
        {
            // Closing is a step apart from destruction: this method gets only a reference and
            // leaves the caller's HigherLayerPtr as it is.
            library.close();
        }

        HigherLayerPtr<AutoUpdater> createAutoUpdater() override
        {
            return makeHigherLayerPtr (new AutoUpdater());
        }

        bool isClipOwned (LibraryManager& library, int clipId) override
        {
            return library.isClipOwned (clipId);
        }

        void setClipOwned (LibraryManager& library, int clipId) override
        {
            library.setClipOwned (clipId);
        }

        juce::ValueTree getPresetGroup (LibraryManager& library, const juce::String& groupName) override
        {
            return library.getPresetGroup (groupName);
        }

        juce::ValueTree getPackLibrary (LibraryManager& library, const juce::String& libraryName) override
        {
            return library.getPackLibrary (libraryName);
        }
    };

    // Each method returns a new object by raw pointer and keeps no copy, so the caller must take
    // ownership. The base-class return types spare the engine the concrete view headers.
    class ProductEngineViews final : public EngineViews
    {
    public:
        juce::Component* createCompressorPanel (CompressorProcessor& processor) override
        {
            return new CompressorUI (&processor);
        }

        juce::Component* createFilterEditor (AutoFilterProcessor& processor) override
        {
            return new AutoFilterUI (&processor);
        }

        juce::Component* createAnalyserView (FFTProcessor& processor) override
        {
            return new FFTGraphView (&processor);
        }

        juce::AudioProcessorEditor* createLfoEditor (WaveGenProcessor& processor) override
        {
            return new LFOUI (&processor);
        }

        juce::Component* createWaveGraph (WaveGenProcessor& processor) override
        {
            // The graph is given the address of the processor's own oscillator, not a copy. Both
            // parameters must come from the same processor, or the graph would pair one instance's
            // wave with another's controls.
            auto* graph = new WaveGeneratorGraph (&processor.oscillator);
            graph->xParam = processor.getParam (WaveGenProcessor::freqIndex);
            graph->yParam = processor.getParam (WaveGenProcessor::ampIndex);
            return graph;
        }
    };

    // Ownership differs by method: the metronome and CPU monitor come back in a unique_ptr, the
    // screens and panels as raw pointers that the caller has to take over.
    class ProductTopBarViews final : public TopBarViews
    {
    public:
        std::unique_ptr<juce::Component> createMetronome() override
        {
            return std::make_unique<MetronomeWidget>();
        }

        std::unique_ptr<juce::Component> createCpuMonitor (InternalPlugin& processor) override
        {
            return std::make_unique<CPU_Monitor> (&processor);
        }

        juce::Component* createPresetBrowser (InternalPlugin& processor) override    { return new PresetBrowserLayout (&processor); }
        juce::Component* createPresetSavePanel (InternalPlugin& processor) override  { return new PresetSavePanel (&processor); }
        juce::Component* createAccountScreen (InternalPlugin& processor) override    { return new AccountUI (&processor); }
        // A ValueTree is a counted handle, so passing it by value still gives the screen the
        // caller's data: a property set through one is seen through the other.
        juce::Component* createUpdatesScreen (juce::ValueTree userData) override     { return new AutoUpdaterUI (userData); }

        juce::Component* createAutomationPanel (InternalPlugin& processor) override
        {
            // The constructor takes no processor, so it is set before the panel is handed out, and
            // the background is turned off for this use.
            auto* panel = new AutomationControl();
            panel->setProcessor (&processor);
            panel->drawsBackground = false;
            return panel;
        }
    };
}

void installProductServices()
{
    // Never destroyed: a processor or window that a host lets go of during the process's exit
    // may still ask for it after static objects are gone.
    static auto* const services = new ProductServices();
    // Each static is initialised on the first call only, so a repeated call passes the same
    // pointers again and builds no second set.
    SystemServices::install (services);
    static auto* const engineViews = new ProductEngineViews();
    EngineViews::install (engineViews);
    static auto* const topBarViews = new ProductTopBarViews();
    TopBarViews::install (topBarViews);
    UserMessages::setShower (&DisplayWindow::showMessage);
    MySharedData::installParameterAccess();
}
