/*
 * Checks that SafeXmlReader turns XML it accepts into a juce::ValueTree and answers the rest with
 * an error message. The tests feed parse() single texts, tables of texts or raw bytes with a
 * length, and judge the result by wasOk(), tree and error; sampleState() serves both as round-trip
 * input and as file content. Limits are passed with each call, so shrinking one bound in a test
 * leaves the other tests alone. Towards the end the reader is compared with JUCE's own parser,
 * gated by isSafeForJuceParser(), and parseFile() is run on real entries below the fixture's
 * temporary root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "core/SafeFiles.h"
#include "core/SafeXmlReader.h"
#include "support/TempDataRoots.h"

namespace
{
    /** s n times (juce::String finds its own end on every append). */
    juce::String repeated (const juce::String& s, int n)
    {
        // The stream appends at a known position, so the cost grows with the length of the result;
        // the tests rely on that for runs of up to 100000 copies.
        juce::MemoryOutputStream out;

        for (int i = 0; i < n; ++i)
            out << s;

        return out.toString();
    }

    // Values chosen to need care on the way through XML: markup characters and quotes, tab, line
    // feed and carriage return, characters of two and four UTF-8 bytes, and U+0001, which JUCE
    // writes as a numeric reference. The grandchild has neither properties nor children, so an
    // empty element must survive too.
    juce::ValueTree sampleState()
    {
        juce::ValueTree tree ("Compressor");
        tree.setProperty ("name", "Bright & \"loud\" <1>", nullptr);
        tree.setProperty ("note", juce::String::fromUTF8 ("tab\tline\ncr\r \xc2\xb5s \xf0\x9f\x98\x80 \x01"), nullptr);
        tree.setProperty ("product_version", 8.28, nullptr);

        juce::ValueTree ratio ("Ratio");
        ratio.setProperty ("value", 4.0, nullptr);
        ratio.appendChild (juce::ValueTree ("midiMap"), nullptr);
        tree.appendChild (ratio, nullptr);
        return tree;
    }
}

TEST (SafeXmlReader, ReadsWhatJuceWritesBackIntoTheSameTree)
{
    const auto tree = sampleState();

    // Indented, single-line and headerless output differ in white space and declaration only, so
    // all three must give one and the same tree.
    for (const auto& text : { tree.toXmlString(),
                              tree.toXmlString (juce::XmlElement::TextFormat().singleLine()),
                              tree.toXmlString (juce::XmlElement::TextFormat().withoutHeader()) })
    {
        const auto result = SafeXmlReader::parse (text);
        // Stops the test here on a refusal, since comparing the tree would then add nothing.
        ASSERT_TRUE (result.wasOk()) << result.error << "\n" << text;
        EXPECT_TRUE (result.tree.isEquivalentTo (tree)) << text;
        EXPECT_TRUE (result.error.isEmpty());
    }
}

