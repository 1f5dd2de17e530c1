#include <gtest/gtest.h>
#include "core/GlobalConstants.h"
#include "support/TempDataRoots.h"
#include "web/API_Adaptor.h"
#include "web/ServiceLinks.h"

namespace
{
    juce::URL presetLink (const juce::String& productName, const juce::String& presetName)
    {
        auto url = juce::URL (API_Adaptor::getServiceBaseUrl() + "presets/download_preset/");

        if (productName.isNotEmpty())
            url = url.withParameter ("product_name", productName);

        return presetName.isNotEmpty() ? url.withParameter ("preset_name", presetName) : url;
    }
}

class LocalFileOfLink : public tw::test::TempDataRootsTest
{
protected:
    /** The file at a path below the user data folder, built from the folder's text so that a
        name like "~" stays a name. */
    juce::File userFile (const juce::String& relativePath) const
    {
        return juce::File (AppFolders::get().userDataFolder.getFullPathName() + "/" + relativePath);
    }
};

TEST_F (LocalFileOfLink, MapsEachKindOfLinkToItsFolder)
{
    struct Case
    {
        const char* name;
        juce::URL url;
        const char* expected;   // below the user data folder
    };

    const Case cases[] = {
        { "preset",                       presetLink ("Compressor", "Warm Bus"),                     "Presets/Compressor/Warm Bus.fx" },
        { "sample bank",                  presetLink ("SFZ", "Warm Bus"),                            "SampleBanks/Warm Bus" },
        { "preset of no product",         presetLink ({}, "Warm Bus"),                               "Presets/Warm Bus.fx" },
        { "a name like the home folder",  presetLink ("SFZ", "~"),                                   "SampleBanks/~" },
        { "audio market",                 juce::URL ("https://cdn.test/audio-market/packs/12/clip.mp3"), "Downloads/API/audio-market/packs/12/clip.mp3" },
        { "encoded space",                juce::URL ("https://cdn.test/media/Tape%20Pad%20C.wav"),   "Downloads/media/Tape Pad C.wav" },
        { "plus as space",                juce::URL ("https://cdn.test/media/a+b.wav"),               "Downloads/media/a b.wav" },
        { "query and anchor left out",    juce::URL ("https://cdn.test/media/x.png?size=2#top"),     "Downloads/media/x.png" },
        { "Windows separators",           juce::URL ("https://cdn.test/media\\\\win\\clip.wav"),    "Downloads/media/win/clip.wav" },
        { "encoded backslash",            juce::URL ("https://cdn.test/media%5Cclip.wav"),           "Downloads/media/clip.wav" },
        { "doubled slash",                juce::URL ("https://cdn.test/media//clip.wav"),            "Downloads/media/clip.wav" },
        { "tilde folder stays inside",    juce::URL ("https://cdn.test/~/x.wav"),                    "Downloads/~/x.wav" },
        { "preset path of another host",  juce::URL ("https://cdn.test/presets/download_preset/?preset_name=X"), "Downloads/presets/download_preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (getLocalFileForUrl (c.url).getFullPathName(), userFile (c.expected).getFullPathName());
    }
}

TEST_F (LocalFileOfLink, RefusesNamesThatLeaveTheirFolderOrAreNoFileNames)
{
    struct Case
    {
        const char* name;
        juce::URL url;
    };

    const Case cases[] = {
        { "preset name climbing out",     presetLink ("Compressor", "../../../escape") },
        { "preset name with a folder",    presetLink ("Compressor", "Bus/Warm") },
        { "preset name with a backslash", presetLink ("Compressor", "..\\..\\escape") },
        { "product name climbing out",    presetLink ("..", "Warm Bus") },
        { "product name with folders",    presetLink ("../../..", "Warm Bus") },
        { "empty preset name",            presetLink ("Compressor", {}) },
        { "empty sample bank name",       presetLink ("SFZ", {}) },
        { "sample bank name \"..\"",      presetLink ("SFZ", "..") },
        { "encoded dots",                 juce::URL ("https://cdn.test/media/%2e%2e/%2e%2e/%2e%2e/escape.wav") },
        { "encoded slashes",              juce::URL ("https://cdn.test/media/..%2F..%2F..%2Fescape.wav") },
        { "plain dots",                   juce::URL ("https://cdn.test/media/../../../escape.wav") },
        { "backslash dots",               juce::URL ("https://cdn.test/media/..\\..\\..\\escape.wav") },
        { "absolute path",                juce::URL ("https://cdn.test/%2Fetc%2Fpasswd") },
        { "NUL in a name",                juce::URL ("https://cdn.test/media/a%00.wav") },
        { "escapes that are no UTF-8",    juce::URL ("https://cdn.test/media/%FF%FE.wav") },
        { "no path at all",               juce::URL ("https://cdn.test/") },
        { "no host or path",              juce::URL ("https://cdn.test") },
        { "the folder itself",            juce::URL ("https://cdn.test/.") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (getLocalFileForUrl (c.url), juce::File()) << getLocalFileForUrl (c.url).getFullPathName();
    }
}

TEST_F (LocalFileOfLink, APreviewGivesWayToTheFullClipOnDisk)
{
    const auto folder = AppFolders::get().downloadsFolder.getChildFile ("media/previews");
    const juce::URL preview ("https://cdn.test/media/previews/clip_p.mp3");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    struct Case
    {
        juce::StringArray onDisk;
        const char* expected;
    };

    const Case cases[] = {
        { {},                                         "clip_p.mp3" },
        { { "clip_p.mp3" },                           "clip_p.mp3" },
        { { "clip.wav", "clip.aif", "clip.mp3" },    "clip.wav" },
        { { "clip.aif", "clip.flac" },               "clip.aif" },
        { { "clip.mp3" },                            "clip.mp3" },
        { { "CLIP.wav", "clip.ogg" },                "clip_p.mp3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.onDisk.joinIntoString (", "));

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
            file.deleteFile();

        for (const auto& name : c.onDisk)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));

        EXPECT_EQ (getLocalFileForUrl (preview), folder.getChildFile (c.expected));
    }

    // A folder named like a full clip is no clip.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        file.deleteFile();

    ASSERT_TRUE (folder.getChildFile ("clip.wav").createDirectory().wasOk());
    EXPECT_EQ (getLocalFileForUrl (preview), folder.getChildFile ("clip_p.mp3"));
}

TEST (PathSeparators, BackslashesBecomeSlashesAndNoDriveIsAdded)
{
    struct Case
    {
        const char* path;
        const char* fixed;
    };

    const Case cases[] = {
        { "media\\\\clips\\\\a.wav",  "media/clips/a.wav" },
        { "media\\clips\\a.wav",      "media/clips/a.wav" },
        { "media/clips/a.wav",        "media/clips/a.wav" },
        { "/media/a.wav",             "/media/a.wav" },
        { "C:\\\\Users\\\\a.wav",     "C:/Users/a.wav" },
        { "",                         "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fixPathSeparators (c.path), juce::String (c.fixed)) << c.path;
}

TEST (WebLinks, OnlyHttpAndHttpsAddressesWithReadableEscapesAreLinks)
{
    struct Case
    {
        const char* address;
        bool isLink;
    };

    const Case cases[] = {
        { "https://cdn.test/a.png",                  true },
        { "http://cdn.test/a.png?size=2",            true },
        { "HTTPS://cdn.test/a.png",                  true },
        { " https://cdn.test/a.png ",                true },
        { "https://cdn.test/a.png?name=%C3%A9",      true },
        { "file:///etc/passwd",                      false },
        { "ftp://cdn.test/a.png",                    false },
        { "javascript:alert(1)",                     false },
        { "media/a.png",                             false },
        { "",                                        false },
        { "https://cdn.test/a.png?name=%FF",         false },
        { "https://cdn.test/a.png#%C3",              false },
        { "https://cdn.test/a.png?x=%C3=%A9",        false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        const auto url = parseWebLink (c.address);
        EXPECT_EQ (! url.isEmpty(), c.isLink);
        EXPECT_EQ (isWebLink (url), c.isLink);
    }

    EXPECT_EQ (parseWebLink ("https://cdn.test/a.png?name=%C3%A9").getParameterValues()[0], juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")));
}

TEST (WebLinks, AServiceAddressFromOutsideIsAnHttpOrHttpsHostEndingInASlash)
{
    struct Case
    {
        const char* address;
        const char* base;
    };

    const Case cases[] = {
        { "http://127.0.0.1:8765/",                  "http://127.0.0.1:8765/" },
        { "http://127.0.0.1:8765",                   "http://127.0.0.1:8765/" },
        { "  https://api.example.test/v2  ",         "https://api.example.test/v2/" },
        { "HTTPS://api.example.test/",               "https://api.example.test/" },
        { "https://api.example.test/a%20b/",         "https://api.example.test/a%20b/" },
        { "file:///tmp/service/",                    "" },
        { "ftp://127.0.0.1/",                        "" },
        { "javascript:alert(1)",                     "" },
        { "127.0.0.1:8765",                          "" },
        { "http:127.0.0.1/",                         "" },
        { "http://",                                 "" },
        { "http:///path/",                           "" },
        { "http://:8765/",                           "" },
        { "http://user:secret@api.example.test/",    "" },
        { "http://api.example.test/?key=1",          "" },
        { "http://api.example.test/#top",            "" },
        { "http://api.example.test/a b/",            "" },
        { "http://api.example.test/\n",              "http://api.example.test/" },    // trimmed
        { "http://api.example.test/a\tb/",           "" },
        { "",                                        "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (toServiceBaseUrl (c.address), juce::String (c.base));
    }
}
