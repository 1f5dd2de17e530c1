/*
 * Keeps samples, tracks, presets and packs as value trees and brings in what changes them: stored
 * files, folder scans, service replies and finished archives. What was read from disk arrives
 * through installLoaded, which merges audio at once and leaves presets and packs to
 * installPendingGroups; scans asked for earlier wait until the audio is in. Replies enter through
 * changeListenerCallback and go by address to handleReply. lock guards the trees and folders,
 * threadLock the scanner, loadedStateLock the results of reading. close stops the threads first,
 * then merges what is still pending and writes the files.
 */
#include "LibraryManager.h"
#include "AudioScanner.h"
#include "ContentInstaller.h"
#include "LibraryReader.h"
#include "core/CheckedNumbers.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "core/ThreadExit.h"
#include "core/UserMessages.h"
#include "framework/MySharedData.h"
#include "web/ServiceLinks.h"

namespace
{
    const juce::Identifier idProperty { "id" }, uidProperty { "UID" }, ownedProperty { "owned" },
                           nameProperty { "name" }, pathProperty { "path" },
                           sampleType { "Sample" }, trackType { "Track" }, clipType { "clip" },
                           directoriesType { "directories" }, dirType { "dir" };

    /** Audio files of this many whole seconds or more are tracks. */
    constexpr juce::int64 trackSeconds = 60;

    // A count, not a flag, so that holds can overlap: with two ScopedLoadHold objects alive, the
    // end of one leaves 1 and isLoadHeldBack still answers true.
    std::atomic<int> loadHolds { 0 };

    bool isMessageThreadOrLocked()
    {
        return juce::MessageManager::existsAndIsLockedByCurrentThread();
    }

    bool sameName (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return a.hasProperty (nameProperty) && b.hasProperty (nameProperty)
                && a[nameProperty].toString().equalsIgnoreCase (b[nameProperty].toString());
    }

    /** Whether a stored entry and one added while the load was held back are the same thing:
        audio entries by "path" (or a clip by "id"), pack records and presets by "name" ignoring
        case, whatever their type. */
    bool sameEntry (const juce::ValueTree& a, const juce::ValueTree& b, bool audio)
    {
        if (! audio)
            return sameName (a, b);

        if (a.getType() != b.getType())
            return false;

        // When both have a path it decides alone, with case counting. The id is compared only when
        // at least one has no path, as with the clip nodes getClip makes from a number.
        if (a.hasProperty (pathProperty) && b.hasProperty (pathProperty))
            return a[pathProperty].toString() == b[pathProperty].toString();

        return a.hasProperty (idProperty) && b.hasProperty (idProperty) && a[idProperty] == b[idProperty];
    }

    /** Copies the properties node lacks from stored. */
    void addMissingProperties (juce::ValueTree node, const juce::ValueTree& stored)
    {
        for (int i = 0; i < stored.getNumProperties(); ++i)
        {
            const auto name = stored.getPropertyName (i);

            if (! node.hasProperty (name))
                node.setProperty (name, stored[name], nullptr);
        }
    }

    /** Puts a stored list into the node that may have been handed out and filled meanwhile:
        the node stays, keeps what was added to it (which wins over a stored entry it matches,
        taking only the properties it lacks), and gets the stored entries it does not have, in
        their order, ahead of its own. */
    void mergeEntries (juce::ValueTree node, const juce::ValueTree& stored, bool audio)
    {
        addMissingProperties (node, stored);
        // The node's own children sit right behind the inserted ones, so the search window moves
        // along with insertAt. With X, Y in the node and A, X, B stored: A goes in at 0 and the
        // window becomes 1 to 2, X is found there and only filled up, B goes in at 1, giving A, B,
        // X, Y. Entries inserted from the same file lie outside the window, so stored duplicates
        // are not folded together.
        const auto numBefore = node.getNumChildren();
        int insertAt = 0;

        for (const auto& storedChild : stored)
        {
            juce::ValueTree match;

            for (int i = insertAt; i < insertAt + numBefore && i < node.getNumChildren(); ++i)
                if (sameEntry (node.getChild (i), storedChild, audio))
                    match = node.getChild (i);

            if (match.isValid())
                addMissingProperties (match, storedChild);
            else
                node.addChild (storedChild.createCopy(), insertAt++, nullptr);
        }
    }

