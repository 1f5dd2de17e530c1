/*
 * Turns XML text into a juce::ValueTree in one forward pass and stops at the first thing it
 * refuses. A Parser serves one run: its methods share the read position, the stack of open
 * elements and the first error, and a false return travels up to run(), which hands back either
 * the tree or a message with its line. The characters are checked over the full length before tags
 * are read, so the later steps can scan byte by byte. The string and file entry points end in that
 * same Parser. The last function adds checks for bytes that JUCE's PropertiesFile will parse
 * itself, comparing them with how JUCE reads.
 */
#include "SafeXmlReader.h"
#include "SafeFiles.h"
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
    // XML's four white-space characters and no others: form feed and vertical tab are control
    // characters, which checkCharacters refuses.
    bool isSpace (char c) noexcept      { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    /** What JUCE's XmlDocument takes into a name (XmlIdentifierChars): a name this reader accepts
        must be read by JUCE as the same name, not cut short. */
    bool isJuceNameCharacter (juce::juce_wchar c) noexcept
    {
        if (c < 128)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                    || c == '_' || c == '-' || c == ':' || c == '.';

        // 128 to 159 are control characters and never part of a name; from 160 on, JUCE's own
        // letter test decides.
        return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
    }

    /** A name or value as a message shows it: at most 64 characters. */
    juce::String shown (const juce::String& text)
    {
        // Counts characters, not bytes: 64 pass whole, while 65 become the first 64 and three
        // dots.
        return text.length() > 64 ? text.substring (0, 64) + "..." : text;
    }

    juce::String shown (const juce::Identifier& name)   { return shown (name.toString()); }
    // A view into the input has no terminating NUL, so its length must be passed along.
    juce::String shown (std::string_view text)          { return shown (juce::String::fromUTF8 (text.data(), (int) text.size())); }

    /** Where a name ends: what can follow one in a tag. */
    bool endsName (char c) noexcept
    {
        // Only ASCII is tested here, and every byte of a multi-byte UTF-8 character is 0x80 or
        // above, so a byte-by-byte scan for the end of a name cannot stop inside a character.
        return isSpace (c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\''
                || c == '&' || c == '?' || c == '!';
    }

    // Works directly on the caller's bytes without copying or owning them. The data and the limits
    // must outlive the object, because the open elements and the table of names hold views into
    // the data. Use an object for one run() only: the position and the error are not reset.
    class Parser
    {
    public:
        Parser (const char* data, size_t size, const SafeXmlReader::Limits& l)
            : start (data), p (data), end (data + size), limits (l) {}

        SafeXmlReader::Result run()
        {
            // root may already hold half a document when an error turns up, so a failure returns
            // an empty tree in its place.
            if (! readDocument())
                return { {}, "line " + juce::String (lineOf (errorAt)) + ": " + error };

            return { root, {} };
        }

    private:
        // An element whose start tag was read and whose end tag is still to come.
        struct OpenElement
        {
            // A ValueTree is a reference to shared data: this is the same node that already hangs
            // in its parent, so children added through it show up under root.
            juce::ValueTree tree;
            // The name as written in the start tag, a view into the input, compared with the end
            // tag byte for byte.
            std::string_view name;
            bool hasText = false, hasElements = false;
        };

        /** Notes text or an element in the innermost open element; refuses the mix when asked. */
        bool noteContent (bool isText)
        {
            if (open.empty())
                return true;

            auto& current = open.back();
            (isText ? current.hasText : current.hasElements) = true;

            // With mixed content off, <a>x<b/></a> fails at b: the text set hasText on a, and b
            // now sets hasElements. The order does not matter, since both flags stay set until the
            // element closes.
            if (! limits.allowMixedContent && current.hasText && current.hasElements)
                return fail ("<" + shown (current.tree.getType()) + "> holds both text and elements");

            return true;
        }

        const char* const start;
        const char* p;
        const char* const end;
        const SafeXmlReader::Limits& limits;

        juce::ValueTree root;
        // From the document element at the bottom to the innermost open element at the back. It is
        // a stack on the heap, so deep nesting does not use up the call stack.
        std::vector<OpenElement> open;
        // Elements and attributes share this table. Its keys point into the input, and its size is
        // what maxDistinctNames limits.
        std::unordered_map<std::string_view, juce::Identifier> names;
        juce::String error;
        const char* errorAt = nullptr;

        //==============================================================================
        bool fail (const juce::String& message)
        {
            // The first failure wins, so a later one cannot replace the message or the place. The
            // place is wherever p stands, which is why some callers move p back to the start of
            // the faulty piece first. Returning false lets a caller report and leave in one
            // statement.
            if (error.isEmpty())
            {
                error = message;
                errorAt = p;
            }

            return false;
        }

        int lineOf (const char* position) const noexcept
        {
            return 1 + (int) std::count (start, std::min (std::max (position, start), end), '\n');
        }

        size_t left() const noexcept                { return (size_t) (end - p); }
        // The length is compared first, so nothing past end is read; the input need not end in a
        // NUL.
        bool startsWith (std::string_view s) const  { return left() >= s.size() && std::string_view (p, s.size()) == s; }

        void skipSpace() noexcept
        {
            while (p < end && isSpace (*p))
                ++p;
        }

        /** Moves past the first occurrence of terminator, or fails with what was left open. */
        bool skipPast (std::string_view terminator, const char* what)
        {
            // On failure p stays where the search began, so the message names the line where the
            // unclosed piece starts and not the end of the text.
            const auto at = std::string_view (p, left()).find (terminator);

            if (at == std::string_view::npos)
                return fail (juce::String (what) + " is not closed");

            p += at + terminator.size();
            return true;
        }

        //==============================================================================
        bool readDocument()
        {
            if (left() == 0)
                return fail ("the document is empty");

            // Checked before the text is scanned; a byte order mark counts towards the size.
            if (left() > limits.maxBytes)
                return fail ("the document is larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");

            if (startsWith ("\xef\xbb\xbf"))
                p += 3;

            // Must come before any reading of tags: names and values are cut out at ASCII
            // characters and converted with fromUTF8, which relies on the bytes being valid.
            if (! checkCharacters())
                return false;

            // The character after "<?xml" decides: <?xml-stylesheet ...?> is an ordinary
            // processing instruction and is left to skipMisc. The length test guards p[5].
            if (startsWith ("<?xml") && left() > 5 && (isSpace (p[5]) || p[5] == '?'))
                if (! readDeclaration())
                    return false;

            if (! skipMisc())
                return false;

            if (p == end || *p != '<')
                return fail ("there is no document element");

            if (! readStartTag())
                return false;

            // Each successful readContent moves p forward, so this loop ends. A document element
            // written as <a/> is never pushed, and the loop is then skipped.
            while (! open.empty())
                if (! readContent())
                    return false;

            if (! skipMisc())
                return false;

            // Only white space, comments and processing instructions may follow, so a second
            // element or stray text is refused here.
            if (p != end)
                return fail ("there is more after the document element");

            return true;
        }

        /** Strict UTF-8, and no control characters XML does not allow. */
        bool checkCharacters()
        {
            size_t bad = 0;

            if (! isValidUtf8 (p, left(), &bad))
            {
                // Moves to the offending byte so that the message gives its line.
                p += bad;
                return fail (p < end && *p == 0 ? "the text holds a NUL character" : "the text is not valid UTF-8");
            }

            for (auto* c = p; c < end; ++c)
            {
                // The cast matters where char is signed: without it the bytes of a letter such as
                // "é" would be negative, fall below 0x20 and be refused.
                if ((unsigned char) *c < 0x20 && ! isSpace (*c))
                {
                    p = c;
                    return fail ("the text holds the control character " + juce::String ((int) (unsigned char) *c));
                }
            }

            return true;
        }

        /** <?xml version="1.x" encoding="UTF-8" standalone="yes|no"?>, encoding and standalone
            optional, in this order. */
        bool readDeclaration()
        {
            p += 5;
            const char* const keys[] = { "version", "encoding", "standalone" };
            // Index of the first key that may still come; it only grows.
            size_t nextKey = 0;

            for (;;)
            {
                // Remembered before the space is skipped: a key must be set apart from what
                // precedes it, while "?>" may follow a value directly.
                const auto hadSpace = p < end && isSpace (*p);
                skipSpace();

                if (startsWith ("?>"))
                {
                    p += 2;
                    return nextKey > 0 || fail ("the XML declaration names no version");
                }

                if (! hadSpace)
                    return fail ("the XML declaration is malformed");

                const auto* nameStart = p;

                while (p < end && ! endsName (*p))
                    ++p;

                const std::string_view key (nameStart, (size_t) (p - nameStart));

                // Searches forward only. After version, standalone moves the index from 1 to 2 and
                // leaves encoding out; an encoding after standalone starts at 3, finds nothing and
                // is refused, as is a repeated key.
                while (nextKey < std::size (keys) && key != keys[nextKey])
                    ++nextKey;

                if (nextKey == std::size (keys) || (nextKey > 0 && key == "version") || (nextKey == 0 && key != "version"))
                    return fail ("the XML declaration holds an unexpected \"" + shown (key) + "\"");

                skipSpace();

                if (p == end || *p++ != '=')
                    return fail ("the XML declaration is malformed");

                skipSpace();

                if (p == end || (*p != '"' && *p != '\''))
                    return fail ("the XML declaration is malformed");

                const auto quote = *p++;
                const auto* valueStart = p;

                // Stopping at "<" and "?" keeps a missing quote from taking in the text that
                // follows the declaration.
                while (p < end && *p != quote && *p != '<' && *p != '?')
                    ++p;

                if (p == end || *p != quote)
                    return fail ("the XML declaration is malformed");

                const auto value = juce::String::fromUTF8 (valueStart, (int) (p - valueStart));
                ++p;

                // "1.0" and "1.1" pass; "1." is too short, and "2.0" and "1.0a" fail. The encoding
                // is compared ignoring case, yes and no are not.
                const auto ok = nextKey == 0 ? value.startsWith ("1.") && value.length() > 2 && value.substring (2).containsOnly ("0123456789")
                              : nextKey == 1 ? value.equalsIgnoreCase ("UTF-8") || value.equalsIgnoreCase ("UTF8")
                                             : value == "yes" || value == "no";

                if (! ok)
                    return fail (nextKey == 1 ? "the document declares the encoding \"" + shown (value) + "\"; only UTF-8 is read"
                                              : "the XML declaration holds an unexpected value \"" + shown (value) + "\"");

                ++nextKey;
            }
        }

        /** White space, comments and processing instructions, before and after the document
            element. */
        bool skipMisc()
        {
            // Leaves p at the first thing that is none of these, or at the end. Reaching the end
            // is no failure here: the caller decides whether something had to follow.
            for (;;)
            {
                skipSpace();

                if (startsWith ("<!--"))
                {
                    // Steps over the opener before looking for the end, so that "<!-->" does not
                    // close itself with its own dashes.
                    p += 4;

                    if (! skipPast ("-->", "a comment"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (! readProcessingInstruction())
                        return false;
                }
                else if (startsWith ("<!DOCTYPE") || startsWith ("<!doctype"))
                {
                    // Refused at its first characters, before any entity could be defined, so
                    // readReference has only the predefined ones to know. This test must stay
                    // ahead of the general "<!" below, which would give a vaguer message.
                    return fail ("the document has a document type; documents with a document type (and the entities it may define) are not read");
                }
                else if (startsWith ("<!"))
                {
                    return fail ("a declaration stands outside the document element");
                }
                else
                {
                    return true;
                }
            }
        }

        bool readProcessingInstruction()
        {
            p += 2;
            const auto* targetStart = p;

            while (p < end && ! endsName (*p))
                ++p;

            const auto target = juce::String::fromUTF8 (targetStart, (int) (p - targetStart));

            if (target.isEmpty())
                return fail ("a processing instruction has no target");

            // Compared as a whole and ignoring case: <?XML ...?> is refused, <?xml-stylesheet
            // ...?> is not.
            if (target.equalsIgnoreCase ("xml"))
                return fail ("an XML declaration may only stand at the very start");

            return skipPast ("?>", "a processing instruction");
        }

        //==============================================================================
        /** A name, as a pooled identifier; fails unless JUCE reads the same name and accepts it. */
        bool readName (juce::Identifier& identifier, std::string_view& text, const char* what)
        {
            const auto* nameStart = p;

            while (p < end && ! endsName (*p))
                ++p;

            text = std::string_view (nameStart, (size_t) (p - nameStart));

            if (text.empty())
                return fail (juce::String ("an ") + what + " name is missing");

            // A name seen before was already checked and counted, so a thousand <item> elements
            // cost one validation and one entry.
            if (const auto known = names.find (text); known != names.end())
            {
                identifier = known->second;
                return true;
            }

            const auto name = juce::String::fromUTF8 (text.data(), (int) text.size());
            auto valid = juce::XmlElement::isValidXmlName (name);

            for (auto c = name.getCharPointer(); valid && ! c.isEmpty();)
                valid = isJuceNameCharacter (c.getAndAdvance());

            if (! valid)
            {
                p = nameStart;
                return fail (juce::String ("\"") + shown (name) + "\" is not a valid " + what + " name");
            }

            // Tested before the new name is added: exactly maxDistinctNames names are accepted,
            // and the next different one fails. The limit bounds how many identifiers one document
            // can create.
            if ((int) names.size() >= limits.maxDistinctNames)
                return fail ("the document uses more than " + juce::String (limits.maxDistinctNames) + " different names");

            identifier = juce::Identifier (name);
            // The key is a view into the input, which stays in place for the whole run.
            names.emplace (text, identifier);
            return true;
        }

        /** After "&": one of the five predefined entities or a character reference to a Unicode
            scalar value other than 0, appended to out (when given) as UTF-8. */
        bool readReference (std::string* out)
        {
            const auto* ampersand = p++;

            auto refuse = [&] (const juce::String& why)
            {
                // Back to the "&", so that the message gives the line where the reference starts.
                p = ampersand;
                return fail (why);
            };

            if (p < end && *p == '#')
            {
                ++p;
                // Only a small x marks hexadecimal; in "&#X41;" the X counts as a bad digit.
                const auto hex = p < end && *p == 'x';

                if (hex)
                    ++p;

                const auto* digitsStart = p;
                juce::uint32 value = 0;

                // 0x10FFFF has six hex digits and seven decimal ones; leading zeros past that
                // are refused too (JUCE's reader stops at eight and twelve, differently).
                const size_t maxDigits = hex ? 6 : 7;

                while (p < end && *p != ';')
                {
                    const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                                           : (*p >= '0' && *p <= '9' ? *p - '0' : -1);

                    // The digit limit also keeps value from overflowing: it reaches 0xFFFFFF or
                    // 9999999 at most, well within 32 bits. "&#x41;" gives 4 * 16 + 1 = 65, the
                    // letter A.
                    if (digit < 0 || (size_t) (p - digitsStart) >= maxDigits)
                        return refuse ("a malformed character reference");

                    value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
                    ++p;
                }

                // Either the text ended before a ";" or there was no digit at all, as in "&#;".
                if (p == end || p == digitsStart)
                    return refuse ("a malformed character reference");

                ++p;

                if (value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                    return refuse ("a character reference to " + juce::String (value) + ", which is no Unicode character");

                if (out != nullptr)
                {
                    // Four bytes are enough for the highest value let through, 0x10FFFF. No
                    // terminator is needed, because n gives the length: "&#x20AC;" appends three
                    // bytes.
                    char utf8[4] {};
                    const auto n = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor ((juce::juce_wchar) value);
                    juce::CharPointer_UTF8 (utf8).write ((juce::juce_wchar) value);
                    out->append (utf8, n);
                }

                return true;
            }

            // The semicolon is part of each entry, so "&ampx;" does not match "amp;".
            static constexpr std::pair<std::string_view, char> predefined[] =
                { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' } };

            for (const auto& [name, character] : predefined)
            {
                if (startsWith (name))
                {
                    // What a reference stands for is not read again: "&amp;lt;" yields the text
                    // "&lt;" and not "<".
                    p += name.size();

                    if (out != nullptr)
                        out->push_back (character);

                    return true;
                }
            }

            // From here on only the message is put together; the reference is refused in any case.
            const auto* nameEnd = p;

            while (nameEnd < end && nameEnd - p < 64 && *nameEnd != ';' && ! isSpace (*nameEnd) && *nameEnd != '<')
                ++nameEnd;

            // The message shows at most 64 bytes: never half a character.
            while (nameEnd > p && nameEnd < end && ((unsigned char) *nameEnd & 0xc0) == 0x80)
                --nameEnd;

            if (nameEnd < end && *nameEnd == ';')
                ++nameEnd;

            return refuse ("an unknown entity \"&" + juce::String::fromUTF8 (p, (int) (nameEnd - p))
                             + "\" (only &amp; &lt; &gt; &quot; &apos; and character references are read)");
        }

        // Joins the plain runs between references with the decoded characters: "a&amp;b" becomes
        // a, then &, then b. White space is kept as written, so a line break inside a value stays
        // a line break.
        bool readAttributeValue (juce::String& value)
        {
            if (p == end || (*p != '"' && *p != '\''))
                return fail ("an attribute value is not quoted");

            const auto quote = *p++;
            std::string text;

            for (;;)
            {
                const auto* runStart = p;

                while (p < end && *p != quote && *p != '&' && *p != '<')
                    ++p;

                text.append (runStart, (size_t) (p - runStart));

                // Must come before the tests below, which read *p.
                if (p == end)
                    return fail ("an attribute value is not closed");

                if (*p == quote)
                {
                    ++p;
                    value = juce::String::fromUTF8 (text.data(), (int) text.size());
                    return true;
                }

                // XML forbids it here, and it also catches a missing closing quote at the next
                // tag.
                if (*p == '<')
                    return fail ("an attribute value holds a \"<\"");

                if (! readReference (&text))
                    return false;
            }
        }

        //==============================================================================
        /** At "<" of a start tag: the element with its attributes, opened (or closed at once). */
        bool readStartTag()
        {
            ++p;

            // open holds the ancestors only. With a maxDepth of 2, the c in <a><b><c/> finds two
            // open elements and is refused, even though it is empty.
            if ((int) open.size() >= limits.maxDepth)
                return fail ("elements nest deeper than " + juce::String (limits.maxDepth) + " levels");

            juce::Identifier type;
            std::string_view name;

            if (! readName (type, name, "element"))
                return false;

            juce::ValueTree element (type);

            for (;;)
            {
                const auto hadSpace = p < end && isSpace (*p);
                skipSpace();

                if (p == end)
                    return fail ("the tag of <" + shown (type) + "> is not closed");

                if (*p == '>' || startsWith ("/>"))
                {
                    const auto isEmpty = *p == '/';
                    p += isEmpty ? 2 : 1;

                    // Attached only once the tag is complete. The first element becomes root;
                    // later ones go under the innermost open element, in document order.
                    if (open.empty())
                        root = element;
                    else
                        open.back().tree.appendChild (element, nullptr);

                    // An element closed by "/>" is never pushed, so no end tag is expected for it.
                    if (! isEmpty)
                        open.push_back ({ element, name });

                    return true;
                }

                // Attributes must be set apart by white space: a="1"b="2" stops at b. A lone "/"
                // without ">" right after it ends up here too.
                if (! hadSpace)
                    return fail ("unexpected \"" + juce::String::charToString ((juce::juce_wchar) (unsigned char) *p)
                                   + "\" in the tag of <" + shown (type) + ">");

                juce::Identifier attribute;
                std::string_view attributeText;

                if (! readName (attribute, attributeText, "attribute"))
                    return false;

                skipSpace();

                if (p == end || *p != '=')
                    return fail ("the attribute \"" + shown (attribute) + "\" has no value");

                ++p;
                skipSpace();
                juce::String value;

                if (! readAttributeValue (value))
                    return false;

                const auto before = element.getNumProperties();

                // Counted before adding, so an element may have exactly maxAttributesPerElement
                // attributes.
                if (before >= limits.maxAttributesPerElement)
                    return fail ("<" + shown (type) + "> has more than " + juce::String (limits.maxAttributesPerElement) + " attributes");

                // Stored as text whatever it looks like: "1.5" stays a string.
                element.setProperty (attribute, value, nullptr);

                // Setting an existing property replaces it and leaves the count as it was, which
                // is how a repeated attribute shows. The replaced value does not matter, since the
                // whole tree is dropped on failure.
                if (element.getNumProperties() == before)
                    return fail ("<" + shown (type) + "> has the attribute \"" + shown (attribute) + "\" twice");
            }
        }

        /** At "</": closes the innermost open element, which it must name. */
        bool readEndTag()
        {
            // Needs at least one open element, which holds because readContent is called only
            // while open is not empty.
            p += 2;
            const auto* nameStart = p;

            while (p < end && ! endsName (*p))
                ++p;

            const std::string_view name (nameStart, (size_t) (p - nameStart));
            skipSpace();

            if (name != open.back().name || p == end || *p != '>')
            {
                // The space skipped above may have crossed line breaks, so p returns to the name
                // for the message's line.
                p = nameStart;
                return fail ("</" + shown (name) + "> does not close <"
                               + shown (open.back().tree.getType()) + ">");
            }

            ++p;
            // Only the stack entry goes; the element itself has hung in the tree since its start
            // tag.
            open.pop_back();
            return true;
        }

        /** One piece of an open element's content. Text is checked and left out. */
        bool readContent()
        {
            if (p == end)
                return fail ("<" + shown (open.back().tree.getType()) + "> is not closed");

            // A reference counts as text even when it stands for a space, as "&#32;" does. The
            // null argument means it is checked but its character is dropped.
            if (*p == '&')
                return noteContent (true) && readReference (nullptr);

            if (*p != '<')
            {
                // White space alone does not count as text, so indented files pass even where
                // mixed content is refused.
                auto onlySpace = true;

                for (; p < end && *p != '<' && *p != '&'; ++p)
                    onlySpace = onlySpace && isSpace (*p);

                return onlySpace || noteContent (true);
            }

            if (startsWith ("</"))
                return readEndTag();

            if (startsWith ("<!--"))
            {
                p += 4;
                return skipPast ("-->", "a comment");
            }

            if (startsWith ("<![CDATA["))
            {
                p += 9;
                // Counts as text even when the section is empty. Nothing inside is interpreted up
                // to the first "]]>".
                return noteContent (true) && skipPast ("]]>", "a CDATA section");
            }

            // JUCE's parser loops for ever on a processing instruction followed by text inside an
            // element: nothing the product reads has one there.
            if (startsWith ("<?"))
                return fail ("a processing instruction stands inside an element");

            if (startsWith ("<!"))
                return fail ("a declaration (<!...>) stands inside an element; document types and entities are not read");

            // The element must be noted first: readStartTag may push it, and open.back() would
            // then be the child instead of the parent that holds it.
            return noteContent (false) && readStartTag();
        }
    };
}

//==============================================================================
SafeXmlReader::Result SafeXmlReader::parse (const void* data, size_t numBytes, const Limits& limits)
{
    // Null data is read as an empty text, which the parser refuses with a message.
    if (data == nullptr)
        numBytes = 0;

    return Parser (data != nullptr ? static_cast<const char*> (data) : "", numBytes, limits).run();
}

SafeXmlReader::Result SafeXmlReader::parse (const juce::String& text, const Limits& limits)
{
    // The byte count leaves out the terminating NUL, which checkCharacters would otherwise refuse.
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

SafeXmlReader::Result SafeXmlReader::parseFile (const juce::File& file, const Limits& limits)
{
    const auto read = readRegularFile (file, limits.maxBytes);

    // A missing file comes back from readRegularFile without a message, so one is made here.
    if (read.status == RegularFileRead::Status::missing)
        return { {}, file.getFullPathName() + ": there is no such file" };

    if (! read.wasOk())
        return { {}, read.message };

    auto result = parse (read.bytes.getData(), read.bytes.getSize(), limits);

    if (! result.wasOk())
        result.error = file.getFullPathName() + ", " + result.error;

    return result;
}

// Tells whether JUCE's parser may be given the text, not whether it is XML. "a < b" and an empty
// text give true, since neither starts with "<"; "< b" goes through parse, which finds no element
// name, and gives false.
bool SafeXmlReader::isSafeForJuceParser (const juce::String& text, const Limits& limits)
{
    // JUCE's parser gives up at once on text whose first character after white space is not
    // "<": it never reads further.
    if (! text.trimStart().startsWithChar ('<'))
        return true;

    return parse (text, limits).wasOk();
}

namespace
{
    /** Whether the document element's whole start tag lies within the part of a file JUCE's
        XmlDocument reads to find it. Called on text the safe reader accepted, so before the
        element there are only white space, the declaration, comments and instructions. */
    bool startTagWithinJuceProbe (const char* text, size_t numBytes)
    {
        constexpr size_t probeBytes = 8192;
        // Whatever lies beyond the first 8192 bytes is cut off here, so a closer or ">" past that
        // point counts as not found.
        const std::string_view all (text, std::min (numBytes, probeBytes));
        size_t pos = all.rfind ("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;

        for (;;)
        {
            pos = all.find_first_not_of (" \t\r\n", pos);

            if (pos == std::string_view::npos)
                return false;

            // Returns whether the opener stands at pos. When it does, pos moves behind the closer,
            // or becomes npos when the closer is not within the probe.
            const auto skipPast = [&] (std::string_view opener, std::string_view closer)
            {
                if (all.compare (pos, opener.size(), opener) != 0)
                    return false;

                const auto end = all.find (closer, pos + opener.size());
                pos = end == std::string_view::npos ? std::string_view::npos : end + closer.size();
                return true;
            };

            if (skipPast ("<?", "?>") || skipPast ("<!--", "-->"))
            {
                if (pos == std::string_view::npos)
                    return false;

                continue;
            }

            break;
        }

        // The start tag ends at its first '>', unless a quoted value holds one: be strict then.
        const auto close = all.find ('>', pos);
        // As attribute values are always quoted, any attribute in the tag gives false; a plain
        // <PROPERTIES> that ends within the probe gives true.
        return close != std::string_view::npos
            && all.substr (pos, close - pos).find_first_of ("\"'") == std::string_view::npos;
    }
}

// Returns an empty string when the bytes may go to PropertiesFile, else the reason they may not.
// The order matters: startTagWithinJuceProbe and the loops over the children rely on the parse
// having succeeded.
juce::String checkPropertiesFileXml (const void* data, size_t numBytes, size_t maxBytes)
{
    // JUCE's own binary forms, plain and gzip-compressed, which PropertiesFile would try first.
    if (numBytes >= 4)
    {
        // Reads four bytes, hence the size test. Both sides use the same byte order, so the
        // comparison is with the file's first four characters on any machine.
        const auto magic = juce::ByteOrder::littleEndianInt (data);

        if (magic == juce::ByteOrder::makeInt ('P', 'R', 'O', 'P') || magic == juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'))
            return "it is in a binary or compressed form, which is not read";
    }

    // These limits also apply to XML held inside the values below, which is parsed as a document
    // of its own.
    SafeXmlReader::Limits limits;
    limits.maxBytes = maxBytes;
    limits.allowMixedContent = false;
    const auto parsed = SafeXmlReader::parse (data, numBytes, limits);

    if (! parsed.wasOk())
        return parsed.error;

    // The type is compared with regard to case: <properties> is refused.
    if (! parsed.tree.hasType ("PROPERTIES"))
        return "it is not a properties file";

    // PropertiesFile first reads only the file's first 8192 bytes to find the document element's
    // tag: a longer prolog (comments, processing instructions) makes it give up on the file.
    if (! startTagWithinJuceProbe (static_cast<const char*> (data), numBytes))
        return "its document element starts too far into the file";

    // JUCE looks for its VALUE elements ignoring case, and asserts when one differs in case.
    for (const auto& value : parsed.tree)
        if (shown (value.getType()).equalsIgnoreCase ("VALUE") && ! value.hasType ("VALUE"))
            return "it holds an element \"" + shown (value.getType()) + "\", which JUCE takes for VALUE";

    // What PropertiesFile stores from a VALUE element (its "val", or its first element written
    // out again by JUCE) is parsed again with JUCE's parser whenever the file is saved.
    for (const auto& value : parsed.tree)
        if (value.hasType ("VALUE") && value.getNumChildren() == 0
             && ! SafeXmlReader::isSafeForJuceParser (value["val"].toString(), limits))
            return "the value of \"" + shown (value["name"].toString()) + "\" is XML that cannot be read safely";

    return {};
}
