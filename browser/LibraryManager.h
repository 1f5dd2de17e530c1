#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "LibraryFiles.h"
#include "web/API_Adaptor.h"

class LibraryReader;
class AudioScanner;
class ContentInstaller;
struct ArchiveInstall;

/**
    The content library of the process: the audio files found on this machine ("Sample" entries
    shorter than a minute, "Track" entries of a minute or more), placeholders of the store's
    audio clips, the processors' preset groups, the store's pack records per product library and
    the folders it scans. There is one per process; MySharedData creates it on the first request
    and deletes it with itself.

    Its four categories and its settings are kept as value-tree files in the library folder
    (LibraryFiles): a "Library Reader" thread reads them once, after construction, and the
    library writes them back when it closes. An "Audio Scanner" thread then walks the audio
    folders and adds what it finds.

    Threads. Nothing waits for a whole load or scan:
    - "Samples" and "Tracks" (and the in-memory "directories" and the folder list) are guarded
      by lock, which every reader and writer holds briefly; the scanner reads audio headers
      without it.
    - The preset groups and the pack libraries are read by message-thread code without a lock
      (a processor's preset list and pack list, what a view holds), so their contents change on
      the message thread only: the stored ones are installed there, into the nodes already handed
      out. Adding a group or a library takes lock, since any thread may ask for one.
    - The library owns its two threads alone and stops them cooperatively (ask, wake, wait).
    - What needs the message thread at the start (listening to the web client, the pack-list
      request, the first scan) is done there: at once on the message thread, else posted.
      The first scan always follows the load, so what it finds is never replaced by stored
      entries.

    Closing (close(), or the destructor): stops the reader and the scanner, then writes the
    categories the reader got to (a file it could not read stays as it is) and the settings.
    Any thread; the object itself is deleted on the message thread, where its web client and its
    listener registrations belong.
*/
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::ComponentListener
{
public:
    LibraryManager();
    ~LibraryManager() override;

    //==============================================================================
    /** The pack library (the child of "Packs") of this name; appended empty when missing. The
        same node every time. Pack records in it match by "name" ignoring case, whatever their
        type (the processor's are typed by the pack's name, the store's are "pack"). */
    juce::ValueTree getPackLibrary (const juce::String& libraryName);

    /** The preset group (the child of "Presets") of this name; appended empty when missing.
        The same node every time, before and after the load. */
    juce::ValueTree getPresetGroup (const juce::String& groupName);

    /** The record of the audio clip with this id: the first child of "Samples", then of
        "Tracks", whose "id", then "UID", equals it. When there is none, a "clip" placeholder
        with that "id" is appended to "Samples" and the store asked for the clip's details
        (queued). The library's own node: while other threads use the library, change it only
        through setClipOwned. Any thread. */
    juce::ValueTree getClip (int id);

    /** The "owned" flag (false when absent) of getClip (id), which may make the placeholder. */
    bool isClipOwned (int id);

    /** Sets "owned" on getClip (id), in one step with the look-up, so two threads marking the
        same clip cannot make two placeholders. */
    void setClipOwned (int id);

    /** Stores a pack record of the web service in a library: nothing when it lacks "id" or
        "name". The pack with the same "id" is updated (the properties the record lacks removed);
        else one with the same "name", ignoring case, is replaced by a new "pack" at the end.
        Message thread. */
    void storePack (const juce::String& libraryName, const juce::ValueTree& record);

    /** The pack of the library whose "name" equals packName ignoring case, or the invalid tree
        when it is not stored yet; the web service is then asked for it (queued), and a later
        call finds it. Message thread. */
    juce::ValueTree getPackByName (const juce::String& libraryName, const juce::String& packName);

    /** As getPackByName, by "id". */
    juce::ValueTree getPackById (const juce::String& libraryName, int packId);

    /** Downloads a web link (http or https only) into the download cache unless it is there. */
    void downloadFile (const juce::URL& url);

    /** Adds the existing, not yet listed folders of a settings tree's "Library"/"PathList" to
        the folder list. */
    void loadSettings (const juce::ValueTree& settings);

    /** Appends one "pathType" per listed folder to the settings tree's "Library"/"PathList". */
    void saveSettings (juce::ValueTree settings);

    //==============================================================================
    /** Adds an audio file found by a scan: previews ("*_p") and files no registered format reads
        are skipped; a file of 60 whole seconds or more becomes a "Track", a shorter one a
        "Sample". Returns the entry, or the invalid tree. Any thread. */
    juce::ValueTree addAudioFile (const juce::String& path);
    juce::ValueTree addSample (const juce::String& path);
    juce::ValueTree addTrack (const juce::String& path);

    /** Fills the properties an entry lacks from its file's header ("filename", "name", "title",
        "source", "length", "duration", "artist"). Reads the file: call it without lock. */
    void readAudioInfo (juce::ValueTree entry);

    /** Records a folder to scan and starts a new scan of the recorded folders that exist and of
        the download folder (once the load has finished). */
    void addDirectory (const juce::String& path);

    /** Replaces the folder list and scans exactly those folders, from empty audio lists. */
    void rescanDirectories (const juce::StringArray& newFolders);

    //==============================================================================
    /** Stops the threads and writes the library's files (see the class notes). Any thread; done
        once, and by the destructor when nobody called it. Afterwards the library changes no
        more files and starts no threads. */
    void close();

    /** Holds back the load of every library while it lives (tests of what happens before the
        stored files are in). */
    struct ScopedLoadHold
    {
        ScopedLoadHold();
        ~ScopedLoadHold();
        JUCE_DECLARE_NON_COPYABLE (ScopedLoadHold)
    };

    static bool isLoadHeldBack() noexcept;

    /** The pack library of the store's audio clips. */
    static constexpr const char* clipLibraryName = "Tesselo Player";

    /** True once the stored categories are installed (or the load ended without them). */
    bool hasLoaded() const noexcept      { return loaded.load(); }

    /** Whether a scan is running now. */
    bool isScanning() const;

    //==============================================================================
    /** Takes what belongs in the library from the web client's replies, newest first: pack
        records ("pack/get_pack_info/" into clipLibraryName, "presets/list_packs/" into the
        library its request's "product" names), the "owned" mark of a clip bought
        ("clips/purchase", by API_Adaptor::isPurchaseOwned) and finished ".zip" downloads, which
        are installed into the user data folder off the message thread by ContentInstaller
        ("New Presets Installed" or "Install Failed"; the processors then list the new presets)
        and their replies removed; a ".zip" download that failed shows "Download Failed". Then
        sends a change message, except when a pack list came without "product". Message
        thread. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { sendChangeMessage(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override               { sendChangeMessage(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override        { sendChangeMessage(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override                              { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override                                 { sendChangeMessage(); }

    //==============================================================================
    /** The library folders kept in "Settings" (guarded by lock). */
    juce::StringArray folders;

    juce::ValueTree library { "Library" };
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" }, presets { "Presets" }, packs { "Packs" };
    juce::ValueTree searchResults { "searchResults" };

private:
    friend class LibraryReader;
    friend class AudioScanner;

    std::unique_ptr<LibraryReader> reader;

public:
    /** The web client of the library and the browser views. */
    API_Adaptor adaptor;

    std::unique_ptr<juce::AudioThumbnailCache> thumbnailCache;
    juce::AudioFormatManager formatManager;

    /** Guards "Samples", "Tracks", "directories", folders and nextUID, and the adding of groups
        and libraries; held briefly. */
    juce::CriticalSection lock;

private:
    std::unique_ptr<AudioScanner> scanner;

    /** The next "UID" of an audio entry; continues from the stored numbers once they are in. */
    int nextUID = 10000;

    //==============================================================================
    void setUpOnMessageThread();

    /** Called by the reader: installs what it read (the audio lists here, under lock; the groups
        and libraries on the message thread), then lets the first scan start. */
    void installLoaded (LibraryFiles::Loaded loadedFiles);

    /** Installs the read "Presets" and "Packs" into the nodes already handed out, once. */
    void installPendingGroups (bool announce);

    /** Starts a scanner over roots now, or once the load has finished. */
    void startScan (const juce::StringArray& roots);
    void startScanLocked (const juce::StringArray& roots);
    void stopScanner();

    /** What an audio file's header says; not valid when no registered format reads it. */
    struct AudioInfo
    {
        juce::int64 samples = 0;
        double sampleRate = 0.0;
        bool valid = false;
    };

    AudioInfo readAudioLength (const juce::File& file);

    juce::ValueTree addAudioEntry (const juce::String& path, bool isTrack);

    void writeFiles();

    /** One reply of the cache; false ends the pass (a pack list without its product). */
    bool handleReply (const API_Response& reply);
    void handleDownload (const API_Response& reply);
    void installFinished (const juce::File& archive, const ArchiveInstall& result);

    std::unique_ptr<ContentInstaller> installer;

    /** The reply of each archive being installed, by the archive's path (message thread). */
    std::map<juce::String, API_Response> pendingInstalls;

    /** Guards scanner, pendingRoots and the state below. */
    juce::CriticalSection threadLock;
    juce::StringArray pendingRoots;
    bool scanWanted = false, loadFinishedForScan = false, closed = false;

    /** Whether this listens to adaptor (message thread). */
    bool listening = false;

    std::atomic<bool> loaded { false };
    std::atomic<bool> closing { false };

    /** Which categories the reader got to: only those are written back. */
    LibraryFiles::Loaded loadedState;
    std::optional<std::array<LibraryFiles::Read, 2>> pendingGroups;
    juce::CriticalSection loadedStateLock;

    /** Whether "Settings" may be written (it was read, or is missing, or was set aside). */
    bool settingsWritable = true;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryManager)
    juce::WeakReference<LibraryManager> weakThis;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
