#include "ArchiveInstaller.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace
{
    // Hidden, and never a name an archive can reach: entries that begin with it are refused.
    const char* const stagingPrefix = ".tw-unpacking-";

    constexpr size_t maxNameBytes = 255;    // one file name on Linux
    constexpr size_t maxPathBytes = 4000;   // a whole path, with room for what the system adds

    std::vector<std::string> splitPath (const std::string& path)
    {
        std::vector<std::string> parts;
        size_t start = 0;

        for (;;)
        {
            const auto slash = path.find ('/', start);
            parts.push_back (path.substr (start, slash == std::string::npos ? std::string::npos : slash - start));

            if (slash == std::string::npos)
                return parts;

            start = slash + 1;
        }
    }

    /** Whether child's full path is folder's followed by at least one more name, compared name
        by name on the paths' bytes. */
    bool isInside (const std::string& child, const std::string& folder)
    {
        const auto c = splitPath (child);
        const auto f = splitPath (folder);
        return c.size() > f.size() && std::equal (f.begin(), f.end(), c.begin());
    }

    /** An output stream onto a file descriptor, without the fsync that
        juce::FileOutputStream::flush does: the staged files are made durable together, once. */
    class StagedFileStream : public juce::OutputStream
    {
    public:
        explicit StagedFileStream (const juce::File& file)
            : fd (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644))
        {}

        ~StagedFileStream() override
        {
            if (fd >= 0)
                ::close (fd);
        }

        bool opened() const noexcept    { return fd >= 0; }
        bool failed() const noexcept    { return fd < 0 || writeFailed; }

        void flush() override {}
        bool setPosition (juce::int64) override     { return false; }
        juce::int64 getPosition() override          { return position; }

        bool write (const void* data, size_t numBytes) override
        {
            const auto* p = static_cast<const char*> (data);

            while (numBytes > 0 && ! failed())
            {
                const auto done = ::write (fd, p, numBytes);

                if (done < 0 && errno == EINTR)
                    continue;

                if (done <= 0)
                {
                    writeFailed = true;
                    break;
                }

                p += done;
                position += done;
                numBytes -= (size_t) done;
            }

            return ! failed();
        }

    private:
        int fd;
        bool writeFailed = false;
        juce::int64 position = 0;
    };

    struct PlannedFile
    {
        const ZipArchiveReader::Entry* entry;
        juce::File target;
    };

    juce::String nameForMessage (const std::string& name)
    {
        return "\"" + juce::String::fromUTF8 (name.data(), (int) name.size()) + "\"";
    }

    /** The outer folder to read the entries without ("Vocal Air/" for an archive of
        "Vocal Air/Presets/..."), or empty: every entry lies inside one folder, which is not the
        layout's folder itself but holds it. */
    std::string wrapperFolderOf (const ZipArchiveReader& reader, const juce::String& layoutFolder)
    {
        const auto layout = layoutFolder.toStdString();

        if (layout.empty() || reader.getEntries().empty())
            return {};

        std::string outer;
        bool holdsLayout = false;

        for (const auto& entry : reader.getEntries())
        {
            const auto slash = entry.name.find ('/');

            if (slash == std::string::npos || slash == 0)
                return {};

            const auto first = entry.name.substr (0, slash);

            if (outer.empty())
                outer = first;
            else if (first != outer)
                return {};

            holdsLayout = holdsLayout || entry.name.compare (slash + 1, layout.size() + 1, layout + "/") == 0;
        }

        return outer != layout && holdsLayout ? outer + "/" : std::string();
    }

    /** Where every entry goes, checked before anything is written. */
    juce::Result plan (const ZipArchiveReader& reader, const juce::File& archive, const juce::File& folder,
                       const ArchiveRules& rules, std::vector<PlannedFile>& files, std::vector<juce::File>& folders,
                       juce::Array<juce::File>& kept)
    {
        const auto base = folder.getFullPathName().toStdString();
        const auto wrapper = wrapperFolderOf (reader, rules.unwrapAbove);
        std::map<std::string, bool> kinds;   // relative path -> is a folder

        for (const auto& entry : reader.getEntries())
        {
            auto relative = entry.name.substr (wrapper.size());

            // The outer folder's own entry: nothing of it is made.
            if (! wrapper.empty() && relative.empty())
                continue;

            if (entry.isFolder)
                relative.pop_back();

            const auto parts = splitPath (relative);

            for (const auto& part : parts)
                if (part.empty() || part == "." || part == ".." || relative.empty())
                    return juce::Result::fail ("the entry name " + nameForMessage (entry.name) + " is not a plain path inside the folder");

            if (parts.front().rfind (stagingPrefix, 0) == 0)
                return juce::Result::fail ("the entry name " + nameForMessage (entry.name) + " is reserved");

            for (const auto& part : parts)
                if (part.size() > maxNameBytes)
                    return juce::Result::fail ("the entry name " + nameForMessage (entry.name) + " is too long");

            const auto fullPath = base + "/" + relative;

            if (fullPath.size() > maxPathBytes)
                return juce::Result::fail ("the entry name " + nameForMessage (entry.name) + " is too long");

            // The path JUCE will write to must be exactly the bytes checked here, and inside.
            const juce::File target (juce::String::fromUTF8 (fullPath.data(), (int) fullPath.size()));

            if (target.getFullPathName().toStdString() != fullPath || ! isInside (fullPath, base))
                return juce::Result::fail ("the entry " + nameForMessage (entry.name) + " leads outside the folder");

            if (target == archive)
                return juce::Result::fail ("the entry " + nameForMessage (entry.name) + " would replace the archive");

            // Every folder on the way, and the target itself, once each.
            std::string prefix;

            for (size_t i = 0; i < parts.size(); ++i)
            {
                prefix += (i > 0 ? "/" : "") + parts[i];
                const auto isFolder = i + 1 < parts.size() || entry.isFolder;
                const auto known = kinds.find (prefix);

                if (known != kinds.end())
                {
                    if (known->second != isFolder)
                        return juce::Result::fail ("the archive uses " + nameForMessage (prefix) + " both as a file and as a folder");

                    continue;
                }

                kinds.emplace (prefix, isFolder);
                const auto prefixPath = base + "/" + prefix;
                const juce::File at (juce::String::fromUTF8 (prefixPath.data(), (int) prefixPath.size()));

                if (rules.isProtected != nullptr && rules.isProtected (at))
                    return juce::Result::fail ("the entry " + nameForMessage (entry.name) + " would replace the user's own data");

                if (isFolder ? (at.exists() && ! at.isDirectory()) : at.isDirectory())
                    return juce::Result::fail ("the entry " + nameForMessage (entry.name) + " would replace a "
                                               + (isFolder ? "file with a folder" : "folder with a file"));
            }

            if (entry.isFolder)
                folders.push_back (target);
            else if (target.exists() || target.isSymbolicLink() || (rules.isTaken != nullptr && rules.isTaken (target)))
                kept.add (target);  // never over a file that is there: the user may have changed it
            else
                files.push_back ({ &entry, target });
        }

        return juce::Result::ok();
    }

    ArchiveInstall outcome (ArchiveInstall::Outcome outcome, const juce::String& reason, int written = 0)
    {
        return { outcome, reason, written, {} };
    }

    /** Moves a staged file to target unless something is there by then: a file that appeared
        since the plan is kept, not replaced. */
    int moveIntoPlace (const juce::File& staged, const juce::File& target)
    {
        const auto fromPath = staged.getFullPathName(), toPath = target.getFullPathName();
        const auto* from = fromPath.toRawUTF8();
        const auto* to = toPath.toRawUTF8();

        if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return 0;

        // A file system without the flag: a hard link fails on an existing name just as well.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;

        return ::link (from, to) == 0 ? 0 : errno;
    }
}

