#pragma once

#include <atomic>
#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include "core/AsyncCall.h"
#include "AudioNode.h"
#include "PresetListEdits.h"
#include "dsp/RingDelay.h"
#include "parameters/MidiParam.h"
#include "parameters/ObjectWithParamArray.h"
#include "parameters/ParameterWatch.h"

class API_Adaptor;
struct API_Response;

class MySharedData;
class Preset_Scanner;

/**
    The base of every processor of the product: the compressor the host sees and the processors
    it owns (the detector equaliser, its LFO and its analyser).

    Each instance gets the same frame: four built-in parameters ("intPlugEnabled", "Gain", "Mix",
    "live"), a parameter array that it registers with the host, its trees ("packs", "presets",
    "meta", "state", "settings"), a channel strip, a web client of its own, a load/save thread and
    a preset searcher. A derived processor
    fills the new virtual operations (prepare, process, createUI and the state hooks), creates its
    parameters in the array and ends its constructor with registerParameters().

    One instance per insert is the top-level one: the one the plug-in entry creates and marks with
    setTopLevelAndMarkLoaded(). Processors that another processor owns never are.

    Ownership of parameters: the built-in parameters are members. The array's parameters belong to
    the array until registerParameters() hands them to the JUCE processor, which deletes them when
    it goes; nothing deletes a parameter twice.

    Threads: construction, destruction, change messages, the editor and the tree operations run on
    the message thread; processBlock on the host's audio thread; the load/save passes on their own
    thread, holding `lock`.

    Every derived processor calls stopBackgroundThreads() first thing in its destructor. The
    threads call virtual operations (getName, loadSettings, loadExtraState, ...): by the time this
    base's destructor runs the derived part is gone, and a pass still inside one of its hooks
    would be using a destroyed object.
*/
class InternalPlugin : public juce::AudioPluginInstance,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener
{
public:
    class PlugLoadSave;
    class PresetSearcher;

    /** Builds the frame around the given buses; see the class description. Message thread. */
    explicit InternalPlugin (const BusesProperties& buses);

    /** Closes this processor's own windows, stops its threads (asking them to exit and waiting,
        never killing them) and, for the top-level instance, writes the settings file. */
    ~InternalPlugin() override;

    //==============================================================================
    // juce::AudioProcessor and juce::AudioPluginInstance.

    /** "Plugin"; every processor overrides it. */
    const juce::String getName() const override;

    /** Stores rate and block size, sizes every buffer of the block processing for the largest
        layout and the announced block size, publishes both to the process (top-level instance),
        prepares the channel strip and calls prepare(). Takes the callback lock, so it never
        overlaps a block. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    /** Settles the dry/wet crossfade and the channel strip's gains at their settings, as
        prepareToPlay does, so the next block starts at them rather than ramping in. Takes the
        callback lock. */
    void reset() override;

    /** One block on the audio thread, around the process() hook: see the block-processing
        section below. Never allocates once prepared; blocks longer than announced go through the
        hook in chunks of the announced size. An unprepared processor leaves blocks as they are. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The host's bypass. In the top-level instance the output crossfades from the processed
        signal to the input delayed by the reported latency (getLatencySamples) over
        bypassFadeSeconds, the hook running on until the crossfade is over; processBlock
        crossfades back the same way. Then each block goes through passBypassedBlock. The first
        block after prepareToPlay or reset starts where the host's bypass stands, without a
        crossfade. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** How long the host's bypass takes to crossfade, in either direction. */
    static constexpr double bypassFadeSeconds = 0.01;

    /** How long the dry signal's delay takes to crossfade to a new latency: as long as a
        processor's own delay takes (the compressor's lookahead), so the two stay together. */
    static constexpr double latencyCrossfadeSeconds = 0.005;

    using juce::AudioPluginInstance::processBlock;
    using juce::AudioPluginInstance::processBlockBypassed;

