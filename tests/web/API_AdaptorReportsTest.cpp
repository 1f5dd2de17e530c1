#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/WebDouble.h"
#include "web/API_Adaptor.h"
#include "web/CrashHandler.h"
#include "web/CrashLog.h"

using tw::test::bytesOf;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::WebDouble;

namespace
{
    constexpr const char* crashPath = "crashlogs/report_crash/";
    constexpr const char* sessionPath = "usage/start_session/";

    /** Writes the crash log with the crash handler's own writer, as a crash would, and returns
        what it holds. */
    juce::MemoryBlock writeCrashLogAsACrashWould()
    {
        const auto file = getCrashLogFile();
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (writeBacktraceLog (file.getFullPathName().toRawUTF8(),
                                        (file.getFullPathName() + ".tmp").toRawUTF8()));
        return bytesOf (file);
    }

    /** A user record with the given "email", or with none for a void value. */
    void setUserEmail (const juce::var& email)
    {
        juce::ValueTree record ("userData");

        if (! email.isVoid())
            record.setProperty ("email", email, nullptr);

        API_Adaptor::setUserData (record);
    }

    /** The file part of a recorded crash report. */
    juce::var crashFilePart (const juce::var& request)
    {
        for (const auto& part : *request["parts"].getArray())
            if (part["name"].toString() == "crash_file")
                return part;

        return {};
    }
}

class ReportsTest : public tw::test::WebDoubleTest
{
protected:
    void TearDown() override
    {
        API_Adaptor::setUserData (juce::ValueTree ("userData"));
        WebDoubleTest::TearDown();
    }

    /** Makes an adaptor, as the next start of the plug-in would, and waits until the message
        thread has run the crash log's upload (answered or not). */
    void startWithCrashLog()
    {
        const auto before = service->getRequests (crashPath).size();
        API_Adaptor adaptor;
        ASSERT_TRUE (service->waitForRequests (before + 1, 10000, crashPath, true));
    }
};

//==============================================================================
TEST_F (ReportsTest, ACrashLogIsUploadedUnchangedOnceByTheNextStart)
{
    setUserEmail ("ada@example.test");
    const auto log = writeCrashLogAsACrashWould();
    ASSERT_GT (log.getSize(), 0u);

    {
        API_Adaptor adaptor;
        EXPECT_TRUE (service->getRequests().isEmpty()) << "the upload waits for the message thread";
        ASSERT_TRUE (pumpUntil ([] { return ! getCrashLogFile().exists(); }, 10000));
    }

    const auto requests = service->getRequests (crashPath);
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_TRUE (requests[0]["content_type"].toString().startsWith ("multipart/form-data"));
    EXPECT_EQ (WebDouble::fieldsOf (requests[0]),
               juce::StringArray ({ "product_name=Compressor", "version=8.28", "OS=Linux (64)", "user_email=ada@example.test" }));

    const auto part = crashFilePart (requests[0]);
    ASSERT_TRUE (part.isObject());
    EXPECT_EQ (part["filename"].toString(), "crashLog");
    EXPECT_EQ (part["content_type"].toString(), "text/plain");
    EXPECT_EQ (WebDouble::bytesOfPart (part), log) << "the log goes exactly as the handler wrote it";

    // A later crash in the same process waits for the next one: one attempt per process.
    writeCrashLogAsACrashWould();
    {
        API_Adaptor another;
        pumpFor (300);
    }
    EXPECT_EQ (service->getRequests (crashPath).size(), 1);
    EXPECT_TRUE (getCrashLogFile().existsAsFile());
}

TEST_F (ReportsTest, AFailedUploadKeepsTheLogForTheNextRun)
{
    const WebDouble::FailureCase cases[] = {
        { "server error",           "status",        { { "status", 500 } },                   "" },
        { "refused",                "status",        { { "status", 403 } },                   "" },
        { "connection dropped",     "drop",          {},                                      "" },
        { "reply cut off",          "drop_mid_body", {},                                      "" },
        { "redirected to nowhere",  "redirect",      { { "location", "{base}no/such/path/" } }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        API_Adaptor::resetReportsSentForTesting();
        ASSERT_TRUE (service->reset());

        const auto log = writeCrashLogAsACrashWould();
        ASSERT_TRUE (service->setBehaviour (crashPath, c.mode, c.settings));
        startWithCrashLog();
        EXPECT_EQ (bytesOf (getCrashLogFile()), log) << "kept whole";

        // The next run, with the service back.
        API_Adaptor::resetReportsSentForTesting();
        ASSERT_TRUE (service->setBehaviour (crashPath, "normal"));
        startWithCrashLog();
        EXPECT_FALSE (getCrashLogFile().exists());

        const auto requests = service->getRequests (crashPath);
        ASSERT_EQ (requests.size(), 2);
        EXPECT_EQ (WebDouble::bytesOfPart (crashFilePart (requests[1])), log);
    }
}

TEST_F (ReportsTest, AnAdaptorGoneBeforeItsUploadRanLeavesTheLogAndTheProcessTriesNoMore)
{
    const auto log = writeCrashLogAsACrashWould();

    { API_Adaptor shortLived; }
    API_Adaptor later;
    pumpFor (300);

    EXPECT_TRUE (service->getRequests().isEmpty());
    EXPECT_EQ (bytesOf (getCrashLogFile()), log);
}

TEST_F (ReportsTest, WhatIsNotARegularFileAtTheLogsPathIsNeitherReadNorSentNorRemoved)
{
    // The upload runs on the message thread as the first adaptor starts: opening a FIFO there
    // would wait for a writer for ever, and a device would send what it gives.
    const auto file = getCrashLogFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    const std::function<bool()> makers[] =
    {
        [&] { return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0; },
        [&] { return ::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()) == 0; },
    };

    for (const auto& make : makers)
    {
        API_Adaptor::resetReportsSentForTesting();
        ASSERT_TRUE (make());

        {
            API_Adaptor adaptor;
            pumpFor (300);
        }

        EXPECT_TRUE (service->getRequests (crashPath).isEmpty());
        EXPECT_TRUE (file.exists() || file.isSymbolicLink());
        ASSERT_TRUE (file.deleteFile());
    }
}

