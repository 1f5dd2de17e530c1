#include "LibraryTest.h"
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tw::test;

namespace
{
    constexpr double rate = 8000.0;   // 60 s of mono 32-bit float stays under 2 MB

    struct ScanCase
    {
        const char* file;           // below the scanned folder
        int numSamples;             // 0: written by hand (see below)
        AudioFileFormat format;
        const char* expectedType;   // "Sample", "Track", or nullptr when skipped
    };

    const ScanCase scanCases[] =
    {
        { "short.wav",                    479200, AudioFileFormat::wav,       "Sample" },   // 59.9 s
        { "long.wav",                     480000, AudioFileFormat::wav,       "Track" },    // 60.0 s
        { "x_p.wav",                      800,    AudioFileFormat::wav,       nullptr },    // a preview
        { "x_P.wav",                      800,    AudioFileFormat::wav,       "Sample" },
        { "Nimbus Synth/direct.wav",      800,    AudioFileFormat::wav,       nullptr },
        { "Nimbus Synth/sub/below.wav",   800,    AudioFileFormat::wav,       "Sample" },
        { "nimbus synth/other case.wav",  800,    AudioFileFormat::wav,       "Sample" },
        { "tone.flac",                    8000,   AudioFileFormat::flac,      "Sample" },
        { "tone.ogg",                     8000,   AudioFileFormat::oggVorbis, "Sample" },
        { "text.wav",                     0,      AudioFileFormat::wav,       nullptr },    // holds text
        { "cut.flac",                     0,      AudioFileFormat::flac,      nullptr },    // truncated
    };

    void writeCase (const juce::File& folder, const ScanCase& c)
    {
        const auto file = folder.getChildFile (c.file);

        if (c.numSamples > 0)
        {
            writeAudioFile (file, makeTone (c.numSamples, 1, rate), rate, c.format);
        }
        else if (juce::String (c.file) == "text.wav")
        {
            ASSERT_TRUE (file.replaceWithText ("RIFF? no, a shopping list"));
        }
        else
        {
            const auto whole = folder.getChildFile ("whole.tmp");
            writeAudioFile (whole, makeTone (8000, 1, rate), rate, AudioFileFormat::flac);
            const auto bytes = bytesOf (whole);
            ASSERT_TRUE (whole.deleteFile());
            // Cut inside the stream information: no length, no rate.
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), 20));
        }
    }

    juce::ValueTree entryFor (const juce::ValueTree& samples, const juce::ValueTree& tracks, const juce::File& file)
    {
        for (const auto& list : { samples, tracks })
            if (auto entry = list.getChildWithProperty ("path", file.getFullPathName()); entry.isValid())
                return entry;

        return {};
    }
}

class AudioScannerTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = tempRoot.getChildFile ("Audio");

        for (const auto& c : scanCases)
            writeCase (folder, c);
    }

    juce::File folder;
};

TEST_F (AudioScannerTest, EachFileBecomesASampleATrackOrNothing)
{
    auto& lib = openSettledLibrary();
    lib.addDirectory (folder.getFullPathName());
    ASSERT_TRUE (waitUntilSettled (lib));

    const auto samples = copyOf (lib, lib.samples), tracks = copyOf (lib, lib.tracks);

    for (const auto& c : scanCases)
    {
        SCOPED_TRACE (c.file);
        const auto entry = entryFor (samples, tracks, folder.getChildFile (c.file));

        if (c.expectedType == nullptr)
            EXPECT_FALSE (entry.isValid());
        else
            EXPECT_EQ (entry.getType().toString(), c.expectedType);
    }

    EXPECT_EQ (samples.getNumChildren() + tracks.getNumChildren(), 7);
}

