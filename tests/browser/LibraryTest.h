#pragma once

#include <memory>
#include "browser/AudioScanner.h"
#include "browser/LibraryFiles.h"
#include "browser/LibraryManager.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "framework/MySharedData.h"
#include "support/AudioFiles.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/WebViewTest.h"

namespace tw::test
{
    inline juce::File userDataFolder()   { return AppFolders::get().userDataFolder; }
    inline juce::File libraryFolder()    { return AppFolders::get().libraryFolder; }
    inline juce::File libraryFile (const juce::String& name)   { return libraryFolder().getChildFile (name); }

    /** A library file as it is on disk, parsed. */
    inline juce::ValueTree readBack (const juce::String& name)
    {
        const auto bytes = bytesOf (libraryFile (name));
        return parseValueTree (bytes.getData(), bytes.getSize());
    }

    /** The first child whose "name" is exactly name, or the invalid tree. */
    inline juce::ValueTree childNamed (const juce::ValueTree& list, const juce::String& name)
    {
        for (const auto& child : list)
            if (child["name"].toString() == name)
                return child;

        return {};
    }

    /** The children's "name"s, in order. */
    inline juce::StringArray namesIn (const juce::ValueTree& list)
    {
        juce::StringArray names;

        for (const auto& child : list)
            names.add (child["name"].toString());

        return names;
    }

    /** Waits until the library's stored files are in and no scan runs. */
    inline bool waitUntilSettled (LibraryManager& library, int timeoutMs = 30000)
    {
        return pumpUntil ([&] { return library.hasLoaded() && ! library.isScanning(); }, timeoutMs);
    }

    /** The entries of a list of the library, read under its lock. */
    inline juce::ValueTree copyOf (LibraryManager& library, const juce::ValueTree& list)
    {
        const juce::ScopedLock sl (library.lock);
        return list.createCopy();
    }

    /** A library opened the way the product opens it (through the shared services object) in
        fresh data folders, and closed by letting the shared object go. */
    class LibraryTest : public TempDataRootsTest
    {
    protected:
        void TearDown() override
        {
            closeLibrary();
            TempDataRootsTest::TearDown();
        }

        LibraryManager& openLibrary()
        {
            shared = MySharedData::getInstance();
            library = shared->getLibraryManager();
            return *library;
        }

        LibraryManager& openSettledLibrary()
        {
            auto& opened = openLibrary();
            EXPECT_TRUE (waitUntilSettled (opened));
            return opened;
        }

        void closeLibrary()
        {
            library = nullptr;
            shared.reset();
        }

        std::shared_ptr<MySharedData> shared;
        LibraryManager* library = nullptr;
    };

    /** A library opened in fresh data folders, talking to a web-service double of its own. */
    class LibraryWebTest : public WebViewTest
    {
    protected:
        void SetUp() override
        {
            WebViewTest::SetUp();

            if (HasFatalFailure())
                return;

            library = shared->getLibraryManager();
            ASSERT_NE (library, nullptr);
            ASSERT_TRUE (waitUntilSettled (*library));
            // The pack list the library asks for as it starts.
            ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/list_packs/", true));
            ASSERT_TRUE (service->reset());
        }

        void TearDown() override
        {
            library = nullptr;
            WebViewTest::TearDown();
        }

        /** The fields of every recorded request of path, one request a line. */
        juce::StringArray requestsOf (const juce::String& path)
        {
            juce::StringArray lines;

            for (const auto& request : service->getRequests (path))
                lines.add (WebDouble::fieldsOf (request).joinIntoString ("&"));

            return lines;
        }

        LibraryManager* library = nullptr;
    };
}
