#pragma once

#include <functional>
#include <thread>
#include <vector>
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "support/LogCapture.h"
#include "support/MessagesShown.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/WebDouble.h"
#include "web/API_Adaptor.h"
#include "web/BackgroundRequest.h"

namespace tw::test
{
    /** What the user record says about the user's address. */
    enum class User
    {
        noAddress,      // no "email" property at all
        emptyAddress,   // "email" present and empty
        placeholder,    // the address that stands for nobody logged in
        loggedIn        // a real user's address
    };

    inline constexpr const char* userAddress = "ada@example.test";

    /** Gives the web client a fresh user record of that kind. */
    inline void setUser (User user)
    {
        juce::ValueTree record ("userData");

        if (user == User::emptyAddress)
            record.setProperty ("email", juce::String(), nullptr);
        else if (user == User::placeholder)
            record.setProperty ("email", MySharedData::noUserEmail, nullptr);
        else if (user == User::loggedIn)
            record.setProperty ("email", userAddress, nullptr)
                  .setProperty ("id", 12, nullptr);

        API_Adaptor::setUserData (record);
    }

    /** A base URL on 127.0.0.1 where nothing listens: a service that cannot be reached. */
    inline juce::String unreachableBaseUrl()
    {
        juce::StreamingSocket socket;
        socket.createListener (0, "127.0.0.1");
        const auto port = socket.getBoundPort();
        socket.close();
        return "http://127.0.0.1:" + juce::String (port) + "/";
    }

    /** Runs every request at once, each on a thread of its own (so that time-outs are waited
        out together), and gives how many milliseconds each took, in order. */
    inline std::vector<double> timeEachTogether (const std::vector<std::function<void()>>& requests)
    {
        std::vector<double> elapsedMs (requests.size());
        std::vector<std::thread> threads;

        for (size_t i = 0; i < requests.size(); ++i)
        {
            threads.emplace_back ([&, i]
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                requests[i]();
                elapsedMs[i] = juce::Time::getMillisecondCounterHiRes() - start;
            });
        }

        for (auto& t : threads)
            t.join();

        return elapsedMs;
    }

    /**
        The double for the store's endpoints, fresh data folders for what gets downloaded, and a
        user record with nobody logged in.
    */
    class StoreRequestTest : public WebDoubleTest
    {
    protected:
        void SetUp() override
        {
            WebDoubleTest::SetUp();
            setUser (User::noAddress);
        }

        void TearDown() override
        {
            setUser (User::noAddress);
            WebDoubleTest::TearDown();
        }

        /** Waits until adaptor has nothing queued, its worker has ended and no download runs,
            so everything it was asked to send has been answered; then the requests the double
            received, in the order they arrived. */
        juce::Array<juce::var> requestsSentBy (API_Adaptor& adaptor)
        {
            EXPECT_TRUE (pumpUntil ([&]
            {
                return adaptor.requestQueue.isEmpty() && ! adaptor.isThreadRunning() && ! adaptor.isDownloading ({})
                    && BackgroundRequest::getNumRunning() == 0;
            }, 10000));

            return service->getRequests();
        }

        /** The form fields of a recorded request as "name=value" joined by "&", in order. */
        static juce::String formOf (const juce::var& request)
        {
            return WebDouble::fieldsOf (request).joinIntoString ("&");
        }

        /** The query of a recorded request in the same form. */
        static juce::String queryOf (const juce::var& request)
        {
            juce::StringArray fields;
            const auto query = request.getProperty ("query", {});

            for (int i = 0; i < query.size(); ++i)
                fields.add (query[i][0].toString() + "=" + query[i][1].toString());

            return fields.joinIntoString ("&");
        }

        /** One request operation and what the double must receive from it. */
        struct RequestCase
        {
            const char* name;
            User user;
            std::function<void (API_Adaptor&)> send;
            const char* path;       // nullptr: nothing may be sent
            const char* method;
            const char* fields;     // form fields (query fields for a GET) as formOf gives them
        };

        /** Runs each case on a fresh adaptor and checks that exactly its one request arrived,
            with exactly its fields in their order. */
        template <size_t numCases>
        void expectRequests (const RequestCase (&cases)[numCases])
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                ASSERT_TRUE (service->reset());
                setUser (c.user);

                API_Adaptor adaptor;
                c.send (adaptor);
                const auto requests = requestsSentBy (adaptor);

                if (c.path == nullptr)
                {
                    EXPECT_EQ (requests.size(), 0);
                    continue;
                }

                ASSERT_EQ (requests.size(), 1);
                EXPECT_EQ (requests[0]["path"].toString(), c.path);
                EXPECT_EQ (requests[0]["method"].toString(), c.method);
                const bool get = juce::String (c.method) == "GET";
                EXPECT_EQ (get ? queryOf (requests[0]) : formOf (requests[0]), juce::String (c.fields));
                EXPECT_EQ (get ? formOf (requests[0]) : queryOf (requests[0]), juce::String());
            }
        }

    };
}