    /** As mergeEntries for the groups of "Presets" and the libraries of "Packs", which are
        matched by type. */
    void mergeGroups (juce::ValueTree node, const juce::ValueTree& stored)
    {
        addMissingProperties (node, stored);

        for (const auto& storedGroup : stored)
        {
            auto group = node.getChildWithName (storedGroup.getType());

            if (group.isValid())
                mergeEntries (group, storedGroup, false);
            else
                node.appendChild (storedGroup.createCopy(), nullptr);
        }
    }

    int largestUid (const juce::ValueTree& list)
    {
        // The list's own number is the next free one, as writeFiles stores it, so one less is the
        // last given out. With 12 on the list and 9 as the largest entry the result is 11 and
        // numbering goes on at 12; a list with no numbers gives -1, so the caller's + 1 gives 0.
        auto largest = (int) list.getProperty (uidProperty, 0) - 1;

        for (const auto& entry : list)
            if (entry.hasProperty (uidProperty))
                largest = juce::jmax (largest, (int) entry[uidProperty]);

        return largest;
    }

    juce::File samplesFolder()       { return AppFolders::get().userDataFolder.getChildFile ("Samples"); }
    juce::File sampleDownloads()     { return samplesFolder().getChildFile ("Downloads"); }
    juce::File settingsFile()        { return AppFolders::get().libraryFolder.getChildFile (LibraryFiles::settingsName); }
}

//==============================================================================
LibraryManager::ScopedLoadHold::ScopedLoadHold()    { ++loadHolds; }
LibraryManager::ScopedLoadHold::~ScopedLoadHold()   { --loadHolds; }
bool LibraryManager::isLoadHeldBack() noexcept      { return loadHolds.load() > 0; }

LibraryManager::LibraryManager()
{
    // Made here, before any thread of ours could make it at the same time.
    weakThis = this;

    thumbnailCache = std::make_unique<juce::AudioThumbnailCache> (40);

    for (const auto& folder : { samplesFolder(), sampleDownloads() })
        if (! folder.isDirectory())
            if (const auto made = folder.createDirectory(); made.failed())
                juce::Logger::writeToLog ("Could not create the audio folder " + folder.getFullPathName()
                                          + ": " + made.getErrorMessage());

    // Each list goes in at index 0 and pushes the earlier ones back, so the children end up as
    // packs, presets, samples, tracks.
    for (auto* category : { &tracks, &samples, &presets, &packs })
        library.addChild (*category, 0, nullptr);

    formatManager.registerBasicFormats();

    installer = std::make_unique<ContentInstaller> ([weak = weakThis] (const juce::File& archive, const ArchiveInstall& result)
    {
        if (auto* manager = weak.get())
            manager->installFinished (archive, result);
    });

    // When there is no settings file yet an empty one is created, which readFile later takes as a
    // settings tree with nothing in it. A file left alone makes settingsWritable false, and
    // writeFiles passes it by.
    const auto settings = LibraryFiles::readFile (settingsFile(), LibraryFiles::settingsType);
    settingsWritable = settings.mayBeWritten();

    if (settings.outcome == LibraryFiles::Read::Outcome::read)
        loadSettings (settings.tree);
    else if (settings.outcome == LibraryFiles::Read::Outcome::missing
              && LibraryFiles::prepareFolder (settingsFile().getParentDirectory()))
        writeFileAtomically (settingsFile(), [] (juce::OutputStream&) { return true; });

    reader = std::make_unique<LibraryReader> (*this);
    reader->startThread();

    // Never a MessageManagerLock here: the library is made inside MySharedData's lock, which
    // the message thread may be waiting for.
    if (isMessageThreadOrLocked())
    {
        setUpOnMessageThread();
    }
    else
    {
        juce::MessageManager::callAsync ([weak = weakThis]
        {
            if (auto* manager = weak.get())
                manager->setUpOnMessageThread();
        });
    }
}

LibraryManager::~LibraryManager()
{
    // Stops the threads and writes the files while the members are still there; if close was
    // called earlier it returns at once. Message thread callbacks that run after the weak
    // reference is cleared find no manager and do nothing.
    close();

    if (listening)
        adaptor.removeChangeListener (this);

    scanner.reset();
    reader.reset();
    installer.reset();
    masterReference.clear();
}

