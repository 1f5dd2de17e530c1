#pragma once

#include <functional>
#include <memory>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/**
    Reading and writing the files the product keeps (the "user" file, settings files, crash logs,
    lists) so that neither a crash nor a hostile file can cost the user data.

    Writing goes to a temporary file beside the target, which is renamed over the target only once
    everything was written and flushed: a failure at any point leaves the old file whole.

    Reading a value tree accepts any bytes: the data is checked against JUCE's binary value-tree
    format before JUCE parses it, so a damaged or foreign file gives an invalid tree rather than a
    crash, a huge allocation or a tree cut off half way.
*/

/** Who may read a file the product writes. */
enum class FileAccess
{
    usual,      ///< as the user's umask lets new files be (0644 as a rule)
    ownerOnly   ///< read and written by the user alone (0600), from its first byte: account data
};

/** Writes target through a temporary file in the same folder (creating the folder when needed).
    writeContent fills the stream and returns false when it could not produce the content.
    Returns true only when the target now holds the complete new content; otherwise the old file
    (if any) is untouched. The new file's access is the given one, whatever the old file's was. */
bool writeFileAtomically (const juce::File& target,
                          const std::function<bool (juce::OutputStream&)>& writeContent,
                          FileAccess access = FileAccess::usual);

/** Takes every access of others (group and world) away from an existing regular file, such as
    one an earlier version wrote with the usual access. True when none is left. */
bool restrictToOwner (const juce::File& file);

/** Writes bytes to target through a temporary file; see writeFileAtomically. */
bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes,
                          FileAccess access = FileAccess::usual);

/** The tree stored in data in JUCE's binary value-tree format (ValueTree::writeToStream), or an
    invalid tree when the data is not one complete, well-formed tree. Trailing bytes are ignored. */
juce::ValueTree parseValueTree (const void* data, size_t numBytes);

/** The tree a host state blob (or a preset's state bytes) holds, read in the one form its start
    names: "VC2!", a little-endian 32-bit length and that much XML text (SafeXmlReader; a length
    beyond the blob reads what is there, a length of 0 or with its top bit set is damaged), or
    else a binary value tree (parseValueTree). An invalid tree and the reason in error when the
    blob does not read. A blob is never retried as the other form. */
juce::ValueTree parseStateBlob (const void* data, size_t size, juce::String& error);

/** The value tree that an XML document describes (as ValueTree::toXmlString writes it), or an
    invalid tree when SafeXmlReader refuses the text. */
juce::ValueTree parseXmlValueTree (const juce::String& text);

/** ValueTree::fromXml without its assertions: text elements are left out, and so are elements
    and attributes without a name. Invalid for a text element. */
juce::ValueTree valueTreeFromXmlElement (const juce::XmlElement& element);

/** The tree stored in file, or an invalid tree when the file is missing, unreadable, damaged, not
    a regular file or larger than maxBytes. */
juce::ValueTree readValueTreeFile (const juce::File& file, size_t maxBytes = 16 * 1024 * 1024);

/** Writes tree to file in the binary value-tree format, through a temporary file. */
bool writeValueTreeFile (const juce::ValueTree& tree, const juce::File& file);

//==============================================================================
/** Whether bytes are strict UTF-8: shortest forms only, no UTF-16 surrogates, nothing above
    U+10FFFF, no NUL. When firstBadByte is given it receives the offset of the first byte that
    breaks the rule (numBytes when there is none). juce::CharPointer_UTF8::isValidString is not
    this test: it takes overlong forms and surrogates, and stops at a NUL saying yes. */
bool isValidUtf8 (const void* data, size_t numBytes, size_t* firstBadByte = nullptr) noexcept;

/** What readRegularFile found. */
struct RegularFileRead
{
    enum class Status
    {
        ok,             ///< bytes holds the whole file
        missing,        ///< nothing exists at the path
        notRegularFile, ///< a folder, FIFO, device or socket: never opened for reading
        tooLarge,       ///< larger than the limit (checked before anything is read)
        unreadable      ///< could not be opened or read
    };

    Status status = Status::missing;
    juce::MemoryBlock bytes;
    juce::String message;   ///< why it was not read, naming the file; empty when ok or missing

    bool wasOk() const noexcept     { return status == Status::ok; }
};

/** Reads a file only when it is a regular file (a link to one counts) of at most maxBytes, checked
    before any byte is read. A FIFO, device or folder at the path is never read: opening a FIFO
    for reading would wait for a writer for ever, and a device can be endless. */
RegularFileRead readRegularFile (const juce::File& file, size_t maxBytes);

/** The file opened for reading when it is a regular file (a link to one counts), else nullptr.
    Opened without waiting and checked again once open, so a FIFO, device or socket at the path
    (put there before or while it is opened) is never read: a read from one may never end. The
    stream's length is the file's size when it was opened. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

/** Moves whatever is at file's path (a damaged file, a folder, a FIFO) out of the way, to a new
    name beside it ("<name>.damaged-<date>-<time>", with a number added when that is taken), so
    that a fresh one can take its place and the user still has the old one. Never deletes
    anything. Returns the new location, or File() when the rename failed. */
juce::File setFileAside (const juce::File& file);

/** Moves a file to a path where nothing is, in one rename. Returns false, and touches nothing,
    when something is at the target or the file is no longer there. juce::File::moveFileTo
    deletes the target first and, when the rename then fails because another thread moved the
    same file a moment earlier, copies the missing file: the file the other thread put there is
    gone and an empty one is left in its place. */
bool moveFileWithoutReplacing (const juce::File& from, const juce::File& to);

/** Renames a file over another in one step (the old one stays whole until then). Returns false,
    and touches nothing, when the rename fails; it never falls back to deleting or copying. */
bool renameFileOver (const juce::File& from, const juce::File& to);
