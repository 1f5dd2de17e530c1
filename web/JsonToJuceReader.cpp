/*
 * Turns JSON text into a juce::ValueTree in one pass over its UTF-8 bytes. parse hands the text to
 * a Parser, whose readValue walks it as a state machine: scalars and finished subtrees gather as
 * items in the innermost open container, and closing a nested container builds its tree and passes
 * it up to its parent. Object members become typed properties or children named after the member;
 * array scalars become string properties named by index. The first broken rule or exceeded limit
 * stops the read and leaves a message. The caller's tree is written only after the whole text has
 * been accepted.
 */
#include "JsonToJuceReader.h"
#include "core/SafeFiles.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
    /** "0", "1", ... as identifiers. The first ones are made once for the process: a wide
        array would otherwise put every index through JUCE's global string pool (a sorted
        insert) on every reply. Only an array whose scalars come after that many other elements
        asks the pool, for at most maxContainerScalars names. */
    juce::Identifier indexName (int index)
    {
        // A function-local static is initialised once even when several threads arrive together,
        // and the vector is const afterwards, so parsers on different threads can share it.
        static const std::vector<juce::Identifier> names = []
        {
            std::vector<juce::Identifier> made;
            made.reserve ((size_t) JsonToJuceReader::maxContainerScalars);

            for (int i = 0; i < JsonToJuceReader::maxContainerScalars; ++i)
                made.emplace_back (juce::String (i));

            return made;
        }();

        return index < (int) names.size() ? names[(size_t) index] : juce::Identifier (juce::String (index));
    }

    const juce::Identifier& objectType()
    {
        static const juce::Identifier type ("object");
        return type;
    }

    //==============================================================================
    /** A value read but not yet placed in its tree: a scalar, or a finished subtree. */
    struct Item
    {
        juce::Identifier name;      // the member's name; unused in arrays
        juce::var scalar;
        juce::ValueTree child;      // valid for an object or array value
    };

    /** An object or array still open. */
    struct Container
    {
        bool isObject = false;
        juce::Identifier type;      // the type of the tree it becomes
        juce::Identifier memberName;// in an object: the name of the member being read
        std::vector<Item> items;
        // Counted apart from items.size(), which includes subtrees too, because the two have
        // separate limits in makeRoomForValue.
        int numScalars = 0;

        // Prepares a reused entry for a new container. clear() drops the old items but keeps the
        // vector's storage, and numScalars has to restart with it or the limits would count values
        // of an earlier container.
        void reset (bool object, const juce::Identifier& treeType)
        {
            isObject = object;
            type = treeType;
            memberName = {};
            items.clear();
            numScalars = 0;
        }
    };

    //==============================================================================
    /**
        The reader proper: one pass over the UTF-8 bytes with an explicit stack of open
        containers. A container's tree is made when it closes, from the items it collected,
        and handed to its parent as an item; the outermost one is only written into the
        caller's tree after the whole text has been read.
    */
    class Parser
    {
    public:
        // Keeps bare pointers into the string's own bytes, so source must outlive the parser and
        // stay unmodified meanwhile.
        explicit Parser (const juce::String& source)
            : p (reinterpret_cast<const unsigned char*> (source.toRawUTF8())),
              end (p + source.getNumBytesAsUTF8())
        {}

        /** Reads the text; on success the outermost container is in open[0]. */
        bool read (bool& isBlank)
        {
            skipWhitespace();
            isBlank = p == end;

            if (isBlank)
                return true;

            // Refusing a scalar here is what lets addScalar and readMemberName index open[depth -
            // 1] unchecked: the first value read is sure to open a container.
            if (*p != '{' && *p != '[')
                return refuse ("the reply is not a JSON object or array");

            if (! readValue())
                return false;

            skipWhitespace();

            if (p != end)
                return refuse ("unexpected text after the end of the JSON value");

            return true;
        }

        // Call it only after read has returned true with isBlank false. Blank text opens no
        // container, and open.front() on an empty vector is undefined.
        void fillTree (juce::ValueTree& tree)   { fill (open.front(), tree); }

        juce::String error;

    private:
        const unsigned char* p;
        const unsigned char* const end;

        // The containers still open, the innermost at depth - 1. Entries are reused, so their
        // item lists keep their storage from one container to the next.
        std::vector<Container> open;
        // Entries of open at or beyond this index are leftovers waiting for reuse, so open.size()
        // says nothing about the current nesting.
        int depth = 0;

        // Runs over the whole text and counts objects and arrays as well as scalars: [1,{"a":2}]
        // makes four values.
        int numValues = 0;
        std::unordered_map<std::string, juce::Identifier> memberNames;
        std::string text;   // the string being read

        // Returns false so that a caller can record the reason and give up in one statement.
        // Callers return at once, so the first reason is the one that is kept.
        bool refuse (const juce::String& why)
        {
            error = why;
            return false;
        }

        void skipWhitespace()
        {
            while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
        }

        bool countValue()
        {
            if (++numValues > JsonToJuceReader::maxValues)
                return refuse ("the reply holds more than " + juce::String (JsonToJuceReader::maxValues) + " values");

            return true;
        }

        //==============================================================================
        /** Reads one value, with everything nested in it, without recursion. */
        bool readValue()
        {
            enum class Expect { value, valueOrEnd, member, memberOrEnd, separatorOrEnd };
            // For {"a":[1]} the states run value, memberOrEnd, member, value (the array opens),
            // valueOrEnd, value (the 1), separatorOrEnd at ']' and separatorOrEnd again at '}',
            // where depth falls to 0 and the loop returns.
            auto expect = Expect::value;

            for (;;)
            {
                skipWhitespace();

                // Guards each *p in the switch below. A finished text must not come back here,
                // since the end would then look like a cut value; the test at the bottom of the
                // loop returns as soon as the outermost container closes.
                if (p == end)
                    return refuse ("the reply ends in the middle of a value");

                switch (expect)
                {
                    // Just inside an array or object: its end, or its first element or member.
                    case Expect::valueOrEnd:
                    case Expect::memberOrEnd:
                    {
                        const auto inArray = expect == Expect::valueOrEnd;

                        if (*p == (inArray ? ']' : '}'))
                        {
                            ++p;
                            close();
                            expect = Expect::separatorOrEnd;
                        }
                        else
                        {
                            // Nothing is consumed: the next turn looks at the same character again
                            // in the stricter state. An end bracket is thus accepted only directly
                            // after the opening one or after a value.
                            expect = inArray ? Expect::value : Expect::member;
                        }

                        break;
                    }

                    case Expect::member:
                        if (! readMemberName())
                            return false;

                        expect = Expect::value;
                        break;

                    case Expect::value:
                    {
                        // Both limits are checked before the value is read or stored, so a
                        // container over its limit never grows by the value that broke it.
                        if (! countValue() || ! makeRoomForValue())
                            return false;

                        const auto c = *p;

                        if (c == '{' || c == '[')
                        {
                            if (! enter (c == '{'))
                                return false;

                            expect = c == '{' ? Expect::memberOrEnd : Expect::valueOrEnd;
                            break;
                        }

                        juce::var scalar;

                        if (! readScalar (scalar))
                            return false;

                        addScalar (std::move (scalar));
                        expect = Expect::separatorOrEnd;
                        break;
                    }

                    case Expect::separatorOrEnd:
                    {
                        if (depth == 0)
                            return true;

                        const auto& container = open[(size_t) depth - 1];
                        const auto c = *p;

                        if (c == ',')
                        {
                            ++p;
                            // Not the "OrEnd" states: a comma must be followed by another element,
                            // so [1,] fails at ']' and {"a":1,} fails at '}'.
                            expect = container.isObject ? Expect::member : Expect::value;
                            break;
                        }

                        if (c == (container.isObject ? '}' : ']'))
                        {
                            ++p;
                            close();
                            // expect stays separatorOrEnd, because to the parent the closed
                            // container is a value just read.
                            break;
                        }

                        return refuse (container.isObject ? "expected ',' or '}'" : "expected ',' or ']'");
                    }
                }

                // The outermost container has closed.
                if (depth == 0 && expect == Expect::separatorOrEnd)
                    return true;
            }
        }

        /** Checks the innermost container's limits before a value is added to it. */
        bool makeRoomForValue()
        {
            if (depth == 0)
                return true;

            const auto& container = open[(size_t) depth - 1];

            // Items are counted as they arrive, before repeated names are merged, so each
            // repetition of a member name uses up room as well.
            if ((int) container.items.size() >= JsonToJuceReader::maxContainerValues)
                return refuse (juce::String ("the reply holds ") + (container.isObject ? "an object" : "an array")
                               + " of more than " + juce::String (JsonToJuceReader::maxContainerValues) + " values");

            // p still stands on the first character of the value, which is enough to tell a
            // container from a scalar.
            const auto isScalar = *p != '{' && *p != '[';

            if (isScalar && container.numScalars >= JsonToJuceReader::maxContainerScalars)
                return refuse (juce::String ("the reply holds ") + (container.isObject ? "an object" : "an array")
                               + " of more than " + juce::String (JsonToJuceReader::maxContainerScalars) + " plain values");

            return true;
        }

        bool enter (bool isObject)
        {
            // The outermost container is level 1, so exactly maxDepth containers can be open at
            // once. The nesting lives in open rather than on the call stack, so this limit bounds
            // that vector.
            if (depth >= JsonToJuceReader::maxDepth)
                return refuse ("the reply is nested more than " + juce::String (JsonToJuceReader::maxDepth) + " levels deep");

            // The tree's type: the member's name in an object, "object" in an array.
            const auto type = depth == 0 ? juce::Identifier()
                                         : open[(size_t) depth - 1].isObject ? open[(size_t) depth - 1].memberName
                                                                             : objectType();
            // Grows only when a depth is reached for the first time. emplace_back may move the
            // entries, so a reference into open must not be held across it; type above is a copy
            // for that reason.
            if ((size_t) depth == open.size())
                open.emplace_back();

            open[(size_t) depth].reset (isObject, type);
            ++depth;
            ++p;
            return true;
        }

        /** Turns the innermost container into a tree and hands it to its parent. The outermost
            one stays where it is, for fillTree. */
        void close()
        {
            if (depth == 1)
            {
                // readValue takes depth 0 as the sign that the text's one value is complete. The
                // items stay in open[0] untouched, so a later refusal, such as for text after the
                // end, still leaves the caller's tree alone.
                depth = 0;
                return;
            }

            auto& container = open[(size_t) depth - 1];
            juce::ValueTree tree (container.type);
            fill (container, tree);
            // Releases the values and tree handles now rather than at the next reuse of this
            // entry; the storage stays.
            container.items.clear();
            --depth;

            auto& parent = open[(size_t) depth - 1];
            // The parent's memberName still belongs to this container: readMemberName writes only
            // to the innermost container, and the parent was not that while its child was open. In
            // an array it is null and goes unused.
            parent.items.push_back ({ parent.memberName, {}, std::move (tree) });
        }

        // Object members keep their type, a null becoming a void var. Array scalars are turned
        // into text at once: [1,true,null] is stored as "1", "1" and "".
        void addScalar (juce::var&& value)
        {
            auto& container = open[(size_t) depth - 1];
            ++container.numScalars;

            if (container.isObject)
                container.items.push_back ({ container.memberName, std::move (value), {} });
            else
                container.items.push_back ({ {}, value.isString() ? std::move (value) : juce::var (value.toString()), {} });
        }

        //==============================================================================
        static void fill (Container& container, juce::ValueTree& tree)
        {
            auto& items = container.items;

            if (! container.isObject)
            {
                // The index counts subtrees too, so property names keep the position in the array:
                // [5,{"a":1},7] gives properties "0" and "2" and one child of type "object", with
                // no "1".
                for (size_t i = 0; i < items.size(); ++i)
                {
                    if (items[i].child.isValid())
                        JsonToJuceReader::appendChild (items[i].child, tree);
                    else
                        JsonToJuceReader::setIndexedProperty (indexName ((int) i), items[i].scalar, tree);
                }

                return;
            }

            mergeRepeatedNames (items);

            // Members are written from last to first, unlike array elements: {"a":1,"b":2} sets b
            // and then a, and children are appended in the same reversed order. Code that reads
            // the tree by position depends on this. The condition tests i before decrementing it,
            // so the unsigned index ends after item 0 without wrapping.
            for (auto i = items.size(); i-- > 0;)
            {
                auto& item = items[i];

                // A cleared name marks an item dropped by mergeRepeatedNames. No real member has
                // one, since readMemberName refuses empty names.
                if (item.name.isNull())
                    continue;

                if (item.child.isValid())
                    JsonToJuceReader::appendChild (item.child, tree);
                else
                    tree.setProperty (item.name, item.scalar, nullptr);
            }
        }

        /** A name given twice keeps its first place and its last value: the later item's value
            moves to the first one and the later item is dropped (its name cleared). */
        static void mergeRepeatedNames (std::vector<Item>& items)
        {
            const auto key = [] (const Item& item) { return item.name.getCharPointer().getAddress(); };

            // Indices are sorted instead of the items, which must stay in text order for fill.
            // With a=1, b=2, a=3 the indices 0 and 2 end up side by side; item 0 then takes the
            // value 3 and item 2 loses its name, leaving a=3, b=2.
            std::vector<size_t> order (items.size());

            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;

            // Pooled names are equal exactly when their texts are the same object.
            std::sort (order.begin(), order.end(), [&] (size_t a, size_t b)
            {
                // std::less gives a total order even for pointers into unrelated strings, which
                // the plain operator does not promise. Equal names fall back to the index, so each
                // run begins with the first occurrence and ends with the last.
                return key (items[a]) != key (items[b]) ? std::less<> {} (key (items[a]), key (items[b])) : a < b;
            });

            for (size_t run = 0; run < order.size();)
            {
                auto next = run + 1;

                while (next < order.size() && key (items[order[next]]) == key (items[order[run]]))
                    ++next;

                if (next - run > 1)
                {
                    auto& first = items[order[run]];
                    auto& last = items[order[next - 1]];
                    // Scalar and child move together because the kind of value may differ. For
                    // {"a":{},"a":1} the first item's child becomes invalid, and that makes fill
                    // use the scalar.
                    first.scalar = std::move (last.scalar);
                    first.child = std::move (last.child);

                    // Starts at run + 1, so occurrences between the first and the last are dropped
                    // as well.
                    for (auto k = run + 1; k < next; ++k)
                        items[order[k]].name = {};
                }

                run = next;
            }
        }

        //==============================================================================
        bool readMemberName()
        {
            if (*p != '"')
                return refuse ("expected a member name in double quotes");

            if (! readString())
                return false;

            // An empty name would be taken for a dropped item in fill, and JUCE does not allow
            // empty identifiers.
            if (text.empty())
                return refuse ("empty member name");

            skipWhitespace();

            if (p == end || *p != ':')
                return refuse ("expected ':' after a member name");

            ++p;

            // The map spares JUCE's string pool a lookup for names met before. Its limit applies
            // to different names only: once it is full, known names are still accepted and just a
            // new one is refused.
            auto found = memberNames.find (text);

            if (found == memberNames.end())
            {
                if ((int) memberNames.size() >= JsonToJuceReader::maxMemberNames)
                    return refuse ("the reply uses more than " + juce::String (JsonToJuceReader::maxMemberNames) + " different member names");

                found = memberNames.emplace (text, juce::Identifier (juce::String::fromUTF8 (text.data(), (int) text.size()))).first;
            }

            open[(size_t) depth - 1].memberName = found->second;
            return true;
        }

        bool readScalar (juce::var& value)
        {
            const auto c = *p;

            if (c == '"')
            {
                if (! readString())
                    return false;

                value = juce::String::fromUTF8 (text.data(), (int) text.size());
                return true;
            }

            if (c == '-' || (c >= '0' && c <= '9'))
                return readNumber (value);

            // p moves only if the whole word matches, so the three tries are independent. Letters
            // after a match, as in "truex", are refused by the separator state.
            if (readLiteral ("true"))   { value = true;  return true; }
            if (readLiteral ("false"))  { value = false; return true; }
            if (readLiteral ("null"))   { value = juce::var(); return true; }

            return refuse ("unexpected character");
        }

        bool readLiteral (const char* literal)
        {
            const auto length = std::char_traits<char>::length (literal);

            // The length test comes first, because std::equal would otherwise read past end.
            if ((size_t) (end - p) < length || ! std::equal (literal, literal + length, p))
                return false;

            p += length;
            return true;
        }

        //==============================================================================
        static bool isDigit (unsigned char c) noexcept     { return c >= '0' && c <= '9'; }

        const unsigned char* skipDigits()
        {
            while (p != end && isDigit (*p))
                ++p;

            return p;
        }

        // Checks the JSON grammar by hand while noting where each part begins and ends, then
        // converts. The strict scan is needed because from_chars alone would accept forms JSON
        // forbids, such as 01 or "1.".
        bool readNumber (juce::var& value)
        {
            const auto* start = p;
            const auto negative = *p == '-';

            if (negative)
                ++p;

            const auto* integerStart = p;

            if (p == end || ! isDigit (*p))
                return refuse ("bad number");

            if (*p == '0')
            {
                ++p;

                if (p != end && isDigit (*p))
                    return refuse ("bad number: leading zero");
            }
            else
            {
                skipDigits();
            }

            const auto* integerEnd = p;
            const unsigned char* fractionStart = nullptr;
            const unsigned char* fractionEnd = nullptr;
            const unsigned char* exponentStart = nullptr;

            if (p != end && *p == '.')
            {
                ++p;
                fractionStart = p;

                if (skipDigits() == fractionStart)
                    return refuse ("bad number: no digit after the decimal point");

                fractionEnd = p;
            }

            if (p != end && (*p == 'e' || *p == 'E'))
            {
                ++p;
                exponentStart = p;

                if (p != end && (*p == '+' || *p == '-'))
                    ++p;

                const auto* digits = p;

                if (skipDigits() == digits)
                    return refuse ("bad number: empty exponent");
            }

            // Without a fraction or exponent the number stays an exact integer; going through
            // double would lose digits above 2^53. Conversely 1.0 and 1e2 become doubles although
            // they are whole.
            if (fractionStart == nullptr && exponentStart == nullptr)
                return readInteger (integerStart, integerEnd, negative, value);

            double result = 0.0;
            const auto parsed = std::from_chars (reinterpret_cast<const char*> (start), reinterpret_cast<const char*> (p), result);

            if (parsed.ec == std::errc::result_out_of_range)
            {
                // from_chars reports overflow and underflow with the same code and leaves result
                // unset. 1e400 is refused, while 1e-400 becomes zero with its sign kept.
                if (! isTooSmall (integerStart, integerEnd, fractionStart, fractionEnd, exponentStart))
                    return refuse ("number out of range");

                result = negative ? -0.0 : 0.0;
            }
            else if (parsed.ec != std::errc() || parsed.ptr != reinterpret_cast<const char*> (p) || ! std::isfinite (result))
            {
                return refuse ("bad number");
            }

            value = result;
            return true;
        }

        /** A number std::from_chars found out of range is too small rather than too large when
            its first significant digit lies below the units. */
        bool isTooSmall (const unsigned char* integerStart, const unsigned char* integerEnd,
                         const unsigned char* fractionStart, const unsigned char* fractionEnd,
                         const unsigned char* exponentStart) const
        {
            // Keeps the sums in range however many digits the text has: at most 10 * cap + 9
            // arises while accumulating, and later two capped values are added.
            constexpr long long cap = 1000000000LL;
            long long exponent = 0;

            if (exponentStart != nullptr)
            {
                auto* e = exponentStart;
                const auto negativeExponent = *e == '-';

                if (*e == '+' || *e == '-')
                    ++e;

                for (; e != end && isDigit (*e); ++e)
                    exponent = std::min (cap, exponent * 10 + (*e - '0'));

                if (negativeExponent)
                    exponent = -exponent;
            }

            long long firstDigit = 0;   // the power of ten of the first significant digit

            // readNumber has refused leading zeros, so an integer part other than a lone "0"
            // starts with a significant digit. 123.4 gives 2; 0.004 has two zeros after the point
            // and gives -3.
            if (! (integerEnd - integerStart == 1 && *integerStart == '0'))
            {
                firstDigit = std::min (cap, (long long) (integerEnd - integerStart) - 1);
            }
            else
            {
                long long zeros = 0;

                for (auto* f = fractionStart; f != nullptr && f != fractionEnd && *f == '0'; ++f)
                    ++zeros;

                firstDigit = -std::min (cap, zeros + 1);
            }

            // The sign is enough because the number is already known not to fit a double, whose
            // limits lie hundreds of powers of ten to either side of 1. For 0.004e-400 the sum is
            // -403, too small; for 12e400 it is 401, too large.
            return firstDigit + exponent < 0;
        }

        /** JSON integers up to 64 bits: the digits are compared with the limit before anything
            is accumulated, so nothing overflows. */
        bool readInteger (const unsigned char* digits, const unsigned char* digitsEnd, bool negative, juce::var& value)
        {
            static constexpr const char* maxPositive = "9223372036854775807";
            static constexpr const char* maxNegative = "9223372036854775808";
            const auto numDigits = digitsEnd - digits;

            // With no leading zeros, more than 19 digits must exceed the limit, and at exactly 19
            // the alphabetical order equals the numerical one. 9223372036854775808 is refused, but
            // accepted with a minus sign.
            if (numDigits > 19
                 || (numDigits == 19 && std::lexicographical_compare (negative ? maxNegative : maxPositive,
                                                                      (negative ? maxNegative : maxPositive) + 19,
                                                                      digits, digitsEnd)))
                return refuse ("integer out of the 64-bit range");

            juce::uint64 magnitude = 0;

            for (auto* d = digits; d != digitsEnd; ++d)
                magnitude = magnitude * 10 + (juce::uint64) (*d - '0');

            // The same split as JUCE's own reader: an int below 2^31 in magnitude.
            if ((magnitude >> 31) == 0)
            {
                // 2147483647 is the largest value that becomes an int. -2147483648 becomes an
                // int64 even though it would fit, since only the magnitude is tested.
                value = negative ? -(int) magnitude : (int) magnitude;
                return true;
            }

            // The subtraction is done unsigned, where it may wrap: for a magnitude of 2^63 it
            // gives 2^63 again, which converts to the lowest int64. Negating a signed value there
            // would overflow.
            value = negative ? (juce::int64) (0 - magnitude) : (juce::int64) magnitude;
            return true;
        }

        //==============================================================================
        static int hexValue (unsigned char c) noexcept
        {
            if (c >= '0' && c <= '9')  return c - '0';
            if (c >= 'a' && c <= 'f')  return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')  return c - 'A' + 10;
            return -1;
        }

        /** The four hex digits at from, or -1. */
        int readHex4 (const unsigned char* from) const noexcept
        {
            // from may lie close to the end of the text. The method does not move p; the caller
            // steps over the digits after a success.
            if (end - from < 4)
                return -1;

            int code = 0;

            for (int i = 0; i < 4; ++i)
            {
                const auto digit = hexValue (from[i]);

                if (digit < 0)
                    return -1;

                code = (code << 4) | digit;
            }

            return code;
        }

        // Expects a code point that is neither NUL nor a surrogate half; readUnicodeEscape filters
        // those out. The branches make one to four bytes: 0xe9 gives c3 a9, and 0x20ac gives e2 82
        // ac.
        void appendUtf8 (juce::uint32 code)
        {
            if (code < 0x80)
            {
                text += (char) code;
            }
            else if (code < 0x800)
            {
                text += (char) (0xc0 | (code >> 6));
                text += (char) (0x80 | (code & 0x3f));
            }
            else if (code < 0x10000)
            {
                text += (char) (0xe0 | (code >> 12));
                text += (char) (0x80 | ((code >> 6) & 0x3f));
                text += (char) (0x80 | (code & 0x3f));
            }
            else
            {
                text += (char) (0xf0 | (code >> 18));
                text += (char) (0x80 | ((code >> 12) & 0x3f));
                text += (char) (0x80 | ((code >> 6) & 0x3f));
                text += (char) (0x80 | (code & 0x3f));
            }
        }

        /** Reads the string at p (at its opening quote) into text. */
        bool readString()
        {
            // text is shared by member names and string values, so its content must be used before
            // the next call overwrites it.
            ++p;
            text.clear();

            for (;;)
            {
                const auto* run = p;
                bool allAscii = true;

                // The comparison holding p++ must stay on the left of &&. The other way round, the
                // first non-ASCII byte would make allAscii false, p++ would no longer be evaluated
                // and the loop would never end.
                while (p != end && *p >= 0x20 && *p != '"' && *p != '\\')
                    allAscii = (*p++ < 0x80) && allAscii;

                // Checking run by run cannot split a character: a quote, backslash or control
                // character is below 0x80 and so never part of a multi-byte sequence. Pure ASCII
                // runs skip the check.
                if (! allAscii && ! isValidUtf8 (run, (size_t) (p - run)))
                    return refuse ("text that is not UTF-8 inside a string");

                text.append (reinterpret_cast<const char*> (run), (size_t) (p - run));

                if (p == end)
                    return refuse ("unterminated string");

                const auto c = *p;

                if (c == '"')
                {
                    ++p;
                    return true;
                }

                if (c < 0x20)
                    return refuse ("control character inside a string");

                // A backslash.
                if (++p == end)
                    return refuse ("unterminated string");

                // Steps past the escape letter, so readUnicodeEscape finds p on the first hex
                // digit.
                const auto escaped = *p++;

                switch (escaped)
                {
                    case '"':   text += '"';  break;
                    case '\\':  text += '\\'; break;
                    case '/':   text += '/';  break;
                    case 'b':   text += '\b'; break;
                    case 'f':   text += '\f'; break;
                    case 'n':   text += '\n'; break;
                    case 'r':   text += '\r'; break;
                    case 't':   text += '\t'; break;
                    case 'u':
                        if (! readUnicodeEscape())
                            return false;
                        break;

                    default:
                        return refuse ("bad escape inside a string");
                }
            }
        }

        /** The rest of a "\u" escape (p after the 'u'), with its partner when it is the first
            half of a surrogate pair. */
        bool readUnicodeEscape()
        {
            const auto code = readHex4 (p);

            if (code < 0)
                return refuse ("bad \\u escape");

            p += 4;

            // juce::String ends at a NUL, so the rest of the text would be lost silently and two
            // different member names could become the same identifier.
            if (code == 0)
                return refuse ("NUL character inside a string");

            constexpr juce::uint32 replacement = 0xfffd;

            if (code >= 0xd800 && code <= 0xdbff)
            {
                const auto low = (end - p >= 6 && p[0] == '\\' && p[1] == 'u') ? readHex4 (p + 2) : -1;

                if (low >= 0xdc00 && low <= 0xdfff)
                {
                    p += 6;
                    appendUtf8 (0x10000u + (((juce::uint32) code - 0xd800u) << 10) + ((juce::uint32) low - 0xdc00u));
                }
                else
                {
                    appendUtf8 (replacement);
                }

                return true;
            }

            // A low half arriving here has no high half before it, so it is replaced as well;
            // written out as it is, it would make text invalid UTF-8.
            appendUtf8 (code >= 0xdc00 && code <= 0xdfff ? replacement : (juce::uint32) code);
            return true;
        }
    };
}

//==============================================================================
bool JsonToJuceReader::parse (const juce::String& text, juce::ValueTree& tree)
{
    lastError.clear();

    Parser parser (text);
    bool isBlank = false;

    if (! parser.read (isBlank))
    {
        lastError = parser.error;
        return false;
    }

    // Blank text counts as success and leaves the tree as it was. Otherwise the tree is not
    // emptied first: properties of the same name are overwritten and children are added after
    // those already there.
    if (! isBlank)
        parser.fillTree (tree);

    return true;
}

// Converts to text even though addScalar has already done so for parsed arrays, so array
// properties are strings for other callers too.
void JsonToJuceReader::setIndexedProperty (const juce::Identifier& name, const juce::var& value, juce::ValueTree& tree)
{
    tree.setProperty (name, value.toString(), nullptr);
}

// The tree takes the child itself, not a copy, so the child must not already have a parent. The
// null undo manager means the change cannot be undone.
void JsonToJuceReader::appendChild (const juce::ValueTree& child, juce::ValueTree& tree)
{
    tree.appendChild (child, nullptr);
}
