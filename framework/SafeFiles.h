#pragma once

#include <functional>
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

/** Writes target through a temporary file in the same folder (creating the folder when needed).
    writeContent fills the stream and returns false when it could not produce the content.
    Returns true only when the target now holds the complete new content; otherwise the old file
    (if any) is untouched. */
bool writeFileAtomically (const juce::File& target,
                          const std::function<bool (juce::OutputStream&)>& writeContent);

/** Writes bytes to target through a temporary file; see writeFileAtomically. */
bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes);

/** The tree stored in data in JUCE's binary value-tree format (ValueTree::writeToStream), or an
    invalid tree when the data is not one complete, well-formed tree. Trailing bytes are ignored. */
juce::ValueTree parseValueTree (const void* data, size_t numBytes);

/** The value tree that an XML document describes (as ValueTree::toXmlString writes it), or an
    invalid tree when text is not such a document. Text elements are left out, and documents
    that nest deeper than any tree the product writes, declare another encoding than UTF-8, or
    carry a document type with its entities are refused unparsed. */
juce::ValueTree parseXmlValueTree (const juce::String& text);

/** ValueTree::fromXml without its assertions: text elements are left out, and so are elements
    and attributes without a name. Invalid for a text element. */
juce::ValueTree valueTreeFromXmlElement (const juce::XmlElement& element);

/** The tree stored in file, or an invalid tree when the file is missing, unreadable or damaged. */
juce::ValueTree readValueTreeFile (const juce::File& file);

/** Writes tree to file in the binary value-tree format, through a temporary file. */
bool writeValueTreeFile (const juce::ValueTree& tree, const juce::File& file);

/** Moves whatever is at file's path (a damaged file, a folder, a FIFO) out of the way, to a new
    name beside it ("<name>.damaged-<date>-<time>", with a number added when that is taken), so
    that a fresh one can take its place and the user still has the old one. Never deletes
    anything. Returns the new location, or File() when the rename failed. */
juce::File setFileAside (const juce::File& file);