//==============================================================================
ArchiveInstall installArchive (const juce::File& archive, const juce::File& folder,
                               const std::function<bool (const juce::File&)>& isProtected,
                               const ZipArchiveReader::Limits& limits)
{
    ArchiveRules rules;
    rules.isProtected = isProtected;
    rules.limits = limits;
    return installArchive (archive, folder, rules);
}

ArchiveInstall installArchive (const juce::File& archive, const juce::File& folder, const ArchiveRules& rules)
{
    using Outcome = ArchiveInstall::Outcome;

    ZipArchiveReader reader;
    bool damaged = false;

    if (const auto opened = reader.open (archive, rules.limits, damaged); opened.failed())
        return outcome (damaged ? Outcome::damaged : Outcome::refused, opened.getErrorMessage());

    std::vector<PlannedFile> files;
    std::vector<juce::File> folders;
    juce::Array<juce::File> kept;

    if (const auto planned = plan (reader, archive, folder, rules, files, folders, kept); planned.failed())
        return outcome (Outcome::refused, planned.getErrorMessage());

    if (reader.getEntries().empty())
        return outcome (Outcome::damaged, "it holds no entries");

    if (reader.getUnpackedBytes() > folder.getBytesFreeOnVolume())
        return outcome (Outcome::postponed, "there is not enough free space for its "
                                            + juce::File::descriptionOfSizeInBytes (reader.getUnpackedBytes()));

    // Unpack everything beside the targets first.
    const auto staging = folder.getChildFile (stagingPrefix + juce::Uuid().toDashedString());

    if (! staging.createDirectory())
        return outcome (Outcome::postponed, "no staging folder could be made in " + folder.getFullPathName());

    std::vector<juce::File> staged;
    staged.reserve (files.size());

    for (size_t i = 0; i < files.size(); ++i)
    {
        staged.push_back (staging.getChildFile (juce::String ((int) i)));
        StagedFileStream out (staged.back());
        bool entryDamaged = false;
        auto extracted = out.opened() ? reader.extract (*files[i].entry, out, entryDamaged)
                                      : juce::Result::fail ("a staging file could not be made");

        if (extracted.wasOk() && out.failed())
            extracted = juce::Result::fail ("the entry " + nameForMessage (files[i].entry->name) + " could not be written");

        if (extracted.failed())
        {
            staging.deleteRecursively();
            return outcome (entryDamaged ? Outcome::damaged : Outcome::postponed, extracted.getErrorMessage());
        }
    }

    // One flush of the file system makes every staged file durable before any is renamed.
    if (const auto dir = ::open (staging.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0)
    {
        ::syncfs (dir);
        ::close (dir);
    }

    for (const auto& made : folders)
    {
        if (! made.createDirectory())
        {
            staging.deleteRecursively();
            return outcome (Outcome::incomplete, "the folder " + made.getFullPathName() + " could not be made");
        }
    }

    int written = 0;

    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& target = files[i].target;
        const auto moved = target.getParentDirectory().createDirectory().wasOk() ? moveIntoPlace (staged[i], target) : ENOENT;

        if (moved == EEXIST)
        {
            kept.add (target);
            continue;
        }

        if (moved != 0)
        {
            staging.deleteRecursively();
            auto result = outcome (Outcome::incomplete, "only " + juce::String (written) + " of its " + juce::String ((int) files.size())
                                                        + " files were installed: " + target.getFullPathName() + " could not be written",
                                   written);
            result.kept = kept;
            return result;
        }

        ++written;
    }

    staging.deleteRecursively();
    auto result = outcome (Outcome::installed, {}, written);
    result.kept = kept;
    return result;
}

void removeUnfinishedUnpacking (const juce::File& folder)
{
    // Another host process may be unpacking into the same folder right now: only a staging
    // folder untouched for an hour is a leftover.
    const auto cutOff = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1.0);

    for (const auto& child : folder.findChildFiles (juce::File::findDirectories, false,
                                                    juce::String (stagingPrefix) + "*"))
        if (child.getLastModificationTime() < cutOff)
            child.deleteRecursively();
}
