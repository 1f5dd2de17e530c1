#include "InternalPlugin.h"
#include "PresetFiles.h"
#include "parameters/MessageThread.h"
#include "core/GlobalConstants.h"
#include "MySharedData.h"
#include "PlugLoadSave.h"
#include "PresetDownloads.h"
#include "PresetSearcher.h"
#include "Preset_Scanner.h"
#include "ProcessorWindowList.h"
#include "core/ThreadExit.h"
#include "SystemServices.h"
#include "web/API_Adaptor.h"

namespace
{
    // Set by the first registerParameters that finds a user logged in, so a process with many
    // instances asks for the user's record once.
    std::atomic<bool> userInfoRequested { false };

    const juce::Identifier nameProperty { "name" };
    const juce::Identifier dirtyProperty { "dirty" };
    const juce::Identifier assetType { "asset" };

    void copyIcon (const juce::DrawablePath& icon, ParameterValueObject::Icon& target)
    {
        target.path = icon.getPath();
        target.fill = icon.getFill();
        target.strokeFill = icon.getStrokeFill();
    }
}

//==============================================================================
InternalPlugin::InternalPlugin (const BusesProperties& buses)
    : juce::AudioPluginInstance (buses),
      sharedData (MySharedData::getInstance()),
      enableParam ("intPlugEnabled", { 0.0f, 1.0f }),
      gainParam ("Gain", { 0.0f, 1.0f }),
      mixParam ("Mix", { 0.0f, 1.0f }),
      liveParam ("live", { 0.0f, 1.0f })
{
    // Held by pointer, so that the processors' headers do not bring in the web client.
    apiAdaptor = std::make_unique<API_Adaptor>();

    if (auto* services = SystemServices::get())
        services->installLook();

    setUpBuiltInParameters();
    processorLayoutsChanged();

    uniqueId = -1;

    loadSaveThread = std::make_unique<PlugLoadSave> (*this);
    presetSearcher = std::make_unique<PresetSearcher> (*this);

    apiAdaptor->addChangeListener (this);
    loadTrigger.addChangeListener (this);
    saveTrigger.addChangeListener (this);
    sharedData->contentInstalled.addChangeListener (this);
    meta.addListener (this);
    state.addListener (this);

    // Every request of the process reads the user's e-mail from the one shared user record.
    API_Adaptor::setUserData (sharedData->userData);
}

void InternalPlugin::setUpBuiltInParameters()
{
    // The look's icons, when the product's look is installed (a program without it, such as a
    // benchmark, keeps the plain buttons).
    auto* services = SystemServices::get();
    auto* playIcon = services != nullptr ? services->findLookIcon (SystemServices::LookIcon::play) : nullptr;
    auto* powerIcon = services != nullptr ? services->findLookIcon (SystemServices::LookIcon::power) : nullptr;

    // The value goes in while the range is still 0..1, so "Gain" holds 1 in its dB range.
    gainParam.setName ("Gain");
    gainParam.setValueInternal (1.0f, false, 0.0);
    gainParam.setRange (-20.0f, 20.0f);
    gainParam.setUnits ("dB");

    mixParam.setName ("Mix");
    mixParam.setRange (0.0f, 100.0f);
    mixParam.setUnits ("%");
    mixParam.setDefaultValue (1.0f);
    mixParam.setValueInternal (1.0f, true, 0.0);

    liveParam.setName ("Live");
    liveParam.setValueInternal (0.0f, false, 0.0);
    liveParam.buttonMode = MidiParam::ButtonMode::toggle;
    liveParam.getValueObject()->setColour (juce::Colour (liveColour));

    if (playIcon != nullptr)
        copyIcon (*playIcon, liveParam.getValueObject()->offIcon);

    liveParam.addChangeListener (this);

    enableParam.setName ("Enabled");
    enableParam.setValueInternal (1.0f, false, 0.0);
    enableParam.buttonMode = MidiParam::ButtonMode::toggle;
    enableParam.saveMode = MidiParam::SaveMode::alsoOnRequest;
    enableParam.setDefaultValue (1.0f);
    enableParam.getValueObject()->setColour (juce::Colour (enableColour).withAlpha (0.5f));

    if (powerIcon != nullptr)
        copyIcon (*powerIcon, enableParam.getValueObject()->offIcon);

    enableParam.sendChangeMessage();
}

