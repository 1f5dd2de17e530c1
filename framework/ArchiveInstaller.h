#pragma once

#include <functional>
#include "ZipArchiveReader.h"

/**
    Installs a zip archive (a pack dropped into the user data folder) into a folder, all or
    nothing.

    Every entry is checked before anything is written, on the path it would finally be written
    to: its name must be strict UTF-8 text (ZipArchiveReader), made of folder names separated by
    '/' of which none is empty, "." or "..", so that the path stays inside the folder by
    construction; and the path is then checked again, component by component, against the
    folder's own path (JUCE's File::isAChildOf compares text that ends at a NUL character, which
    an overlong UTF-8 form decodes to). An entry must not reach the user's own data (isProtected),
    replace the archive, put a file where a folder is or the other way round, or exceed the
    archive limits. One entry that breaks a rule refuses the whole archive.

    An archive never replaces a file: an entry whose file is there already (or that the rules'
    isTaken names) is left out and listed in ArchiveInstall::kept, and the rest is installed.
    An archive whose entries all lie inside one folder that holds the folder the rules name in
    unwrapAbove ("Vocal Air/Presets/...": a pack folder zipped whole) is read as if that outer
    folder were not there.

    An archive that passes is unpacked into a hidden staging folder inside the target folder
    first; its files are linked into place only once every entry was unpacked whole (size and
    CRC-32 checked), so a damaged archive leaves nothing behind. Linking fails where a file
    has appeared meanwhile, so even then nothing is replaced. Staging folders that a crash left
    behind are removed by removeUnfinishedUnpacking.
*/
struct ArchiveInstall
{
    enum class Outcome
    {
        installed,      ///< every entry was written
        refused,        ///< an entry breaks a rule, or the file is no archive we read; nothing written
        damaged,        ///< the archive's data is broken; nothing written
        postponed,      ///< not enough free space, or the staging folder cannot be made; nothing written
        incomplete      ///< moving the unpacked files into place failed part way
    };

    Outcome outcome = Outcome::refused;
    juce::String reason;    ///< why it is not installed; empty when it is
    int numFilesWritten = 0;

    /** The files the archive holds that were there already and were left as they are. */
    juce::Array<juce::File> kept;
};

/** What an archive may do in the folder it is installed into. */
struct ArchiveRules
{
    /** The files and folders an archive must never touch: it is asked about every file and
        folder an entry would create, and one it names refuses the whole archive. */
    std::function<bool (const juce::File&)> isProtected;

    /** Files that count as there already beside the one at the very path (a preset of the same
        name in another pack, say): such an entry is left out, never written. */
    std::function<bool (const juce::File&)> isTaken;

    /** See the class description; empty reads every archive as it is. */
    juce::String unwrapAbove;

    ZipArchiveReader::Limits limits;
};

/** See above. */
ArchiveInstall installArchive (const juce::File& archive, const juce::File& folder, const ArchiveRules& rules);

/** The same with only isProtected and limits. */
ArchiveInstall installArchive (const juce::File& archive, const juce::File& folder,
                               const std::function<bool (const juce::File&)>& isProtected,
                               const ZipArchiveReader::Limits& limits = {});

/** Removes the staging folders an unpacking that never finished left in folder: those untouched
    for an hour (a younger one may belong to another process installing right now). */
void removeUnfinishedUnpacking (const juce::File& folder);