TEST_F (ReportsTest, ACrashLogWrittenDuringTheUploadIsKept)
{
    // Another process of the host's crashes while this one sends the older log.
    writeCrashLogAsACrashWould();
    ASSERT_TRUE (service->setBehaviour (crashPath, "normal", { { "delay_ms", 1000 } }));

    juce::MemoryBlock newer;
    std::thread otherProcess ([&]
    {
        if (service->waitForRequests (1, 10000, crashPath))
            newer = writeCrashLogAsACrashWould();
    });

    startWithCrashLog();
    otherProcess.join();

    ASSERT_GT (newer.getSize(), 0u);
    EXPECT_NE (WebDouble::bytesOfPart (crashFilePart (service->getRequests (crashPath)[0])), newer);
    EXPECT_EQ (bytesOf (getCrashLogFile()), newer);
}

TEST_F (ReportsTest, TheCrashReportsAddressIsAPlaceholderOnlyWithoutAnyEmailProperty)
{
    struct Case { const char* name; juce::var email; juce::String sent; };
    const Case cases[] = {
        { "no email property", {},                 MySharedData::noUserEmail },
        { "an empty email",    "",                 "" },
        { "a user's address",  "ada@example.test", "ada@example.test" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        API_Adaptor::resetReportsSentForTesting();
        ASSERT_TRUE (service->reset());
        setUserEmail (c.email);
        writeCrashLogAsACrashWould();

        startWithCrashLog();

        const auto fields = WebDouble::fieldsOf (service->getRequests (crashPath)[0]);
        EXPECT_EQ (fields[3], "user_email=" + c.sent);
    }
}

TEST_F (ReportsTest, AnOversizedLogIsSentCutToTheLimit)
{
    // Nothing the handler writes comes near the limit: this is a file someone else put there.
    const auto file = getCrashLogFile();
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock big ((size_t) API_Adaptor::maxCrashLogBytes * 3, true);
    ASSERT_TRUE (file.replaceWithData (big.getData(), big.getSize()));

    startWithCrashLog();

    const auto part = crashFilePart (service->getRequests (crashPath)[0]);
    EXPECT_EQ ((int) part["size"], API_Adaptor::maxCrashLogBytes);
    EXPECT_FALSE (file.exists());
}

//==============================================================================
TEST_F (ReportsTest, OpeningTheCompressorsEditorReportsOneSessionPerProcess)
{
    CompressorProcessor processor;

    // The processor shares its user record with every adaptor; this one has no address.
    ASSERT_FALSE (API_Adaptor::userData.hasProperty ("email"));

    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        processor.editorBeingDeleted (editor.get());
    }

    ASSERT_TRUE (service->waitForRequests (1, 10000, sessionPath, true));
    pumpFor (300);

    const auto requests = service->getRequests (sessionPath);
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "POST");

    // The host is the program the plug-in runs in: here, the test program.
    juce::StringArray expected { "user_email=", "product_name=Compressor", "version=8.28", "OS=Linux (64)", "host=tw_tests_web" };
    expected.add ("region=" + juce::SystemStats::getUserRegion() + " " + juce::SystemStats::getDisplayLanguage());
    EXPECT_EQ (WebDouble::fieldsOf (requests[0]), expected);
}

TEST_F (ReportsTest, OnlyTheOpeningThatSendsTheSessionMakesAWebClient)
{
    CompressorProcessor processor;

    // The content library keeps a web client of its own for as long as it lives; the editor's
    // preset list brings it in, so it is there before counting.
    ASSERT_NE (processor.sharedData->getLibraryManager(), nullptr);
    const auto before = API_Adaptor::getNumLiveAdaptors();

    for (int i = 0; i < 10; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        processor.editorBeingDeleted (editor.get());

        // The first opening's client waits for its reply; no later one makes another.
        EXPECT_LE (API_Adaptor::getNumLiveAdaptors(), before + 1);
    }

    ASSERT_TRUE (service->waitForRequests (1, 10000, sessionPath, true));
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return API_Adaptor::getNumLiveAdaptors() == before; }, 10000));
    EXPECT_EQ (service->getRequests (sessionPath).size(), 1);
}

TEST_F (ReportsTest, ASessionAdaptorGoesOnceItHasNothingMoreToDo)
{
    setUserEmail ("ada@example.test");

    juce::Array<juce::WeakReference<API_Adaptor>> adaptors;

    for (int i = 0; i < 3; ++i)
    {
        auto* adaptor = new API_Adaptor_Deleting();
        adaptors.add (adaptor);
        adaptor->startSession();
    }

    // The first sent the session and goes after its reply; the others sent nothing and go too.
    EXPECT_TRUE (pumpUntil ([&] { return adaptors.getFirst() == nullptr && adaptors[1] == nullptr && adaptors[2] == nullptr; }, 10000));

    const auto requests = service->getRequests (sessionPath);
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (WebDouble::fieldsOf (requests[0])[0], "user_email=ada@example.test");
}
