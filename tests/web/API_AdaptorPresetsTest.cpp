/*
 * Runs API_Adaptor's pack and preset calls against a service double and checks what reaches the
 * service, what comes back through the response cache and what lands on disk. Expected forms and
 * queries are written as one string of name=value pairs, so a changed field order fails just as a
 * changed value does. Queued work is given time through requestsSentBy or a pumped wait before its
 * effects are read, because change messages arrive on the message loop. The fixture supplies the
 * service and the temporary folder, and two tests stop the service to see how a call ends without
 * it. The upload tests build small preset trees and watch them for writes.
 */
#include <gtest/gtest.h>
#include "StoreRequestTest.h"
#include "engine/CompressorProcessor.h"

using tw::test::ChangeMessageCounter;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::User;
using tw::test::WebDouble;

namespace
{
    /** Counts every change made to a tree. */
    struct TreeWatcher : public juce::ValueTree::Listener
    {
        // A listener belongs to the ValueTree object it was added to, not to the data behind it.
        // It is therefore added to the member, which lives as long as the watcher, and it still
        // hears changes made through other handles to the same data.
        explicit TreeWatcher (juce::ValueTree t) : tree (t)     { tree.addListener (this); }
        ~TreeWatcher() override                                 { tree.removeListener (this); }
        // The three callbacks count alike, for the tree itself and for its descendants. Reordered
        // children are not counted.
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override     { ++changes; }
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override                 { ++changes; }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override          { ++changes; }

        juce::ValueTree tree;
        int changes = 0;
    };

    // Properties keep the order in which they were first set, so the order written in a test's
    // list is the order its expected form must show. A name given twice would keep its first place
    // and take the last value.
    juce::ValueTree presetWith (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree preset ("Preset");

        for (const auto& [name, value] : properties)
            preset.setProperty (name, value, nullptr);

        return preset;
    }

    /** The preset with an "asset" child holding that id (none for a void id). */
    juce::ValueTree withAsset (juce::ValueTree preset, const juce::var& id)
    {
        // The child is appended even when the id is void. That makes a preset whose asset lacks an
        // id, which is a different case from a preset without an asset.
        juce::ValueTree asset ("asset");

        if (! id.isVoid())
            asset.setProperty ("id", id, nullptr);

        // A ValueTree is a handle to shared data, so this changes the tree that was passed in as
        // well as the one returned.
        preset.appendChild (asset, nullptr);
        return preset;
    }
}

class PresetRequests : public tw::test::StoreRequestTest {};