// Runs directly from the constructor or later from a queued call, which may come after close; the
// guard then keeps it from listening or asking for packs. The listener is added before listPacks
// so that a quick reply is not missed.
void LibraryManager::setUpOnMessageThread()
{
    if (closing.load() || listening)
        return;

    adaptor.addChangeListener (this);
    listening = true;
    adaptor.listPacks (productFullName);
    addDirectory (sampleDownloads().getFullPathName());
}

//==============================================================================
void LibraryManager::installLoaded (LibraryFiles::Loaded loadedFiles)
{
    {
        // Samples and tracks (0 and 1 in categoryNames' order) are merged here on the calling
        // thread; presets and packs (2 and 3) are only parked below, for installPendingGroups to
        // merge.
        const juce::ScopedLock sl (lock);

        for (auto [index, list] : { std::pair<size_t, juce::ValueTree*> { 0, &samples }, { 1, &tracks } })
            if (loadedFiles[index].outcome == LibraryFiles::Read::Outcome::read)
                mergeEntries (*list, loadedFiles[index].tree, true);

        // Numbers continue after the largest stored one, so a new entry never takes the number
        // of a stored entry (a clip id the processors keep).
        nextUID = juce::jmax (nextUID, largestUid (samples) + 1, largestUid (tracks) + 1);
    }

    {
        // Only the outcomes are kept for writeFiles, not the trees. Until they are set here each
        // one stands at notReached, so closing before the load has finished writes no category
        // file over stored data.
        const juce::ScopedLock sl (loadedStateLock);

        for (size_t i = 0; i < loadedFiles.size(); ++i)
            loadedState[i].outcome = loadedFiles[i].outcome;

        pendingGroups = { loadedFiles[2], loadedFiles[3] };
    }

    // The scan starts before the load is announced, so that whoever waits for the load and
    // then for the scan finds it running.
    {
        const juce::ScopedLock tl (threadLock);
        loadFinishedForScan = true;

        if (scanWanted && ! closed)
            startScanLocked (pendingRoots);

        scanWanted = false;
    }

    const auto complete = std::all_of (loadedFiles.begin(), loadedFiles.end(), [] (const auto& r)
                                       { return r.outcome != LibraryFiles::Read::Outcome::notReached; });

    // Without a message manager nobody would run the call, and the parked groups wait for close,
    // which merges them itself.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        juce::MessageManager::callAsync ([weak = weakThis, complete]
        {
            if (auto* manager = weak.get())
                manager->installPendingGroups (complete);
        });
    }

}

// Called from the queued message and from close, whichever comes first. Taking pendingGroups out
// and resetting it under its lock makes the merge happen once; the later caller finds nothing and
// returns. loaded becomes true only here, after the audio lists have been merged as well.
void LibraryManager::installPendingGroups (bool announce)
{
    std::array<LibraryFiles::Read, 2> groups;

    {
        const juce::ScopedLock sl (loadedStateLock);

        if (! pendingGroups.has_value())
            return;

        groups = *pendingGroups;
        pendingGroups.reset();
    }

    {
        const juce::ScopedLock sl (lock);

        if (groups[0].outcome == LibraryFiles::Read::Outcome::read)
            mergeGroups (presets, groups[0].tree);

        if (groups[1].outcome == LibraryFiles::Read::Outcome::read)
            mergeGroups (packs, groups[1].tree);
    }

    loaded = true;

    if (announce)
        sendChangeMessage();
}

//==============================================================================
void LibraryManager::close()
{
    {
        // closed is set under threadLock, the lock startScan tests it under, so no scan can start
        // once this block is left. The lock is given up before the waits below because
        // installLoaded takes it too, and would otherwise be stuck until the wait for the reader
        // ran out.
        const juce::ScopedLock tl (threadLock);

        if (closed)
            return;

        closed = true;
    }

    closing = true;

    if (reader != nullptr)
        askThreadToExitAndWaitUntilFinished (*reader, 2000);

    stopScanner();
    installer->stop();

    // What the reader read but the message thread has not installed yet goes in now, so that
    // it is written back rather than lost.
    installPendingGroups (false);

    writeFiles();
}