    /** A block while bypassed (and while a state is being applied): it passes delayed by the
        reported latency, so switching bypass neither jumps in time nor loses the dry signal's
        continuity. The top-level instance silences overloaded channels first (see
        processBlock). A processor whose own delays must keep hearing the audio feeds them here. */
    virtual void passBypassedBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    /** A new editor shell around createUI(). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    /** One program, number 0, named after the current preset ("Default" before one is loaded).
        Switching and renaming do nothing. */
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** The host state: getState (true) in JUCE's binary value-tree format, nothing before or
        after it. While a restored state waits to be applied, or is being applied, the answer is
        that restored state, never a mix of old and new values. Never waits for a load/save
        pass: it only takes stateLock. Any thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** restoreState (data, size, true). When it returns, every parameter reads back its
        restored value (see loadState); the host reads them then, so they are not reported to
        it (HostRestoreScope). The current preset is the one the state was saved with (its list
        entry), and once the state is applied the unsaved mark is the one it was saved with.
        Any thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The sample rate and announced block size of the last prepareToPlay (0 before the first
        one), and the channel counts of the current layout, for any thread. JUCE's own getters
        (getSampleRate, getBlockSize, getTotalNumInputChannels, ...) read plain fields that the
        host's thread writes while it sets up processing (a VST3 host in setupProcessing, before
        prepareToPlay): they are for the host's own calls and the audio thread only, never for a
        parameter report, a restore, a timer or a view. */
    double getPreparedSampleRate() const noexcept      { return preparedSampleRate.load (std::memory_order_relaxed); }
    int getPreparedBlockSize() const noexcept          { return preparedBlockSize.load (std::memory_order_relaxed); }
    int getLayoutInputChannels() const noexcept        { return layoutInputChannels.load (std::memory_order_relaxed); }
    int getLayoutOutputChannels() const noexcept       { return layoutOutputChannels.load (std::memory_order_relaxed); }

    /** Keeps the channel counts above current (the host's thread, when it changes the layout). */
    void processorLayoutsChanged() override;

    /** The latency the host compensates. The audio thread's copy (the dry signal's delay)
        changes at once. The host is told at once on the message thread and inside
        prepareToPlay (hosts read the latency right after it); from any other thread (host
        automation on the audio thread) the report goes through the message thread, so that
        thread never calls the host's listeners, which allocate. Every processor reports its
        latency through this one. */
    void setLatencySamples (int newLatency);

    /** juce::AudioProcessor::updateHostDisplay from any thread: away from the message thread
        the details are gathered and the message thread tells the host. */
    void updateHostDisplay (const ChangeDetails& details = ChangeDetails::getDefaultFlags());

    /** juce::ChangeBroadcaster::sendChangeMessage from any thread: away from the message thread
        it only raises a flag (PolledAsyncUpdater), because the broadcaster's own post
        allocates there as soon as a listener (an editor, a preset box) is attached. */
    void sendChangeMessage();

    /** Waits for a report to the host's listeners that is under way (see hostListenerLock). */
    void removeListener (juce::AudioProcessorListener* listenerToRemove) override;

    /** Keeps the play head it has when given nullptr or the same one again. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** Main input and output the same set, of one or two channels. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The display name of the array's parameter at index; empty outside the array. */
    const juce::String getParameterName (int index) override;

    /** "1", "2", ...: the channel number counted from 1. */
    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;

    void fillInPluginDescription (juce::PluginDescription& description) const override;

    //==============================================================================
    // New virtual operations.

    /** The load/save thread is reading the settings or applying a state. Any thread. */
    virtual bool isLoading();

    /** The load/save thread is writing a preset. Any thread. */
    virtual bool isSaving();

    /** Called by prepareToPlay. */
    virtual void prepare (double sampleRate, int samplesPerBlock) = 0;

    /** Called by processBlock on the audio thread. */
    virtual void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;

    /** For a process() that measured its output on the way: the largest magnitude in channel 0
        and in channel 1 of the buffer it hands back (infinity for NaN or infinity), so that the
        overload guard after it does not measure them again. Holds for that call only. */
    void knowOutputPeaks (float first, float second) noexcept    { knownOutputPeaks = { first, second, true }; }

    /** Ownership flags of the current preset: "owned" of "meta" (the preset) and of the current
        asset record (the store content it carries). Each writes only a change, so the tree's
        listeners hear nothing when the flag already has the value. Take stateLock; any thread. */
    virtual void setOwned (bool owned);
    virtual void setPresetOwned (bool owned);

    /** True when the current preset may be used: it carries no store asset, or the asset is
        owned by the preset's record or by the content library's record of it. Either side
        that says owned makes the other say so too (the library's record is created, and its
        details asked of the store, when it has none). False, writing nothing, when neither
        does. An "asset" child of "meta" exists afterwards. */
    virtual bool checkPresetOwned();

    /** Called by the save panel after a preset was saved; nothing in the base. */
    virtual void presetSaved (bool isAdmin);

    /** The processor's main view, handed to the editor shell, which owns it. */
    virtual juce::Component* createUI() = 0;

    /** Switches the shared debug flag on; the base has no debug view and returns nullptr. */
    virtual juce::Component* createDebugUI();

    /** Called by the browser to open a local library file; nothing in the base. */
    virtual void loadLibraryFile (juce::String path);

    /** Last step of loading the settings; nothing in the base. */
    virtual void settingsLoaded (juce::ValueTree settingsTree);

    /** Reads the per-plug-in settings file (getSettingsFile) into "settings" and hands its parts
        out: the live switch, armToRec, the favourites and every parameter's short state (which
        gives each parameter's MIDI learner its child to keep its map in). A missing or damaged
        file gives a fresh tree. Load/save thread; the output is not silenced meanwhile. Skipped
        by a thread that is asked to exit. */
    virtual void loadSettings();

    /** Writes the favourites, the live parameter, armToRec and every parameter's short state
        into "settings", then, when anything differs from what this instance last read or wrote,
        merges those keys (and only those) into the file as it is on disk now, so what another
        instance wrote meanwhile stays: for one key the later write wins, a key this instance
        removed (a cleared map) stays removed. Written through a temporary file; a folder or a
        damaged file at the path is set aside, never deleted. Nothing happens before the
        settings were loaded. Message thread: a timer calls it soon after a change, the
        destructor of the top-level instance a last time. Returns false when a write failed. */
    virtual void saveSettings();

    /** saveSettings, answering whether the file now holds this instance's settings. */
    bool saveSettingsNow();

    /** midiMapsFolder / the processor's name. */
    juce::File getSettingsFile() const;

    /** True once loadSettings has run to its end (the settings tree then belongs to the
        message thread). Any thread. */
    bool areSettingsLoaded() const noexcept             { return settingsReady.load(); }

    /** Live mode on or off: the enable parameter's colour, its MIDI trigger mode (momentary
        while live) and the live parameter's value; leaving live mode switches the processor on
        when a released momentary press left it off. Message thread (from another thread it is
        handed over). */
    void setLive (bool live);

    /** How often the settings are compared with the file's and saved when they changed. */
    static constexpr int settingsSaveIntervalMs = 500;

    /** Takes in what the processor's own web client has cached, newest first (message thread,
        on the client's change message): the account, pack and preset records, the current
        asset's details, purchases, uploads and finished preset downloads, which are imported
        and loaded only when that preset was asked for. A reply carrying "error_message" is
        dropped and changes nothing. Each record handled leaves the cache; a preset reply
        without a preset asks again and stays, and the older records wait for the next pass. */
    void handleApiResults();

    /** A failed download of the preset loadPreset waits for: the user is told the reason. */
    void presetDownloadFailed (const API_Response& record);

    /** Replies and finished downloads of the processor's own web client, after handleApiResults
        has taken them in; nothing in the base. */
    virtual void apiResponseReceived (API_Response response);
    virtual void apiFileDownloaded (API_Response response);

    /** Merges a preset record (from a preset file, a host state, the save panel, the browser or
        the store) into the preset list's entry of its "name" (appended when there is none),
        which is "meta" itself for the current preset. Nothing happens for a record without a
        name or an "id", of another product ("product_name" not getName()), or while another
        thread holds `lock` (a load/save pass): the record is dropped, never waited for.

        An entry without a store id, or with the record's, takes the record's keys: not "state"
        or "dirty", no empty "name" or "preset_name", "id" only when it has none, "owned" only
        from false to true, no "download_link" to an ".fx" file; everything else when its text
        differs. Nothing is taken from an "asset" record, nor from an older version than the
        entry's. A newer version than the entry's asks the store for the preset's file
        (requestPresetDownload), which replaces the file on disk only once it has arrived whole
        (importDownloadedPreset). An entry with another store id becomes a copy of the record
        when both have the same name and pack (keeping "owned" if it was set). Keys of older
        versions ("group", "userEmail", ...) leave the entry. A merge sends a change message.
        Any thread. */
    virtual void setPresetInfo (juce::ValueTree preset);

    /** Takes a store reply into the current asset record: nothing for a reply without an "id"
        (or -1), or for another asset than the record's. Every key of the reply is copied, but
        "owned", which only ever sets the record's to true. When the asset's file is not on disk
        the store is asked for it. Sends a change message. Any thread but the audio thread. */
    virtual void updateAssetOwnership (juce::ValueTree asset);

    /** Asks the web service for the current preset's store record ("name", else "preset_name"
        of "meta"), top-level instance only; waiting for the reply when asked to. The reply
        lands in the web client's cache. */
    virtual void requestPresetUpdate (bool wait);

    /** The current asset record's store id, -1 when it has none (the record is created). */
    int getCurrentAssetId();

    /** The current asset record's link: its "download_link", else "audio_link", else
        "preview_link", the first that is a web link (an empty link or one to anything but http
        or https counts as none). A link to the store's audio clips ("audio-market") refreshes
        the record without waiting (updateSampleBank). */
    juce::URL getAssetLinks();

    /** Where the current asset's download is kept on disk (getLocalFileForUrl of
        getAssetLinks); empty when it has no link. */
    juce::String getCurrentAssetFile();

    /** Refreshes the current asset record from the store. With no asset id, a "SampleBankName"
        of "meta" is looked up by its file name, name + "_sample.flac", and the reply taken in.
        Otherwise the asset's record is asked for by id; with wait on this thread, and its reply
        taken in when it is for the same asset. The record is kept meanwhile: it changes only
        when a reply for it arrives. Not on the audio thread; waits up to the web client's
        time-out when asked to or when looking up a sample bank. */
    void updateSampleBank (bool wait);

    /** Takes a finished download of the named preset in. It is read first: one that does not
        read is set aside (renamed, the user told) and nothing else changes. When the download
        replaces an older version (setPresetInfo), it takes that file's place in that file's
        folder; otherwise it moves into its pack (importPresetFile). Sends a change message.
        Message thread. */
    void importDownloadedPreset (juce::String name);

    /** Where the web client puts a download of the named preset of this processor. */
    juce::File getPresetDownloadFile (const juce::String& name) const;

    /** What a save did, for a caller that goes on with the file (the save panel uploads and
        lists exactly the file written, never another preset of the same name). */
    struct PresetSaveOutcome
    {
        /** The file written; none when nothing was. The name and the pack are resolved against
            the disk without regard to case, so it may differ in case from the preset's name. */
        juce::File written;

        /** Whether the user was already told why nothing was written (the message names the
            preset, and the file when the write itself failed). */
        bool userTold = false;
    };

    /** Writes the current preset ("meta" with the current host state as hex text, see
        PresetFiles.h) to presetsFolder / getName() / pack / name ".fx"; true when the file was
        written, and the unsaved mark is then cleared. The file holds the settings once: neither
        the mark ("dirty") nor a "state" text that "meta" may carry goes into it or into its
        state. The pack is the preset's "pack" ("Core" when it has none) for one of the
        maker's own accounts, "User" for everyone else. An existing file of the same name in
        that pack (in any letter case) is replaced, through a temporary file, so a failed write
        leaves it whole; copies in other packs are left alone. Nothing is written while a preset
        is being loaded, without a state or a name, or for a name or pack that would address
        anything outside its folder; the user is told when a save was asked for and failed.
        When outcome is given it receives the file written and whether the user was told.
        Holds `lock`. Load/save thread, message thread or a maintenance thread. */
    virtual bool savePresetFile (PresetSaveOutcome* outcome = nullptr);

    /** The preset tree of a preset file, or an invalid tree (the user is told why) when the
        file is missing, too large, not XML or its root has no attribute. The file stays. */
    juce::ValueTree readPresetFile (juce::File file);

    /** The newest file of the named preset anywhere below the processor's preset folder, the
        name compared without regard to case; older copies stay. An empty file when there is
        none or the name could not be a file name. */
    juce::File findPresetFile (juce::String name);

    /** Takes a preset file that appeared on disk (a download, a file the save panel wrote) into
        the preset list (its entry takes the file's keys, but no "state" text, and keeps its own
        unsaved mark); one lying directly in the processor's preset folder is moved into its
        pack ("User" when it names none), replacing a file of that name there. A file that
        cannot be read stays where it is. Message thread. */
    void importPresetFile (juce::String path);

    /** presetsFolder / getName(): the packs of this processor's presets. */
    juce::File getPresetProcessorFolder() const;

    //==============================================================================
    // The preset list and stepping through it, and the pack listings.
    //
    // presetNames is the list of the preset files on disk: each file's name without ".fx",
    // unique and sorted without regard to case, rebuilt whole by every scan, so a deleted preset
    // leaves it at the next scan. Names that could not be a file name (see PresetFiles.h) are not
    // listed: nothing could load them. The list, the favourites and the "packs" tree are guarded
    // by presetListLock; the audio thread never touches them.

    /** Rebuilds presetNames from the preset files below getPresetProcessorFolder() and sends a
        change message; unless leaveSearcherAlone, starts the preset searcher too. Creates
        presetsFolder when missing; a plain file lying where that folder belongs is moved aside
        (renamed beside it, the user told), never deleted. Message thread. */
    virtual void scanPresetFolder (bool leaveSearcherAlone);

    /** A copy of presetNames; the first call scans the folder and starts the searcher. */
    juce::StringArray getPresetNames();

    /** The preset searcher's results fill the "presets" tree (the tree stays). From the searcher's thread the
        hand-over happens on the message thread (the tree is the message thread's); a searcher
        that is being stopped hands nothing over. Any thread. */
    void setPresetList (juce::ValueTree results);

    /** Loads the preset at index of presetNames from its file, also when it is the current
        preset (the menu's choice: a changed preset chosen again comes back as saved); an index
        outside the list loads nothing. Message thread. */
    void loadPresetByIndex (int index);

    /** Steps to the next or the previous preset of presetNames, wrapping round at both ends.
        From a current preset that is not listed, next loads the first and previous the last.
        A name whose file has gone since the last scan, or whose file cannot be loaded, is
        stepped over (no download is asked for it), so one broken file never stops the steps.
        An empty list does nothing. Message thread (program changes are posted to it). */
    void nextPreset();
    void previousPreset();

    /** The "meta" tree itself (not a copy): the current preset's metadata. */
    juce::ValueTree getMeta();

    /** The "presets" tree itself (not a copy): the preset list the browser searches and prunes.
        Message thread. */
    juce::ValueTree getPresetList()     { return presets; }

    /** The ten favourite slots, 0 to 9. setFavorite writes exactly that slot (an empty name
        clears it); a slot outside 0..9 is ignored. getFavorite gives the name in the slot, or
        the empty string for an empty slot or one outside 0..9. Any thread. */
    static constexpr int numFavorites = 10;
    void setFavorite (int slot, juce::String name);
    juce::String getFavorite (int slot);

    /** The pack names: the sub-folders of getPresetProcessorFolder() and the names of the
        "packs" tree's records (a store pack without a folder is listed too), one per name
        without regard to case, in natural order. Listing never changes anything on disk. */
    juce::StringArray getPackNames();

    /** The preset names of the ".fx" files directly in the pack's folder (in the processor
        folder itself for an empty pack), the pack name compared without regard to case, in
        natural order. Empty for a missing folder or a pack name that could not be a folder
        name. */
    juce::StringArray getPresetFilesInPack (juce::String pack);

    /** The "packs" tree (shared, not a copy) with one record per pack folder, whose "presets"
        child is rebuilt from the folder's ".fx" files on every call. The store's records stay
        as they are. */
    juce::ValueTree buildPackTree();

    /** Asks the web service for the named preset's file, which lands in the processor's preset
        folder (getPresetDownloadFile). While a download of that preset is running, from any
        instance of the process, nothing more is asked; once it has ended, arrived or failed,
        the next request asks again. Any thread. */
    virtual void requestPresetDownload (juce::String name);

    /** Called on the restoring thread (the host's, for a restore; the load/save thread, for a
        pass) right after a state's parameters were read, before anything plays them. A processor
        that keeps values worked out from its parameters brings them up to date here: the
        parameters' own reports reach its listener only through the message thread, and a host
        that renders right after a restore may not run that thread first. Nothing in the base. */
    virtual void parametersRestored();

    /** Extra state of a derived processor; nothing in the base. */
    virtual void loadExtraState (juce::ValueTree stateTree);
    virtual void saveExtraState (juce::ValueTree stateTree);

    /** For a processor that keeps other processors' states inside its own (saveExtraState
        writes them with copyStateLocked, loadExtraState applies them with applyStateCopy): has
        each of them read its parameters from stateTree with readStateCopyParameters. Called on
        the restoring thread right after this processor's own parameters were read, so that when
        a restore returns the nested processors' parameters hold their restored values too.
        Nothing in the base. */
    virtual void readNestedParameters (juce::ValueTree stateTree);

    /** The "session" part of a state; nothing in the base. */
    virtual void loadSession (juce::ValueTree session);
    virtual void saveSession (juce::ValueTree session);

    //==============================================================================
    // Listener callbacks.
    void valueChanged (juce::Value& value) override;

    /** The load and save triggers start load/save passes. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeParentChanged (juce::ValueTree& tree) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    //==============================================================================
    /** Hands the array's parameters that the host does not see yet to the JUCE processor (which
        then owns them) and listens to them. Then, once per process, when a user is logged in,
        asks the web service for the user's record. Called at the end of every processor's
        constructor and once more by the plug-in entry, on the thread that creates processors. */
    void registerParameters();

    /** Top-level instance, first call only: marks the settings as asked for ("loaded") and starts
        the load/save thread reading them. Any thread: a host's prepareToPlay and the pass that
        applies a restored state may call it at the same time, and only one of them goes on. */
    void markLoadedAndStartLoader();

    /** Makes this the top-level instance, then markLoadedAndStartLoader(). */
    void setTopLevelAndMarkLoaded();

    bool isTopLevel() const noexcept                    { return topLevel.load(); }

    /** Queues a request for the logged-in user's record when the user record has no "userId"
        yet; the reply arrives through apiAdaptor. */
    void refreshUserInfo();

    /** The unsaved-changes mark of the current preset: "dirty" of "meta", true when missing. */
    bool isDirty();

    /** Sets the mark on "meta" and "state" and sends a change message. The trees are written
        on the message thread, holding stateLock: from any other thread (the load/save thread, a
        host's automation) the write is handed to the message thread, the newest mark winning. */
    void setDirty (bool dirty);

    /** isLoading() or isSaving(). */
    bool isBusy();

    /** Asks a running load/save pass to end and waits for it. Once asked, the thread starts no
        more passes: this is for a processor that is going away. */
    void stopLoadSaveThread();

    /** Asks the background threads (the load/save thread, the preset searcher and a running
        content job) to finish and waits for them, never killing them. Every derived processor
        calls it first thing in its destructor; the base's destructor calls it again. Afterwards
        no pass, scan or job starts again, and none of the processor's calls handed to the
        message thread runs any more (one under way is waited for). */
    void stopBackgroundThreads();

    /** Starts content maintenance job `mode` (Preset_Scanner::Mode) on this processor at
        background priority. The processor owns the job, deletes it once it has finished and
        stops it before the processor goes away. Refused, with a message, while another job of
        this processor runs; nothing starts for a mode that is no job, or once the background
        threads were stopped. Returns whether the job started. Message thread. */
    bool startContentJob (int mode);

    /** A content job of this processor is running. Message thread. */
    bool isContentJobRunning() const;

    /** Gives "meta" and "state" fresh empty trees (the processor stays their listener). Takes
        stateLock. */
    void resetTrees();

    /** The "asset" child of "meta", created when missing. Takes stateLock. */
    juce::ValueTree getCurrentAsset();

    /** The "presets" entry whose "name" is name, compared without regard to case (the
        current preset's entry first, then an exact spelling); a new "Preset" entry is appended
        when there is none. */
    juce::ValueTree findPresetTree (juce::String name);

    /** The "asset" child of findPresetTree (name), created when missing. */
    juce::ValueTree getPresetAsset (const juce::String& name);

    /** getName() reduced to a-z, A-Z, 0-9 and "_": the type of the state tree. A null identifier
        when nothing is left. */
    juce::Identifier getIdentifierName() const;

    /** The current preset's name: "meta"'s "name", else "preset_name", else "presetName".
        Takes stateLock; never on the audio thread. */
    juce::String getCurrentPresetName() const;

    //==============================================================================
    // Host state and presets' state bytes.

    /** The state tree, whose type is getIdentifierName(): the properties and children of "meta",
        the "session" child (with includeSession), the enable parameter, the array's parameters
        of save mode 0 (and 1 with includeSession), the channel strip and the extra state. Takes
        stateLock, so "meta" is read whole. */
    juce::ValueTree getState (bool includeSession);

    /** Reads a host state blob or a preset's state bytes, in the one form its start names: the
        older XML form ("VC2!", a little-endian length, the XML text, read by SafeXmlReader) or
        a binary value tree; a blob is never retried as the other form. Anything that does not
        read, or is not a state of this processor (checkStateTree), is refused with a logged
        message and the current state kept. From now on the processor never asks for its
        default preset by itself. Any thread. */
    void restoreState (const void* data, int size, bool keepSession);

    /** The tree a state blob holds (see restoreState), or an invalid tree and the reason. */
    static juce::ValueTree readStateBlob (const void* data, size_t size, juce::String& error);

    /** Why tree cannot be a state of this processor, or empty when it can: its type must be
        getIdentifierName(), and it must hold the value of at least one parameter of the array
        (a state holding none, or only the enable switch, would leave the parameters as they
        are while a host save reported it). */
    juce::String checkStateTree (const juce::ValueTree& tree) const;

    /** Stores a state in "state" and has the load/save thread apply it. Without keepSession the
        state's "session" child is dropped, so session-bound parameters keep their values. An
        invalid tree, or one that checkStateTree refuses, is ignored (logged). Any thread.

        It waits up to stateWaitTimeoutMs for a running load/save pass; then, holding the
        processor's lock, it reads the parameters' states itself (the output silent meanwhile),
        so that when it returns every parameter reads back its restored value, as hosts expect.
        The load/save thread applies the rest (channel strip, session, extra state): for a
        host's restore (keepSession) in a pass started before this returns, the output silent
        from the restore until the whole state is in place; for a preset load in a pass the
        message thread starts once the loader is done. When the running pass does not end in
        time, the state is stored all the same and the pass that follows (started from the
        message thread) applies all of it. */
    void loadState (juce::ValueTree newState, bool keepSession);
    void loadXmlState (const juce::XmlElement* xml, bool keepSession);

    /** Inserts getState (false) as the first child of parent. Takes only stateLock, never the
        message thread's lock: a processor that holds this one calls it from inside its own
        host save, while the message thread may be waiting for that processor. */
    void copyStateLocked (juce::ValueTree parent);

    /** Reads the parameters of this processor's child of parent, as a restore does before it
        returns (see loadState): the first half of applying a nested state, from the outer
        processor's readNestedParameters. The trees start afresh with the child's; the rest of it
        waits for applyStateCopy. A parent without a usable child changes nothing. */
    void readStateCopyParameters (const juce::ValueTree& parent);

    /** Applies this processor's child of parent (the one copyStateLocked wrote) as a preset, on
        the calling thread (the outer processor's load/save pass), so that the whole child is in
        place when this returns: the parameters, unless readStateCopyParameters has read them
        for this child already, then the rest as an apply pass does. It waits up to
        stateWaitTimeoutMs for a running load/save pass of this processor; when that pass does
        not end in time, this processor's own pass applies the rest after it. */
    void applyStateCopy (juce::ValueTree parent);

    /** How long a restore waits for a running load/save pass. */
    static constexpr int stateWaitTimeoutMs = 5000;

    /** The clock of that wait (juce::Time::getMillisecondCounter); tests pass their own,
        nullptr restores the real one. */
    using MillisecondClock = juce::uint32 (*)();
    static void setWaitClockForTesting (MillisecondClock clock) noexcept;

    /** The "product_version" that marks a state as this version's own. */
    static constexpr float stateProductVersion = 8.28f;

    //==============================================================================
    /** The colour of the enable parameter while live mode is off, and while it is on. */
    static constexpr juce::uint32 enableColour = 0xffffd700;
    static constexpr juce::uint32 liveColour = 0xffadd8e6;

    static constexpr int threadStopTimeoutMs = 3000;

    /** Lets tests start again as a fresh process that has not asked for the user's record. */
    static void forgetUserInfoRequestForTesting();

    //==============================================================================
    /** The channel strip: levels, volume, pan, solo, mute. */
    AudioNode audioNode;

    std::shared_ptr<MySharedData> sharedData;

    /** MIDI activity 0..1 (MidiActivity), written on the audio thread and read by the meters. */
    std::atomic<float> midiInActivity { 0.0f };
    std::atomic<float> midiOutActivity { 0.0f };