InternalPlugin::~InternalPlugin()
{
    // Another instance asking for a preset must not look at this one's web client any more.
    PresetDownloads::forgetAdaptor (*apiAdaptor);

    // A pass or a scan still running here may be inside a hook of the derived processor, which
    // has already been destroyed: every derived processor stops the threads in its destructor.
    jassert (! loadSaveThread->isThreadRunning() && ! presetSearcher->isThreadRunning());

    // Only this processor's windows: other instances in the process keep theirs.
    openPluginWindows().deleteWindowsOf (*this);

    stopBackgroundThreads();

    masterReference.clear();
    liveParam.removeChangeListener (this);
    apiAdaptor->removeChangeListener (this);
    loadTrigger.removeChangeListener (this);
    saveTrigger.removeChangeListener (this);
    sharedData->contentInstalled.removeChangeListener (this);
    meta.removeListener (this);
    state.removeListener (this);

    // The registered parameters live on until the JUCE processor deletes them, after this object
    // has gone: they must not call back into it.
    for (int i = 0; i < params.getNumHandedOver(); ++i)
    {
        params.getUnchecked (i)->removeListener (this);
        params.getUnchecked (i)->paramState.removeListener (this);
    }

    if (auto* services = SystemServices::get())
        services->deleteClosedWindows (*this);

    // The last changes since the timer's last look reach the file too.
    settingsSaveTimer.stopTimer();

    if (isTopLevel())
        InternalPlugin::saveSettings();
}

//==============================================================================
const juce::String InternalPlugin::getName() const
{
    return "Plugin";
}

// prepareToPlay, releaseResources, processBlock and processBlockBypassed live in
// InternalPluginProcessing.cpp with the rest of the block processing.

double InternalPlugin::getTailLengthSeconds() const     { return 1.0; }
bool InternalPlugin::acceptsMidi() const                { return true; }
bool InternalPlugin::producesMidi() const               { return false; }

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    if (auto* services = SystemServices::get())
        return services->createEditor (*this, createUI());

    return new juce::GenericAudioProcessorEditor (*this);
}

bool InternalPlugin::hasEditor() const                  { return true; }

//==============================================================================
// Hosts and the VST3 conformance checks expect the current program to be a valid index, with a
// name: the one program is the current preset.
int InternalPlugin::getNumPrograms()                    { return 1; }
int InternalPlugin::getCurrentProgram()                 { return 0; }
void InternalPlugin::setCurrentProgram (int) {}

const juce::String InternalPlugin::getProgramName (int index)
{
    if (index != 0)
        return {};

    const auto current = getCurrentPresetName();
    return current.isNotEmpty() ? current : defaultPresetName;
}

void InternalPlugin::changeProgramName (int, const juce::String&) {}

// getStateInformation, setStateInformation and the rest of the host state live in
// InternalPluginState.cpp.

void InternalPlugin::setLatencySamples (int newLatency)
{
    const auto previous = latencyForAudioThread.exchange (newLatency);

    // Elsewhere than on the message thread an unchanged latency has been reported already, or
    // a report is on its way that reads the latest one: a host's automation lands here with
    // every change.
    if (MessageThread::isCurrent() || isPreparingOnThisThread())
        reportLatencyToHost();
    else if (previous != newLatency)
        latencyReport.post();
}

void InternalPlugin::reportLatencyToHost()
{
    const juce::ScopedReadLock sl (*hostListenerLock);
    juce::AudioPluginInstance::setLatencySamples (latencyForAudioThread.load());
}