void LibraryManager::writeFiles()
{
    const auto folder = AppFolders::get().libraryFolder;

    if (! LibraryFiles::prepareFolder (folder))
        return;

    std::array<juce::ValueTree, LibraryFiles::numCategories> copies;
    juce::ValueTree settings (LibraryFiles::settingsType);

    {
        // The trees are copied under lock and written after it is released, so other threads wait
        // for the copying but not for the disk. Both audio lists carry the same next number, since
        // samples and tracks draw from one nextUID.
        const juce::ScopedLock sl (lock);
        samples.setProperty (uidProperty, nextUID, nullptr);
        tracks.setProperty (uidProperty, nextUID, nullptr);
        copies = { samples.createCopy(), tracks.createCopy(), presets.createCopy(), packs.createCopy() };
        saveSettings (settings);
    }

    LibraryFiles::Loaded state;

    {
        const juce::ScopedLock sl (loadedStateLock);
        state = loadedState;
    }

    // A category that was not reached or was left alone is skipped: its stored contents are not in
    // memory, and writing would replace the user's data with a partial list.
    for (size_t i = 0; i < copies.size(); ++i)
        if (state[i].mayBeWritten())
            LibraryFiles::writeFile (copies[i], folder.getChildFile (LibraryFiles::categoryNames[i]));

    if (settingsWritable)
        LibraryFiles::writeFile (settings, folder.getChildFile (LibraryFiles::settingsName));
}

//==============================================================================
juce::ValueTree LibraryManager::getPackLibrary (const juce::String& libraryName)
{
    const juce::ScopedLock sl (lock);
    return packs.getOrCreateChildWithName (libraryName, nullptr);
}

juce::ValueTree LibraryManager::getPresetGroup (const juce::String& groupName)
{
    const juce::ScopedLock sl (lock);
    return presets.getOrCreateChildWithName (groupName, nullptr);
}

// Looks in samples before tracks, and in each list by id before UID: for 7, a sample with UID 7 is
// found before a track with id 7. An unknown number gets a placeholder clip in samples and a
// request to the service; the placeholder lets the next call find it without asking again.
juce::ValueTree LibraryManager::getClip (int id)
{
    const juce::ScopedLock sl (lock);

    for (const auto& list : { samples, tracks })
        for (const auto& property : { idProperty, uidProperty })
            if (auto clip = list.getChildWithProperty (property, id); clip.isValid())
                return clip;

    juce::ValueTree clip (clipType);
    clip.setProperty (idProperty, id, nullptr);
    samples.appendChild (clip, nullptr);
    adaptor.getAudioInfo (id, false, false);
    return clip;
}

// Asking has effects: an unknown id goes through getClip, which adds a clip and sends a request,
// and the answer is false until the clip is marked.
bool LibraryManager::isClipOwned (int id)
{
    const juce::ScopedLock sl (lock);
    return (bool) getClip (id).getProperty (ownedProperty, false);
}

void LibraryManager::setClipOwned (int id)
{
    const juce::ScopedLock sl (lock);
    getClip (id).setProperty (ownedProperty, true, nullptr);
}

void LibraryManager::storePack (const juce::String& libraryName, const juce::ValueTree& record)
{
    if (! record.hasProperty (idProperty) || ! record.hasProperty (nameProperty))
        return;

    // Briefly: closing may be copying the packs on another thread.
    const juce::ScopedLock sl (lock);
    auto packLibrary = getPackLibrary (libraryName);
    // The id identifies a pack. When it is new, records with the same name under another id are
    // removed first, from the end so that removal does not shift the indices still to come. A
    // stored pack 5 named "Bass" thus gives way to an incoming pack 9 named "bass".
    auto target = packLibrary.getChildWithProperty (idProperty, record[idProperty]);

    if (! target.isValid())
    {
        for (int i = packLibrary.getNumChildren(); --i >= 0;)
            if (sameName (packLibrary.getChild (i), record))
                packLibrary.removeChild (i, nullptr);

        target = juce::ValueTree ("pack");
        packLibrary.appendChild (target, nullptr);
    }

    // Replaces the whole property set: what the new record does not have is dropped from the
    // stored pack as well. The node itself stays, so trees handed out earlier show the new values.
    target.copyPropertiesFrom (record, nullptr);
}

