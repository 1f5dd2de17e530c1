/*
 * Checks how the library finds clips and packs, in its own trees first and then by asking the web
 * service, and which links it will download. The trees are filled directly or through storePack, a
 * look-up is made, and both its immediate result and the requests the service recorded are
 * compared. Requests go out in the background, so each test lets time pass before counting them,
 * which also brings out a request too many.
 */
#include "LibraryTest.h"

using namespace tw::test;

class LibraryLookupsTest : public LibraryWebTest {};

TEST_F (LibraryLookupsTest, GetClipLooksByIdThenUidAndMakesOnePlaceholderForAnUnknownId)
{
    {
        // The library's trees are changed under its lock, and the scope releases it before the
        // look-ups begin.
        const juce::ScopedLock sl (library->lock);
        library->samples.appendChild (juce::ValueTree ("Sample", { { "UID", 500 }, { "name", "by uid" } }), nullptr);
        library->samples.appendChild (juce::ValueTree ("Sample", { { "id", 500 }, { "name", "by id" } }), nullptr);
        library->tracks.appendChild (juce::ValueTree ("Track", { { "id", 501 }, { "name", "track by id" } }), nullptr);
        library->samples.appendChild (juce::ValueTree ("Sample", { { "UID", 501 }, { "name", "sample by uid" } }), nullptr);
        library->tracks.appendChild (juce::ValueTree ("Track", { { "UID", 502 }, { "name", "track by uid" } }), nullptr);
    }

    // The sample with UID 500 was added first, so taking the first match of either kind would give
    // the wrong one: an id goes before a UID. For 501 the sample's UID wins over the track's id,
    // so the samples are searched by both numbers before the tracks.
    EXPECT_EQ (library->getClip (500)["name"].toString(), "by id");
    EXPECT_EQ (library->getClip (501)["name"].toString(), "sample by uid");
    EXPECT_EQ (library->getClip (502)["name"].toString(), "track by uid");

    const auto before = copyOf (*library, library->samples).getNumChildren();
    const auto placeholder = library->getClip (777);
    EXPECT_TRUE (placeholder.hasType ("clip"));
    EXPECT_EQ ((int) placeholder["id"], 777);
    // Equality means the same node, so the second look-up has to return the first placeholder and
    // not a second one that looks like it.
    EXPECT_EQ (library->getClip (777), placeholder);
    EXPECT_EQ (copyOf (*library, library->samples).getNumChildren(), before + 1);

    ASSERT_TRUE (service->waitForRequests (1, 10000, "audioclip/get_audio_info/", true));
    // The first request has arrived by now. The pause would let one from the repeated look-up
    // arrive too, and exactly one is expected.
    pumpFor (200);
    EXPECT_EQ (requestsOf ("audioclip/get_audio_info/"), juce::StringArray ({ "id=777" }));
}