protected:
    juce::String requestedPresetName;

public:
    /** Their change messages start a load/save pass applying "state" and saving a preset. */
    juce::ChangeBroadcaster loadTrigger, saveTrigger;

    std::unique_ptr<PresetSearcher> presetSearcher;

protected:
    bool presetsScanned = false;

public:
    /** Share of real time the last block took, read by the CPU meter. */
    std::atomic<float> cpuLoad { 0.0f };

    /** This is the host-facing instance: set before the host gets the processor, never cleared. */
    std::atomic<bool> topLevel { false };

    /** markLoadedAndStartLoader has gone on once. */
    std::atomic<bool> settingsLoadStarted { false };

    /** The host indices of the parameters whose host gesture is in progress, each once. Message
        thread: host threads only flip bits (gestureBits) and the message thread follows them. */
    juce::Array<int> gestureParameters;
    std::atomic<bool> armToRec { false };
    int lastProgramNumber = -1;

    std::unique_ptr<PlugLoadSave> loadSaveThread;

    /** Held by a load/save pass for its whole length, by the preset writer and by a restore
        while it reads the parameters' states. The audio thread never takes it, and neither
        does a host save. */
    juce::CriticalSection lock;

    /** Guards "meta", "state" and the restored state waiting to be applied. Held only for
        moments (never for a pass, which works on its own copy of "state"), so a host save never
        waits for a pass. Taken after `lock` when both are held. The audio thread never takes it. */
    juce::CriticalSection stateLock;

