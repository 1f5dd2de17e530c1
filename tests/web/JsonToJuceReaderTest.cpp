/*
 * Checks how JsonToJuceReader turns JSON text into a juce::ValueTree, what it refuses and where
 * its limits lie, first on the reader alone and then through API_Adaptor with replies from a web
 * double. Trees are compared as text made by describe, so one string shows names, values, value
 * types and order. The rows of conversionCases serve both the direct and the HTTP test, so a row
 * added there is checked on both paths. The direct refusal tests put a property into the tree
 * beforehand and expect to find that and nothing else afterwards.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "web/JsonToJuceReader.h"
#include "web/API_Adaptor.h"
#include "support/WebDouble.h"

namespace
{
    // Tells apart values that print alike, such as the int 1 and the text "1". A juce::var holds
    // int and int64 as separate types, so the tag also shows which width the reader chose.
    juce::String typeTag (const juce::var& v)
    {
        if (v.isVoid())     return "void";
        if (v.isBool())     return "bool";
        if (v.isInt())      return "int";
        if (v.isInt64())    return "int64";
        if (v.isDouble())   return "double";
        if (v.isString())   return "str";
        return "other";
    }

    /** A compact picture of a tree: type(name=value:kind ...)[children...], properties and
        children in the tree's own order. */
    juce::String describe (const juce::ValueTree& tree)
    {
        juce::String s = tree.getType().toString();
        juce::StringArray properties;

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            const auto& value = tree.getProperty (name);
            properties.add (name.toString() + "=" + value.toString() + ":" + typeTag (value));
        }

        // Brackets are left out when there is nothing to put in them, so an empty array under the
        // key p shows as a bare p.
        if (! properties.isEmpty())
            s << "(" << properties.joinIntoString (" ") << ")";

        juce::StringArray children;

        // Recurses into each child, so {"list":[1,2]} comes out as response[list(0=1:str
        // 1=2:str)].
        for (const auto& child : tree)
            children.add (describe (child));

        if (! children.isEmpty())
            s << "[" << children.joinIntoString (" ") << "]";

        return s;
    }

    // One row: the JSON, and what describe must give for a tree that was an empty "response"
    // before parsing. Both texts are UTF-8 and have to pass through utf8 before use.
    struct ConversionCase
    {
        const char* name;
        const char* json;
        const char* expected;
    };

    // The rules every reader of a reply relies on: members come out last first, arrays keep their
    // order, array scalars become text, object scalars keep their type.
    const ConversionCase conversionCases[] = {
        { "scalar members, last first",    R"({"a":1,"b":"x"})",                      "response(b=x:str a=1:int)" },
        { "array of scalars under a key",  R"({"list":[1,2]})",                       "response[list(0=1:str 1=2:str)]" },
        { "top-level array of objects",    R"([{"a":1},{"a":2}])",                    "response[object(a=1:int) object(a=2:int)]" },
        { "array inside an array",         R"([[1,2]])",                              "response[object(0=1:str 1=2:str)]" },
        { "object and empty array",        R"({"o":{"x":true},"p":[]})",              "response[p o(x=1:bool)]" },
        { "null member",                   R"({"n":null})",                           "response(n=:void)" },
        { "null and true in an array",     R"([null,true,false,0,2.5])",              "response(0=:str 1=1:str 2=0:str 3=0:str 4=2.5:str)" },
        { "numbers keep their kind",       R"({"i":-7,"big":12345678901,"d":2.5,"e":-1.5e2})",
                                           "response(e=-150.0:double d=2.5:double big=12345678901:int64 i=-7:int)" },
        { "nested keys",                   R"({"user":{"profile":{"name":"Ada","tags":["a","b"]},"id":12}})",
                                           "response[user(id=12:int)[profile(name=Ada:str)[tags(0=a:str 1=b:str)]]]" },
        { "unicode text and escapes",      "{\"name\":\"Caf\xc3\xa9 \xe2\x98\x95 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\",\"esc\":\"\\u00e9\\u65e5\\n\"}",
                                           "response(esc=\xc3\xa9\xe6\x97\xa5\n:str name=Caf\xc3\xa9 \xe2\x98\x95 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80:str)" },
        { "unicode member name",           "{\"gr\xc3\xb6\xc3\x9f" "e\":[{\"k\":1}]}", "response[gr\xc3\xb6\xc3\x9f" "e[object(k=1:int)]]" },
        { "surrogate pair",                R"(["\ud83d\ude00","\uD834\uDD1E"])",        "response(0=\xf0\x9f\x98\x80:str 1=\xf0\x9d\x84\x9e:str)" },
        { "lone surrogates",               R"(["a\ud83db","\ude00","\ud83d","\ud83d\u0041","\ude00\ud83d"])",
                                           "response(0=a\xef\xbf\xbd" "b:str 1=\xef\xbf\xbd:str 2=\xef\xbf\xbd:str 3=\xef\xbf\xbd" "A:str 4=\xef\xbf\xbd\xef\xbf\xbd:str)" },
        { "surrogate pair in a name",      R"({"\ud83d\ude00":1})",                    "response(\xf0\x9f\x98\x80=1:int)" },
        { "integers at the 32-bit edge",   R"({"a":2147483647,"b":-2147483647,"c":2147483648,"d":-2147483648})",
                                           "response(d=-2147483648:int64 c=2147483648:int64 b=-2147483647:int a=2147483647:int)" },
        { "integers at the 64-bit edge",   R"({"max":9223372036854775807,"min":-9223372036854775808,"n":1000000000000000000})",
                                           "response(n=1000000000000000000:int64 min=-9223372036854775808:int64 max=9223372036854775807:int64)" },
        { "doubles",                       R"({"a":1E+2,"b":-0.5e-3,"c":1.7976931348623157e308,"d":1e-400})",
                                           "response(d=0.0:double c=1.797693134862316e308:double b=-0.0005:double a=100.0:double)" },
        { "a name given twice",            R"({"a":1,"b":2,"a":3})",                   "response(b=2:int a=3:int)" },
        { "a name given twice, as an object then a scalar", R"({"a":{"x":1},"b":[],"a":"s"})", "response(a=s:str)[b]" },
        { "an escaped name equals its plain form", R"({"a":1,"\u0061":2})",             "response(a=2:int)" },
        { "empty object",                  "{}",                                      "response" },
        { "empty text",                    "",                                        "response" },
        { "blank text",                    " \r\n\t ",                                "response" },
    };

    // The juce::String constructor that takes a const char* expects plain ASCII, so table texts
    // with bytes beyond that are converted explicitly.
    juce::String utf8 (const char* s)     { return juce::String::fromUTF8 (s); }

    /** Bytes as the web client turns a reply body into text (which takes any bytes). */
    juce::String bodyText (const std::string& bytes)
    {
        // The length is passed along, so the bytes after a zero byte are handed over too.
        return juce::String::createStringFromData (bytes.data(), (int) bytes.size());
    }

    // Puts the separator between the copies and not at the ends: repeated ("0", 3) gives 0,0,0. A
    // count of zero gives an empty text.
    std::string repeated (const std::string& item, int count, const char* separator = ",")
    {
        std::string text;

        for (int i = 0; i < count; ++i)
            text += (i > 0 ? separator : "") + item;

        return text;
    }

    // Gives the members without the braces around them: numberedMembers (2) is "k0":0,"k1":1. The
    // names differ because a repeated name replaces the earlier value, which would leave fewer
    // than count properties.
    std::string numberedMembers (int count, const std::string& prefix = "k")
    {
        std::string text;

        for (int i = 0; i < count; ++i)
            text += (i > 0 ? ",\"" : "\"") + prefix + std::to_string (i) + "\":" + std::to_string (i);

        return text;
    }
}