TEST_F (PresetRequests, EachRequestSendsItsFieldsInOrderUnderTheirPresenceRules)
{
    // Rows give a label, the user, the call, the path, the method and the expected fields. The
    // pack list rows pin down the prefix rule: "TW Compressor" loses "TW " and becomes
    // "Compressor", "TW" stays because it has no space after it, and "TW " becomes empty. The
    // user_email rows show the field left out entirely, not sent empty, unless somebody is logged
    // in.
    const RequestCase cases[] = {
        { "clip pack by name", User::loggedIn, [] (API_Adaptor& a) { a.getPackInfoByName ("Night Drums"); },
          "pack/get_pack_info/", "POST", "name=Night Drums" },
        { "clip pack by id", User::loggedIn, [] (API_Adaptor& a) { a.getPackInfo (41); },
          "pack/get_pack_info/", "POST", "id=41" },
        { "preset pack by name keeps the product's prefix", User::loggedIn,
          [] (API_Adaptor& a) { a.getPackByName ("TW Compressor", "Bus Glue"); },
          "presets/get_pack/", "POST", "product_name=TW Compressor&pack_name=Bus Glue" },
        { "preset pack by id", User::loggedIn, [] (API_Adaptor& a) { a.getPack (7); },
          "presets/get_pack/", "POST", "pack_id=7" },

        { "pack list of \"TW Compressor\"", User::noAddress, [] (API_Adaptor& a) { a.listPacks ("TW Compressor"); },
          "presets/list_packs/", "POST", "product=Compressor" },
        { "pack list of \"Compressor\"", User::noAddress, [] (API_Adaptor& a) { a.listPacks ("Compressor"); },
          "presets/list_packs/", "POST", "product=Compressor" },
        { "pack list of \"TW\"", User::noAddress, [] (API_Adaptor& a) { a.listPacks ("TW"); },
          "presets/list_packs/", "POST", "product=TW" },
        { "pack list of \"TW \"", User::noAddress, [] (API_Adaptor& a) { a.listPacks ("TW "); },
          "presets/list_packs/", "POST", "product=" },
        { "pack list: the prefix is case-sensitive", User::noAddress, [] (API_Adaptor& a) { a.listPacks ("tw Compressor"); },
          "presets/list_packs/", "POST", "product=tw Compressor" },

        { "preset by name, no address", User::noAddress,
          [] (API_Adaptor& a) { a.getPresetByName ("Compressor", "Slam", false); },
          "presets/get_preset/", "POST", "preset_name=Slam&product_name=Compressor" },
        { "preset by name, empty address", User::emptyAddress,
          [] (API_Adaptor& a) { a.getPresetByName ("Compressor", "Slam", false); },
          "presets/get_preset/", "POST", "preset_name=Slam&product_name=Compressor" },
        { "preset by name, the logged-out placeholder", User::placeholder,
          [] (API_Adaptor& a) { a.getPresetByName ("Compressor", "Slam", false); },
          "presets/get_preset/", "POST", "preset_name=Slam&product_name=Compressor" },
        { "preset by name, logged in, product unchanged", User::loggedIn,
          [] (API_Adaptor& a) { a.getPresetByName ("TW Compressor", "Slam", false); },
          "presets/get_preset/", "POST", "preset_name=Slam&product_name=TW Compressor&user_email=ada@example.test" },
        { "preset by id, the logged-out placeholder", User::placeholder, [] (API_Adaptor& a) { a.getPreset (702); },
          "presets/get_preset/", "POST", "preset_id=702" },
        { "preset by id, logged in", User::loggedIn, [] (API_Adaptor& a) { a.getPreset (702); },
          "presets/get_preset/", "POST", "preset_id=702&user_email=ada@example.test" },

        { "preset download", User::loggedIn, [] (API_Adaptor& a) { a.downloadPreset ("Slam", "TW Compressor"); },
          "presets/download_preset/", "GET", "preset_name=Slam&product_name=Compressor" },
        { "preset into a pack", User::loggedIn, [] (API_Adaptor& a) { a.addPresetToPack (701, 8); },
          "presets/add_preset_to_pack/", "POST", "preset_id=701&pack_id=8" },
    };

    expectRequests (cases);
}

