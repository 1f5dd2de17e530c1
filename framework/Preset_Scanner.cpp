#include "Preset_Scanner.h"
#include <vector>
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "core/StateValues.h"
#include "core/ThreadExit.h"
#include "core/UserMessages.h"
#include "web/ServiceLinks.h"
#include "web/WebRequest.h"

namespace
{
    const juce::Identifier nameProperty { "name" }, presetNameProperty { "preset_name" }, packProperty { "pack" },
                           productVersionProperty { "product_version" }, idProperty { "id" },
                           downloadLinkProperty { "download_link" }, assetType { "asset" },
                           packsType { "packs" }, presetsType { "presets" };

    const juce::String userPack { "User" };

    /** Presets saved by an older version than this are refreshed. */
    constexpr double currentContentVersion = 8.0;

    /** How often a wait for the message thread looks whether the job is to end. */
    constexpr int handOffSliceMs = 20;

    std::atomic<Preset_Scanner::PollWait> pollWaitForTesting { nullptr };

    juce::CriticalSection desktopLock;
    juce::File desktopForTesting;

    juce::String nameOf (const juce::ValueTree& entry)
    {
        const auto name = entry[nameProperty].toString();
        return name.isNotEmpty() ? name : entry[presetNameProperty].toString();
    }

    bool isUserPack (const juce::String& pack)
    {
        return pack.equalsIgnoreCase (userPack);
    }

    /** A file's place below the user data folder, or nothing when it lies elsewhere: an export
        copies files only from there, to the same place below the pack's folder. */
    std::optional<juce::String> pathInsideUserData (const juce::File& file)
    {
        const auto userData = AppFolders::get().userDataFolder;

        if (file == juce::File() || ! file.isAChildOf (userData))
            return std::nullopt;

        const auto relative = file.getRelativePathFrom (userData);

        if (! Preset_Scanner::isSafeEntryName (relative))
            return std::nullopt;

        return relative;
    }

    /** The files below folder that go into its zip, as sorted relative paths: links are left out
        (they could bring in anything on the disk), and so is a name that could leave the folder
        when unpacked. */
    juce::StringArray filesToZip (const juce::File& folder)
    {
        juce::StringArray paths;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            if (file.isSymbolicLink())
                continue;

            const auto relative = file.getRelativePathFrom (folder);

            if (Preset_Scanner::isSafeEntryName (relative))
                paths.add (relative);
            else
                juce::Logger::writeToLog ("Export: " + file.getFullPathName() + " is left out of the zip: its name could lead outside the pack.");
        }

        paths.sort (false);
        return paths;
    }
}

//==============================================================================
Preset_Scanner::Preset_Scanner (InternalPlugin& t, Mode m)
    : juce::Thread ("TW Content RESCANNER"),
      brokenClipList (getDesktopFolder() != juce::File() ? getDesktopFolder().getChildFile (brokenClipListName) : juce::File()),
      packInstallersFolder (getDesktopFolder() != juce::File() ? getDesktopFolder().getChildFile (packInstallersFolderName) : juce::File()),
      processorName (t.getName()),
      target (t),
      weakTarget (&t),
      mode (m)
{
    // The report of an earlier job stays: this job's lines go below it, under their own heading.
}

Preset_Scanner::~Preset_Scanner()
{
    askThreadToExitAndWaitUntilFinished (*this, InternalPlugin::threadStopTimeoutMs);
}

void Preset_Scanner::setPollWaitForTesting (PollWait wait) noexcept
{
    pollWaitForTesting.store (wait);
}

void Preset_Scanner::setDesktopFolderForTesting (const juce::File& folder)
{
    const juce::ScopedLock sl (desktopLock);
    desktopForTesting = folder;
}

juce::File Preset_Scanner::getDesktopFolder()
{
    {
        const juce::ScopedLock sl (desktopLock);

        if (desktopForTesting != juce::File())
            return desktopForTesting.isDirectory() ? desktopForTesting : juce::File();
    }

    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File();
}

juce::File Preset_Scanner::getProductFolder() const
{
    if (packInstallersFolder == juce::File())
        return {};

    return packInstallersFolder.getChildFile (processorName.replaceCharacter (' ', '_'));
}