void InternalPlugin::tellHostListeners (const ChangeDetails& details)
{
    const juce::ScopedReadLock sl (*hostListenerLock);
    juce::AudioPluginInstance::updateHostDisplay (details);
}

void InternalPlugin::removeListener (juce::AudioProcessorListener* listenerToRemove)
{
    const juce::ScopedWriteLock sl (*hostListenerLock);
    juce::AudioPluginInstance::removeListener (listenerToRemove);
}

namespace
{
    // One bit per field of juce::AudioProcessorListener::ChangeDetails.
    enum HostDisplayBits
    {
        latencyBit = 1, parameterInfoBit = 2, programBit = 4, nonParameterStateBit = 8
    };
}

void InternalPlugin::updateHostDisplay (const ChangeDetails& details)
{
    if (MessageThread::isCurrent())
    {
        tellHostListeners (details);
        return;
    }

    pendingHostDisplay.fetch_or ((details.latencyChanged ? latencyBit : 0)
                                 | (details.parameterInfoChanged ? parameterInfoBit : 0)
                                 | (details.programChanged ? programBit : 0)
                                 | (details.nonParameterStateChanged ? nonParameterStateBit : 0));
    hostDisplayReport.post();
}

void InternalPlugin::reportHostDisplayChanges()
{
    const auto bits = pendingHostDisplay.exchange (0);

    if (bits != 0)
        tellHostListeners (ChangeDetails().withLatencyChanged ((bits & latencyBit) != 0)
                                                                     .withParameterInfoChanged ((bits & parameterInfoBit) != 0)
                                                                     .withProgramChanged ((bits & programBit) != 0)
                                                                     .withNonParameterStateChanged ((bits & nonParameterStateBit) != 0));
}

void InternalPlugin::sendChangeMessage()
{
    if (MessageThread::isCurrent())
        juce::ChangeBroadcaster::sendChangeMessage();
    else
        changeMessageRelay.post();
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead != nullptr && newPlayHead != getPlayHead())
        juce::AudioPluginInstance::setPlayHead (newPlayHead);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    return in == out && ! in.isDisabled() && in.size() <= 2;
}

const juce::String InternalPlugin::getParameterName (int index)
{
    auto* p = getParam (index);
    return p != nullptr ? p->getName() : juce::String();
}

const juce::String InternalPlugin::getInputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

const juce::String InternalPlugin::getOutputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = getName();
    description.descriptiveName = getName();
    description.fileOrIdentifier = getName();
    description.pluginFormatName = "custom";
    description.category = "Native";
    description.manufacturerName = makerName + " Software";
    description.version = TW_PRODUCT_VERSION;
    description.lastFileModTime = juce::Time (0);
    description.uniqueId = uniqueId;
    description.numInputChannels = getLayoutInputChannels();
    description.numOutputChannels = getLayoutOutputChannels();
    description.isInstrument = getLayoutInputChannels() == 0 || wrapperType == wrapperType_Standalone;
}

//==============================================================================
bool InternalPlugin::isLoading()
{
    if (loadSaveThread == nullptr || ! loadSaveThread->isPassRunning())
        return false;

    const auto mode = loadSaveThread->getMode();
    return mode == PlugLoadSave::loadSettingsMode || mode == PlugLoadSave::applyStateMode;
}

bool InternalPlugin::isSaving()
{
    return loadSaveThread != nullptr && loadSaveThread->isPassRunning()
            && loadSaveThread->getMode() == PlugLoadSave::savePresetMode;
}

bool InternalPlugin::isBusy()
{
    return isLoading() || isSaving();
}

void InternalPlugin::presetSaved (bool) {}

juce::Component* InternalPlugin::createDebugUI()
{
    sharedData->debug = true;
    return nullptr;
}

