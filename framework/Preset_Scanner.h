#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include "InternalPlugin.h"
#include "web/API_Adaptor.h"

/**
    One content maintenance job ("TW Content RESCANNER"): a bulk operation over one processor's
    presets for the maker's content team, run once on its own thread.

    | mode | menu item                    | job                                                 |
    |------|------------------------------|-----------------------------------------------------|
    | 0    | "Refresh Current Preset"     | ask the store for the current preset and its clip   |
    | 1    | "Refresh All Presets"        | refreshAllPresets                                   |
    | 2    | "Download All Pack Presets"  | downloadAllPackPresets                              |
    | 3    | "Export Current"             | exportPreset of the current preset                  |
    | 4    | "Export All Packs"           | exportAllPacks, then zipPackFolders                 |

    The editor's main menu numbers these items from firstMenuItemId, so an item starts the job
    `itemId - firstMenuItemId` through InternalPlugin::startContentJob.

    Ownership and threads: the processor owns its running job (InternalPlugin::startContentJob)
    and stops it before it goes away, so a job never outlives the processor it works on. The job
    never touches the processor's trees itself: every preset operation (load, save, the store
    requests that take their replies into "meta", the preset list and the pack listing) is handed
    to the message thread, and the job waits for it to be done. What the job does on its own
    thread is waiting (polling the processor's loading, saving and download flags, which any
    thread may read), copying files into the export folder, writing the zips and asking the
    service for the pack list. Every wait gives up as soon as the job is asked to exit.

    Outputs on the Desktop: "broken clip list.txt", the report of the presets a refresh went
    through (each job's lines under a heading of their own, after what earlier jobs wrote), and
    the folder "pack_installers" with one product folder of exported packs and their zips.
*/
class Preset_Scanner : public juce::Thread
{
public:
    /** The job to run. */
    enum Mode : int
    {
        refreshCurrentPresetMode = 0,
        refreshAllPresetsMode = 1,
        downloadAllPackPresetsMode = 2,
        exportCurrentPresetMode = 3,
        exportAllPacksMode = 4
    };

    static constexpr int numModes = 5;

    /** The id of the main menu's item for mode 0; the other modes follow in order. */
    static constexpr int firstMenuItemId = 7;

    /** Names the thread, makes its own web client and resolves the Desktop outputs; the thread
        is not started. Message thread (the web client's timer lives there). */
    Preset_Scanner (InternalPlugin& target, Mode mode);

    /** The processor stops a running job before deleting it (InternalPlugin::startContentJob);
        this only makes sure of it. Message thread. */
    ~Preset_Scanner() override;

    /** Runs the job of the mode once; other mode values do nothing. */
    void run() override;

    /** True once run() has returned (or is just returning). Any thread. */
    bool hasFinished() const noexcept                   { return finished.load(); }

    Mode getMode() const noexcept                       { return mode; }

    //==============================================================================
    // The jobs and their steps. They run on the job's thread.

    /** Mode 0: the store's record of the current preset (waiting for it), then its clip's. */
    void refreshCurrentPreset();

    /** Mode 1: every preset of the preset list saved by a version older than 8.0 (or by none)
        is listed in the report, loaded, refreshed from the store, saved and uploaded once. */
    void refreshAllPresets();

    /** Mode 2: loads every preset of every store pack but "User", which downloads the ones that
        are not on disk. */
    void downloadAllPackPresets();

    /** Mode 3 (with the current preset's name) and each preset of exportAllPacks: copies the
        preset file, and its clip when that is on disk, into its pack's installer folder; asks
        for the clip's download when it is not. A preset whose copy is there already is left
        alone. */
    void exportPreset (const juce::String& name);

    /** Mode 4: exportPreset for every preset file of every pack folder but "User", then
        zipPackFolders. */
    void exportAllPacks();

    /** One zip per pack folder of the product's installer folder, beside it, named after the
        folder with ".zip"; an older zip is replaced whole (written to a temporary file first). */
    void zipPackFolders();