protected:
    juce::ValueTree packs { "packs" }, presets { "presets" }, meta { "meta" }, state { "state" }, settings { "settings" };
    juce::StringArray presetNames, favorites;

    /** Guards presetNames, favorites and "packs" (see the preset list above). */
    juce::CriticalSection presetListLock;

public:
    juce::String defaultPresetName { "Default" };

    /** Whether this processor's preset browser offers the search of audio clips beside presets. */
    bool audioClipBrowsing = false;

    /** A host state arrived or the default preset was asked for: from then on the processor
        never asks for "Default" by itself. Set on the host's, the message and the audio thread. */
    std::atomic<bool> stateRequested { false };

    /** The unique id of the plug-in description; -1 until a processor sets its own. */
    int uniqueId = -1;

    /** The processor's own web client; the processor listens to it. */
    std::unique_ptr<API_Adaptor> apiAdaptor;

    /** Built-in parameters; not in the parameter array, so the host does not see them unless a
        processor puts a linked copy into its array. */
    MidiParam enableParam, gainParam, mixParam;

    /** The block (of one chunk, see processBlock) as it was before the hook, delayed by the
        reported latency in the top-level instance. */
    juce::AudioBuffer<float> dryBuffer;

    /** The previous block's dry/wet mix; no ramp length, so a new target is reached at once and
        each block ramps from the previous block's value to the new one. Settled at its setting by
        prepareToPlay and reset. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;

    /** The mix the switch and the mix parameter last asked for, read again only after a
        parameter moved. Audio thread. */
    float blockMixTarget = 1.0f;
    ParameterWatch mixWatch { { &enableParam, &mixParam } };

    MidiParam liveParam;

    //==============================================================================
    // Block processing: what processBlock does around the process() hook, and the state it
    // keeps. Everything here is sized in prepareToPlay; the audio thread never allocates.
    //
    // processBlock, in this order: denormals off; an unprepared processor (sample rate 0) or an
    // empty block stops here; the channel strip's input levels; without a host play head the
    // block is silenced; top-level instance: the one-time request for "Default" and the shared
    // transport; MIDI to processMidiAndAutomation; silence while a state is being
    // applied (isApplyingState); top-level: the overload guard; then, per chunk of at most
    // the announced block size: the dry copy, the hook, and in the top-level instance the
    // overload guard again, the dry/wet "Mix" stage and the channel strip's output gains; the
    // hook's MIDI back to the host; MIDI output activity, output levels and the CPU load.
