#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ArchiveInstaller.h"
#include "CustomPlayHead.h"
#include "core/GlobalConstants.h"
#include "RecentMidiRing.h"
#include "SystemServices.h"

class LibraryManager;
class AutoUpdater;

/**
    The one object that every plug-in instance of a process shares. Every processor, parameter,
    channel strip and most views hold a std::shared_ptr to it, from getInstance(); it lives while
    any holder does and is created afresh, with the user record read again from disk, on the next
    request after the last holder let go.

    It owns the user record and its "user" file, the shared transport, the process-wide sample rate
    and block size, the ring of recent MIDI messages, the properties file, the content library, the
    update checker and the known plug-in list. Creating it installs the look and feel, registers
    the crash handler and unpacks archives dropped into the user data folder.

    Threads: getInstance is safe from any thread. When the object is created on another thread,
    what needs the message thread (the look and feel, the command manager, listening to the
    known plug-in list) is done there shortly afterwards. The user record and the properties
    belong to the message thread; the MIDI ring has its own rules (RecentMidiRing).
*/
class MySharedData : public juce::ChangeListener,
                     public juce::ApplicationCommandTarget
{
public:
    ~MySharedData() override;

    /** The live instance, or a new one when none is alive. Safe from any thread: two threads
        asking at once get the same object. */
    static std::shared_ptr<MySharedData> getInstance();

    /** Gives the parameters (a layer below) their way to this object: see SharedDataAccess.
        The product's start-up calls it, and so does every new instance. */
    static void installParameterAccess();

    //==============================================================================
    /** The e-mail that getUserEmail gives while nobody is logged in. */
    static constexpr const char* noUserEmail = noUserEmailAddress;

    /** "email", or noUserEmail when the record has none. */
    juce::String getUserEmail() const;

    /** "id", or -1 (logged out) when the record has none. */
    int getUserId() const;

    /** "name" when present (even empty), else "user_name", else empty. */
    juce::String getUserName() const;

    /** The credit balance; 0 while logged out or when the record has none. */
    float getBalance() const;

    /** Merges an account reply (a login, a sign-up, a profile) into the user record. Only the
        account's fields that the product reads are taken (accountReplyFields), each a number,
        a boolean or a text of at most maxAccountFieldLength characters; never a value equal to
        the password the user typed, nor anything of the reply's children: the record's own
        children (the product's settings, editor sizes, the store's balance) stay as they are.
        Merging the same reply again changes nothing. */
    void setUserData (const juce::ValueTree& reply, const juce::String& typedPassword = {});

    /** The properties of an account reply that go into the user record. */
    static const juce::Array<juce::Identifier>& accountReplyFields();

    /** The longest text of an account reply that is stored: far above any address, name or
        link, far below what would make the "user" file too large to read again. */
    static constexpr int maxAccountFieldLength = 2048;

    /** Removes every property and child of the user record (logout). */
    void clearUserData();

    /** The record's child for this product ("Compressor"), created when missing. */
    juce::ValueTree getProductSettings();

    /** Stores an editor's size under its identifier-safe name. */
    void setEditorSize (const juce::String& name, juce::Rectangle<int> bounds);

    /** (0, 0, width, height) stored for an editor; the child is created when missing. */
    juce::Rectangle<int> getEditorSize (const juce::String& name);

    /** Writes the user record to the "user" file when it differs from what the file holds,
        through a temporary file readable by the user alone (it holds the account). Returns
        false (and logs) when the file could not be written, or when the record has grown past
        maxUserFileBytes, which the next start would refuse to read; the old file then stays as
        it was. Message thread. */
    bool saveUserData();

    /** Reads the user record from the "user" file (called by the constructor). A missing file
        gives an empty record; one that is not a regular file, is larger than maxUserFileBytes
        or does not hold a "userData" tree is set aside (renamed, never deleted, noteForUser)
        and an empty record used. */
    void loadUserData();

    /** Whether the logged-in user is one of the maker's in-house accounts: the e-mail is one of
        the in-house addresses, or its local part is the in-house name and its domain the
        maker's own (the web service's host, or that host's parent domain); both compared
        without regard to case. */
    bool isAdminUser() const;

    /** The content library, created on the first request. Any thread. */
    LibraryManager* getLibraryManager();

    /** The update checker, created when missing. */
    AutoUpdater* getAutoUpdater();

    /** Installs the "*.zip" archives found directly in the user data folder into that folder
        (called by the constructor) through installContentArchive: an archive is deleted only
        once it was installed. One that is refused (see installContentArchive; not a regular
        file) or damaged is set aside (renamed, never deleted) with a note for the user, so it
        is not tried again at every start. One that does not fit on the disk stays for the next
        start. */
    void unpackZipFiles();

    /** The one rule for every archive the product unpacks, dropped into the user data folder or
        downloaded: installArchive into the user data folder, all or nothing, with these limits;
        never into what isProtectedFromArchives names (the archive is refused); never over a
        file that is there, nor a preset whose name a pack of its product already has (in any
        case): those are left out and listed in ArchiveInstall::kept. An archive whose entries
        all lie in one outer folder holding "Presets" (a pack folder zipped whole) is read
        without that folder. Any thread. */
    static ArchiveInstall installContentArchive (const juce::File& archive);

    /** What no archive may write: the user's own data (isUsersOwnData), the "Updates" folder
        (programs the user downloaded to run) and a "User" pack, in any case, of any product
        (the presets the user saved). */
    static bool isProtectedFromArchives (const juce::File& target);

    /** Sets an archive that was not installed aside (renamed, never deleted) and returns the
        note that tells the user why and where it went. */
    static juce::String setArchiveAside (const juce::File& archive, const ArchiveInstall& result);

    /** The sentence that tells the user which files an install left as they were; empty when
        it left none. */
    static juce::String describeKeptFiles (const ArchiveInstall& result);

    /** Sent on the message thread after content was installed into the user data folder, so
        that the processors list their presets again. */
    juce::ChangeBroadcaster contentInstalled;

    /** Has the live instance, if there is one, send contentInstalled. Any thread; never makes
        an instance. */
    static void announceInstalledContent();

    /** Whether a file or folder of the user data folder holds the user's own data (the "user"
        and settings files, the per-plug-in settings, the MIDI maps, the library, the plug-in
        list and the crash log), which no archive may write. */
    static bool isUsersOwnData (const juce::File& target);

    /** The limits of an archive unpacked at start-up, while a host waits for the plug-in to
        load: far more than any pack holds, far less than a disk. The ratio of unpacked to packed
        bytes is ZipArchiveReader's. */
    static constexpr int maxArchiveEntries = 10000;
    static constexpr juce::int64 maxArchiveBytes = (juce::int64) 256 << 20;

    /** Tells the user about something that went wrong away from any editor (a damaged file set
        aside): the text goes to the log at once and is kept until an editor takes it
        (UserMessages::keepForEditor). Any thread. */
    void noteForUser (const juce::String& text);

    /** The messages kept for the user, oldest first; they are forgotten, so only the first
        editor that opens shows them. Any thread. */
    juce::StringArray takeNotesForUser();

    /** The largest "user" and properties files read; anything larger is set aside unread. */
    static constexpr size_t maxUserFileBytes = 4 * 1024 * 1024;
    static constexpr size_t maxPropertiesFileBytes = 1024 * 1024;

    /** Why the properties file cannot be handed to juce::PropertiesFile, or empty when it can
        (or is missing): it must be a regular file of at most maxBytes that
        checkPropertiesFileXml accepts. */
    static juce::String checkPropertiesFile (const juce::File& file, size_t maxBytes = maxPropertiesFileBytes);

    /** Sets a file that could not be read aside (setFileAside) and gives the note for the user
        that says so: what it is, why it was not read and where it went (or that it could not be
        moved). For files checked before this object exists; see noteForUser. */
    static juce::String setAsideWithNote (const juce::File& file, const juce::String& what, const juce::String& problem);

    /** The files this object reads and writes. */
    static juce::File getUserFile();
    static juce::File getPropertiesFile();
    static juce::File getKnownPluginsFile();

    //==============================================================================
    enum CommandIDs
    {
        managePluginsCommand   = 204,   ///< opens the plug-in list window
        downloadPluginsCommand = 208    ///< opens the maker's products page
    };

    /** The page that downloadPluginsCommand opens: the maker's site's products page. */
    static juce::String getProductsPageUrl()    { return getMakerSiteUrl() + "/products"; }

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;

    /** Performs a command. Opening the plug-in list returns false when there is no display to
        show it on. */
    bool perform (const InvocationInfo& info) override;

    /** Writes the known plug-in list to its file whenever the list changes. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    /** The user record ("userData"), shared by handle with the web client and the views. */
    juce::ValueTree userData { "userData" };

    /** Set when a processor shows its debug view. */
    bool debug = false;

    /** Whether the web service is considered reachable. */
    bool online = true;

    juce::AudioPluginFormatManager pluginFormatManager;
    juce::KnownPluginList knownPlugins;

    /** The last MIDI messages that reached a top-level processor: the audio thread pushes, the
        MIDI monitor reads (RecentMidiRing). */
    RecentMidiRing recentMidi;

    /** The properties file (Settings/Compressor.settings); nothing in the product writes to it. */
    std::unique_ptr<juce::PropertiesFile> properties;

    /** The one transport of the process. */
    CustomPlayHead playHead;

    /** The process-wide sample rate and block size. The top-level processors' prepareToPlay
        writes them while other instances' audio threads read them, hence atomics. Readers treat
        a sample rate of 0 as "not prepared". */
    struct AudioSetup
    {
        std::atomic<double> sampleRate { 44100.0 };
        std::atomic<int> bufferSize { 512 };
    };

    AudioSetup audioSetup;

    /** A folder kept in the user record as "directory"; the desktop by default. */
    juce::File defaultDirectory;

    /** Holds the two commands of this object; made on the message thread. */
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;

    HigherLayerPtr<AutoUpdater> autoUpdater;
    HigherLayerPtr<LibraryManager> libraryManager;

    /** Guards the creation of the content library. */
    juce::CriticalSection libraryLock;

private:
    MySharedData();

    void setUpOnMessageThread();
    void migrateOldPropertiesFile();
    void openPropertiesFile();

    /** Sets a file that could not be read aside and tells the user. */
    void setAsideAndNote (const juce::File& file, const juce::String& what, const juce::String& problem);

    void registerCrashHandler();

    juce::ValueTree getNamedChild (const juce::String& name);

    /** The bytes the "user" file holds, as far as this object knows; empty while unknown (no file
        yet), so the first save writes it. */
    std::optional<juce::MemoryBlock> savedUserBytes;
    bool listeningToKnownPlugins = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};