juce::ValueTree LibraryManager::getPackByName (const juce::String& libraryName, const juce::String& packName)
{
    const auto packLibrary = getPackLibrary (libraryName);

    for (const auto& pack : packLibrary)
        if (pack[nameProperty].toString().equalsIgnoreCase (packName))
            return pack;

    // An unknown pack is requested and an empty tree returned at once. The reply comes later as a
    // change of adaptor, so an empty result means not known yet, and the caller has to ask again.
    if (libraryName == clipLibraryName)
        adaptor.getPackInfoByName (packName);
    else
        adaptor.getPackByName (libraryName, packName);

    return {};
}

juce::ValueTree LibraryManager::getPackById (const juce::String& libraryName, int packId)
{
    const auto packLibrary = getPackLibrary (libraryName);

    if (auto pack = packLibrary.getChildWithProperty (idProperty, packId); pack.isValid())
        return pack;

    if (libraryName == clipLibraryName)
        adaptor.getPackInfo (packId);
    else
        adaptor.getPack (packId);

    return {};
}

void LibraryManager::downloadFile (const juce::URL& url)
{
    // http and https only: a download never reads a local file or another scheme's address.
    if (isWebLink (url))
        adaptor.downloadIfMissing (url);
}

//==============================================================================
void LibraryManager::loadSettings (const juce::ValueTree& settings)
{
    // An absent level gives an invalid tree, and the loop over it runs zero times, so empty
    // settings need no special case. Relative paths and folders that no longer exist are dropped;
    // as case is ignored, "/Music" and "/music" count as one folder.
    const auto pathList = settings.getChildWithName ("Library").getChildWithName ("PathList");
    const juce::ScopedLock sl (lock);

    for (const auto& entry : pathList)
    {
        const auto path = entry["path"].toString();

        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File folder (path);

        if (! folder.exists())
            continue;

        const auto fullPath = folder.getFullPathName();

        if (! folders.contains (fullPath, true))
            folders.add (fullPath);
    }
}

void LibraryManager::saveSettings (juce::ValueTree settings)
{
    auto pathList = settings.getOrCreateChildWithName ("Library", nullptr).getOrCreateChildWithName ("PathList", nullptr);
    const juce::ScopedLock sl (lock);

    for (const auto& folder : folders)
        pathList.appendChild (juce::ValueTree ("pathType", { { "path", folder } }), nullptr);
}

//==============================================================================
LibraryManager::AudioInfo LibraryManager::readAudioLength (const juce::File& file)
{
    AudioInfo info;
    std::unique_ptr<juce::AudioFormatReader> audio;

    // As AudioFormatManager::createReaderFor (File) picks a format, but only a regular file is
    // opened: a FIFO named "loop.wav" would hold the scan (and the close that waits for it) for
    // ever, and a link to a device can be read without end.
    for (auto* format : formatManager)
    {
        if (! format->canHandleFile (file))
            continue;

        // A fresh stream is opened for each format tried, because createReaderFor takes it over
        // and, with true, deletes it when the format does not fit. If the file cannot be opened,
        // the search ends rather than trying it again for the next format.
        if (auto in = openRegularFile (file))
            audio.reset (format->createReaderFor (in.release(), true));
        else
            break;

        if (audio != nullptr)
            break;
    }

    // The rate is tested as not greater than zero so that NaN is refused too; callers divide by it
    // without checking again. A length of 0 samples is accepted and gives 0 seconds.
    if (audio == nullptr || audio->numChannels == 0 || audio->lengthInSamples < 0
         || ! (audio->sampleRate > 0.0) || ! std::isfinite (audio->sampleRate))
        return info;

    info.samples = audio->lengthInSamples;
    info.sampleRate = audio->sampleRate;
    info.valid = true;
    return info;
}

