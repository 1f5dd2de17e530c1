#include "MySharedData.h"
#include <map>
#include <set>
#include "ArchiveInstaller.h"
#include "core/CheckedNumbers.h"
#include "core/GlobalConstants.h"
#include "PluginListWindow.h"
#include "PresetFiles.h"
#include "SystemServices.h"
#include "parameters/SharedDataAccess.h"
#include "core/SafeFiles.h"
#include "core/SafeXmlReader.h"
#include "core/UserMessages.h"
#include "core/WebPageOpener.h"
#include "web/API_Adaptor.h"
#include "web/CrashLog.h"

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define TW_SANITIZED_BUILD 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define TW_SANITIZED_BUILD 1
 #endif
#endif

//==============================================================================
namespace
{
    struct InstanceHolder
    {
        juce::SpinLock lock;
        std::weak_ptr<MySharedData> instance;
    };

    InstanceHolder& instanceHolder()
    {
        static InstanceHolder holder;
        return holder;
    }

    // The maker's in-house accounts: deployment data. An entry with "@" is a whole address; the
    // one without is the local part of an address at the maker's own domain.
    const char* const adminIdentifiers[] =
    {
        "ops.thornwell",
        "admin@thornwell-software.invalid",
        "presets@thornwell-software.invalid",
        "content@thornwell-software.invalid",
        "support@thornwell-software.invalid"
    };

    /** The maker's own domain: the web service's host, or that host without its first label
        ("api.example.com" -> "example.com") while two labels are left. */
    bool isMakersDomain (const juce::String& domain)
    {
        const auto host = juce::URL (API_Adaptor::getServiceBaseUrl()).getDomain();

        if (domain.isEmpty() || host.isEmpty())
            return false;

        if (domain.equalsIgnoreCase (host))
            return true;

        const auto parent = host.fromFirstOccurrenceOf (".", false, false);
        return parent.containsChar ('.') && domain.equalsIgnoreCase (parent);
    }

    bool isMessageThreadOrLocked()
    {
        return juce::MessageManager::existsAndIsLockedByCurrentThread();
    }
}

std::shared_ptr<MySharedData> MySharedData::getInstance()
{
    std::shared_ptr<MySharedData> created;

    {
        auto& holder = instanceHolder();
        const juce::SpinLock::ScopedLockType sl (holder.lock);

        if (auto alive = holder.instance.lock())
            return alive;

        created.reset (new MySharedData());
        holder.instance = created;
    }

    // Outside the spin lock: the message thread may itself be spinning on it, so waiting for the
    // message thread in there could deadlock.
    if (isMessageThreadOrLocked())
    {
        created->setUpOnMessageThread();
    }
    else
    {
        juce::MessageManager::callAsync ([weak = std::weak_ptr<MySharedData> (created)]
        {
            if (auto alive = weak.lock())
                alive->setUpOnMessageThread();
        });
    }

    return created;
}

void MySharedData::installParameterAccess()
{
    SharedDataAccess access;
    access.getInstance = [] { return MySharedData::getInstance(); };
    access.getSampleRate = [] (const MySharedData& data) { return data.audioSetup.sampleRate.load(); };
    access.getBpm = [] (const MySharedData& data) { return data.playHead.getBpm(); };
    access.getBeatsPerBar = [] (const MySharedData& data) { return (double) data.playHead.getBeatsPerBar(); };
    SharedDataAccess::install (access);
}

//==============================================================================
MySharedData::MySharedData()
{
    installParameterAccess();

    // Settles the web service's address (TW_SERVICE_URL, once per process) as the product
    // starts, so what the log says of it comes first rather than at some later request.
    API_Adaptor::getServiceBaseUrl();

    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    defaultDirectory = desktop.isDirectory() ? desktop : juce::File();

    migrateOldPropertiesFile();

    openPropertiesFile();

    if (auto* services = SystemServices::get())
        autoUpdater = services->createAutoUpdater();

    registerCrashHandler();
    loadUserData();
    unpackZipFiles();
}

void MySharedData::setUpOnMessageThread()
{
    jassert (isMessageThreadOrLocked());

    if (auto* services = SystemServices::get())
        services->installNewLook();

    if (commandManager == nullptr)
    {
        commandManager = std::make_unique<juce::ApplicationCommandManager>();
        commandManager->registerAllCommandsForTarget (this);
        commandManager->setFirstCommandTarget (this);
    }

    if (! listeningToKnownPlugins)
    {
        knownPlugins.addChangeListener (this);
        listeningToKnownPlugins = true;
    }
}