//==============================================================================
void Preset_Scanner::run()
{
    switch (mode)
    {
        case refreshCurrentPresetMode:      refreshCurrentPreset(); break;
        case refreshAllPresetsMode:         refreshAllPresets(); break;
        case downloadAllPackPresetsMode:    downloadAllPackPresets(); break;

        case exportCurrentPresetMode:
            if (const auto name = askMessageThread<juce::String> ([] (InternalPlugin& p) { return p.getCurrentPresetName(); }))
                exportPreset (*name);

            break;

        case exportAllPacksMode:            exportAllPacks(); break;
        default:                            break;
    }

    finished = true;

    // The processor deletes its finished job on the message thread.
    target.contentJobEnded.post();
}

//==============================================================================
bool Preset_Scanner::callOnMessageThread (std::function<void (InternalPlugin&)> fn)
{
    struct HandOff
    {
        std::atomic<bool> abandoned { false };
        juce::WaitableEvent done { true };
    };

    if (threadShouldExit())
        return false;

    auto handOff = std::make_shared<HandOff>();

    // The function only runs while the job waits for it: a job that gave up waiting (it is being
    // stopped) has its call dropped, and a processor that has gone is never reached.
    const auto posted = juce::MessageManager::callAsync ([handOff, weak = weakTarget, fn = std::move (fn)]
    {
        if (! handOff->abandoned.load())
            if (auto* processor = weak.get())
                fn (*processor);

        handOff->done.signal();
    });

    if (! posted)
        return false;

    while (! handOff->done.wait (handOffSliceMs))
    {
        if (threadShouldExit())
        {
            handOff->abandoned = true;
            return false;
        }
    }

    // The processor cannot have gone meanwhile: it stops its job before it goes.
    return ! threadShouldExit();
}

bool Preset_Scanner::pause()
{
    if (threadShouldExit())
        return false;

    if (auto* wait = pollWaitForTesting.load())
        wait (*this);
    else
        juce::Thread::wait (pollIntervalMs);

    return ! threadShouldExit();
}

bool Preset_Scanner::isTargetBusy()
{
    // The flags are atomics that any thread may read.
    return target.isBusy();
}

bool Preset_Scanner::waitUntilTargetIdle()
{
    do
    {
        if (! pause())
            return false;
    }
    while (isTargetBusy());

    return true;
}

//==============================================================================
void Preset_Scanner::loadPresetAndWait (const juce::String& name)
{
    if (! callOnMessageThread ([name] (InternalPlugin& p) { p.loadPreset (name); }))
        return;

    // The load begins once the message thread has handed the state to the load/save thread;
    // a preset that never begins (the current one, one that is being downloaded) is passed over.
    for (int polls = 0; ! isTargetBusy(); )
    {
        if (! pause() || ++polls >= loadStartPolls)
            return;
    }

    while (isTargetBusy())
        if (! pause())
            return;

    // Settle: the load may trigger saves and downloads of its own.
    for (int idleRounds = 0; idleRounds < settleRounds;)
    {
        if (! pause())
            return;

        if (isTargetBusy() || target.apiAdaptor->isDownloading ({}))
            idleRounds = 1;
        else
            ++idleRounds;
    }
}

void Preset_Scanner::savePresetAndUpload (bool upload)
{
    if (! callOnMessageThread ([] (InternalPlugin& p) { p.savePresetFile(); }))
        return;

    if (! waitUntilTargetIdle() || ! upload)
        return;

    callOnMessageThread ([] (InternalPlugin& p)
    {
        const auto file = p.findPresetFile (p.getCurrentPresetName());

        if (file.existsAsFile())
            p.apiAdaptor->uploadPreset (p.getMeta(), file.getFullPathName());
    });
}

//==============================================================================
void Preset_Scanner::refreshCurrentPreset()
{
    callOnMessageThread ([] (InternalPlugin& p)
    {
        p.requestPresetUpdate (true);
        p.updateSampleBank (true);
    });
}

void Preset_Scanner::refreshAllPresets()
{
    struct Entry
    {
        juce::String name;
        double version = 0.0;
    };

    // The list as it is now: the searcher may replace it while the job loads and saves.
    const auto entries = askMessageThread<std::vector<Entry>> ([] (InternalPlugin& p)
    {
        std::vector<Entry> list;

        for (auto entry : p.presets)
        {
            if (! entry.getChildWithName (assetType).isValid())
                entry.appendChild (juce::ValueTree (assetType), nullptr);

            list.push_back ({ nameOf (entry), StateValues::readNumber (entry, productVersionProperty, 0.0) });
        }

        return list;
    });

    if (! entries.has_value())
        return;

    const auto n = (int) entries->size();

    for (int i = 1; i <= n; ++i)
    {
        if (threadShouldExit())
            return;

        const auto& entry = (*entries)[(size_t) i - 1];

        if (entry.version >= currentContentVersion)
            continue;

        UserMessages::show (getRefreshProgressText (entry.name, i, n));
        appendToReport (":preset: " + entry.name);

        if (entry.name.isEmpty())
            continue;

        loadPresetAndWait (entry.name);

        if (! callOnMessageThread ([] (InternalPlugin& p)
                                   {
                                       p.requestPresetUpdate (true);
                                       p.updateSampleBank (true);
                                   }))
            return;

        savePresetAndUpload (true);
    }
}