juce::ValueTree LibraryManager::addAudioFile (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return {};

    const juce::File file (path);

    // Previews of the store's clips ("<name>_p.wav") never enter the library; "_P" is a name.
    if (file.getFileNameWithoutExtension().endsWith ("_p"))
        return {};

    const auto info = readAudioLength (file);

    if (! info.valid)
        return {};

    // Fractions are cut off before comparing: at 44100 Hz, 2646000 samples are exactly 60 seconds
    // and make a track, while one fewer gives 59 and makes a sample.
    const auto wholeSeconds = (juce::int64) ((double) info.samples / info.sampleRate);
    return wholeSeconds >= trackSeconds ? addTrack (path) : addSample (path);
}

juce::ValueTree LibraryManager::addSample (const juce::String& path)
{
    return addAudioEntry (path, false);
}

juce::ValueTree LibraryManager::addTrack (const juce::String& path)
{
    return addAudioEntry (path, true);
}

juce::ValueTree LibraryManager::addAudioEntry (const juce::String& path, bool isTrack)
{
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return {};

    const juce::File file (path);
    const auto& type = isTrack ? trackType : sampleType;
    auto& list = isTrack ? tracks : samples;

    // Worked on as a copy, so that the header is read without the lock.
    juce::ValueTree entry;

    {
        const juce::ScopedLock sl (lock);

        for (const auto& existing : list)
            if (existing.hasType (type) && existing[pathProperty].toString() == path)
                entry = existing.createCopy();
    }

    if (! entry.isValid())
        entry = juce::ValueTree (type);

    if (! readAudioLength (file).valid)
        return {};

    if (! isTrack)
    {
        const auto title = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
        entry.setProperty ("title", title, nullptr)
             .setProperty ("filename", title, nullptr)
             .setProperty ("source", path, nullptr);
    }

    entry.setProperty (pathProperty, path, nullptr)
         .setProperty ("originalFile", path, nullptr);

    // readAudioInfo fills only what is still lacking, so a title and source set above stay. The
    // artist is set afterwards without such a test, so it becomes the parent folder's name even on
    // an entry that had another.
    readAudioInfo (entry);
    entry.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);

    {
        const juce::ScopedLock sl (lock);
        // Looked up again, since the lock was free while the header was read: another thread may
        // have added or removed the entry meanwhile. The copy taken earlier is not the node in the
        // list.
        juce::ValueTree target;

        for (const auto& existing : list)
            if (existing.hasType (type) && existing[pathProperty].toString() == path)
                target = existing;

        // An entry keeps its number for good: the processors and the browser refer to it.
        if (target.isValid() && target.hasProperty (uidProperty))
        {
            entry.setProperty (uidProperty, target[uidProperty], nullptr);
        }
        else
        {
            if (nextUID == 0)
                nextUID = 1;

            entry.setProperty (uidProperty, nextUID++, nullptr);
        }

        if (target.isValid())
        {
            // Property by property: "owned" set meanwhile on another thread stays.
            for (int i = 0; i < entry.getNumProperties(); ++i)
                target.setProperty (entry.getPropertyName (i), entry[entry.getPropertyName (i)], nullptr);
        }
        else
        {
            // The list gets a copy of its own. The tree returned below is detached, and changes a
            // caller makes to it do not reach the library.
            list.appendChild (entry.createCopy(), nullptr);
        }
    }

    if (! isTrack)
        sendChangeMessage();

    return entry;
}

void LibraryManager::readAudioInfo (juce::ValueTree entry)
{
    const auto path = entry[pathProperty].toString();

    if (! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);

    if (! file.exists())
        return;

    const auto info = readAudioLength (file);

    if (! info.valid)
        return;

    const auto name = file.getFileNameWithoutExtension();
    const auto seconds = (double) (float) info.samples / info.sampleRate;

    const std::pair<const char*, juce::var> values[] = {
        { "filename", name }, { "name", name }, { "title", name }, { "source", file.getFullPathName() },
        { "length", seconds }, { "duration", seconds }, { "artist", file.getParentDirectory().getFileName() }
    };

    for (const auto& [property, value] : values)
        if (! entry.hasProperty (property))
            entry.setProperty (property, value, nullptr);
}

