#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/**
    The preset files on disk: their names, where they lie, and their ".fx" text.

    Layout: presetsFolder / processor name / pack name / preset name ".fx". The preset name is the
    file name without ".fx"; the pack name is the folder's name.

    Names. Preset and pack names come from the user, from preset files and from the web service.
    Only a name that can be one file or folder name inside its folder is ever turned into a path
    (isUsableName): nothing containing "/" or "\", no "." or "..", no drive prefix, no control
    character, nothing empty, nothing longer than a file name can be. Names compare without regard
    to case, as on the platform the product was made for, so "Lead" and "lead" are one preset and
    "user" is the "User" pack: a name is always resolved against what is on disk first
    (childIgnoringCase).

    The ".fx" text (writePresetFile) is what JUCE writes for the preset tree with its default text
    format: the XML header, one empty line, the root element with its attributes in the tree's
    property order (a new line, indented to align after the tag name, once the attributes of a line
    pass 60 characters), the "asset" child indented by two spaces, and "\r\n" line ends. The
    "state" attribute is the host state as lowercase hex pairs separated by single spaces.

    Reading (readPresetFile) takes any bytes: a file that is missing, too large, not XML, or whose
    root carries no attribute gives an invalid tree and a problem text for the user. Nothing here
    ever deletes a file.
*/
namespace PresetFiles
{
    /** The extension of preset files, without the dot. */
    inline constexpr const char* extension = "fx";

    /** Preset files larger than this are not read: no preset comes near it. */
    inline constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

    /** True when name can be one file or folder name inside its folder (see above). The longest
        name leaves room for the ".fx" extension within 255 bytes of UTF-8. */
    bool isUsableName (const juce::String& name);

    /** The entry of folder called name, compared without regard to case with what is there:
        an existing entry of that kind (folder or file) whose name differs only in case is
        returned in place of folder / name; an exact match wins over one that differs in case.
        When nothing matches, folder / name. No file for a name that is not usable. */
    juce::File childIgnoringCase (const juce::File& folder, const juce::String& name, bool isFolder);

    /** Whether file is a preset file by its name: it ends with ".fx" in any letter case and has
        a name before it. */
    bool isPresetFile (const juce::File& file);

    /** Every preset file below folder (recursively, following no link that leads back into
        itself), in the order of their paths. */
    juce::Array<juce::File> findAllPresetFiles (const juce::File& folder);

    /** The preset files below folder whose preset name is name, without regard to case. None
        for a name that is not usable. */
    juce::Array<juce::File> findPresetFilesNamed (const juce::File& folder, const juce::String& name);

    /** The preset a preset record (the preset list's entry, "meta") or a saved state names: its
        "name", else "preset_name", else "presetName" (older versions), the first that is not
        empty. Takes no lock: the keys are made before any block runs. */
    juce::String recordNameOf (const juce::ValueTree& record);

    /** Whether property is one of the keys recordNameOf reads. */
    bool isRecordNameKey (const juce::Identifier& property);

    /** The preset name of a preset file: its name without ".fx". */
    juce::String presetNameOf (const juce::File& file);

    /** State bytes as the preset file keeps them: each byte as two lowercase hex digits, bytes
        separated by one space. */
    juce::String encodeState (const juce::MemoryBlock& bytes);

    /** The bytes of a "state" text: pairs of hex digits in either case; every other character
        is skipped, so grouping does not matter; a last digit without its pair is dropped. */
    juce::MemoryBlock decodeState (const juce::String& text);

    /** The XML element JUCE's ValueTree::createXml makes for tree, leaving out any property or
        child whose name XML cannot carry (a name from the web service such as "0"): such an
        element would make the whole file unreadable. */
    std::unique_ptr<juce::XmlElement> toXml (const juce::ValueTree& tree);

    /** Writes preset to target as ".fx" text through a temporary file beside it, which replaces
        target only once it is complete. False (and target untouched) when anything failed. */
    bool writePresetFile (const juce::ValueTree& preset, const juce::File& target);

    /** The tree that the bytes of a ".fx" file describe, read by SafeXmlReader within
        maxFileBytes; an invalid tree and the reader's reason in error otherwise. Every preset
        file read from disk goes through this one function. */
    juce::ValueTree parsePresetText (const void* data, size_t numBytes, juce::String& error);

    /** The preset tree stored in file: valid only when the file is a regular file of at most
        maxFileBytes holding an XML document whose root carries at least one attribute.
        Otherwise invalid, with problem saying why in words for the user ("it is empty", "it is
        not XML that can be read (...)"). */
    juce::ValueTree readPresetFile (const juce::File& file, juce::String& problem);
}
