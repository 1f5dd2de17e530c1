#include "JsonToJuceReader.h"
#include <cstring>

namespace
{
    /** A strict, non-recursive JSON checker. It runs before juce::JSON::parse because that parser
        recurses once per nesting level, asserts on an empty member name and on a '-' that no
        digit follows, and overflows signed integers on very long numbers or exponents: none of
        which a reply from the network may reach. */
    class StrictJsonChecker
    {
    public:
        StrictJsonChecker (const juce::String& textToCheck, int depthLimitToUse)
            : p (textToCheck.getCharPointer()), depthLimit (depthLimitToUse) {}

        juce::Result check()
        {
            skipWhitespace();

            if (p.isEmpty())
                return juce::Result::ok();

            if (*p != '{' && *p != '[')
                return juce::Result::fail ("the reply is not a JSON object or array");

            if (! checkValue())
                return juce::Result::fail (error);

            skipWhitespace();

            if (! p.isEmpty())
                return juce::Result::fail ("unexpected text after the end of the JSON value");

            return juce::Result::ok();
        }

    private:
        // The containers still open, as '{' or '[', the innermost last.
        juce::Array<char> open;
        juce::String::CharPointerType p;
        int depthLimit;
        juce::String error;

        // Cap on the digits before a decimal point: JUCE reads them into an int64 first.
        static constexpr int maxIntegerDigits = 18;
        // Cap on the digits of an exponent: JUCE reads them into an int.
        static constexpr int maxExponentDigits = 5;

        bool refuse (const juce::String& why)
        {
            error = why;
            return false;
        }

        void skipWhitespace()
        {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
                ++p;
        }

        bool enter (char container)
        {
            if (open.size() >= depthLimit)
                return refuse ("the reply is nested more than " + juce::String (depthLimit) + " levels deep");

            open.add (container);
            ++p;
            return true;
        }

        /** Consumes the closing bracket of the innermost container when it comes next. */
        bool closes (char closer)
        {
            if (*p != closer)
                return false;

            ++p;
            open.removeLast();
            return true;
        }

        /** Walks one value (with everything nested in it) without recursion. */
        bool checkValue()
        {
            enum class Expect { value, valueOrEnd, member, memberOrEnd, separatorOrEnd };
            auto expect = Expect::value;

            for (;;)
            {
                skipWhitespace();

                switch (expect)
                {
                    case Expect::valueOrEnd:
                        expect = closes (']') ? Expect::separatorOrEnd : Expect::value;
                        break;

                    case Expect::memberOrEnd:
                        expect = closes ('}') ? Expect::separatorOrEnd : Expect::member;
                        break;

                    case Expect::member:
                    {
                        if (*p != '"')
                            return refuse ("expected a member name in double quotes");

                        bool isEmpty = true;

                        if (! checkString (isEmpty))
                            return false;

                        if (isEmpty)
                            return refuse ("empty member name");

                        skipWhitespace();

                        if (*p != ':')
                            return refuse ("expected ':' after a member name");

                        ++p;
                        expect = Expect::value;
                        break;
                    }

                    case Expect::value:
                    {
                        const auto c = *p;

                        if (c == '{')
                        {
                            if (! enter ('{'))
                                return false;

                            expect = Expect::memberOrEnd;
                            break;
                        }

                        if (c == '[')
                        {
                            if (! enter ('['))
                                return false;

                            expect = Expect::valueOrEnd;
                            break;
                        }

                        bool isEmpty = true;

                        const bool ok = c == '"' ? checkString (isEmpty)
                                      : (c == '-' || juce::CharacterFunctions::isDigit (c)) ? checkNumber()
                                      : checkLiteral();
                        if (! ok)
                            return false;

                        expect = Expect::separatorOrEnd;
                        break;
                    }

                    case Expect::separatorOrEnd:
                    {
                        if (open.isEmpty())
                            return true;

                        const auto container = open.getLast();
                        const auto c = *p;

                        if (c == ',')
                        {
                            ++p;
                            expect = container == '{' ? Expect::member : Expect::value;
                            break;
                        }

                        if (closes (container == '{' ? '}' : ']'))
                            break;

                        return refuse (container == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
                    }
                }
            }
        }

        bool checkString (bool& isEmpty)
        {
            ++p; // the opening quote
            isEmpty = true;

            for (;;)
            {
                const auto c = p.getAndAdvance();

                if (c == 0)
                    return refuse ("unterminated string");

                if (c == '"')
                    return true;

                if (c < 0x20)
                    return refuse ("control character inside a string");

                isEmpty = false;

                if (c != '\\')
                    continue;

                const auto escaped = p.getAndAdvance();

                if (escaped == 'u')
                {
                    juce::juce_wchar code = 0;

                    for (int i = 0; i < 4; ++i)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

                        if (digit < 0)
                            return refuse ("bad \\u escape");

                        code = (code << 4) | (juce::juce_wchar) digit;
                    }

                    // JUCE's parser takes a NUL character for the end of the text.
                    if (code == 0)
                        return refuse ("NUL character inside a string");

                    continue;
                }

                switch (escaped)
                {
                    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                        break;

                    default:
                        return refuse ("bad escape inside a string");
                }
            }
        }