TEST_F (LibraryLookupsTest, StorePackUpdatesById_ReplacesByNameIgnoringCase_AndNeedsBoth)
{
    using Props = juce::NamedValueSet;

    struct Case
    {
        const char* name;
        std::vector<juce::ValueTree> stored;
        Props record;
        // A missing property leaves its place empty, so an entry without a price ends in a colon,
        // as in "pack:2:Bass:".
        juce::StringArray expected;   // "type:id:name[:price]" per child, in order
    };

    const auto pack = [] (const char* type, Props props)
    {
        juce::ValueTree tree (type);

        for (const auto& p : props)
            tree.setProperty (p.name, p.value, nullptr);

        return tree;
    };

    // In the second row Lead with id 1 gives way to lead with id 3, which goes behind Bass, while
    // in the first row the matching id keeps its place. Records come in with the type object and
    // are stored as pack.
    const Case cases[] =
    {
        { "same id: updated in place, the lacking price removed",
          { pack ("pack", { { "id", 1 }, { "name", "Lead" }, { "price", 3 } }), pack ("pack", { { "id", 2 }, { "name", "Bass" } }) },
          { { "id", 1 }, { "name", "Lead 2" } },
          { "pack:1:Lead 2:", "pack:2:Bass:" } },
        { "same name in another case: replaced by a new record at the end",
          { pack ("pack", { { "id", 1 }, { "name", "Lead" } }), pack ("pack", { { "id", 2 }, { "name", "Bass" } }) },
          { { "id", 3 }, { "name", "lead" }, { "price", 5 } },
          { "pack:2:Bass:", "pack:3:lead:5" } },
        { "the processor's record of a pack folder matches by name, not type",
          { pack ("Lead", { { "name", "Lead" } }) },
          { { "id", 4 }, { "name", "LEAD" } },
          { "pack:4:LEAD:" } },
        { "no id: nothing",
          { pack ("pack", { { "id", 1 }, { "name", "Lead" } }) },
          { { "name", "Lead" }, { "price", 1 } },
          { "pack:1:Lead:" } },
        { "no name: nothing",
          { pack ("pack", { { "id", 1 }, { "name", "Lead" } }) },
          { { "id", 1 }, { "price", 1 } },
          { "pack:1:Lead:" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto list = library->getPackLibrary ("Compressor");
        list.removeAllChildren (nullptr);

        // Copies of a ValueTree share one node, so without createCopy the library would be
        // changing the table's own records.
        for (const auto& stored : c.stored)
            list.appendChild (stored.createCopy(), nullptr);

        const auto firstBefore = list.getChild (0);
        library->storePack ("Compressor", pack ("object", c.record));

        juce::StringArray got;

        for (const auto& child : list)
            got.add (child.getType().toString() + ":" + child["id"].toString() + ":" + child["name"].toString()
                     + ":" + child["price"].toString());

        EXPECT_EQ (got, c.expected);

        if (juce::String (c.name).startsWith ("same id"))
            EXPECT_EQ (list.getChild (0), firstBefore) << "the same node";
    }

    EXPECT_EQ (library->getPackLibrary ("Compressor"), library->getPackLibrary ("Compressor"));
}

TEST_F (LibraryLookupsTest, PackLookUpsFindStoredPacksIgnoringCaseAndAskTheirLibrarysRequestOtherwise)
{
    library->storePack ("Compressor", juce::ValueTree ("object", { { "id", 7 }, { "name", "Lead" } }));
    EXPECT_EQ ((int) library->getPackByName ("Compressor", "lead")["id"], 7);
    EXPECT_EQ (library->getPackById ("Compressor", 7)["name"].toString(), "Lead");

    // Four look-ups that miss: each returns an invalid tree at once and leaves the answer to a
    // request. The two that found their pack above must send none.
    EXPECT_FALSE (library->getPackByName (LibraryManager::clipLibraryName, "Glass Keys").isValid());
    EXPECT_FALSE (library->getPackById (LibraryManager::clipLibraryName, 42).isValid());
    EXPECT_FALSE (library->getPackByName ("Compressor", "Vocal Levelers").isValid());
    EXPECT_FALSE (library->getPackById ("Compressor", 8).isValid());

    ASSERT_TRUE (service->waitForRequests (4, 10000, {}, true));
    pumpFor (200);

    auto infoRequests = requestsOf ("pack/get_pack_info/");
    // The requests may arrive in any order, so they are sorted before being compared.
    infoRequests.sort (false);
    EXPECT_EQ (infoRequests, juce::StringArray ({ "id=42", "name=Glass Keys" }));

    auto packRequests = requestsOf ("presets/get_pack/");
    packRequests.sort (false);
    // An id is sent alone, but a name goes with its product. Packs of the clip library are asked
    // for at the other address, by name or id only.
    EXPECT_EQ (packRequests, juce::StringArray ({ "pack_id=8", "product_name=Compressor&pack_name=Vocal Levelers" }));
}

TEST_F (LibraryLookupsTest, DownloadsOnlyWebLinks)
{
    library->downloadFile (juce::URL ("ftp://127.0.0.1/pack.zip"));
    library->downloadFile (juce::URL ("file:///etc/passwd"));
    // A download started by mistake would need a moment to reach the service, so checking at once
    // would prove nothing.
    pumpFor (300);
    EXPECT_TRUE (service->getRequests().isEmpty());
    EXPECT_FALSE (library->adaptor.isDownloading ({}));
}