// Each construct of the grammar, with the neighbours that once got past a pre-check or crashed
// JUCE's parser. Accepted documents give the tree stated (type, number of children); refused
// ones an invalid tree and a message that names the fault.
TEST (SafeXmlReader, EveryConstructAndItsHostileNeighbours)
{
    // Balanced nesting of exactly n levels: deep (2) is <a><a></a></a>. On its own deep (128)
    // therefore sits right at the depth limit and deep (129) one past it.
    const auto deep = [] (int n) { return repeated ("<a>", n) + repeated ("</a>", n); };

    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
        // Part of the expected message, looked at for refused rows only, so accepted rows can
        // leave it out.
        const char* messageHas = "";
    };

    // The hidden-tag rows defeat a depth count that takes any "</a>" for a real close tag: 1 for
    // <Compressor>, minus 1000 in the comment, plus 1000 from deep (1000) ends at 1 and never
    // passes 128. In the quoted value the same tags are escaped, because a bare < there is refused
    // for its own reason. The literal with \xb7 is split before "b", which would otherwise be read
    // as another hex digit of the escape. 0x10FFFF is 1114111, the last code point, so &#x110000;
    // is the first one too high.
    const Case cases[] =
    {
        { "declaration, comment, PI, CDATA and text",
          juce::String::fromUTF8 ("\xef\xbb\xbf") + "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- c --><?pi x?>"
          "<Compressor a='1'>text &amp; &#x41; &#65;<![CDATA[<b></b>]]><!-- <c> --><Ratio/></Compressor><!-- end --><?pi <d>?>",
          true },
        { "processing instruction inside an element (JUCE's parser loops on it)",
          "<Compressor><?p x?>text</Compressor>", false, "processing instruction stands inside" },
        { "tags hidden in a comment then deep nesting",
          "<Compressor><!--" + repeated ("</a>", 1000) + "-->" + deep (1000) + "</Compressor>", false, "deeper than 128" },
        { "the same inside CDATA",
          "<Compressor><![CDATA[" + repeated ("</a>", 1000) + "]]>" + deep (200) + "</Compressor>", false, "deeper than 128" },
        { "the same inside a processing instruction",
          "<?x " + repeated ("</a>", 1000) + "?><Compressor>" + deep (200) + "</Compressor>", false, "deeper than 128" },
        { "the same inside a quoted value",
          "<Compressor v=\"" + repeated ("&lt;/a&gt;", 1000) + "\">" + deep (200) + "</Compressor>", false, "deeper than 128" },
        { "128 levels", deep (128), true },
        { "129 levels", deep (129), false, "deeper than 128" },
        { "a run of close tags", "<a></a></a></a></a>", false, "more after" },
        { "a close tag naming another element", "<a><b></a></b>", false, "does not close <b>" },
        { "unclosed element", "<a><b></b>", false, "<a> is not closed" },
        { "unquoted attribute", "<a v=1/>", false, "not quoted" },
        { "misquoted attribute", "<a v=\"1'/>", false, "not closed" },
        { "attribute without value", "<a v/>", false, "has no value" },
        { "attribute twice", "<a v=\"1\" v=\"2\"/>", false, "twice" },
        { "no space between attributes", "<a v=\"1\"w=\"2\"/>", false, "unexpected" },
        { "< in an attribute value", "<a v=\"<b>\"/>", false, "<" },
        { "element name starting with a digit", "<Compressor><1Ratio/></Compressor>", false, "\"1Ratio\" is not a valid element name" },
        { "attribute name starting with a dot", "<a .hidden=\"1\"/>", false, "\".hidden\" is not a valid attribute name" },
        { "name JUCE would cut short", juce::String::fromUTF8 ("<a\xc2\xb7" "b/>"), false, "not a valid element name" },
        { "space after <", "< a/>", false, "name is missing" },
        { "document type", "<!DOCTYPE a><a/>", false, "document type" },
        { "recursive entity", "<!DOCTYPE PROPERTIES [<!ENTITY r \"x&r;\">]><PROPERTIES><VALUE name=\"k\" val=\"&r;\"/></PROPERTIES>", false, "document type" },
        { "entity declaration inside", "<a><!ENTITY x \"y\"></a>", false, "declaration" },
        { "unknown entity", "<a v=\"&r;\"/>", false, "unknown entity \"&r;\"" },
        { "entity in upper case", "<a v=\"&AMP;\"/>", false, "unknown entity" },
        { "long unknown entity cut in a character",
          "<a v=\"&" + repeated ("N", 62) + juce::String::fromUTF8 ("\xef\xbb\xbf") + "x;\"/>", false, "unknown entity" },
        { "reference beyond Unicode", "<a v=\"&#x110000;\"/>", false, "no Unicode character" },
        { "reference of 32 bits", "<a v=\"&#xFFFFFFFF;\"/>", false, "malformed character reference" },
        { "reference of twelve digits", "<a v=\"&#999999999999;\"/>", false, "malformed character reference" },
        { "reference to a surrogate", "<a v=\"&#xD800;\"/>", false, "no Unicode character" },
        { "reference to NUL", "<a v=\"&#0;\"/>", false, "no Unicode character" },
        { "reference without a semicolon", "<a v=\"&#65\"/>", false, "malformed" },
        { "largest character", "<a v=\"&#x10FFFF;&#1114111;\"/>", true },
        { "declaration not first", " <?xml version=\"1.0\"?><a/>", false, "very start" },
        { "foreign encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false, "ISO-8859-1" },
        { "unterminated comment", "<a><!-- </a>", false, "comment is not closed" },
        { "unterminated CDATA", "<a><![CDATA[ </a>", false, "CDATA section is not closed" },
        { "two document elements", "<a/><b/>", false, "more after" },
        { "text after the document", "<a/>x", false, "more after" },
        { "nothing but a comment", "<!-- -->", false, "no document element" },
        { "empty", "", false, "empty" },
    };

    for (const auto& c : cases)
    {
        // Names the row in a failure; the checks below are EXPECTs, so the remaining rows still
        // run.
        SCOPED_TRACE (c.name);
        const auto result = SafeXmlReader::parse (c.text);
        EXPECT_EQ (result.wasOk(), c.accepted) << result.error;

        if (! c.accepted)
        {
            EXPECT_TRUE (result.error.contains (c.messageHas)) << result.error;
            // Holds for the empty text as well: a refusal carries a line number even when there is
            // nothing to point at.
            EXPECT_TRUE (result.error.startsWith ("line ")) << result.error;
        }
    }
}