void Preset_Scanner::downloadAllPackPresets()
{
    const auto baseUrl = API_Adaptor::getServiceBaseUrl();

    if (baseUrl.isEmpty())
        return;

    const auto reply = fetchOnThisThread (juce::URL (baseUrl + "presets/list_packs/").withParameter ("product", processorName));

    if (reply.failed())
        return;

    for (const auto& pack : reply.response.getChildWithName (packsType))
    {
        if (isUserPack (pack[nameProperty].toString()))
            continue;

        // The preset names, an array of texts, arrive as the properties "0", "1", ...
        const auto names = pack.getChildWithName (presetsType);

        for (int k = 0; names.hasProperty (juce::String (k)); ++k)
        {
            if (threadShouldExit())
                return;

            loadPresetAndWait (names[juce::Identifier (juce::String (k))].toString());
        }
    }
}

API_Response Preset_Scanner::fetchOnThisThread (const juce::URL& url)
{
    WebRequest request (url, juce::URL::ParameterHandling::inPostData, API_Adaptor::synchronousTimeoutMs);

    struct Abandon : public juce::Thread::Listener
    {
        explicit Abandon (WebRequest& r) : request (r) {}
        void exitSignalSent() override  { request.cancel(); }
        WebRequest& request;
    };

    Abandon abandon (request);
    addListener (&abandon);

    if (threadShouldExit())
        request.cancel();

    const auto reply = request.perform();
    removeListener (&abandon);

    return adaptor.handleResponse (url, reply);
}

//==============================================================================
void Preset_Scanner::exportPreset (const juce::String& name)
{
    struct Found
    {
        juce::File file;
        juce::String entryPack, clipLink;
        int clipId = -1;
    };

    // Without a current preset there is nothing to export (and no list entry to make for it).
    if (name.isEmpty())
        return;

    const auto found = askMessageThread<Found> ([name] (InternalPlugin& p)
    {
        const auto entry = p.findPresetTree (name);
        const auto asset = p.getPresetAsset (name);

        Found f;
        f.file = p.findPresetFile (name);
        f.entryPack = entry.getProperty (packProperty, userPack).toString();
        f.clipLink = asset[downloadLinkProperty].toString();
        f.clipId = StateValues::readInt (asset, idProperty, -1);
        return f;
    });

    if (! found.has_value() || found->file == juce::File())
        return;

    // Only the maker's packs are exported: not the user's own presets, nor one lying loose in
    // the processor folder.
    const auto pack = found->file.getParentDirectory().getFileName();

    if (pack.isEmpty() || isUserPack (pack) || pack.equalsIgnoreCase (processorName))
        return;

    const auto presetPath = pathInsideUserData (found->file);
    const auto productFolder = getProductFolder();

    if (! presetPath.has_value())
        return;

    if (productFolder == juce::File())
    {
        UserMessages::show ("There is no Desktop folder to export " + name + " to.");
        return;
    }

    const auto packFolder = productFolder.getChildFile (pack);
    const auto exported = packFolder.getChildFile (*presetPath);

    // An exported preset is never exported again, its clip included.
    if (exported.existsAsFile())
        return;

    if (found->entryPack.isEmpty() || ! found->entryPack.equalsIgnoreCase (pack))
    {
        // The file names its pack by the folder it lies in: the preset is saved again with
        // that pack, so the installer brings it into the same pack wherever it is unpacked.
        loadPresetAndWait (name);

        const auto saved = askMessageThread<bool> ([pack] (InternalPlugin& p)
        {
            auto meta = p.getMeta();
            const auto metaPack = meta.getProperty (packProperty, userPack).toString();

            if (metaPack.isNotEmpty() && metaPack.equalsIgnoreCase (pack))
                return false;

            {
                const juce::ScopedLock sl (p.stateLock);
                meta.setProperty (packProperty, pack, nullptr);
            }

            p.savePresetFile();
            return true;
        });

        if (! saved.has_value() || (*saved && ! waitUntilTargetIdle()))
            return;
    }

    if (! copyIntoExport (found->file, exported))
    {
        juce::Logger::writeToLog ("Export: " + found->file.getFullPathName() + " could not be copied to " + exported.getFullPathName());
        return;
    }

    const auto clipFile = found->clipLink.isNotEmpty() ? getLocalFileForUrl (juce::URL (found->clipLink)) : juce::File();

    if (clipFile == juce::File() || ! clipFile.existsAsFile())
    {
        // Asked for now, so that the next export of this pack finds it; this one goes without.
        // On the message thread, as every request of the processor's web client: the request
        // reads the process's user record, which that thread writes.
        if (const auto clipId = found->clipId; clipId >= 0)
            callOnMessageThread ([clipId] (InternalPlugin& p) { p.apiAdaptor->downloadAudioClip (clipId, {}); });

        return;
    }

    if (const auto clipPath = pathInsideUserData (clipFile))
        copyIntoExport (clipFile, packFolder.getChildFile (*clipPath));
}