TEST_F (AudioScannerTest, AnEntryDescribesItsFileAndARescanKeepsWhatItKnew)
{
    auto& lib = openSettledLibrary();
    lib.addDirectory (folder.getFullPathName());
    ASSERT_TRUE (waitUntilSettled (lib));

    const auto file = folder.getChildFile ("Nimbus Synth/sub/below.wav");
    const auto path = file.getFullPathName();
    const auto entry = entryFor (copyOf (lib, lib.samples), {}, file);
    ASSERT_TRUE (entry.isValid());

    EXPECT_EQ (entry["title"].toString(), "below");
    EXPECT_EQ (entry["filename"].toString(), "below");
    EXPECT_EQ (entry["name"].toString(), "below");
    EXPECT_EQ (entry["source"].toString(), path);
    EXPECT_EQ (entry["originalFile"].toString(), path);
    EXPECT_EQ (entry["artist"].toString(), "sub");
    EXPECT_DOUBLE_EQ ((double) entry["length"], 0.1);
    EXPECT_DOUBLE_EQ ((double) entry["duration"], 0.1);
    EXPECT_GE ((int) entry["UID"], 10000);

    const auto track = entryFor ({}, copyOf (lib, lib.tracks), folder.getChildFile ("long.wav"));
    EXPECT_DOUBLE_EQ ((double) track["length"], 60.0);
    EXPECT_EQ (track["artist"].toString(), "Audio");

    // The user renamed it, and the file changed since: the next scan keeps the entry's name,
    // length and number, and takes the rest from the file again.
    {
        const juce::ScopedLock sl (lib.lock);
        auto stored = lib.samples.getChildWithProperty ("path", path);
        stored.setProperty ("name", "My Hit", nullptr).setProperty ("title", "old", nullptr);
    }

    writeWav (file, makeTone (1600), rate);
    lib.addDirectory (folder.getFullPathName());
    ASSERT_TRUE (waitUntilSettled (lib));

    const auto samples = copyOf (lib, lib.samples);
    const auto again = samples.getChildWithProperty ("path", path);
    EXPECT_EQ (again["name"].toString(), "My Hit");
    EXPECT_EQ (again["title"].toString(), "below");
    EXPECT_DOUBLE_EQ ((double) again["length"], 0.1);
    EXPECT_EQ (again["UID"], entry["UID"]);

    int withThisPath = 0;

    for (const auto& child : samples)
        withThisPath += child["path"].toString() == path ? 1 : 0;

    EXPECT_EQ (withThisPath, 1);
}

// What is not a regular file is never opened: a FIFO would hold the scan, and the close that
// waits for it, until a writer came; a link to a device can be read without end. Each is named
// like an audio file, in the downloads folder the library scans at start and in a folder added
// later. The time-out of the test run is the guard: a scan or a close that waits fails it.
TEST_F (AudioScannerTest, WhatIsNotARegularFileIsSkippedAndClosingDoesNotWaitOnIt)
{
    const auto downloads = userDataFolder().getChildFile ("Samples/Downloads");
    ASSERT_TRUE (downloads.createDirectory().wasOk());

    struct SocketAt
    {
        int fd = -1;
        ~SocketAt()     { if (fd >= 0) ::close (fd); }
    };

    std::vector<std::unique_ptr<SocketAt>> sockets;
    juce::Array<juce::File> strangers;

    for (const auto& where : { downloads, folder })
    {
        const auto fifo = where.getChildFile ("loop.wav");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        const auto zero = where.getChildFile ("zero.ogg");
        ASSERT_EQ (::symlink ("/dev/zero", zero.getFullPathName().toRawUTF8()), 0);

        const auto socketFile = where.getChildFile ("socket.flac");
        auto& socket = *sockets.emplace_back (std::make_unique<SocketAt>());
        socket.fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE (socket.fd, 0);

        {
            // A socket's path must fit in sockaddr_un: bound relative to its folder.
            const auto previous = juce::File::getCurrentWorkingDirectory();
            ASSERT_TRUE (where.setAsCurrentWorkingDirectory());
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strcpy (address.sun_path, "socket.flac");
            const auto bound = ::bind (socket.fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
            previous.setAsCurrentWorkingDirectory();
            ASSERT_EQ (bound, 0) << std::strerror (errno);
        }

        strangers.addArray ({ fifo, zero, socketFile });
    }

    auto& lib = openLibrary();
    ASSERT_TRUE (waitUntilSettled (lib));
    lib.addDirectory (folder.getFullPathName());
    ASSERT_TRUE (waitUntilSettled (lib));

    const auto samples = copyOf (lib, lib.samples), tracks = copyOf (lib, lib.tracks);

    for (const auto& file : strangers)
        EXPECT_FALSE (entryFor (samples, tracks, file).isValid()) << file.getFullPathName();

    // The regular files beside them are still found.
    EXPECT_EQ (samples.getNumChildren() + tracks.getNumChildren(), 7);

    lib.close();
    EXPECT_FALSE (lib.isScanning());
}
