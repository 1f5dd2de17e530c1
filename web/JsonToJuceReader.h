#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    Turns the web service's JSON replies into value trees, the form in which the rest of the
    product reads them.

    The rules every reader of a reply relies on:
    - The members of an object are visited from the last to the first. A scalar member becomes a
      property of that name and keeps its type (int, 64-bit int, double, bool or string; null
      gives a void value); an object or array member becomes a child whose type is the member's
      name, appended at the end. So the properties and children of one object appear in the
      reverse of the text's order. A name given twice keeps the place of its first appearance
      and the value of its last.
    - The elements of an array keep their order. An object or array element becomes a child of
      type "object"; a scalar element becomes the text property "0", "1", ... named by its
      position (a bool gives "1" or "0", null the empty text).
    - Integers whose magnitude is below 2^31 are ints, larger ones 64-bit ints; anything with a
      fraction or an exponent is a double. Text is UTF-8: "\u" escapes of a UTF-16 surrogate pair
      give the one character they encode, a surrogate without its partner gives U+FFFD.

    Replies come from the network, so the reader is strict and bounded. It never recurses, reads
    the text once and builds the tree as it goes; the caller's tree is only touched once the
    whole text has been read. Refused, with the caller's tree left as it was and the reason in
    getLastError():
    - anything that is not strict JSON (RFC 8259), or text that is not UTF-8;
    - numbers a value cannot hold: integers outside 64 bits, doubles beyond the largest finite
      one (a double too small to hold reads as 0);
    - an empty member name, and "\u0000" (a tree's text ends at a NUL);
    - a reply beyond the limits below. Each is far above anything the service sends (its search
      results come a page at a time), and together they bound what a reply costs: JUCE stores a
      tree's properties in a list searched by name on every insert, and every new member name
      goes into its global string pool, so the cost of one container grows with the square of
      its properties. The limits keep parsing within a small factor of linear in the text's
      size (bench/JsonReaderBench.cpp measures it) and so bound the time a request spends after
      its reply has arrived, which no time-out covers.

    A reader is used for one parse on one thread.
*/
class JsonToJuceReader
{
public:
    /** The deepest nesting of objects and arrays. The service's replies are a handful of levels
        deep. Each level costs every value below it a little more (JUCE tells every tree of a
        subtree about its new parent when the subtree is added), so this is kept low. */
    static constexpr int maxDepth = 16;

    /** The most values (elements, or members counted with repeats) in one array or object:
        lists that are not paged (a product's packs, a user's purchases) hold a few hundred. */
    static constexpr int maxContainerValues = 10000;

    /** The most scalar values in one array or object, each of which becomes a property of its
        tree: the replies' records have a few dozen fields. */
    static constexpr int maxContainerScalars = 128;

    /** The most different member names in one reply: its records share a few dozen. */
    static constexpr int maxMemberNames = 2000;

    /** The most values of any kind in one reply. */
    static constexpr int maxValues = 250000;

    /** Fills tree from text. Returns false, leaving tree unchanged, when the text is refused
        (see above) or its top level is neither an object nor an array. An empty or blank text
        adds nothing and returns true. */
    bool parse (const juce::String& text, juce::ValueTree& tree);

    /** Sets the property name on tree to the text form of value. */
    static void setIndexedProperty (const juce::Identifier& name, const juce::var& value, juce::ValueTree& tree);

    /** Appends child at the end of tree's children. */
    static void appendChild (const juce::ValueTree& child, juce::ValueTree& tree);

    /** Why the last parse failed; empty after a successful one. */
    const juce::String& getLastError() const noexcept   { return lastError; }

private:
    juce::String lastError;
};