// Some rows hold rules that are easy to break. In {"a":1,"b":2,"a":3} the later value wins but a
// keeps its first place, so the reversed output is b=2 a=3. When a is first an object and then a
// scalar, the child goes and only the property stays. The number -2147483648 becomes an int64
// although an int could hold it.
TEST (JsonToJuceReader, ConvertsByTheReplyRules)
{
    for (const auto& c : conversionCases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        EXPECT_TRUE (reader.parse (utf8 (c.json), tree)) << reader.getLastError();
        EXPECT_EQ (describe (tree), utf8 (c.expected));
    }
}

TEST (JsonToJuceReader, RefusesWhatIsNotStrictJsonAndLeavesTheTreeAlone)
{
    // The shallowest nesting that must be refused; AcceptsNestingUpToTheLimit holds the other
    // side, at exactly maxDepth levels.
    const auto pastLimit = JsonToJuceReader::maxDepth + 1;
    const juce::String deepPastLimit = juce::String::repeatedString ("[", pastLimit) + juce::String::repeatedString ("]", pastLimit);

    // Several number rows lie one step beyond a value that conversionCases accepts:
    // 9223372036854775807 is read and 9223372036854775808 refused, 1.7976931348623157e308 is read
    // and 1.7976931348623159e308 refused. Only too large a double is an error; 1e-400 is read as
    // 0.0.
    const std::pair<const char*, juce::String> refused[] = {
        { "plain text",                  "nope" },
        { "top-level number",            "42" },
        { "top-level string",            "\"x\"" },
        { "cut off",                     R"({"presets":[{"id":1)" },
        { "text after the value",        R"({"a":1} trailing)" },
        { "empty member name",           R"({"":1})" },
        { "minus without digits",        "[-]" },
        { "minus then letter",           "[-a]" },
        { "blank after minus",           "[- 1]" },
        { "leading zero",                "[01]" },
        { "integer too long",            "[1234567890123456789012]" },
        { "integer past 64 bits",        "[9223372036854775808]" },
        { "negative past 64 bits",       "[-9223372036854775809]" },
        { "20 digits",                   "[10000000000000000000]" },
        { "infinite double",             R"({"id":1e99999,"balance":1e99999})" },
        { "negative infinite double",    "[-1e99999]" },
        { "double just past the largest", "[1.7976931348623159e308]" },
        { "huge exponent",               "[1e2147483648]" },
        { "NaN literal",                 "[NaN]" },
        { "Infinity literal",            "[Infinity]" },
        { "plus sign",                   "[+1]" },
        { "point without digits",        "[1.]" },
        { "point first",                 "[.5]" },
        { "hex number",                  "[0x10]" },
        { "single quotes",               "{'a':1}" },
        { "raw control character",       "[\"a\x01" "b\"]" },
        { "escaped NUL",                 R"(["a\u0000b"])" },
        { "bad escape",                  R"(["\q"])" },
        { "bad unicode escape",          R"(["\u12G4"])" },
        { "missing colon",               R"({"a" 1})" },
        { "trailing comma",              "[1,2,]" },
        { "bare word",                   "[nul]" },
        { "unclosed string",             "[\"abc" },
        { "mismatched brackets",         "[1}" },
        { "nested one level too deep",   deepPastLimit },
        { "a surrogate in UTF-8",        bodyText ("[\"\xed\xa0\x80\"]") },
        { "a NUL inside the text",       bodyText (std::string ("{\"a\":1", 6) + std::string (1, '\0') + "}") },
        { "a byte-order mark inside",    utf8 ("[1,\xef\xbb\xbf" "2]") },
        { "nested 100000 levels",        juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000) },
    };

    for (const auto& [name, text] : refused)
    {
        SCOPED_TRACE (name);
        juce::ValueTree tree ("response");
        // A marker to compare against. A reader that filled the tree while parsing would leave
        // traces beside it, for instance in the cut off row, where a member of presets has been
        // seen before the text ends.
        tree.setProperty ("before", 1, nullptr);
        JsonToJuceReader reader;
        EXPECT_FALSE (reader.parse (text, tree));
        // The reason is used beyond the reader: API_Adaptor passes it on in the record's error
        // message, which HostileRepliesFailWithTheReason checks.
        EXPECT_TRUE (reader.getLastError().isNotEmpty());
        EXPECT_EQ (describe (tree), "response(before=1:int)");
    }
}