MySharedData::~MySharedData()
{
    autoUpdater.reset();

    const auto onMessageThread = isMessageThreadOrLocked();

    if (listeningToKnownPlugins && onMessageThread)
        knownPlugins.removeChangeListener (this);

    saveUserData();

    properties->saveIfNeeded(); // takes the file's own lock

    {
        const juce::ScopedLock sl (libraryLock);
        auto library = std::move (libraryManager);

        // Its files are written here, whichever thread lets go last; its web client and its
        // listener registrations belong to the message thread, so the object goes there.
        if (library != nullptr && ! onMessageThread && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            if (auto* services = SystemServices::get())
                services->closeLibraryManager (*library);

            juce::MessageManager::callAsync ([closed = std::shared_ptr<LibraryManager> (std::move (library))] {});
        }
    }

    if (commandManager != nullptr)
    {
        commandManager->setFirstCommandTarget (nullptr);

        // The manager listens to the desktop's focus changes, which only the message thread
        // may touch: when the last holder lets go elsewhere, hand it over for deletion there.
        if (! onMessageThread && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync ([manager = std::shared_ptr<juce::ApplicationCommandManager> (std::move (commandManager))] {});
    }
}

//==============================================================================
void MySharedData::registerCrashHandler()
{
   #if TW_SANITIZED_BUILD
    // The sanitizers report a crash far better than a backtrace file.
   #else
    // Once per process, and never through juce::SystemStats::setApplicationCrashHandler: that
    // replaces the host's own crash handling and ends the process.
    registerCrashLogHandler();
   #endif
}

juce::File MySharedData::getUserFile()          { return AppFolders::get().settingsFolder.getChildFile ("user"); }
juce::File MySharedData::getPropertiesFile()    { return AppFolders::get().settingsFolder.getChildFile (getProductName() + ".settings"); }
juce::File MySharedData::getKnownPluginsFile()  { return AppFolders::get().userDataFolder.getChildFile ("plugins_nonNative.xml"); }

void MySharedData::migrateOldPropertiesFile()
{
    // Older versions kept the properties file as "<product>." in the user data folder, which the
    // file system of the product's first platform stores without the trailing dot.
    const auto oldFile = AppFolders::get().userDataFolder.getChildFile (getProductName());

    if (! oldFile.existsAsFile())
        return;

    const auto newFile = getPropertiesFile();

    if (newFile.getParentDirectory().createDirectory().wasOk() && ! newFile.isDirectory())
        renameFileOver (oldFile, newFile); // one rename: a crash leaves either file whole
}

void MySharedData::openPropertiesFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = getProductName();
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // An explicit file: left to itself JUCE would put it in a folder named after folderName
    // directly in the home folder.
    auto file = getPropertiesFile();

    // PropertiesFile reads the file in its constructor: only one that passed gets that far.
    if (const auto problem = checkPropertiesFile (file); problem.isNotEmpty())
    {
        setAsideAndNote (file, "settings file", problem);

        if (file.exists() || file.isSymbolicLink())
        {
            // Could not be moved: it is not read, and nothing is written over it.
            file = juce::File();
            options.doNotSave = true;
        }
    }

    properties = std::make_unique<juce::PropertiesFile> (file, options);
}

juce::String MySharedData::checkPropertiesFile (const juce::File& file, size_t maxBytes)
{
    const auto read = readRegularFile (file, maxBytes);

    if (read.status == RegularFileRead::Status::missing)
        return {};

    if (! read.wasOk())
        return read.message;

    return checkPropertiesFileXml (read.bytes.getData(), read.bytes.getSize(), maxBytes);
}

juce::String MySharedData::setAsideWithNote (const juce::File& file, const juce::String& what, const juce::String& problem)
{
    const auto aside = setFileAside (file);

    if (aside != juce::File())
        return "The " + what + " " + file.getFullPathName() + " could not be read (" + problem
                 + "). It was moved to " + aside.getFullPathName() + ", and a fresh one is used.";

    return "The " + what + " " + file.getFullPathName() + " could not be read (" + problem
             + ") nor moved aside. It is left as it is and not used.";
}

void MySharedData::setAsideAndNote (const juce::File& file, const juce::String& what, const juce::String& problem)
{
    noteForUser (setAsideWithNote (file, what, problem));
}

void MySharedData::noteForUser (const juce::String& text)
{
    UserMessages::keepForEditor (text);
}

juce::StringArray MySharedData::takeNotesForUser()
{
    return UserMessages::takeKept();
}