public:
    /** The incoming MIDI of a block, before the hook: MIDI learn, program changes, automators.
        Gets a copy of the host's events; what it does to them is not used afterwards, nor is
        what the learners send. Audio thread. Updates midiInActivity; in the top-level
        instance, steps through the preset list on nearby program changes (programChangeStep)
        and records every message in the shared ring of recent messages; lets every parameter
        the host sees learn or apply its MIDI mappings; then runs the automators. */
    void processMidiAndAutomation (int numSamples, juce::MidiBuffer& midi)
    {
        // Almost every block: no events, the meter at rest and no automator running anywhere.
        // That is answered here, twice a block (the detector equaliser takes the pass as well),
        // and the pass itself stays out of line.
        if (hasNoEvents (midi) && midiInActivity.load (std::memory_order_relaxed) == 0.0f
            && ParameterAutomator::getNumRunning() == 0)
            return;

        followMidiAndAutomators (numSamples, midi);
    }

    /** midi.isEmpty(), which JUCE keeps out of line: the block asks it of its buffers several
        times, and the answer is one load of the buffer's byte count. */
    static bool hasNoEvents (const juce::MidiBuffer& midi) noexcept   { return midi.data.isEmpty(); }

    /** The preset step a program change to `program` asks for after `lastProgram` (-1: none
        yet): +1 for a program up to 10 above, -1 for one up to 10 below, else 0. One step
        whatever the distance inside that window. */
    static int programChangeStep (int lastProgram, int program) noexcept;

    /** Runs the running automators of the parameters the host sees, once per block, with this
        processor's play head; the processor's parameter listener hears of every value they
        move. Audio thread. */
    void runAutomators (int numSamples);