TEST_F (PresetRequests, QueuedRepliesArriveThroughTheCacheUnderTheirAddress)
{
    API_Adaptor adaptor;
    ChangeMessageCounter counter (adaptor);

    // An empty url marks a record without a reply. These calls return before the service has
    // answered, so their real results are read from the cache further down.
    EXPECT_TRUE (adaptor.listPacks ("TW Compressor").url.isEmpty());
    EXPECT_TRUE (adaptor.getPreset (702).url.isEmpty());
    EXPECT_TRUE (adaptor.getPresetByName ("Compressor", "Gentle Glue", false).url.isEmpty());
    adaptor.getPackInfoByName ("Glass Keys");
    adaptor.getPack (8);
    // The returned list is not needed here. The call stands between queueing and reading, so that
    // the five requests are through before the cache is inspected.
    requestsSentBy (adaptor);
    // Change messages can be merged, so five replies need not give five messages. The test asks
    // for at least one.
    EXPECT_TRUE (pumpUntil ([&] { return counter.messages > 0; }));

    struct Expected
    {
        const char* path;
        // A slash-separated way through the reply: the last step names a property, the steps
        // before it choose children.
        const char* property;
        juce::var value;
    };

    // The newer reply of an address replaces the older: get_preset holds the last one asked.
    const Expected replies[] = {
        { "presets/list_packs/",  "packs/0/name",  "Bus Glue" },
        { "presets/get_preset/",  "preset/id",     701 },
        { "pack/get_pack_info/",  "id",            42 },
        { "presets/get_pack/",    "id",            8 },
    };

    for (const auto& r : replies)
    {
        SCOPED_TRACE (r.path);
        // The lookup uses the bare address, without the fields that were sent, which is why two
        // different presets share one entry.
        const auto record = adaptor.getCachedResponse (endpoint (r.path));
        ASSERT_FALSE (record.failed()) << record.getErrorMessage();

        auto tree = record.response;
        const auto steps = juce::StringArray::fromTokens (r.property, "/", {});

        // The loop stops before the last step, which is the property. "packs/0/name" goes to the
        // child "packs", then to its child 0, and reads "name"; a plain "id" takes no step and
        // reads the root. A missing child gives an invalid tree whose properties are void, so a
        // wrong reply fails the comparison below instead of crashing.
        for (int i = 0; i < steps.size() - 1; ++i)
            tree = steps[i].containsOnly ("0123456789") ? tree.getChild (steps[i].getIntValue())
                                                        : tree.getChildWithName (steps[i]);

        EXPECT_EQ (tree[juce::Identifier (steps[steps.size() - 1])], r.value);
    }
}

TEST_F (PresetRequests, PresetByNameWithWaitReturnsItsOwnReply)
{
    API_Adaptor adaptor;
    ChangeMessageCounter counter (adaptor);
    tw::test::setUser (User::loggedIn);

    const auto record = adaptor.getPresetByName ("Compressor", "Slam", true);
    ASSERT_FALSE (record.failed()) << record.getErrorMessage();
    EXPECT_EQ (record.response.getChildWithName ("preset")["id"], juce::var (702));
    // Comparing two ValueTrees with == asks whether they refer to the same data, not whether their
    // contents match. The cache and the returned record must therefore share one tree.
    EXPECT_EQ (adaptor.getCachedResponse (endpoint ("presets/get_preset/")).response, record.response);
    EXPECT_TRUE (pumpUntil ([&] { return counter.messages > 0; }));

    service->stop();
    // The cache still holds the good reply for this address. The failed call must report its own
    // failure and not hand back that earlier preset.
    const auto failed = adaptor.getPresetByName ("Compressor", "Slam", true);
    EXPECT_TRUE (failed.failed());
    EXPECT_FALSE (failed.response.getChildWithName ("preset").isValid());
}

TEST_F (PresetRequests, AddingToAPackIsDoneWhenTheCallReturnsAndLeavesNoTrace)
{
    API_Adaptor adaptor;
    ChangeMessageCounter counter (adaptor);

    adaptor.addPresetToPack (701, 8);

    // No message loop has run: the request was made on this thread.
    const auto requests = service->getRequests ("presets/add_preset_to_pack/");
    ASSERT_EQ (requests.size(), 1);
    // The service leaves done_ms void while a request is unfinished, so a value here shows that it
    // had answered before the call returned.
    EXPECT_FALSE (requests[0]["done_ms"].isVoid());

    // An absence cannot be waited for with a condition, so the loop runs for a fixed time in which
    // a late message or cache entry would show up.
    pumpFor (200);
    EXPECT_EQ (adaptor.responses.size(), 0);
    EXPECT_EQ (counter.messages, 0);
    EXPECT_FALSE (adaptor.isThreadRunning());

    service->stop();
    // A request that fails must leave the cache as empty as one that succeeds.
    adaptor.addPresetToPack (701, 8);
    EXPECT_EQ (adaptor.responses.size(), 0);
}