// Each limit: a reply right at it is read whole, one value more is refused with a message that
// names the limit, and the caller's tree stays as it was.
TEST (JsonToJuceReader, ReadsUpToEachLimitAndRefusesOneBeyond)
{
    using R = JsonToJuceReader;

    struct Case
    {
        const char* name;
        std::function<std::string (int)> make;   // the reply with n of the limited thing
        int limit;
        // Must occur in getLastError once the reply is one beyond the limit.
        const char* messagePart;
    };

    // Plain values and values of any kind have separate limits per container. The rows for
    // maxContainerValues are built from empty objects, which count as values but not as plain
    // ones, so the limit on scalars does not strike first. The members row uses only the names a
    // and b, so a repeated name counts as a member each time it appears.
    const Case cases[] = {
        { "scalars in an array",     [] (int n) { return "{\"list\":[" + repeated ("0", n) + "]}"; },
                                     R::maxContainerScalars, "plain values" },
        { "scalars in an object",    [] (int n) { return "{" + numberedMembers (n) + "}"; },
                                     R::maxContainerScalars, "plain values" },
        { "elements of an array",    [] (int n) { return "[" + repeated ("{}", n) + "]"; },
                                     R::maxContainerValues, "10000 values" },
        { "members of an object",    [] (int n) { return "{\"a\":" + repeated ("{}", 1) + "," + repeated ("\"b\":{}", n - 1) + "}"; },
                                     R::maxContainerValues, "10000 values" },
        { "member names in a reply", [] (int n)
                                     {
                                         std::string text = "[";

                                         // Spreads the names over objects of at most 100 members,
                                         // so that no single object meets its own limit first. For
                                         // n = 250 the objects hold 100, 100 and 50. The start
                                         // index in the prefix, as in n0_5 and n100_5, keeps every
                                         // name in the reply different.
                                         for (int i = 0; i < n; i += 100)
                                             text += (i > 0 ? ",{" : "{") + numberedMembers (std::min (100, n - i), "n" + std::to_string (i) + "_") + "}";

                                         return text + "]";
                                     },
                                     R::maxMemberNames, "member names" },
        { "values in a reply",       [] (int n)
                                     {
                                         // Arrays of 99 zeros, each with its own value: 100 a piece.
                                         const auto full = "[" + repeated ("0", 99) + "]";
                                         // The outer array is a value as well, and the loose zeros
                                         // at the end make up the rest. For n = 1001 there are 9
                                         // full arrays (900 values), 1 + 99 = 100 loose zeros and
                                         // the outer array, 1001 in all. The loose zeros never
                                         // number more than 198. The sum needs n to be at least
                                         // 200, so that one full array or more comes before the
                                         // comma.
                                         return "[" + repeated (full, n / 100 - 1) + "," + repeated ("0", n % 100 + 99) + "]";
                                     },
                                     R::maxValues, "values" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        {
            juce::ValueTree tree ("response");
            JsonToJuceReader reader;
            EXPECT_TRUE (reader.parse (c.make (c.limit), tree)) << reader.getLastError();
            // Either kind of content will do: the scalars of a top-level object become properties
            // of the tree itself, while the other rows produce children.
            EXPECT_TRUE (tree.getNumChildren() > 0 || tree.getNumProperties() > 0);
        }

        // A new tree and reader, so that nothing from the accepted reply above can affect the
        // refusal.
        juce::ValueTree tree ("response");
        tree.setProperty ("before", 1, nullptr);
        JsonToJuceReader reader;
        EXPECT_FALSE (reader.parse (c.make (c.limit + 1), tree));
        EXPECT_TRUE (reader.getLastError().contains (c.messagePart)) << reader.getLastError();
        EXPECT_EQ (describe (tree), "response(before=1:int)");
    }
}

TEST (JsonToJuceReader, AcceptsNestingUpToTheLimit)
{
    const auto depth = JsonToJuceReader::maxDepth;
    // The innermost pair around the 7 is a level too, so the text is exactly maxDepth deep. With a
    // depth of 3 it would be [[[7]]].
    const auto text = juce::String::repeatedString ("[", depth - 1) + "[7]" + juce::String::repeatedString ("]", depth - 1);

    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    ASSERT_TRUE (reader.parse (text, tree)) << reader.getLastError();

    int levels = 0;
    auto node = tree;

    // Each array inside an array becomes a single child, while the 7 becomes a property, so the
    // walk stops at the innermost array.
    while (node.getNumChildren() == 1)
    {
        node = node.getChild (0);
        ++levels;
    }

    // The outermost array is the response node itself and adds no child, which leaves one level
    // fewer than there are brackets: [[[7]]] gives two.
    EXPECT_EQ (levels, depth - 1);
    // Array scalars are stored as properties named by their index, hence the name "0".
    EXPECT_EQ (node["0"].toString(), "7");
}

// The same rules hold for a reply that came over HTTP: the bytes are read as UTF-8 and parsed
// into the reply record's tree.
class JsonOverHttp : public tw::test::WebDoubleTest {};

TEST_F (JsonOverHttp, RepliesConvertByTheSameRules)
{
    API_Adaptor adaptor;

    for (const auto& c : conversionCases)
    {
        SCOPED_TRACE (c.name);
        // Replaces the reply set for the row before, at the same path. A record kept from an
        // earlier request would therefore show up as the wrong tree in the comparison below.
        ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "raw", { { "body", utf8 (c.json) } }));

        const auto record = adaptor.getResponse (endpoint ("presets/get_presets/"), true, 3000);
        // The rows with an empty or blank body must succeed as well, with a bare response tree.
        EXPECT_FALSE (record.failed()) << record.getErrorMessage();
        // The expected texts begin with the type of the root, so the record's tree has to be named
        // "response" like the one in the direct test.
        EXPECT_EQ (describe (record.response), utf8 (c.expected));
    }
}