//==============================================================================
void LibraryManager::addDirectory (const juce::String& path)
{
    juce::StringArray roots;

    {
        const juce::ScopedLock sl (lock);
        auto directories = library.getOrCreateChildWithName (directoriesType, nullptr);

        if (! directories.getChildWithProperty (pathProperty, path).isValid())
            directories.appendChild (juce::ValueTree (dirType, { { pathProperty, path } }), nullptr);

        // The remembered directories are scanned again along with the new one, because startScan
        // replaces a scan that may be running; passing only the new path would cut the others off.
        // Folders that are gone stay in the list but are left out of the roots.
        for (const auto& dir : directories)
        {
            const auto root = dir[pathProperty].toString();

            if (juce::File::isAbsolutePath (root) && juce::File (root).exists())
                roots.addIfNotAlreadyThere (root);
        }
    }

    if (const auto downloads = AppFolders::get().downloadsFolder; downloads.exists())
        roots.addIfNotAlreadyThere (downloads.getFullPathName());

    startScan (roots);
}

// Replaces the folder list, drops the file entries and scans only the given folders; the entries
// come back as the scan finds their files. Directories remembered from before stay, and the next
// addDirectory scans them again.
void LibraryManager::rescanDirectories (const juce::StringArray& newFolders)
{
    juce::StringArray roots;

    {
        const juce::ScopedLock sl (lock);
        folders = newFolders;

        // The files' entries only: the store's clip records hold what the user bought.
        for (auto* list : { &samples, &tracks })
            for (int i = list->getNumChildren(); --i >= 0;)
                if (list->getChild (i).hasType (sampleType) || list->getChild (i).hasType (trackType))
                    list->removeChild (i, nullptr);

        auto directories = library.getOrCreateChildWithName (directoriesType, nullptr);

        for (const auto& folder : folders)
        {
            if (! juce::File::isAbsolutePath (folder))
                continue;

            roots.addIfNotAlreadyThere (folder);

            if (! directories.getChildWithProperty (pathProperty, folder).isValid())
                directories.appendChild (juce::ValueTree (dirType, { { pathProperty, folder } }), nullptr);
        }
    }

    startScan (roots);
}

void LibraryManager::startScan (const juce::StringArray& roots)
{
    // One lock covers the test and the start, so close cannot slip in between. While the stored
    // files are still being loaded only the latest roots are kept: two early requests lead to one
    // scan, with the roots of the second.
    const juce::ScopedLock tl (threadLock);

    if (closed)
        return;

    if (! loadFinishedForScan)
    {
        // What the scan finds must not be replaced by the stored entries afterwards.
        pendingRoots = roots;
        scanWanted = true;
        return;
    }

    startScanLocked (roots);
}

// The caller must hold threadLock. A running scanner is asked to stop and waited for, up to 2000
// ms, before the new one is assigned, as the assignment destroys the old object.
void LibraryManager::startScanLocked (const juce::StringArray& roots)
{
    if (scanner != nullptr)
        askThreadToExitAndWaitUntilFinished (*scanner, 2000);

    scanner = std::make_unique<AudioScanner> (*this, roots);
    scanner->startThread();
}

void LibraryManager::stopScanner()
{
    // Moved out under the lock and waited for without it, so that isScanning and startScan are not
    // held up for as long as the scan takes to end.
    std::unique_ptr<AudioScanner> stopping;

    {
        const juce::ScopedLock tl (threadLock);
        stopping = std::move (scanner);
    }

    if (stopping != nullptr)
        askThreadToExitAndWaitUntilFinished (*stopping, 2000);
}

bool LibraryManager::isScanning() const
{
    const juce::ScopedLock tl (threadLock);
    // A scan put off until the load has finished counts as running; otherwise a caller that waits
    // for the scan would go on before it had begun.
    return scanWanted || (scanner != nullptr && scanner->isThreadRunning());
}

//==============================================================================
void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &adaptor && ! closing.load())
    {
        if (adaptor.responses.size() > 9)
            adaptor.removeExpiredResponses();

        // A copy: the worker goes on adding replies while this pass runs.
        const API_ResponseList records (adaptor.responses);

        for (int i = records.size(); --i >= 0;)
            if (! handleReply (records.getReference (i)))
                return;
    }

    sendChangeMessage();
}