TEST_F (PresetRequests, PluginPresetDownloadLandsInTheProductsPackFolderOnce)
{
    CompressorProcessor compressor;
    API_Adaptor adaptor;

    adaptor.downloadPluginPreset ("Gentle Glue", compressor);
    const auto target = AppFolders::get().presetsFolder.getChildFile ("Compressor/Gentle Glue.fx");
    // The download is cached under the URL of the target file, not under the service's address.
    // Its entry is the signal that the file can be read.
    ASSERT_TRUE (pumpUntil ([&] { return ! adaptor.getCachedResponse (juce::URL (target)).url.isEmpty(); }, 10000));

    const auto requests = service->getRequests ("presets/download_preset/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (queryOf (requests[0]), "preset_name=Gentle Glue&product_name=Compressor");

    const auto preset = juce::parseXML (target);
    // parseXML gives null for a missing file and for text that is not XML, so this stops the test
    // before the pointer is used.
    ASSERT_NE (preset, nullptr) << target.getFullPathName();
    EXPECT_EQ (preset->getStringAttribute ("name"), "Gentle Glue");
    EXPECT_EQ (preset->getStringAttribute ("product_name"), "Compressor");

    // On disk now: asking again sends nothing.
    adaptor.downloadPluginPreset ("Gentle Glue", compressor);
    requestsSentBy (adaptor);
    EXPECT_EQ (service->getRequests ("presets/download_preset/").size(), 1);
}

//==============================================================================
class PresetUpload : public tw::test::StoreRequestTest {};

TEST_F (PresetUpload, SendsTheTreesFieldsOnceEachThenTheClientsThenTheFile)
{
    struct Case
    {
        const char* name;
        User user;
        juce::ValueTree preset;
        const char* fields;
    };

    // The tree's own fields come first in their order, then the version, clip and address that the
    // client adds. In the first row "state", "owned" and the empty "tags" drop out, leaving name,
    // product_version, audio_clip and user_email. A product_version already in the tree keeps its
    // place and takes the build's value. The literal 8.28 has to follow the version of the build
    // under test.
    const Case cases[] = {
        { "state, owned and empty values stay home; the asset becomes audio_clip", User::loggedIn,
          withAsset (presetWith ({ { "name", "Night Glue" }, { "state", "0a 0b" }, { "owned", 1 }, { "tags", "" } }), 42),
          "name=Night Glue&product_version=8.28&audio_clip=42&user_email=ada@example.test" },
        { "an asset of id -1 is none", User::loggedIn,
          withAsset (presetWith ({ { "name", "Night Glue" } }), -1),
          "name=Night Glue&product_version=8.28&user_email=ada@example.test" },
        { "an asset without an id is none", User::loggedIn,
          withAsset (presetWith ({ { "name", "Night Glue" } }), {}),
          "name=Night Glue&product_version=8.28&user_email=ada@example.test" },
        { "nobody logged in: the address still goes, empty", User::noAddress,
          presetWith ({ { "name", "Night Glue" } }),
          "name=Night Glue&product_version=8.28&user_email=" },
        { "this build's version replaces the tree's, in its place", User::loggedIn,
          presetWith ({ { "name", "Night Glue" }, { "product_version", "7.01" }, { "tags", "bus" } }),
          "name=Night Glue&product_version=8.28&tags=bus&user_email=ada@example.test" },
        { "the client's address and clip win over the file's own", User::loggedIn,
          withAsset (presetWith ({ { "name", "Night Glue" }, { "user_email", "old@example.test" }, { "audio_clip", "7" },
                                   { "pack", "Bus Glue" } }), 42),
          "name=Night Glue&pack=Bus Glue&product_version=8.28&audio_clip=42&user_email=ada@example.test" },
        { "the file's own clip goes once when there is no asset", User::loggedIn,
          presetWith ({ { "name", "Night Glue" }, { "audio_clip", "7" } }),
          "name=Night Glue&audio_clip=7&product_version=8.28&user_email=ada@example.test" },
        { "the file's own address goes never", User::noAddress,
          presetWith ({ { "user_email", "old@example.test" }, { "name", "Night Glue" } }),
          "name=Night Glue&product_version=8.28&user_email=" },
        { "values as text", User::loggedIn,
          presetWith ({ { "favourite", true }, { "hidden", false }, { "rating", 4 }, { "price", 1.5 } }),
          "favourite=1&hidden=0&rating=4&price=1.5&product_version=8.28&user_email=ada@example.test" },
    };

    // The text ends in CRLF because replaceWithText writes that line ending by default. What is on
    // disk then equals this string, and the uploaded bytes can be compared with it exactly.
    const juce::String fileText = "<Preset name=\"Night Glue\" state=\"0a 0b\"/>\r\n";
    const auto file = tempRoot.getChildFile ("Night Glue.fx");
    ASSERT_TRUE (file.replaceWithText (fileText));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        tw::test::setUser (c.user);

        // A deep copy, because a second handle would change along with the original and prove
        // nothing.
        const auto before = c.preset.createCopy();
        // Catches a write that is undone again before the call ends, which comparing the tree
        // before and after would miss.
        TreeWatcher watcher (c.preset);

        API_Adaptor adaptor;
        adaptor.uploadPreset (c.preset, file.getFullPathName());
        const auto requests = requestsSentBy (adaptor);

        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (requests[0]["path"].toString(), "presets/upload_preset/");
        EXPECT_TRUE (requests[0]["content_type"].toString().startsWith ("multipart/form-data"));
        EXPECT_EQ (formOf (requests[0]), c.fields);

        const auto parts = requests[0]["parts"];
        ASSERT_EQ (parts.size(), WebDouble::fieldsOf (requests[0]).size() + 1) << "one file part, after the fields";
        const auto filePart = parts[parts.size() - 1];
        EXPECT_EQ (filePart["name"].toString(), "preset_file");
        EXPECT_EQ (filePart["filename"].toString(), "Night Glue.fx");
        EXPECT_EQ (filePart["content_type"].toString(), "txt");
        EXPECT_EQ (WebDouble::bytesOfPart (filePart).toString(), fileText);

        EXPECT_TRUE (c.preset.isEquivalentTo (before)) << "the caller's tree is only read";
        // Equivalence does not depend on the order of properties. The XML text does, so this line
        // also shows that the order was kept.
        EXPECT_EQ (c.preset.toXmlString(), before.toXmlString());
        EXPECT_EQ (watcher.changes, 0);
    }
}

TEST_F (PresetUpload, AFileThatCannotBeReadStillGoesAsAnEmptyPart)
{
    const auto preset = presetWith ({ { "name", "Night Glue" } });

    // One path is absolute, the other is relative and uses a backslash. Both must give the bare
    // name "missing.fx" for the file part, whatever separator the platform uses.
    for (const auto& path : { tempRoot.getChildFile ("missing.fx").getFullPathName(), juce::String ("User\\missing.fx") })
    {
        SCOPED_TRACE (path);
        ASSERT_TRUE (service->reset());

        API_Adaptor adaptor;
        adaptor.uploadPreset (preset, path);
        const auto requests = requestsSentBy (adaptor);

        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (formOf (requests[0]), "name=Night Glue&product_version=8.28&user_email=");

        const auto parts = requests[0]["parts"];
        // Three fields, name, product_version and an empty user_email, then the file part at index
        // 3.
        ASSERT_EQ (parts.size(), 4);
        EXPECT_EQ (parts[3]["name"].toString(), "preset_file");
        EXPECT_EQ (parts[3]["filename"].toString(), "missing.fx");
        EXPECT_EQ ((int) parts[3]["size"], 0);
    }
}