bool Preset_Scanner::copyIntoExport (const juce::File& source, const juce::File& destination)
{
    if (destination.existsAsFile())
        return true;

    juce::FileInputStream in (source);

    if (! in.openedOk())
        return false;

    const auto size = in.getTotalLength();

    return writeFileAtomically (destination, [&] (juce::OutputStream& out)
    {
        return out.writeFromInputStream (in, -1) == size;
    });
}

void Preset_Scanner::exportAllPacks()
{
    struct Pack
    {
        juce::String name;
        juce::StringArray presets;
    };

    const auto packs = askMessageThread<std::vector<Pack>> ([] (InternalPlugin& p)
    {
        std::vector<Pack> list;

        for (const auto& pack : p.buildPackTree())
            if (const auto name = pack[nameProperty].toString(); ! isUserPack (name))
                list.push_back ({ name, p.getPresetFilesInPack (name) });

        return list;
    });

    if (! packs.has_value())
        return;

    for (const auto& pack : *packs)
    {
        for (int j = 0; j < pack.presets.size(); ++j)
        {
            if (threadShouldExit())
                return;

            UserMessages::show (getExportProgressText (pack.name, pack.presets[j], j, pack.presets.size()));
            exportPreset (pack.presets[j]);
        }
    }

    zipPackFolders();
}

void Preset_Scanner::zipPackFolders()
{
    const auto productFolder = getProductFolder();

    if (productFolder == juce::File() || ! productFolder.createDirectory().wasOk())
        return;

    auto packFolders = productFolder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);
    packFolders.sort();

    for (const auto& packFolder : packFolders)
    {
        if (threadShouldExit())
            return;

        if (packFolder.isSymbolicLink())
            continue;

        juce::ZipFile::Builder builder;

        for (const auto& path : filesToZip (packFolder))
            builder.addFile (packFolder.getChildFile (path), 9, path);

        const auto zip = productFolder.getChildFile (packFolder.getFileName() + ".zip");

        // The old zip stays whole until the new one has been written completely.
        if (! writeFileAtomically (zip, [&builder] (juce::OutputStream& out) { return builder.writeToStream (out, nullptr); }))
            juce::Logger::writeToLog ("Export: " + zip.getFullPathName() + " could not be written; the old one is left as it was.");
    }
}

//==============================================================================
void Preset_Scanner::appendToReport (const juce::String& line)
{
    if (brokenClipList == juce::File() || brokenClipList.isDirectory())
        return;

    juce::String text;

    if (! reportStarted)
    {
        reportStarted = true;

        if (brokenClipList.getSize() > 0)
            text << "\r\n";

        text << "--- " << juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") << " ---\r\n";
    }

    text << line << "\r\n";
    brokenClipList.appendText (text, false, false, nullptr);
}

//==============================================================================
juce::String Preset_Scanner::getRefreshProgressText (const juce::String& name, int i, int n)
{
    return "REFRESH - " + name + " " + juce::String (n > 0 ? i * 100.0 / n : 0.0, 1);
}

juce::String Preset_Scanner::getExportProgressText (const juce::String& pack, const juce::String& preset, int j, int m)
{
    return "EXPORT - " + pack + " : " + preset + " " + juce::String (m > 0 ? j * 100.0 / m : 0.0, 1) + "%";
}

bool Preset_Scanner::isSafeEntryName (const juce::String& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWithChar ('/') || relativePath.startsWithChar ('\\')
         || relativePath.containsChar (':'))
        return false;

    juce::StringArray parts;
    parts.addTokens (relativePath, "/\\", {});

    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;

    return true;
}