//==============================================================================
juce::String MySharedData::getUserEmail() const
{
    return userData.hasProperty ("email") ? userData["email"].toString() : juce::String (noUserEmail);
}

int MySharedData::getUserId() const
{
    // An id that is no int (a double beyond int's range, text) means nobody.
    return userData.hasProperty ("id") ? toIntChecked (userData["id"], -1) : -1;
}

juce::String MySharedData::getUserName() const
{
    if (userData.hasProperty ("name"))
        return userData["name"].toString();

    if (userData.hasProperty ("user_name"))
        return userData["user_name"].toString();

    return {};
}

float MySharedData::getBalance() const
{
    if (getUserId() == -1 || ! userData.hasProperty ("balance"))
        return 0.0f;

    return toFloatChecked (userData["balance"], 0.0f);
}

const juce::Array<juce::Identifier>& MySharedData::accountReplyFields()
{
    // What the product reads of an account: the address and ids that say who is logged in,
    // the names, headlines and web sites the profile views show, and the credit balance.
    static const juce::Array<juce::Identifier> fields { "email", "id", "userId", "name", "user_name", "label_name",
                                                       "headline", "url", "userHeadline", "userURL", "balance" };
    return fields;
}

void MySharedData::setUserData (const juce::ValueTree& reply, const juce::String& typedPassword)
{
    if (! reply.isValid() || reply == userData)
        return;

    // A service may send anything back, the password under any name or megabytes of text: what
    // is stored is what the product reads, of a size the next start still reads.
    const auto isStorable = [&typedPassword] (const juce::var& value)
    {
        if (value.isString())
            return value.toString().length() <= maxAccountFieldLength
                && (typedPassword.isEmpty() || value.toString() != typedPassword);

        return value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
    };

    for (const auto& name : accountReplyFields())
        if (reply.hasProperty (name) && isStorable (reply[name]))
            userData.setProperty (name, reply[name], nullptr);
}

void MySharedData::clearUserData()
{
    userData.removeAllProperties (nullptr);
    userData.removeAllChildren (nullptr);
}

juce::ValueTree MySharedData::getNamedChild (const juce::String& name)
{
    const auto safeName = makeIdentifierSafe (name);

    // An empty name is no valid tree type; such a size cannot be stored.
    if (safeName.isEmpty())
        return {};

    return userData.getOrCreateChildWithName (safeName, nullptr);
}

juce::ValueTree MySharedData::getProductSettings()
{
    return getNamedChild (getProductName());
}

void MySharedData::setEditorSize (const juce::String& name, juce::Rectangle<int> bounds)
{
    auto child = getNamedChild (name);

    if (! child.isValid())
        return;

    child.setProperty ("width", bounds.getWidth(), nullptr);
    child.setProperty ("height", bounds.getHeight(), nullptr);
}

juce::Rectangle<int> MySharedData::getEditorSize (const juce::String& name)
{
    const auto child = getNamedChild (name);
    return { 0, 0, toIntChecked (child.getProperty ("width", 0), 0), toIntChecked (child.getProperty ("height", 0), 0) };
}

bool MySharedData::isAdminUser() const
{
    const auto email = getUserEmail();
    const auto at = email.lastIndexOfChar ('@');

    if (at <= 0)
        return false;

    const auto localPart = email.substring (0, at);
    const auto domain = email.substring (at + 1);

    // Whole addresses and whole local parts only: an address that merely contains an
    // identifier ("ops.thornwell.fan@example.com") is nobody in particular.
    for (auto* identifier : adminIdentifiers)
    {
        const juce::String entry (identifier);

        if (entry.containsChar ('@') ? email.equalsIgnoreCase (entry)
                                     : localPart.equalsIgnoreCase (entry) && isMakersDomain (domain))
            return true;
    }

    return false;
}

//==============================================================================
void MySharedData::loadUserData()
{
    const auto file = getUserFile();
    savedUserBytes.reset();
    userData = juce::ValueTree ("userData");

    const auto read = readRegularFile (file, maxUserFileBytes);

    // An empty file is what older versions created before the first save: nothing is lost.
    if (read.wasOk() && ! read.bytes.isEmpty())
    {
        const auto loaded = parseValueTree (read.bytes.getData(), read.bytes.getSize());

        if (loaded.isValid() && loaded.hasType ("userData"))
        {
            userData = loaded;
            savedUserBytes = read.bytes;

            // Written by an earlier version for everyone to read; saving may not rewrite it.
            restrictToOwner (file);
        }
        else
        {
            setAsideAndNote (file, "user file", "it does not hold a user record");
        }
    }
    else if (! read.wasOk() && read.status != RegularFileRead::Status::missing)
    {
        setAsideAndNote (file, "user file", read.message);
    }

    // Only an absolute path names a place (juce::File refuses anything else).
    const auto storedPath = userData["directory"].toString();

    if (juce::File::isAbsolutePath (storedPath) && juce::File (storedPath).exists())
        defaultDirectory = juce::File (storedPath);

    userData.setProperty ("directory", defaultDirectory.getFullPathName(), nullptr);
    getProductSettings().setProperty ("version", (double) productVersionNumber, nullptr);
}