        int skipDigits()
        {
            int count = 0;

            while (juce::CharacterFunctions::isDigit (*p))
            {
                ++p;
                ++count;
            }

            return count;
        }

        bool checkNumber()
        {
            if (*p == '-')
                ++p;

            if (! juce::CharacterFunctions::isDigit (*p))
                return refuse ("bad number");

            const bool leadingZero = *p == '0';
            const auto integerDigits = skipDigits();

            if (leadingZero && integerDigits > 1)
                return refuse ("bad number: leading zero");

            if (integerDigits > maxIntegerDigits)
                return refuse ("number too long");

            if (*p == '.')
            {
                ++p;

                if (skipDigits() == 0)
                    return refuse ("bad number: no digit after the decimal point");
            }

            if (*p == 'e' || *p == 'E')
            {
                ++p;

                if (*p == '+' || *p == '-')
                    ++p;

                const auto exponentDigits = skipDigits();

                if (exponentDigits == 0)
                    return refuse ("bad number: empty exponent");

                if (exponentDigits > maxExponentDigits)
                    return refuse ("number exponent too long");
            }

            return true;
        }

        bool checkLiteral()
        {
            for (auto* literal : { "true", "false", "null" })
            {
                if (p.compareUpTo (juce::CharPointer_ASCII (literal), (int) std::strlen (literal)) == 0)
                {
                    p += (int) std::strlen (literal);
                    return true;
                }
            }

            return refuse ("unexpected character");
        }
    };
}

//==============================================================================
juce::Result JsonToJuceReader::checkSyntax (const juce::String& text, int depthLimit)
{
    return StrictJsonChecker (text, depthLimit).check();
}

bool JsonToJuceReader::parse (const juce::String& text, juce::ValueTree& tree)
{
    lastError.clear();

    if (const auto checked = checkSyntax (text); checked.failed())
    {
        lastError = checked.getErrorMessage();
        return false;
    }

    juce::var value;

    if (const auto parsed = juce::JSON::parse (text, value); parsed.failed())
    {
        lastError = parsed.getErrorMessage();
        return false;
    }

    // The check above bounds the nesting, so the conversion always completes.
    if (value.isObject() || value.isArray())
        convertObject (value, tree, 0);

    return true;
}

bool JsonToJuceReader::convertObject (juce::var value, juce::ValueTree& tree, juce::uint16 depth)
{
    if (! value.isObject() && ! value.isArray())
        return false;

    if (depth >= maxDepth)
        return false;

    if (value.isArray())
        return convertArray (value, tree, depth);

    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return false;

    const auto properties = object->getProperties();
    bool ok = true;

    for (int i = properties.size(); --i >= 0;)
    {
        const auto name = properties.getName (i).toString();
        const auto& member = properties.getValueAt (i);

        if (member.isArray())
        {
            appendChild (name, tree);
            auto child = tree.getChild (tree.getNumChildren() - 1);
            ok = convertArray (member, child, (juce::uint16) (depth + 1)) && ok;
        }
        else if (member.isObject())
        {
            appendChild (name, tree);
            auto child = tree.getChild (tree.getNumChildren() - 1);
            ok = convertObject (member, child, (juce::uint16) (depth + 1)) && ok;
        }
        else
        {
            tree.setProperty (name, member, nullptr);
        }
    }

    return ok;
}

bool JsonToJuceReader::convertArray (juce::var value, juce::ValueTree& tree, juce::uint16 depth)
{
    if (depth >= maxDepth)
        return false;

    bool ok = true;

    for (int i = 0; i < value.size(); ++i)
    {
        const auto element = value[i];

        if (element.isObject() || element.isArray())
        {
            appendChild ("object", tree);
            auto child = tree.getChild (tree.getNumChildren() - 1);
            ok = convertObject (element, child, (juce::uint16) (depth + 1)) && ok;
        }
        else
        {
            setIndexedProperty (juce::String (i), element, tree);
        }
    }

    return ok;
}

void JsonToJuceReader::setIndexedProperty (const juce::String& name, const juce::var& value, juce::ValueTree& tree)
{
    tree.setProperty (name, value.toString(), nullptr);
}

void JsonToJuceReader::appendChild (const juce::String& type, juce::ValueTree& tree)
{
    tree.appendChild (juce::ValueTree (type), nullptr);
}