void InternalPlugin::loadLibraryFile (juce::String) {}
void InternalPlugin::settingsLoaded (juce::ValueTree) {}
void InternalPlugin::apiResponseReceived (API_Response) {}
void InternalPlugin::apiFileDownloaded (API_Response) {}
void InternalPlugin::parametersRestored() {}
void InternalPlugin::loadExtraState (juce::ValueTree) {}
void InternalPlugin::readNestedParameters (juce::ValueTree) {}
void InternalPlugin::saveExtraState (juce::ValueTree) {}
void InternalPlugin::loadSession (juce::ValueTree) {}
void InternalPlugin::saveSession (juce::ValueTree) {}

//==============================================================================
void InternalPlugin::valueChanged (juce::Value&) {}

void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &loadTrigger)
        startPassOnState (PlugLoadSave::applyStateMode);
    else if (source == &saveTrigger)
        startPassOnState (PlugLoadSave::savePresetMode);
    else if (source == &liveParam && (liveParam.getUnnormalisedValue() != 0.0f) != liveApplied)
        setLive (! liveApplied);
    else if (source == apiAdaptor.get())
        handleApiResults();
    else if (source == &sharedData->contentInstalled && presetsScanned)
        scanPresetFolder (false);   // an installed pack's presets join the list (an unread list reads them anyway)
}

// valueTreePropertyChanged, parameterValueChanged and parameterGestureChanged (the unsaved-changes
// mark and following host gestures) live in InternalPluginSettings.cpp.

void InternalPlugin::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)       { sendChangeMessage(); }
void InternalPlugin::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) {}
void InternalPlugin::valueTreeChildOrderChanged (juce::ValueTree&, int, int) {}
void InternalPlugin::valueTreeParentChanged (juce::ValueTree&)                      { sendChangeMessage(); }

void InternalPlugin::valueTreeRedirected (juce::ValueTree& tree)
{
    followPresetName (tree);

    if (tree == meta)
        dirtyMirror.store (isDirty());

    sendChangeMessage();
}

void InternalPlugin::followPresetName (const juce::ValueTree& tree)
{
    // Called on the thread that changed "meta", which holds stateLock (or owns the processor).
    if (tree == meta)
        presetNamed.store (getCurrentPresetName().isNotEmpty());
}


//==============================================================================
void InternalPlugin::registerParameters()
{
    for (int i = params.getNumHandedOver(); i < params.size(); ++i)
    {
        auto* p = params.getUnchecked (i);

        // From here on the JUCE processor owns the parameter and gives it its host index.
        p->setHostListenerLock (hostListenerLock);
        addHostedParameter (std::unique_ptr<HostedParameter> (p));
        params.handOver (i + 1);
        p->addListener (this);
        p->paramState.addListener (this);
    }

    requestUserInfoOncePerProcess();
}

void InternalPlugin::requestUserInfoOncePerProcess()
{
    if (userInfoRequested.load() || sharedData->getUserEmail() == MySharedData::noUserEmail)
        return;

    userInfoRequested.store (true);
    refreshUserInfo();
}

void InternalPlugin::forgetUserInfoRequestForTesting()
{
    userInfoRequested.store (false);
}

void InternalPlugin::markLoadedAndStartLoader()
{
    if (! isTopLevel() || settingsLoadStarted.exchange (true))
        return;

    settings.setProperty ("loaded", true, nullptr);
    loadSaveThread->startPass (PlugLoadSave::loadSettingsMode);
}

void InternalPlugin::setTopLevelAndMarkLoaded()
{
    topLevel.store (true);
    markLoadedAndStartLoader();
}

void InternalPlugin::refreshUserInfo()
{
    const auto email = sharedData->getUserEmail();

    if (email.isEmpty() || email == MySharedData::noUserEmail || sharedData->userData.hasProperty ("userId"))
        return;

    apiAdaptor->getUserInfoByEmail (email, false);
}

bool InternalPlugin::isDirty()
{
    const juce::ScopedLock sl (stateLock);
    return ! meta.hasProperty (dirtyProperty) || (bool) meta[dirtyProperty];
}