// False stops the caller's pass before its change message; it is returned only for a pack list
// whose request names no product, as its packs then have no library to go into.
bool LibraryManager::handleReply (const API_Response& reply)
{
    const auto address = reply.url.toString (false);
    const auto base = API_Adaptor::getServiceBaseUrl();
    // The address is compared without its parameters and must match in full. With no base address
    // nothing matches, as a bare path could otherwise pass for a service reply.
    const auto isReplyOf = [&] (const char* path) { return base.isNotEmpty() && address == base + path; };

    if (address.startsWith ("file"))
    {
        handleDownload (reply);
        return true;
    }

    // Handled before the general test for failure, because for purchases isPurchaseOwned decides.
    // A clip_id that toIntChecked turns into -1 is ignored, while 0 is accepted.
    if (isReplyOf ("clips/purchase"))
    {
        // Only a purchase the web client counts as one: a refusal may name the clip too.
        if (reply.response.hasProperty ("clip_id") && API_Adaptor::isPurchaseOwned (reply))
            if (const auto clipId = toIntChecked (reply.response["clip_id"], -1); clipId >= 0)
                setClipOwned (clipId);

        return true;
    }

    if (reply.failed())
        return true;

    if (isReplyOf ("pack/get_pack_info/"))
    {
        storePack (clipLibraryName, reply.response);
    }
    else if (isReplyOf ("presets/list_packs/"))
    {
        const auto& names = reply.url.getParameterNames();
        const auto index = names.indexOf ("product");
        const auto product = index >= 0 ? reply.url.getParameterValues()[index] : juce::String();

        if (product.isEmpty())
            return false;

        for (const auto& pack : reply.response.getChildWithName ("packs"))
            storePack (product, pack);
    }

    return true;
}

void LibraryManager::handleDownload (const API_Response& reply)
{
    const auto path = reply.text;

    // A pack that did not arrive (cut off, refused, a redirect elsewhere) is said to have failed,
    // once: the reply leaves the cache, and a retry downloads it again.
    if (reply.failed() && juce::File::isAbsolutePath (path) && juce::File (path).getFileExtension() == ".zip")
    {
        const auto why = reply.getErrorMessage().trim();
        UserMessages::show ("Download Failed" + (why.isNotEmpty() ? ": " + why : juce::String()));
        adaptor.removeResponse (reply);
        return;
    }

    if (! reply.failed() && juce::File::isAbsolutePath (path))
    {
        // The reply stays in the adaptor's cache while the archive is installed, so later passes
        // can meet it again; isHandling keeps them from replacing its entry and queueing it twice.
        // Once the archive has been deleted or renamed, existsAsFile turns them away.
        const juce::File archive (path);

        // The extension exactly: a ".ZIP" is not content of ours.
        if (archive.getFileExtension() == ".zip" && archive.existsAsFile() && ! installer->isHandling (archive))
        {
            // Copied, never assigned: assigning a juce::URL without post data trips JUCE 7.0.5.
            pendingInstalls.erase (archive.getFullPathName());
            pendingInstalls.emplace (archive.getFullPathName(), reply);
            installer->install (archive);
        }
    }

    adaptor.removeExpiredResponses();
}

// Files written with others kept give both texts, none written with some kept gives "Nothing New
// Installed. ", and none written with none kept still reads as installed. This runs on the message
// thread, as handleDownload does, so pendingInstalls needs no lock.
void LibraryManager::installFinished (const juce::File& archive, const ArchiveInstall& result)
{
    const auto kept = MySharedData::describeKeptFiles (result);

    if (result.outcome != ArchiveInstall::Outcome::installed)
        UserMessages::show ("Install Failed");
    else if (result.numFilesWritten > 0 || kept.isEmpty())
        UserMessages::show (kept.isEmpty() ? juce::String ("New Presets Installed") : "New Presets Installed. " + kept);
    else
        UserMessages::show ("Nothing New Installed. " + kept);

    // The processors list the new presets at once.
    if (result.numFilesWritten > 0)
        MySharedData::announceInstalledContent();

    if (const auto found = pendingInstalls.find (archive.getFullPathName()); found != pendingInstalls.end())
    {
        // The reply is removed through the map entry, so the entry is erased only afterwards. With
        // the reply gone from the cache, the same content can be downloaded again.
        adaptor.removeResponse (found->second);
        pendingInstalls.erase (found);
    }
}
