#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/** What SafeXmlReader reads at most. */
struct SafeXmlLimits
{
    /** The longest input read, in bytes. */
    size_t maxBytes = 8 * 1024 * 1024;

    /** The deepest nesting of elements (the document element is level 1). */
    int maxDepth = 128;

    /** The most attributes one element may carry. */
    int maxAttributesPerElement = 512;

    /** The most distinct names (of elements and attributes) in one document: every new one
        goes into JUCE's global string pool, whose inserts get slower as it grows. */
    int maxDistinctNames = 10000;

    /** Whether an element may hold both text (or CDATA) and elements. JUCE writes such an element
        on a single line (as PropertiesFile does with every value it reads) through a null
        pointer: documents handed to it are read with this off. */
    bool allowMixedContent = true;
};

/**
    Reads XML that comes from outside the product (host state in its older XML form, preset files,
    the properties file) straight into a juce::ValueTree, with its own grammar and its own limits.

    JUCE's XmlDocument recurses once per element level, expands entities from a document type
    without bound, asserts on names it read itself, and turns character references beyond
    Unicode into invalid UTF-8. A pre-check that imitates its grammar keeps disagreeing with it
    somewhere (comments, CDATA, runs of close tags, quoting), so untrusted text never reaches it:
    this reader walks the bytes once, keeps its open elements on an explicit stack, and checks as
    it goes:

    - the whole input is strict UTF-8 (no overlong forms, surrogates or NUL; no control
      characters but tab, line feed and carriage return);
    - elements nest at most maxDepth levels, and the input is at most maxBytes long;
    - every element and attribute name is one that juce::XmlElement::isValidXmlName accepts, and
      a closing tag names the element it closes;
    - attribute values are quoted with " or ' and hold no "<"; an element holds no attribute
      twice and at most maxAttributesPerElement;
    - a document type (and with it any entity of its own) is refused; references are the five
      predefined entities and character references to a Unicode scalar value other than 0;
    - comments and CDATA sections are read and skipped, and so are processing instructions
      before and after the document element (inside it they are refused: JUCE's parser loops
      for ever on one followed by text); text between elements is checked but left out (a value
      tree holds none);
    - an XML declaration, when present, is the first thing and names version 1.x and, if any,
      the encoding UTF-8.

    Anything else gives an invalid tree and a message that says what was wrong and on which line.
    What this reader accepts, JUCE's own parser reads the same way, so a document that passed can
    safely be handed on (PropertiesFile does).
*/
class SafeXmlReader
{
public:
    /** See SafeXmlLimits. */
    using Limits = SafeXmlLimits;

    struct Result
    {
        /** The document as a tree (elements become trees, attributes string properties), or an
            invalid tree when the input was refused. */
        juce::ValueTree tree;

        /** Why the input was refused; empty when it was read. */
        juce::String error;

        bool wasOk() const noexcept     { return tree.isValid(); }
    };

    /** Reads a document from bytes (UTF-8, an optional byte order mark first). */
    static Result parse (const void* data, size_t numBytes, const Limits& limits = {});

    /** Reads a document from text. */
    static Result parse (const juce::String& text, const Limits& limits = {});

    /** Reads the document in file: only a regular file no larger than limits.maxBytes is opened
        (readRegularFile). The message names the file. */
    static Result parseFile (const juce::File& file, const Limits& limits = {});

    /** Whether JUCE's own XML parser can be given text (as PropertiesFile::saveAsXml does with
        every value): text that does not start with "<" (after white space) is never parsed as
        an element by JUCE; text that does must be a document this reader accepts. */
    static bool isSafeForJuceParser (const juce::String& text, const Limits& limits = {});
};

/** Why the bytes of a juce::PropertiesFile cannot be handed to it, or empty when they can.
    PropertiesFile tries a binary and a gzip form first, parses the XML with JUCE's recursive
    parser, entities and all, and parses every value again with that parser whenever it saves:
    the bytes must be XML that SafeXmlReader accepts (within maxBytes), with the PROPERTIES
    element, and every value one that JUCE's parser can be given (isSafeForJuceParser). */
juce::String checkPropertiesFileXml (const void* data, size_t numBytes, size_t maxBytes);