void InternalPlugin::setDirty (bool dirty)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! MessageThread::isCurrent())
    {
        pendingDirtyMark.store (dirty ? 1 : 0);
        dirtyMarkWrite.post();
        return;
    }

    // A mark handed over earlier is older than this one.
    pendingDirtyMark.store (-1);
    writeDirtyMark (dirty);
}

void InternalPlugin::writeDirtyMark (bool dirty)
{
    // A host save reads "meta" whole; a pass works on its own copy of "state".
    const juce::ScopedLock sl (stateLock);

    if (! meta.isValid())
        return;

    // One change message per change of the mark: many host-thread changes before the message
    // thread got here, or a second clean mark, do not make the preset menu redraw again.
    const auto changed = ! meta.hasProperty (dirtyProperty) || (bool) meta[dirtyProperty] != dirty;

    meta.setProperty (dirtyProperty, dirty, nullptr);
    state.setProperty (dirtyProperty, dirty, nullptr);
    dirtyMirror.store (dirty);

    if (changed)
        sendChangeMessage();
}

void InternalPlugin::stopLoadSaveThread()
{
    if (loadSaveThread != nullptr)
        askThreadToExitAndWaitUntilFinished (*loadSaveThread, threadStopTimeoutMs);
}

void InternalPlugin::stopBackgroundThreads()
{
    // The calls handed to the message thread use this processor, derived part included, and the
    // message thread may be running one while another thread destroys it (a host's, inside the
    // VST3 wrapper): they end for good before anything goes.
    for (auto* call : { &latencyReport, &hostDisplayReport, &changeMessageRelay, &presetListHandOver,
                        &presetStepRequest, &defaultPresetRequest, &dirtyMarkWrite, &defaultPresetOwnedMark,
                        &gestureFollow, &settingsLoadedNotice, &liveRequest, &contentJobEnded })
        call->stopAndWaitForHandler();

    // All are asked first, so they wind down together.
    if (contentJob != nullptr)
        contentJob->signalThreadShouldExit();

    if (presetSearcher != nullptr)
        presetSearcher->signalThreadShouldExit();

    if (loadSaveThread != nullptr)
        loadSaveThread->signalThreadShouldExit();

    // The job first: it waits for the other threads' passes and calls this processor's virtual
    // operations, which a derived processor being destroyed can no longer answer.
    stopContentJob();

    if (presetSearcher != nullptr)
        askThreadToExitAndWaitUntilFinished (*presetSearcher, threadStopTimeoutMs);

    stopLoadSaveThread();
}

//==============================================================================
void InternalPlugin::resetTrees()
{
    const juce::ScopedLock sl (stateLock);
    meta = juce::ValueTree ("meta");
    state = juce::ValueTree ("state");
    dirtyMirror.store (true);
}

juce::ValueTree InternalPlugin::findPresetTree (juce::String name)
{
    // Preset names compare without regard to case: another spelling of a name finds its
    // entry, the current preset's first, then one spelt exactly so.
    const auto current = getCurrentPresetName();
    useLibraryTrees();

    if (name != current && name.equalsIgnoreCase (current))
        name = current;

    if (auto found = PresetListEdits::entryNamed (presets, name); found.isValid())
        return found;

    juce::ValueTree entry ("Preset");
    entry.setProperty (nameProperty, name, nullptr);
    presets.appendChild (entry, nullptr);
    return entry;
}

juce::ValueTree InternalPlugin::getPresetAsset (const juce::String& name)
{
    return findPresetTree (name).getOrCreateChildWithName (assetType, nullptr);
}

juce::Identifier InternalPlugin::getIdentifierName() const
{
    const auto text = MidiLearner::toIdentifierCharacters (getName());
    return text.isNotEmpty() ? juce::Identifier (text) : juce::Identifier();
}

juce::String InternalPlugin::getCurrentPresetName() const
{
    const juce::ScopedLock sl (stateLock);
    return PresetFiles::recordNameOf (meta);
}