private:
    // processMidiAndAutomation's pass for a block that has something to follow, out of line.
    [[gnu::noinline]] void followMidiAndAutomators (int numSamples, juce::MidiBuffer& midi);

public:

    /** Loads the named preset (findPresetFile) through the host-state restore without its
        session, so the load/save thread applies it as it applies a host's state. Nothing
        happens for the name asked for last or the current preset's name (in any letter case),
        nor while the web client downloads that preset; a preset without a file is asked of
        the web service. A file that cannot be read or holds no usable state is skipped, left
        on disk and reported; the current preset stays as it was. An old or unversioned file
        is loaded and its update asked for. The top-level instance asks for "Default" through
        it when neither a preset nor a host state has arrived. With evenIfCurrent (the user
        choosing the preset again) the file is loaded even when it is the current preset or the
        one asked for last, so its values come back. Message thread. */
    void loadPreset (juce::String name, bool evenIfCurrent = false);

    /** True while a restored state is being applied to this processor, when its output is
        silent: during the load/save thread's apply-state pass, and while setApplyingState (true)
        is in force. Reading the settings and saving a preset do not count. Any thread. */
    bool isApplyingState();

    /** For code that applies a state outside those passes (or marks the part of a pass that
        writes the parameters): the output stays silent from setApplyingState (true) until
        setApplyingState (false). Any thread. */
    void setApplyingState (bool isApplying) noexcept
    {
        // A state that starts being applied gets an offline render's wait of its own.
        if (isApplying)
            offlineWaitGaveUp.store (false, std::memory_order_relaxed);

        applyingState.store (isApplying);
    }

    /** Rendering offline (isNonRealtime), a block that comes while a state is being applied
        waits for it, up to stateWaitTimeoutMs: true when the state is in place. A state whose
        wait ran out is not waited for again (every block would wait as long). Audio thread. */
    bool waitForStateOffline();

    /** The largest peak the top-level instance lets into and out of the hook; a channel with a
        louder sample, or one that is not a number, is silenced for the block. */
    static constexpr float overloadLimit = 20.0f;

    /** The longest latency the dry path follows without a new prepareToPlay: the top-level
        instance's dry delay holds this much, or the latency reported after prepare() when that
        is longer. */
    static constexpr double maxLatencySeconds = 0.5;

    /** Bytes of events (about 1800 short messages) that a block's MIDI copies hold without
        allocating. */
    static constexpr int midiBytesPerBlock = 16384;

    /** The CPU-load clock (juce::Time::getHighResolutionTicks); tests pass their own, nullptr
        restores the real one. */
    using TickSource = juce::int64 (*)();
    static void setTickSourceForTesting (TickSource source) noexcept;