bool MySharedData::saveUserData()
{
    userData.setProperty ("directory", defaultDirectory.getFullPathName(), nullptr);

    juce::MemoryOutputStream bytes;
    userData.writeToStream (bytes);

    // A file the next start sets aside would log the user out: the one there stays instead.
    if (bytes.getDataSize() > maxUserFileBytes)
    {
        juce::Logger::writeToLog ("The user record has grown too large to store ("
                                  + juce::String ((juce::int64) bytes.getDataSize()) + " bytes): the user file stays as it was");
        return false;
    }

    if (savedUserBytes.has_value() && savedUserBytes->getSize() == bytes.getDataSize()
         && std::memcmp (savedUserBytes->getData(), bytes.getData(), bytes.getDataSize()) == 0)
        return true;

    const auto file = getUserFile();

    if (! writeFileAtomically (file, bytes.getMemoryBlock(), FileAccess::ownerOnly))
    {
        juce::Logger::writeToLog ("Could not write the user file " + file.getFullPathName());
        return false;
    }

    savedUserBytes = bytes.getMemoryBlock();
    return true;
}

//==============================================================================
LibraryManager* MySharedData::getLibraryManager()
{
    const juce::ScopedLock sl (libraryLock);

    if (libraryManager == nullptr)
        if (auto* services = SystemServices::get())
            libraryManager = services->createLibraryManager();

    return libraryManager.get();
}

AutoUpdater* MySharedData::getAutoUpdater()
{
    if (autoUpdater == nullptr)
        if (auto* services = SystemServices::get())
            autoUpdater = services->createAutoUpdater();

    return autoUpdater.get();
}

//==============================================================================
bool MySharedData::isUsersOwnData (const juce::File& target)
{
    const auto& folders = AppFolders::get();

    for (const auto& folder : { folders.settingsFolder, folders.midiMapsFolder, folders.libraryFolder })
        if (target == folder || target.isAChildOf (folder))
            return true;

    for (const auto& file : { getKnownPluginsFile(), getCrashLogFile(),
                              folders.userDataFolder.getChildFile (getProductName()) })
        if (target == file)
            return true;

    return false;
}

bool MySharedData::isProtectedFromArchives (const juce::File& target)
{
    if (isUsersOwnData (target))
        return true;

    const auto& folders = AppFolders::get();

    if (target == folders.updatesFolder || target.isAChildOf (folders.updatesFolder))
        return true;

    // <presets>/<product>/<pack>/...: the "User" pack holds the presets the user saved.
    if (target.isAChildOf (folders.presetsFolder))
    {
        const auto parts = juce::StringArray::fromTokens (target.getRelativePathFrom (folders.presetsFolder), "/", {});

        if (parts.size() >= 2 && parts[1].equalsIgnoreCase ("User"))
            return true;
    }

    return false;
}

ArchiveInstall MySharedData::installContentArchive (const juce::File& archive)
{
    const auto presetsFolder = AppFolders::get().presetsFolder;

    // A preset name is one preset across a product's packs (the newest copy is the one loaded):
    // a pack's "Vocal Leveller" beside the user's edited Core one would take its place. The
    // names on disk are read once per product folder and install.
    auto namesByProduct = std::make_shared<std::map<juce::String, std::set<juce::String>>>();

    ArchiveRules rules;
    rules.isProtected = isProtectedFromArchives;
    rules.unwrapAbove = presetsFolder.getFileName();
    rules.limits.maxEntries = maxArchiveEntries;
    rules.limits.maxUnpackedBytes = maxArchiveBytes;
    rules.isTaken = [presetsFolder, namesByProduct] (const juce::File& target)
    {
        const auto parts = juce::StringArray::fromTokens (target.getRelativePathFrom (presetsFolder), "/", {});

        if (! target.isAChildOf (presetsFolder) || parts.size() < 3 || ! PresetFiles::isPresetFile (target))
            return false;

        auto [found, isNew] = namesByProduct->try_emplace (parts[0]);

        if (isNew)
            for (const auto& file : PresetFiles::findAllPresetFiles (presetsFolder.getChildFile (parts[0])))
                found->second.insert (PresetFiles::presetNameOf (file).toLowerCase());

        return found->second.count (PresetFiles::presetNameOf (target).toLowerCase()) > 0;
    };

    return installArchive (archive, AppFolders::get().userDataFolder, rules);
}

