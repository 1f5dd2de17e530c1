/*
 * Prepares tests of views that use the web service: the base fixture starts the service, then
 * fresh data folders, the shared object and the look are set up on top. Teardown runs in the
 * opposite order. The second fixture also hands the shared user record to the web client.
 */
#include "WebViewTest.h"
#include "DefaultLook.h"
#include "TempDataRoots.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "web/API_Adaptor.h"

namespace tw::test
{
    void WebViewTest::SetUp()
    {
        WebDoubleTest::SetUp();

        if (HasFatalFailure())
            return;

        // This tempRoot hides the base class's member of the same name; each TearDown() deletes
        // its own folder.
        tempRoot = createUniqueTempFolder ("tw-web-view-");
        AppFolders::setRootsForTesting (tempRoot.getChildFile ("share"), tempRoot.getChildFile ("config"));

        // Creating the shared object installs a new look; the test's scheme goes on that one.
        shared = MySharedData::getInstance();
        look = &installDefaultLook();
    }

    void WebViewTest::TearDown()
    {
        shared.reset();
        AppFolders::setRootsForTesting ({}, {});
        if (tempRoot != juce::File())
            tempRoot.deleteRecursively();

        WebDoubleTest::TearDown();
    }

    void SharedRecordViewTest::SetUp()
    {
        WebViewTest::SetUp();

        if (! HasFatalFailure())
            API_Adaptor::setUserData (shared->userData);
    }

    void SharedRecordViewTest::TearDown()
    {
        // An empty record replaces the shared one before the base releases the shared object.
        API_Adaptor::setUserData (juce::ValueTree ("userData"));
        WebViewTest::TearDown();
    }

    juce::String WebViewTest::addressOf (const juce::String& path) const
    {
        return service->getBaseUrl() + path;
    }
}