private:
    struct MixRamp
    {
        float start = 1.0f, end = 1.0f;

        /** The host bypass's crossfade (0: processed, 1: bypassed) as the block starts, where it
            is heading, and its move per sample. */
        float bypassStart = 0.0f, bypassTarget = 0.0f, bypassStep = 0.0f;

        /** Fully processed all through the block: the dry signal has no share in it. Worked out
            with the ramp (advanceMixRamp), since each chunk asks twice. */
        bool fullyWet = true;

        bool isFullyWet() const noexcept    { return fullyWet; }

        bool isBypassFading() const noexcept    { return bypassStart != bypassTarget; }

        /** The processed share is exactly 1 all through the block (a mix this close to constant
            counts as constant). */
        bool isConstantAtUnity() const noexcept
        {
            return juce::approximatelyEqual (start, end) && ! isBypassFading() && start * (1.0f - bypassStart) == 1.0f;
        }

        /** The bypass's crossfade at sample k of the block. */
        float bypassAt (int k) const noexcept
        {
            const auto moved = bypassStart + bypassStep * (float) (k + 1);
            return bypassTarget > bypassStart ? std::min (moved, bypassTarget) : std::max (moved, bypassTarget);
        }
    };

    /** processBlock with the host's bypass on or off. */
    void processBlockWithBypass (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi, bool hostBypassed);

    int getLargestChannelCount() const;
    void requestDefaultPresetOnce();
    void followHostTransport (juce::AudioPlayHead& host, int numSamples);
    const juce::MidiBuffer& processChunks (juce::AudioBuffer<float>& block, bool topLevelInstance);
    /** A block longer than the announced size, in chunks of that size; out of line, so the
        block that fits keeps to a short path. */
    [[gnu::noinline]] const juce::MidiBuffer& processLongBlock (juce::AudioBuffer<float>& block, bool topLevelInstance);
    void processChunk (juce::AudioBuffer<float>& chunk, juce::MidiBuffer& events, int offset, int blockLength,
                       bool topLevelInstance);

    /** Moves the mix ramp and the bypass crossfade on by the block and sets blockMix, which
        the block's chunks share; mixMoved: the mix's parameters moved (mixWatch). Top-level
        instance, for a block whose mix is not the last block's (processChunks). */
    [[gnu::noinline]] void advanceMixRamp (int numSamples, bool mixMoved) noexcept;
    float getMixTarget (float fallback) noexcept;
    void settleMixRamp() noexcept;

    /** The dry/wet stage of the top-level instance, on a chunk that starts at offset within a
        block of blockLength samples: the mix moves linearly from blockMix.start to blockMix.end
        across the whole block, mixing the chunk (processed) with dryBuffer; then the channel
        strip's volume, pan and mute. */
    void applyMix (juce::AudioBuffer<float>& chunk, int offset, int blockLength) noexcept;

    /** applyMix's pass over the samples, for a chunk it may change. Out of line: the block
        that changes nothing keeps to the short check. */
    [[gnu::noinline]] void mixChunk (juce::AudioBuffer<float>& chunk, int offset, int blockLength) noexcept;

    /** mixChunk's pass over the samples, for a chunk it changes; gains null without a strip
        stage. */
    void mixAndApplyGains (juce::AudioBuffer<float>& chunk, const MixRamp& mix, int offset, int blockLength,
                           const std::array<AudioNode::GainStep, 2>* gains) noexcept;

    /** A strip gain that stays at exactly 1 all through the chunk changes nothing. */
    static bool isUnityGain (const AudioNode::GainStep& gain) noexcept
    {
        return juce::approximatelyEqual (gain.end, gain.start) && gain.start == 1.0f;
    }
    void measureCpuLoad (juce::int64 startTicks, int numSamples) noexcept;
    static void silenceOverloadedChannels (juce::AudioBuffer<float>& block) noexcept;

    /** Silences the channels of the hook's output that are overloaded or not finite. */
    void guardHookOutput (juce::AudioBuffer<float>& chunk) noexcept
    {
        // Nearly every chunk: the hook measured both channels of a stereo chunk on its way out,
        // and both are within the limit (a peak that is not a number fails the comparison).
        if (knownOutputPeaks.known && chunk.getNumChannels() == 2 && ! chunk.hasBeenCleared()
            && knownOutputPeaks.first <= overloadLimit && knownOutputPeaks.second <= overloadLimit)
            return;

        silenceHookOverloads (chunk);
    }

    [[gnu::noinline]] void silenceHookOverloads (juce::AudioBuffer<float>& chunk) noexcept;
    static void silenceChannels (juce::AudioBuffer<float>& block, juce::uint64 channels) noexcept;
    void delayDry (juce::AudioBuffer<float>& block) noexcept;
    static bool isWithinOverloadLimit (const float* samples, int numSamples) noexcept;

    /** The announced block size (or a default when the host announced none): the hook never
        sees a longer chunk. */
    int maxChunkSamples = 0;

    /** The channels dryBuffer has room for. */
    int maxDryChannels = 0;

    /** The dry signal's delay by the reported latency; top-level instance only. */
    RingDelay dryDelay;

    /** What process() reported with knowOutputPeaks, for the chunk it has just processed. */
    struct KnownPeaks
    {
        float first = 0.0f, second = 0.0f;
        bool known = false;
    } knownOutputPeaks;

    /** The host bypass's crossfade (0: processed, 1: bypassed) after the last block, its move
        per sample, where the current block heads, and whether a block has set it since
        prepareToPlay or reset. Audio thread. */
    float bypassFade = 0.0f, bypassFadeStep = 1.0f, bypassTarget = 0.0f;
    bool bypassFadeKnown = false;

    /** The mix of the block under way (advanceMixRamp), which its chunks share; fully wet in an
        instance that does not mix. blockMixAtRest: the ramp and the crossfade stood at their
        targets when it was set, so while nothing moves them the next block's is the same.
        Audio thread. */
    MixRamp blockMix;
    bool blockMixAtRest = false;

    /** The block's MIDI for processMidiAndAutomation and then for the hook; the MIDI of one
        chunk; the hook's MIDI gathered over the chunks; and what the parameters' MIDI learners
        send out in a block (which goes nowhere further). */
    juce::MidiBuffer blockMidi, chunkMidi, processedMidi, learnersMidi;

    std::atomic<bool> applyingState { false }, offlineWaitGaveUp { false };

    /** See getPreparedSampleRate. */
    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<int> preparedBlockSize { 0 }, layoutInputChannels { 0 }, layoutOutputChannels { 0 };

    /** The reported latency as the audio thread reads it; see setLatencySamples. */
    std::atomic<int> latencyForAudioThread { 0 };

    /** What other threads hand to the message thread for the host and the change listeners:
        the latency (latencyForAudioThread), the host display's change details (bits of
        hostDisplayBits) and a change message. */
    std::atomic<int> pendingHostDisplay { 0 };
    AsyncCall latencyReport { [this] { reportLatencyToHost(); } };
    AsyncCall hostDisplayReport { [this] { reportHostDisplayChanges(); } };
    AsyncCall changeMessageRelay { [this] { juce::ChangeBroadcaster::sendSynchronousChangeMessage(); } };

    /** Read while the host's listeners hear of a display or latency change, or from the message
        thread of a parameter's value or gesture (every registered parameter shares it); written
        by removeListener. Inside a host, JUCE's VST3 wrapper runs this plug-in's message thread
        apart from the host's thread (until an editor joins the host's run loop), which
        terminates the edit controller (removing it as a listener, then forgetting the processor
        and freeing its parameters) without waiting for a report the controller is still
        handling: without this lock the report reads what is gone. A read lock, because reports
        nest (a value report makes the processor report its latency) inside JUCE's own listener
        locks, in either order, and only the removal has to wait. Shared, because the
        parameters outlive this object. */
    const std::shared_ptr<juce::ReadWriteLock> hostListenerLock = std::make_shared<juce::ReadWriteLock>();
    void tellHostListeners (const ChangeDetails& details);
    void reportLatencyToHost();
    void reportHostDisplayChanges();
    bool isPreparingOnThisThread() const noexcept;

    /** "meta" names a preset: kept for the audio thread, which never reads a tree. */
    std::atomic<bool> presetNamed { false };
    void followPresetName (const juce::ValueTree& tree);

    /** The store has a newer version of the named preset than outdated (its file on disk, if
        any): asks for it, to replace outdated where it lies once it has arrived. */
    void requestNewerVersion (const juce::String& name, const juce::File& outdated);

    /** The searcher's results waiting for the message thread (setPresetList). */
    juce::ValueTree pendingPresetList;

    /** The list as the running scan copied it, so that the swap keeps what the message thread
        changed meanwhile. Message thread, under stateLock. */
    PresetListEdits presetListEdits;
    AsyncCall presetListHandOver { [this] { takePendingPresetList(); } };

    /** Puts the searcher's results into the "presets" tree in place: its children are replaced,
        the tree itself (which may be the content library's node, held by views and written to
        the library's file) stays, and "meta" stays the list's entry of the current preset. */
    void takePendingPresetList();

    /** With the product's services and a content library, makes the library's preset group and
        pack library of this processor's name its "presets" and "packs" trees, moving in what
        they held already. Once, on the message thread, after construction (the name comes from
        a virtual call); a bare framework keeps its own trees. */
    void useLibraryTrees();
    bool libraryTreesTaken = false;

    /** The record in a pack list whose "name" is name ignoring case, whatever its type (the
        processor types its records by the pack's name, the store's are "pack"). */
    static juce::ValueTree findPackRecord (const juce::ValueTree& packList, const juce::String& name);

    /** One step of nextPreset (+1) or previousPreset (-1). */
    void stepPreset (int direction);

    /** Preset steps that program changes asked for on the audio thread and the message thread
        has not taken yet: +1 per forward step, -1 per backward one. A count, not a flag, so no
        step is lost when several arrive before the message thread gets round to them; handed
        over through a message made in advance, so the audio thread never allocates one. */
    std::atomic<int> pendingPresetSteps { 0 };
    AsyncCall presetStepRequest { [this] { takePendingPresetSteps(); } };
    void takePendingPresetSteps();

    /** Program change and ring of recent messages for one incoming event (top-level only). */
    void followIncomingEvent (const juce::uint8* data, int numBytes) noexcept;

    /** Asks the message thread to load "Default" through a message made in advance: the audio
        thread never makes one (which juce::MessageManager::callAsync would). */
    AsyncCall defaultPresetRequest { [this] { loadPreset (defaultPresetName); } };

    /** The unsaved-changes mark handed over from another thread: -1 none, else 0 or 1. */
    std::atomic<int> pendingDirtyMark { -1 };
    AsyncCall dirtyMarkWrite { [this] { takePendingDirtyMark(); } };
    void takePendingDirtyMark();
    bool isQueuedChangeOfAppliedPass (const MidiParam&);
    void writeDirtyMark (bool dirty);

    /** A pass that applied the default preset marks it owned through the message thread: the
        editor and the preset list read "meta" there without the state lock, and the entry may
        have been appended to the list a moment ago. It is checked again when the mark is
        written, since another preset may have been loaded in between. */
    AsyncCall defaultPresetOwnedMark { [this] { if (getCurrentPresetName() == defaultPresetName) setOwned (true); } };

    /** The mark as the listeners on host threads read it (they never read "meta"). */
    std::atomic<bool> dirtyMirror { true };

    /** True while the message thread takes in host reports that a pass left behind. Only the
        message thread's own reports are ignored meanwhile: the host's audio thread goes on
        automating, and its changes still mark the preset as changed. */
    std::atomic<bool> ignoringValueReports { false };

    /** Host gestures in progress, one bit per host index (the first maxGestureParameters), set
        on the reporting thread; the message thread follows them (followGestures). */
    static constexpr int maxGestureParameters = 256;
    std::atomic<juce::uint64> gestureBits[maxGestureParameters / 64] {};
    AsyncCall gestureFollow { [this] { followGestures(); } };
    void followGestures();
    bool isGestureBitSet (int index) const noexcept;

    /** The settings file: what this instance last read from or wrote to it (the keys it changed
        since are the ones it writes), the settings loaded, the coalescing save timer. */
    juce::ValueTree settingsBaseline;
    std::atomic<bool> settingsReady { false };
    void writeSettingsIntoTree();
    AsyncCall settingsLoadedNotice { [this] { settingsArrived(); } };
    void settingsArrived();

    struct SettingsSaveTimer : public juce::Timer
    {
        explicit SettingsSaveTimer (InternalPlugin& p) : owner (p) {}
        void timerCallback() override   { owner.saveSettingsNow(); }
        InternalPlugin& owner;
    };

    SettingsSaveTimer settingsSaveTimer { *this };

    /** The live parameter's value as setLive last applied it (message thread). */
    bool liveApplied = false;

    /** setLive asked for on another thread: -1 none, else 0 or 1. */
    std::atomic<int> pendingLive { -1 };
    AsyncCall liveRequest { [this] { if (const auto live = pendingLive.exchange (-1); live >= 0) setLive (live != 0); } };