juce::String MySharedData::describeKeptFiles (const ArchiveInstall& result)
{
    if (result.kept.isEmpty())
        return {};

    const auto userData = AppFolders::get().userDataFolder;
    juce::StringArray names;

    for (const auto& file : result.kept)
        names.add (file.getRelativePathFrom (userData));

    constexpr int maxNamed = 10;
    auto list = names.joinIntoString (", ", 0, maxNamed);

    if (names.size() > maxNamed)
        list << " and " << (names.size() - maxNamed) << " more";

    return "Kept as they were, since you have them already: " + list + ".";
}

void MySharedData::announceInstalledContent()
{
    juce::MessageManager::callAsync ([]
    {
        std::shared_ptr<MySharedData> alive;

        {
            auto& holder = instanceHolder();
            const juce::SpinLock::ScopedLockType sl (holder.lock);
            alive = holder.instance.lock();
        }

        if (alive != nullptr)
            alive->contentInstalled.sendChangeMessage();
    });
}

void MySharedData::unpackZipFiles()
{
    const auto folder = AppFolders::get().userDataFolder;

    if (! folder.isDirectory())
        return;

    removeUnfinishedUnpacking (folder);

    for (const auto& archive : folder.findChildFiles (juce::File::findFiles, false, "*.zip"))
    {
        // The extension exactly: "PACK.ZIP" is matched by the search but is not ours to unpack.
        if (archive.getFileExtension() != ".zip")
            continue;

        const auto result = installContentArchive (archive);
        const auto name = archive.getFullPathName();

        switch (result.outcome)
        {
            case ArchiveInstall::Outcome::installed:
                if (! archive.deleteFile())
                    juce::Logger::writeToLog ("The archive " + name + " was installed but could not be removed");

                if (! result.kept.isEmpty())
                    noteForUser ("The archive " + name + " was installed. " + describeKeptFiles (result));

                break;

            case ArchiveInstall::Outcome::postponed:
                juce::Logger::writeToLog ("The archive " + name + " was not installed yet (" + result.reason
                                          + "); it stays for the next start");
                break;

            case ArchiveInstall::Outcome::refused:
            case ArchiveInstall::Outcome::damaged:
            case ArchiveInstall::Outcome::incomplete:
                noteForUser (setArchiveAside (archive, result));
                break;
        }
    }
}

juce::String MySharedData::setArchiveAside (const juce::File& archive, const ArchiveInstall& result)
{
    const auto aside = setFileAside (archive);

    return "The archive " + archive.getFullPathName()
             + (result.outcome == ArchiveInstall::Outcome::incomplete ? " was not installed completely: "
                                                                      : " was not installed: ")
             + result.reason + ". "
             + (aside != juce::File() ? "It was moved to " + aside.getFullPathName() + "."
                                      : juce::String ("It could not be moved aside and stays where it is."));
}

//==============================================================================
juce::ApplicationCommandTarget* MySharedData::getNextCommandTarget()
{
    return nullptr;
}

void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePluginsCommand);
    commands.add (downloadPluginsCommand);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePluginsCommand)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPluginsCommand)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

bool MySharedData::perform (const InvocationInfo& info)
{
    if (info.commandID == managePluginsCommand)
    {
        // The window holds its own pointer to this object: take the one the holder keeps.
        std::shared_ptr<MySharedData> self;

        {
            auto& holder = instanceHolder();
            const juce::SpinLock::ScopedLockType sl (holder.lock);
            self = holder.instance.lock();
        }

        return self.get() == this && PluginListWindow::open (self) != nullptr;
    }

    if (info.commandID == downloadPluginsCommand)
    {
        return WebPageOpener::openUrl (getProductsPageUrl());
    }

    return false;
}

void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &knownPlugins)
        return;

    if (auto xml = knownPlugins.createXml())
    {
        const auto file = getKnownPluginsFile();

        // writeTo goes through a temporary file; the default format is the XML header, lines
        // wrapped at 60 and CR LF line ends.
        if (! file.getParentDirectory().createDirectory().wasOk() || ! xml->writeTo (file, {}))
            juce::Logger::writeToLog ("Could not write the plug-in list " + file.getFullPathName());
    }
}