    /** Asks the processor to load the preset and waits: for the load to begin (giving up after
        loadStartPolls polls), for it to end, then until the processor has been idle, with no
        download running, for settleRounds polls in a row. */
    void loadPresetAndWait (const juce::String& name);

    /** Saves the current preset, waits until the processor is neither loading nor saving and,
        when asked, uploads the saved file with the current metadata. */
    void savePresetAndUpload (bool upload);

    //==============================================================================
    /** The progress lines the jobs show: "REFRESH - <name> <i x 100 / n>" for the i-th of n
        list entries (counted from 1), "EXPORT - <pack> : <preset> <j x 100 / m>%" for the j-th
        of m presets of a pack (counted from 0); one decimal. */
    static juce::String getRefreshProgressText (const juce::String& name, int i, int n);
    static juce::String getExportProgressText (const juce::String& pack, const juce::String& preset, int j, int m);

    /** Whether a path relative to a pack folder may be a zip entry's name: it stays inside the
        folder wherever it is unpacked, on this system or on one that separates folders with
        "\". No absolute path or drive, no empty, "." or ".." part. */
    static bool isSafeEntryName (const juce::String& relativePath);

    /** The Desktop folder the outputs go to, or File() when there is none. */
    static juce::File getDesktopFolder();

    /** The report of refreshed presets and the export folder (File() without a Desktop). */
    static constexpr const char* brokenClipListName = "broken clip list.txt";
    static constexpr const char* packInstallersFolderName = "pack_installers";

    const juce::File brokenClipList, packInstallersFolder;

    /** The product folder inside packInstallersFolder: the processor's name with every space
        replaced by an underscore. */
    juce::File getProductFolder() const;

    /** The processor's name as the job found it when it was made. */
    const juce::String processorName;

    //==============================================================================
    static constexpr int pollIntervalMs = 100;
    static constexpr int loadStartPolls = 31;
    static constexpr int settleRounds = 25;

    /** One poll's pause: by default pollIntervalMs on the job's thread, cut short when the job
        is asked to exit. Tests put in their own, so that a job over a fixture takes
        milliseconds; nullptr restores the default. */
    using PollWait = void (*) (juce::Thread& job);
    static void setPollWaitForTesting (PollWait wait) noexcept;

    /** Tests point the Desktop somewhere harmless; File() returns to the system's. */
    static void setDesktopFolderForTesting (const juce::File& folder);

private:
    /** Runs fn with the processor on the message thread and waits for it to be done. False when
        the job is asked to exit meanwhile: it stops waiting, and a call that has not begun by
        then never runs. */
    bool callOnMessageThread (std::function<void (InternalPlugin&)> fn);

    /** callOnMessageThread for a result; nothing when the call did not happen. */
    template <typename Result>
    std::optional<Result> askMessageThread (std::function<Result (InternalPlugin&)> fn)
    {
        auto result = std::make_shared<Result>();

        if (! callOnMessageThread ([result, fn] (InternalPlugin& p) { *result = fn (p); }))
            return std::nullopt;

        return *result;
    }

    /** One poll's pause; false when the job is to end. */
    bool pause();

    /** The processor is loading or saving. */
    bool isTargetBusy();

    /** Pauses at least once and until the processor is neither loading nor saving; false when
        the job is to end. */
    bool waitUntilTargetIdle();

    /** Asks the service on this thread and takes the reply into the job's web client; the
        request is abandoned when the job is asked to exit. */
    API_Response fetchOnThisThread (const juce::URL& url);

    /** Adds a line to the report, after a heading for this job before its first line. */
    void appendToReport (const juce::String& line);

    /** Copies source to destination unless that is a file already, through a temporary file, so
        an export that stops half way leaves no partial copy that a later export would take for
        a finished one. */
    static bool copyIntoExport (const juce::File& source, const juce::File& destination);

    InternalPlugin& target;
    const juce::WeakReference<InternalPlugin> weakTarget;
    const Mode mode;

    /** The job's own web client, for the pack list. */
    API_Adaptor adaptor;

    std::atomic<bool> finished { false };
    bool reportStarted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preset_Scanner)
};