private:
    void setUpBuiltInParameters();
    void requestUserInfoOncePerProcess();

    /** The state that a host save reports while a restored one has not been applied yet. */
    juce::ValueTree getRestoredStateForSave();

    /** What an apply pass of passTree (the copy of "state" it was started with) still has to
        do: a pass of an older restore that a newer one has replaced does nothing, and the
        parameters of a restore that read them already are not read again. */
    enum class PassWork { everything, allButParameters, nothing };
    PassWork getWorkOfApplyPass (const juce::ValueTree& passTree);

    /** Called by the load/save thread when its apply pass of passTree has ended. */
    void restoredStateApplied (const juce::ValueTree& passTree);

    /** Starts a load/save pass on a copy of "state", so that no later write to "state" reaches
        a running pass. Message thread. */
    void startPassOnState (int mode);

    /** The copy of "state" for a pass in that mode; an apply pass's copy becomes the restored
        state's passTree. */
    juce::ValueTree copyStateForPass (int mode);

    /** The part of loadState that runs before it returns: checks the tree (a refusal is logged,
        and false returned), stores it as "state" and as the restored state, and reads its
        parameters while holding the processor's lock (waiting for a running pass at most
        stateWaitTimeoutMs). */
    bool readRestoredState (juce::ValueTree newState, bool keepSession);

    /** For a host's restore: "meta" becomes the list entry of the preset the state names (a
        fresh "meta" when it names none). Under stateLock. */
    void takePresetOfRestoredState (const juce::ValueTree& newState);

    /** resetTrees, then the child's preset information and asset, then readRestoredState. */
    bool readStateCopy (const juce::ValueTree& child);

    /** Whether the restored state is child, its parameters read already. */
    bool hasReadParametersOf (const juce::ValueTree& child);

    /** The last restored state until the load/save thread has applied it: a copy for host
        saves, whether it kept its session, whether the restore read the parameters itself, and
        the copy of "state" handed to the pass that applies it (compared by identity). Guarded
        by stateLock. */
    struct RestoredState
    {
        juce::ValueTree copy, passTree;
        bool keepSession = true;
        bool parametersRead = false;
        juce::uint32 number = 0;
    };

    RestoredState restoredState;
    juce::uint32 restoreCount = 0;

    //==============================================================================
    // The content job (Preset_Scanner) hands its preset operations to the message thread,
    // which runs them on this processor; it walks the preset list there too.
    friend class Preset_Scanner;

    /** Deletes the content job once it has finished; posted by the job as it ends. */
    AsyncCall contentJobEnded { [this] { deleteFinishedContentJob(); } };
    void deleteFinishedContentJob();

    /** Asks a running job to end, waits for it (never killing it) and deletes it; no job starts
        afterwards. */
    void stopContentJob();

    /** Set by stopBackgroundThreads: no job starts afterwards. Message thread. */
    bool contentJobsStopped = false;

protected:
    /** The running or finished content job, until it is deleted. Message thread. */
    std::unique_ptr<Preset_Scanner> contentJob;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
