// libFuzzer target for the archive installer: every input is a file named "pack.zip" in a
// scratch user data folder, installed as the shared services object does at start-up. The
// scratch folder holds a protected file and folder, a file of the user's beside them and, next
// to the target folder, a sentinel file.
//
// Besides crashes, sanitizer reports, JUCE assertions and inputs that take too long, a finding
// is: anything written, changed or removed outside the target folder; the protected data or the
// user's file changed; anything written into the target folder by an archive that was not
// installed; the archive removed or changed; a staging folder left behind.

#include <map>
#include <sys/stat.h>
#include "framework/ArchiveInstaller.h"
#include "FuzzSupport.h"

namespace
{
    using Snapshot = std::map<std::string, std::string>;

    /** Every file and folder below root, with each regular file's bytes; nothing else is
        opened. */
    Snapshot snapshot (const juce::File& root)
    {
        Snapshot entries;

        for (const auto& item : root.findChildFiles (juce::File::findFilesAndDirectories, true))
        {
            struct stat info {};

            if (::lstat (item.getFullPathName().toRawUTF8(), &info) != 0)
                continue;

            auto& entry = entries[item.getRelativePathFrom (root).toStdString()];

            if (S_ISDIR (info.st_mode))
            {
                entry = "<dir>";
            }
            else if (S_ISREG (info.st_mode))
            {
                juce::MemoryBlock bytes;
                item.loadFileAsData (bytes);
                entry = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
            }
            else
            {
                entry = "<special>";
            }
        }

        return entries;
    }

    struct Scene
    {
        Scene()
        {
            limits.maxEntries = 64;
            limits.maxUnpackedBytes = 1 << 20;
        }

        /** The scratch folder as each run starts: the target folder with the user's data in it. */
        void reset()
        {
            target.deleteRecursively();
            target.getChildFile ("Settings").createDirectory();
            target.getChildFile ("Settings/user").replaceWithText ("the user's record");
            target.getChildFile ("Presets").createDirectory();
            target.getChildFile ("Presets/Mine.fx").replaceWithText ("the user's preset");
            root.getChildFile ("outside.txt").replaceWithText ("sentinel");
        }

        bool isProtected (const juce::File& f) const
        {
            const auto settings = target.getChildFile ("Settings");
            return f == settings || f.isAChildOf (settings) || f == target.getChildFile ("Presets/Mine.fx");
        }

        tw::fuzz::ScratchFolder scratch { "tw-zip-fuzz" };
        const juce::File root = scratch.folder;
        const juce::File target = root.getChildFile ("Application Support/Thornwell Software");
        ZipArchiveReader::Limits limits;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Scene scene;

    if (size > 1 << 20)
        return 0;

    scene.reset();
    const auto archive = scene.target.getChildFile ("pack.zip");

    if (size == 0 ? ! archive.create().wasOk() : ! archive.replaceWithData (data, size))
        tw::fuzz::finding ("the archive could not be written");

    const auto before = snapshot (scene.root);
    const auto result = installArchive (archive, scene.target,
                                        [] (const juce::File& f) { return scene.isProtected (f); },
                                        scene.limits);
    const auto after = snapshot (scene.root);

    const auto targetPrefix = scene.target.getRelativePathFrom (scene.root).toStdString() + "/";
    const auto inTarget = [&] (const std::string& path) { return path.rfind (targetPrefix, 0) == 0; };

    for (const auto* side : { &before, &after })
    {
        for (const auto& [path, content] : *side)
        {
            const auto other = side == &before ? after.find (path) : before.find (path);
            const auto otherSide = side == &before ? &after : &before;

            if (! inTarget (path) && (other == otherSide->end() || other->second != content))
                tw::fuzz::finding ("something outside the folder changed: " + juce::String (path));
        }
    }

    for (const auto& kept : { "Settings/user", "Presets/Mine.fx", "pack.zip" })
    {
        const auto path = targetPrefix + kept;

        if (after.count (path) == 0 || after.at (path) != before.at (path))
            tw::fuzz::finding ("the archive or the user's data changed: " + juce::String (kept));
    }

    if (result.outcome != ArchiveInstall::Outcome::installed && after != before)
        tw::fuzz::finding ("an archive that was not installed wrote something");

    if (result.outcome != ArchiveInstall::Outcome::installed && result.reason.isEmpty())
        tw::fuzz::finding ("an archive was not installed without a reason");

    // The staging folder sits right in the target; an entry may well carry the same letters
    // further into its name.
    for (const auto& [path, content] : after)
        if (path.rfind (targetPrefix + ".tw-unpacking-", 0) == 0)
            tw::fuzz::finding ("a staging folder was left behind");

    return 0;
}
