#pragma once

#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;
class LibraryManager;
class AutoUpdater;

/** Deletes an object of a layer above through the function that layer gave with it, so that
    the framework can own it without seeing its class. */
template <typename Object>
struct HigherLayerDeleter
{
    void (*destroy) (Object*) = nullptr;

    void operator() (Object* object) const noexcept
    {
        if (destroy != nullptr && object != nullptr)
            destroy (object);
    }
};

template <typename Object>
using HigherLayerPtr = std::unique_ptr<Object, HigherLayerDeleter<Object>>;

template <typename Object>
HigherLayerPtr<Object> makeHigherLayerPtr (Object* object)
{
    return HigherLayerPtr<Object> (object, HigherLayerDeleter<Object> { [] (Object* o) { delete o; } });
}

/**
    What the framework owns or opens from the layers above it: the look and feel, the editor and
    its windows, the content library and the updater.

    The framework sits below the editor framework and the subsystems, so it knows them only
    through this interface. The product registers its implementation once at start-up
    (installProductServices in plugin/ProductServices.h: the plug-in entry, the test programs
    and the benchmarks call it). Without one, the framework runs bare: JUCE's own look, JUCE's
    generic editor, no content library and no updater.
*/
class SystemServices
{
public:
    virtual ~SystemServices() = default;

    /** Makes the product's look the default look and feel unless it already is (message thread). */
    virtual void installLook() = 0;

    /** Makes a new instance of the product's look the default (message thread). */
    virtual void installNewLook() = 0;

    enum class LookColour { background, accent, yellow, lightBlue };

    /** One of the look's colours, from the default look and feel. */
    virtual juce::Colour findLookColour (LookColour colour) = 0;

    enum class LookIcon { play, power, slashedCircle };

    /** One of the look's icons, while the product's look is the default; nullptr otherwise. */
    virtual const juce::DrawablePath* findLookIcon (LookIcon icon) = 0;

    /** The editor shell around the processor's own view (which it takes over). */
    virtual juce::AudioProcessorEditor* createEditor (InternalPlugin& plugin, juce::Component* ui) = 0;

    /** Deletes the processor's closed settings windows (message thread). */
    virtual void deleteClosedWindows (InternalPlugin& plugin) = 0;

    virtual HigherLayerPtr<LibraryManager> createLibraryManager() = 0;

    /** Stops the content library's threads and writes its files (LibraryManager::close), on any
        thread; deleting it afterwards, on the message thread where its web client belongs,
        writes nothing more. */
    virtual void closeLibraryManager (LibraryManager& library) = 0;
    virtual HigherLayerPtr<AutoUpdater> createAutoUpdater() = 0;

    /** The content library's "owned" flag of the audio clip with this store id
        (LibraryManager::isClipOwned, which makes a placeholder record for an unknown clip), and
        setting it (LibraryManager::setClipOwned). Any thread. */
    virtual bool isClipOwned (LibraryManager& library, int clipId) = 0;
    virtual void setClipOwned (LibraryManager& library, int clipId) = 0;

    /** The content library's preset group and pack library of this name
        (LibraryManager::getPresetGroup, getPackLibrary): the same node on every call, before and
        after the library has read its files, whose contents change on the message thread only.
        A processor keeps them as its "presets" and "packs" trees. */
    virtual juce::ValueTree getPresetGroup (LibraryManager& library, const juce::String& groupName) = 0;
    virtual juce::ValueTree getPackLibrary (LibraryManager& library, const juce::String& libraryName) = 0;

    /** The product's implementation; lives for the rest of the process (not owned). */
    static void install (SystemServices* services) noexcept;

    /** The installed implementation, or nullptr. */
    static SystemServices* get() noexcept;
};