// Hostile replies over HTTP: the record fails with the reader's reason and an empty tree, and
// the neighbours that are fine still read.
TEST_F (JsonOverHttp, HostileRepliesFailWithTheReason)
{
    struct Case
    {
        const char* name;
        std::string body;
        const char* messagePart;    // nullptr: the reply is read
    };

    // Wraps n zeros in an object under presets, so the limit is met one level down, as it would be
    // in a list reply.
    const auto wide = [] (int n) { return "{\"presets\":[" + repeated ("0", n) + "]}"; };

    const Case cases[] = {
        { "an array past the limit",  wide (200000),                                        "plain values" },
        { "an array at the limit",    wide (JsonToJuceReader::maxContainerScalars),         nullptr },
        { "infinite numbers",         R"({"id":1e99999,"balance":1e99999})",                "out of range" },
        { "large finite numbers",     R"({"id":1e300,"balance":-1e300})",                   nullptr },
        { "a surrogate in UTF-8",     "{\"name\":\"\xed\xa0\x80\"}",                         "not UTF-8" },
        { "a surrogate pair escaped", R"({"name":"\ud83d\ude00"})",                         nullptr },
        { "nested past the limit",    std::string (40, '[') + std::string (40, ']'),        "nested" },
    };

    // One adaptor serves all the rows, so a good reply has to be read directly after one that
    // failed.
    API_Adaptor adaptor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The bytes of the surrogate row are not valid UTF-8 and could not be passed as text, as
        // the raw bodies above are. Base64 is plain ASCII and carries any bytes.
        const auto encoded = juce::Base64::toBase64 (c.body.data(), c.body.size());
        ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "file",
                                            { { "body_b64", encoded }, { "content_type", "application/json" } }));

        const auto record = adaptor.getResponse (endpoint ("presets/get_presets/"), true, 5000);

        if (c.messagePart == nullptr)
        {
            EXPECT_FALSE (record.failed()) << record.getErrorMessage();
            // Numbers become properties and the presets array becomes a child, so the sum covers
            // both. An empty tree here would mean that the reply was dropped without an error.
            EXPECT_GT (record.response.getNumProperties() + record.response.getNumChildren(), 0);
            continue;
        }

        EXPECT_TRUE (record.failed());
        // The message must hold two parts: the general statement that the reply could not be read,
        // and the reader's own reason, checked on the next line.
        EXPECT_TRUE (record.getErrorMessage().contains ("could not be read")) << record.getErrorMessage();
        EXPECT_TRUE (record.getErrorMessage().contains (c.messagePart)) << record.getErrorMessage();
        EXPECT_EQ (record.response.getNumChildren(), 0);
    }
}
