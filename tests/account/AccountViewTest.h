#pragma once

#include <memory>
#include "core/SafeFiles.h"
#include "framework/MySharedData.h"
#include "support/TempDataRoots.h"
#include "support/WebViewTest.h"
#include "web/API_Adaptor.h"

namespace tw::test
{
    /** The account views against the web-service double, with the web client reading the shared
        user record as in the product. */
    class AccountViewTest : public SharedRecordViewTest
    {
    protected:
        /** The record as a login leaves it, written to the "user" file as an earlier session
            would have. */
        void logIn (int userId, const juce::String& email = "ada@example.test")
        {
            shared->userData.setProperty ("email", email, nullptr)
                            .setProperty ("id", userId, nullptr)
                            .setProperty ("userId", userId, nullptr);
            ASSERT_TRUE (shared->saveUserData());
            ASSERT_EQ (readValueTreeFile (MySharedData::getUserFile())["id"], juce::var (userId));
        }

        /** The user that the next start finds when the host goes away without shutting the plug-in
            down: the "user" file as it is at this moment (the shared object's own write when the
            last holder lets go never happens then). */
        juce::MemoryBlock userFileNow() const      { return bytesOf (MySharedData::getUserFile()); }

        /** Reads userFile with a new shared services object; every view holding the old one must
            be gone. */
        int userIdReadFrom (const juce::MemoryBlock& userFile)
        {
            const std::weak_ptr<MySharedData> old = shared;
            shared.reset();
            EXPECT_TRUE (old.expired()) << "a view still holds the shared services";

            EXPECT_TRUE (MySharedData::getUserFile().replaceWithData (userFile.getData(), userFile.getSize()));
            shared = MySharedData::getInstance();
            API_Adaptor::setUserData (shared->userData);
            return shared->getUserId();
        }
    };
}
