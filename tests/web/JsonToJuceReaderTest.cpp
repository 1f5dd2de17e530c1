#include <gtest/gtest.h>
#include "web/JsonToJuceReader.h"
#include "web/API_Adaptor.h"
#include "support/WebDouble.h"

namespace
{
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

        if (! properties.isEmpty())
            s << "(" << properties.joinIntoString (" ") << ")";

        juce::StringArray children;

        for (const auto& child : tree)
            children.add (describe (child));

        if (! children.isEmpty())
            s << "[" << children.joinIntoString (" ") << "]";

        return s;
    }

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
        { "empty object",                  "{}",                                      "response" },
        { "empty text",                    "",                                        "response" },
        { "blank text",                    " \r\n\t ",                                "response" },
    };

    juce::String utf8 (const char* s)     { return juce::String::fromUTF8 (s); }
}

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
    const juce::String deep65 = juce::String::repeatedString ("[", 65) + juce::String::repeatedString ("]", 65);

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
        { "exponent too long",           "[1e2147483648]" },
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
        { "nested 65 levels",            deep65 },
        { "nested 100000 levels",        juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000) },
    };

    for (const auto& [name, text] : refused)
    {
        SCOPED_TRACE (name);
        juce::ValueTree tree ("response");
        tree.setProperty ("before", 1, nullptr);
        JsonToJuceReader reader;
        EXPECT_FALSE (reader.parse (text, tree));
        EXPECT_TRUE (reader.getLastError().isNotEmpty());
        EXPECT_EQ (describe (tree), "response(before=1:int)");
    }
}

TEST (JsonToJuceReader, AcceptsNestingUpToTheLimit)
{
    const auto depth = JsonToJuceReader::maxDepth;
    const auto text = juce::String::repeatedString ("[", depth - 1) + "[7]" + juce::String::repeatedString ("]", depth - 1);

    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    ASSERT_TRUE (reader.parse (text, tree)) << reader.getLastError();

    int levels = 0;
    auto node = tree;

    while (node.getNumChildren() == 1)
    {
        node = node.getChild (0);
        ++levels;
    }

    EXPECT_EQ (levels, depth - 1);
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
        ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "raw", { { "body", utf8 (c.json) } }));

        const auto record = adaptor.getResponse (endpoint ("presets/get_presets/"), true, 3000);
        EXPECT_FALSE (record.failed()) << record.getErrorMessage();
        EXPECT_EQ (describe (record.response), utf8 (c.expected));
    }
}