TEST (SafeXmlReader, RefusesBytesThatAreNotStrictUtf8)
{
    // Worked out by the UTF-8 bit layout, C0 AF would give 2F, the slash, in two bytes instead of
    // one; ED A0 80 gives D800, a surrogate; F4 90 80 80 gives 110000, one past the last code
    // point. The NUL row states its length of 12, because std::string would otherwise stop at the
    // NUL and leave an unclosed value, refused for a different reason.
    const std::pair<const char*, std::string> cases[] =
    {
        { "overlong slash",      std::string ("<a v=\"\xc0\xaf\"/>") },
        { "overlong NUL",        std::string ("<a v=\"\xc0\x80\"/>") },
        { "encoded surrogate",   std::string ("<a v=\"\xed\xa0\x80\"/>") },
        { "beyond U+10FFFF",     std::string ("<a v=\"\xf4\x90\x80\x80\"/>") },
        { "lone continuation",   std::string ("<a v=\"\x80\"/>") },
        { "cut sequence",        std::string ("<a v=\"\xe2\x82\"/>") },
        { "NUL byte",            std::string ("<a v=\"x\0y\"/>", 12) },
        { "control character",   std::string ("<a v=\"\x07\"/>") },
    };

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        // The overload with pointer and size keeps the bytes as they are and carries those after
        // the NUL to the parser.
        const auto result = SafeXmlReader::parse (bytes.data(), bytes.size());
        EXPECT_FALSE (result.wasOk());
        EXPECT_FALSE (result.error.isEmpty());
    }
}

TEST (SafeXmlReader, LimitsAreItsOwn)
{
    SafeXmlReader::Limits limits;
    // The markup around the value takes 9 bytes, so 80 characters make 89 bytes and pass, while
    // 120 make 129 and do not.
    limits.maxBytes = 100;
    EXPECT_TRUE (SafeXmlReader::parse ("<a v=\"" + repeated ("x", 80) + "\"/>", limits).wasOk());
    EXPECT_TRUE (SafeXmlReader::parse ("<a v=\"" + repeated ("x", 120) + "\"/>", limits).error.contains ("larger than 100 bytes"));

    // Back to the defaults, so that the 100-byte cap cannot be what decides the next checks.
    limits = {};
    limits.maxAttributesPerElement = 3;
    EXPECT_TRUE (SafeXmlReader::parse ("<a b='1' c='2' d='3'/>", limits).wasOk());
    EXPECT_FALSE (SafeXmlReader::parse ("<a b='1' c='2' d='3' e='4'/>", limits).wasOk());

    limits = {};
    // Elements and attributes share one count, and a repeated name is counted once: a, b and c
    // make 3 in the first text although <c/> and <a/> come again; d is the fourth in the second.
    limits.maxDistinctNames = 3;
    EXPECT_TRUE (SafeXmlReader::parse ("<a b='1'><c/><c/><a/></a>", limits).wasOk());
    EXPECT_TRUE (SafeXmlReader::parse ("<a b='1'><c/><d/></a>", limits).error.contains ("more than 3 different names"));

    // A long run of siblings is no deeper than one.
    EXPECT_TRUE (SafeXmlReader::parse ("<a>" + repeated ("<b/>", 100000) + "</a>").wasOk());
}

