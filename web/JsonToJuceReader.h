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
      reverse of the text's order.
    - The elements of an array keep their order. An object or array element becomes a child of
      type "object"; a scalar element becomes the text property "0", "1", ... (a bool gives "1" or
      "0", null the empty text).

    Replies come from the network, so the text is checked before JUCE's recursive parser sees
    it: nesting deeper than maxDepth, numbers that parser cannot hold, empty member names and
    anything else that is not strict JSON are refused, and the caller's tree is left untouched.

    A reader is used for one parse on one thread.
*/
class JsonToJuceReader
{
public:
    /** The deepest nesting of objects and arrays accepted. The service's replies are a handful of
        levels deep; the limit keeps a hostile reply from exhausting the parsing thread's stack. */
    static constexpr int maxDepth = 64;

    /** Fills tree from text. Returns false, leaving tree unchanged, when the text is not strict
        JSON or its top level is neither an object nor an array. An empty or blank text adds
        nothing and returns true. */
    bool parse (const juce::String& text, juce::ValueTree& tree);

    /** Adds an object's members (or, for an array, its elements) to tree. False for a scalar or
        for nesting beyond maxDepth. */
    bool convertObject (juce::var value, juce::ValueTree& tree, juce::uint16 depth);

    /** Adds an array's elements to tree. False only for nesting beyond maxDepth. */
    bool convertArray (juce::var value, juce::ValueTree& tree, juce::uint16 depth);

    /** Sets the property name on tree to the text form of value. */
    void setIndexedProperty (const juce::String& name, const juce::var& value, juce::ValueTree& tree);

    /** Appends a new empty child of the given type at the end of tree's children. */
    void appendChild (const juce::String& type, juce::ValueTree& tree);

    /** Why the last parse failed; empty after a successful one. */
    const juce::String& getLastError() const noexcept   { return lastError; }

    /** Checks that text is blank or one strict JSON object or array, nested no deeper than
        depthLimit, that JUCE's parser reads without fault. */
    static juce::Result checkSyntax (const juce::String& text, int depthLimit = maxDepth);

private:
    juce::String lastError;
};