TEST (SafeXmlReader, MixedContentCanBeRefused)
{
    SafeXmlReader::Limits limits;
    limits.allowMixedContent = false;

    // White space and comments beside an element do not count as text, but a reference does, and
    // so does a CDATA section even when it is empty. Text alone in an element is not mixed.
    for (const auto& [text, accepted] : { std::pair<const char*, bool> { "<a>text</a>", true },
                                          { "<a> <b/> <!-- c --> </a>", true },
                                          { "<a>text<b/></a>", false },
                                          { "<a><b/>&amp;</a>", false },
                                          { "<a><b/><![CDATA[]]></a>", false } })
    {
        EXPECT_EQ (SafeXmlReader::parse (juce::String (text), limits).wasOk(), accepted) << text;
        // Under the default limits the same five texts all pass, so the refusals above come from
        // the switch alone.
        EXPECT_TRUE (SafeXmlReader::parse (juce::String (text)).wasOk()) << text;
    }
}

TEST (SafeXmlReader, MessagesNameTheLine)
{
    const auto result = SafeXmlReader::parse ("<a>\n<b>\n<c v=\"&bad;\"/>\n</b></a>");
    EXPECT_TRUE (result.error.startsWith ("line 3: ")) << result.error;
}

TEST (SafeXmlReader, JuceParsesWhatItAcceptsAsTheSameTree)
{
    // What passes may be handed to JUCE's own parser (the properties file is): it must read the
    // same elements and attributes.
    for (const auto& text : { sampleState().toXmlString(),
                              juce::String ("<?p </a>?><a x='&lt;&#x263A;'><!-- </a> --><![CDATA[</a>]]><b/></a>") })
    {
        // Has to come before juce::parseXML below: JUCE's parser is given a text only once this
        // check has let it through.
        ASSERT_TRUE (SafeXmlReader::isSafeForJuceParser (text));
        const auto ours = SafeXmlReader::parse (text).tree;
        const auto juces = juce::parseXML (text);
        ASSERT_NE (juces, nullptr);
        EXPECT_TRUE (valueTreeFromXmlElement (*juces).isEquivalentTo (ours)) << text;
    }

    // Text that is not markup passes despite its bracket. The leading space in the next text does
    // not make it count as plain: the document type behind it is still found.
    EXPECT_TRUE (SafeXmlReader::isSafeForJuceParser ("plain value < with a bracket"));
    EXPECT_FALSE (SafeXmlReader::isSafeForJuceParser (" <!DOCTYPE a [<!ENTITY r \"&r;\">]><a>&r;</a>"));
    EXPECT_FALSE (SafeXmlReader::isSafeForJuceParser ("<a>" + repeated ("<a>", 1000)));
}

//==============================================================================
class SafeXmlReaderFiles : public tw::test::TempDataRootsTest {};

TEST_F (SafeXmlReaderFiles, ReadsOnlyRegularFilesWithinTheLimit)
{
    const auto good = tempRoot.getChildFile ("good.xml");
    ASSERT_TRUE (good.replaceWithText (sampleState().toXmlString()));

    const auto fifo = tempRoot.getChildFile ("fifo.xml");
    // Opening a FIFO for reading normally blocks until a writer turns up, and none does here, so a
    // reader that opened it before checking its type would hang the test rather than fail it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto folder = tempRoot.getChildFile ("folder.xml");
    ASSERT_TRUE (folder.createDirectory());

    const auto big = tempRoot.getChildFile ("big.xml");
    ASSERT_TRUE (big.replaceWithText ("<a v=\"" + repeated ("x", 2000) + "\"/>"));

    SafeXmlReader::Limits limits;
    // Used for big.xml only, whose 2000 characters and 9 bytes of markup make 2009 bytes; the
    // other entries are read under the defaults.
    limits.maxBytes = 1000;

    EXPECT_TRUE (SafeXmlReader::parseFile (good).wasOk());
    EXPECT_TRUE (SafeXmlReader::parseFile (fifo).error.contains ("not a regular file")) << "a FIFO is never opened";
    EXPECT_TRUE (SafeXmlReader::parseFile (folder).error.contains ("folder"));
    EXPECT_TRUE (SafeXmlReader::parseFile (big, limits).error.contains ("larger than 1000 bytes"));
    EXPECT_TRUE (SafeXmlReader::parseFile (tempRoot.getChildFile ("missing.xml")).error.contains ("no such file"));
    // The message has to carry the full path, not just the file name, so that a user can tell
    // which file was meant.
    EXPECT_TRUE (SafeXmlReader::parseFile (tempRoot.getChildFile ("missing.xml")).error.contains (tempRoot.getFullPathName()));
}
