/*
 * Checks what buying a clip, a pack or a preset does: the call's result, the messages shown, the
 * request sent, the cached reply and the balance written to the user record. Most cases are table
 * rows run through expectPurchase, which buys on a fresh adaptor and compares these effects with
 * an Outcome. The service picks its reply by item id, or by a behaviour set for one endpoint, and
 * is reset between rows. Further tests cover purchases started without blocking, where a handle
 * keeps the purchase alive and a callback delivers the outcome, then a redirect, a time-out and
 * the queued notice of an asset purchase. The user record is static, shared by all adaptors, so
 * tests set the user before they buy.
 */
#include <gtest/gtest.h>
#include "StoreRequestTest.h"
#include "web/BackgroundFetch.h"

using tw::test::ChangeMessageCounter;
using tw::test::MessagesShown;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::User;

namespace
{
    enum class Item { clip, pack, preset };

    struct ItemEndpoint
    {
        // Compared exactly with the path the service received: the clip's has no slash at its end,
        // the other two have one.
        const char* path;
        const char* method;
        const char* field;
    };

    ItemEndpoint endpointOf (Item item)
    {
        switch (item)
        {
            case Item::clip:   return { "clips/purchase", "GET", "clip_id" };
            case Item::pack:   return { "presets/purchase_pack/", "POST", "pack_id" };
            case Item::preset: return { "presets/purchase/", "POST", "preset_id" };
        }

        // Reached only by a value outside the enum, since the switch handles all three items. The
        // pointers would then be null.
        return {};
    }

    // Gives the three purchase calls one signature, so that a table row can choose the item. The
    // result says whether the user owns the item afterwards, which is not the same as having just
    // bought it.
    bool buy (API_Adaptor& adaptor, Item item, int id)
    {
        switch (item)
        {
            case Item::clip:   return adaptor.purchaseClip (id);
            case Item::pack:   return adaptor.purchasePack (id);
            case Item::preset: return adaptor.purchasePreset (id);
        }

        return false;
    }

    const char* nameOf (Item item)
    {
        return item == Item::clip ? "clip" : (item == Item::pack ? "pack" : "preset");
    }

    // Looks the child up without creating it, so an invalid tree means that no purchase has stored
    // a balance yet.
    juce::ValueTree storeAccount()    { return API_Adaptor::userData.getChildWithName ("Groovestall"); }

    // A marker, compared exactly. It works because no expected balance in the tables is negative.
    constexpr double untouched = -1.0;
}

class StorePurchases : public tw::test::StoreRequestTest
{
protected:
    /** What one purchase must do: its result, the messages shown, the request sent and the
        balance left in the user record's store child. */
    struct Outcome
    {
        // The value the purchase call returns. It is also true for a clip or preset that was owned
        // before, where nothing is bought and the balance stays untouched.
        bool owned;
        // The texts in the order they were shown; empty when the purchase must end silently.
        juce::StringArray shown;
        bool sent;
        double balance;     // untouched: no store child appears
    };

    /** Buys on a fresh adaptor and checks every observable effect against expected. */
    void expectPurchase (Item item, int id, const Outcome& expected, bool reachable = true)
    {
        API_Adaptor adaptor;
        ChangeMessageCounter changes (adaptor);
        // Has to exist before the purchase starts, so that messages shown during the call are
        // collected.
        const MessagesShown messages;
        const auto [path, method, field] = endpointOf (item);

        EXPECT_EQ (buy (adaptor, item, id), expected.owned);
        EXPECT_EQ (messages.get(), expected.shown);

        // One change message for a purchase, none otherwise.
        const int changesExpected = expected.balance != untouched ? 1 : 0;
        // Waits up to two seconds for the expected message, then a little longer so that a surplus
        // one would be counted too. When none is expected the condition holds at once, and the
        // fixed pump does the checking.
        EXPECT_TRUE (pumpUntil ([&] { return changes.messages >= changesExpected; }, 2000));
        pumpFor (100);
        EXPECT_EQ (changes.messages, changesExpected);

        if (expected.balance == untouched)
        {
            EXPECT_FALSE (storeAccount().isValid());
        }
        else
        {
            // A failed ASSERT leaves only this helper. The calling loop carries on and can still
            // restore what it changed for the row.
            ASSERT_TRUE (storeAccount().isValid());
            // The stored type must be double whatever the reply held, for example when the balance
            // came as the text "12.5".
            EXPECT_TRUE (storeAccount()["balance"].isDouble());
            EXPECT_EQ ((double) storeAccount()["balance"], expected.balance);
        }

        // Asks for the requests to all paths, so an extra request to some other endpoint fails the
        // purchase as well.
        const auto requests = service->getRequests();

        if (! expected.sent)
        {
            EXPECT_EQ (requests.size(), 0);

            // Nothing reaches the service for two different reasons. A purchase refused by the
            // client itself, such as one with nobody logged in, must leave the cache empty; one
            // that was tried without finding a service must leave a failed record.
            if (reachable)
            {
                EXPECT_TRUE (adaptor.responses.isEmpty());
                return;
            }

            // A request that found no service leaves a record in the cache that says so.
            const auto cached = adaptor.getCachedResponse (juce::URL (API_Adaptor::getServiceBaseUrl() + path));
            EXPECT_TRUE (cached.failed());
            EXPECT_TRUE (cached.getErrorMessage().contains ("No connection")) << cached.getErrorMessage();
            return;
        }

        // The clip's fields travel in the address, the others' in a form body.
        ASSERT_EQ (requests.size(), 1);
        // For user 12 buying clip 301 this gives "user_id=12&clip_id=301". The user comes first,
        // and the field name depends on the item.
        const auto fields = "user_id=" + juce::String (API_Adaptor::userData["id"].toString()) + "&" + field + "=" + juce::String (id);
        const bool get = juce::String (method) == "GET";
        EXPECT_EQ (requests[0]["path"].toString(), path);
        EXPECT_EQ (requests[0]["method"].toString(), method);
        EXPECT_EQ (get ? queryOf (requests[0]) : formOf (requests[0]), fields);
        // The place that is not used must be empty, so a field sent in both the address and the
        // body is noticed.
        EXPECT_EQ (get ? formOf (requests[0]) : queryOf (requests[0]), juce::String());

        // Whatever the reply held, it is in the cache under its request's URL.
        const auto cached = adaptor.getCachedResponse (endpoint (path));
        // The lookup uses the bare address, but the record keeps the full URL, for example one
        // ending in "clips/purchase?user_id=12&clip_id=301". The form purchases keep their fields
        // there too, although they were sent in the body.
        EXPECT_TRUE (cached.url.toString (true).endsWith (path + juce::String ("?") + fields)) << cached.url.toString (true);
    }
};

TEST_F (StorePurchases, EachOutcomeOfTheServiceGivesItsResultMessageAndBalance)
{
    // The service's rows are chosen by the item id (tools/web_double/fixtures.json): 302, 701
    // and 7 are owned already, 90x are the same row for every kind of item.
    struct Case
    {
        const char* name;
        User user;
        Item item;
        int id;
        Outcome outcome;
        bool reachable = true;
    };

    // Balances such as 28.51 are written as a float widened to double, because the adaptor keeps
    // single precision and the comparison is exact; 38.5 and 12.5 are the same in both types. The
    // rows also fix the order of decisions: a balance wins over an error in the same reply,
    // "Already Owned" must match in case, and a clip id of -1 ends silently even before the login
    // is checked.
    const Case cases[] = {
        { "balance only: clip",    User::loggedIn, Item::clip,   301, { true, { "Purchase Complete!" }, true, 38.5 } },
        { "balance only: pack",    User::loggedIn, Item::pack,   41,  { true, { "Purchase Complete!" }, true, (double) 28.51f } },
        { "balance only: preset",  User::loggedIn, Item::preset, 702, { true, { "Purchase Complete!" }, true, (double) 27.51f } },

        { "balance and error: clip",   User::loggedIn, Item::clip,   903, { true, { "Purchase Complete!" }, true, 12.5 } },
        { "balance and error: pack",   User::loggedIn, Item::pack,   903, { true, { "Purchase Complete!" }, true, 12.5 } },
        { "balance and error: preset", User::loggedIn, Item::preset, 903, { true, { "Purchase Complete!" }, true, 12.5 } },

        { "Already Owned: a clip is owned, silently",   User::loggedIn, Item::clip,   302, { true,  {}, true, untouched } },
        { "Already Owned: a preset is owned, silently", User::loggedIn, Item::preset, 701, { true,  {}, true, untouched } },
        { "Already Owned: a pack is shown, not owned",  User::loggedIn, Item::pack,   7,   { false, { "Already Owned" }, true, untouched } },

        { "case variant: clip",   User::loggedIn, Item::clip,   901, { false, { "already owned" }, true, untouched } },
        { "case variant: pack",   User::loggedIn, Item::pack,   901, { false, { "ALREADY OWNED" }, true, untouched } },
        { "case variant: preset", User::loggedIn, Item::preset, 901, { false, { "Already owned" }, true, untouched } },

        { "other error: clip",   User::loggedIn, Item::clip,   902, { false, { "Insufficient credit" }, true, untouched } },
        { "other error: pack",   User::loggedIn, Item::pack,   902, { false, { "Insufficient credit" }, true, untouched } },
        { "other error: preset", User::loggedIn, Item::preset, 902, { false, { "Insufficient credit" }, true, untouched } },

        { "neither key: clip",   User::loggedIn, Item::clip,   905, { false, { "Purchase Failed!" }, true, untouched } },
        { "neither key: pack",   User::loggedIn, Item::pack,   905, { false, { "Purchase Failed!" }, true, untouched } },
        { "neither key: preset", User::loggedIn, Item::preset, 905, { false, { "Purchase Failed!" }, true, untouched } },

        { "not logged in: clip",          User::noAddress, Item::clip,   301, { false, { "Not Logged In!" }, false, untouched } },
        { "not logged in: pack",          User::noAddress, Item::pack,   41,  { false, { "Not Logged In!" }, false, untouched } },
        { "not logged in: preset",        User::noAddress, Item::preset, 702, { false, { "Not Logged In!" }, false, untouched } },
        { "address but no id: preset",    User::emptyAddress, Item::preset, 702, { false, { "Not Logged In!" }, false, untouched } },

        { "clip id -1, logged in",        User::loggedIn,  Item::clip, -1, { false, {}, false, untouched } },
        { "clip id -1, not logged in",    User::noAddress, Item::clip, -1, { false, {}, false, untouched } },
        { "pack id -1 is sent",           User::loggedIn,  Item::pack,   -1, { true, { "Purchase Complete!" }, true, (double) 28.51f } },
        { "preset id -1 is sent",         User::loggedIn,  Item::preset, -1, { true, { "Purchase Complete!" }, true, (double) 27.51f } },

        { "unreachable: clip",   User::loggedIn, Item::clip,   301, { false, { "Purchase Failed!" }, false, untouched }, false },
        { "unreachable: pack",   User::loggedIn, Item::pack,   41,  { false, { "Purchase Failed!" }, false, untouched }, false },
        { "unreachable: preset", User::loggedIn, Item::preset, 702, { false, { "Purchase Failed!" }, false, untouched }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        setUser (c.user);
        // The base URL is static and would outlive this row, so it is kept here and put back after
        // the purchase.
        const auto base = API_Adaptor::getServiceBaseUrl();

        if (! c.reachable)
            API_Adaptor::setServiceBaseUrl (tw::test::unreachableBaseUrl());

        expectPurchase (c.item, c.id, c.outcome, c.reachable);
        API_Adaptor::setServiceBaseUrl (base);
    }
}

TEST_F (StorePurchases, TheStoreBalanceIsTheSinglePrecisionValueInOneChildAppendedOnce)
{
    setUser (User::loggedIn);
    // With another child already present, index 1 shows that the store's child was appended. In an
    // empty record, first and last would be the same place.
    API_Adaptor::userData.appendChild (juce::ValueTree ("profile"), nullptr);
    API_Adaptor adaptor;

    // 0.1 as the store keeps it: the float nearest 0.1, not the double.
    EXPECT_TRUE (adaptor.purchaseClip (904));
    ASSERT_TRUE (storeAccount().isValid());
    EXPECT_EQ ((double) storeAccount()["balance"], 0.10000000149011612);
    EXPECT_NE ((double) storeAccount()["balance"], 0.1);
    EXPECT_EQ (API_Adaptor::userData.indexOf (storeAccount()), 1) << "appended as the last child";

    // A later purchase reuses the child.
    EXPECT_TRUE (adaptor.purchasePreset (702));
    // Still two, the profile and the store's child: the second purchase wrote to the existing
    // child and added none.
    EXPECT_EQ (API_Adaptor::userData.getNumChildren(), 2);
    EXPECT_EQ ((double) storeAccount()["balance"], (double) 27.51f);

    // The balance the product shows follows; the rest of the record is left alone.
    EXPECT_EQ (API_Adaptor::userData["id"], juce::var (12));
    // The record's own top-level balance is separate from the one in the store's child, and a
    // purchase has to update both.
    EXPECT_EQ ((double) API_Adaptor::userData["balance"], (double) 27.51f);
}

// All rows buy clip 301, whose normal reply leaves 38.5. Whatever differs from that comes from the
// behaviour set for the row.
TEST_F (StorePurchases, FailingAndHostileRepliesNeverCountAsAPurchase)
{
    struct Case
    {
        const char* name;
        const char* mode;
        juce::NamedValueSet settings;
        bool owned;
        juce::String shown;
        double balance;
    };

    const auto longText = juce::String::repeatedString ("Refused\n", 2000);
    // Line breaks are expected to be shown as spaces, and the text to be cut so that it fits the
    // limit with its three dots included. Fifteen repeats give 119 characters after trimming, so
    // this expectation holds for a limit of up to 122; a larger one needs more repeats.
    const auto cutText = juce::String::repeatedString ("Refused ", 15).trimEnd().substring (0, API_Adaptor::maxServiceTextLength - 3) + "...";

    // In "cut after a balance" the first 14 bytes hold a complete "balance":5, yet the reply is
    // unfinished and must not count. 1e300 exceeds the range of a float and is stored as 0, while
    // the text "12.5" is still read as a number. The delay of the slow row has to stay below
    // purchaseTimeoutMs, or that purchase would be given up.
    const Case cases[] = {
        // Failing statuses: an error page is no purchase, whatever it holds; the service's own
        // refusal is still its word.
        { "500 with a balance",      "status", { { "status", 500 }, { "body", R"({"balance":3})" } }, false, "Purchase Failed!", untouched },
        { "404 page",                "status", { { "status", 404 }, { "body", "<html>Not Found</html>" } }, false, "Purchase Failed!", untouched },
        { "403 with the service's refusal", "status", { { "status", 403 }, { "body", R"({"error_message":"Account suspended"})" } },
          false, "Account suspended", untouched },
        { "409 Already Owned",       "status", { { "status", 409 }, { "body", R"({"error_message":"Already Owned"})" } }, true, {}, untouched },

        // Cut connections.
        { "connection dropped",      "drop",          {}, false, "Purchase Failed!", untouched },
        { "cut in the body",         "drop_mid_body", {}, false, "Purchase Failed!", untouched },
        { "cut after a balance",     "raw", { { "body", R"({"balance":5,"x":"......")" }, { "truncate_at", 14 } }, false, "Purchase Failed!", untouched },

        // Malformed and hostile bodies.
        { "empty body",              "raw", { { "body", "" } },                          false, "Purchase Failed!", untouched },
        { "HTML",                    "raw", { { "body", "<html>maintenance</html>" } },  false, "Purchase Failed!", untouched },
        { "malformed JSON",          "malformed", {},                                    false, "Purchase Failed!", untouched },
        { "an array holding a balance", "raw", { { "body", R"([{"balance":5}])" } },     false, "Purchase Failed!", untouched },
        { "a balance object",        "raw", { { "body", R"({"balance":{"value":5}})" } }, false, "Purchase Failed!", untouched },
        { "nested 200000 deep",      "nested", { { "depth", 200000 } },                  false, "Purchase Failed!", untouched },
        { "larger than a reply may be", "large", { { "bytes", WebRequest::maxReplyBytes + 4096 } }, false, "Purchase Failed!", untouched },
        { "bytes that are no text",  "file", { { "body_b64", "/9j/4AAQSkZJRgABAf8A" } }, false, "Purchase Failed!", untouched },
        { "a message longer than a screen", "raw", { { "body", "{\"error_message\":" + juce::JSON::toString (longText) + "}" } },
          false, cutText, untouched },

        // Balances that are no float: the purchase stands, the balance reads 0.
        { "balance as a text",       "raw", { { "body", R"({"balance":"12.5"})" } },     true, "Purchase Complete!", 12.5 },
        { "balance \"nan\"",         "raw", { { "body", R"({"balance":"nan"})" } },      true, "Purchase Complete!", 0.0 },
        { "balance beyond a float",  "raw", { { "body", R"({"balance":1e300})" } },      true, "Purchase Complete!", 0.0 },
        { "balance null",            "raw", { { "body", R"({"balance":null})" } },       true, "Purchase Complete!", 0.0 },

        // Slow or unusual but whole replies.
        { "slow",                    "normal", { { "delay_ms", 1500 } },                 true, "Purchase Complete!", 38.5 },
        { "trickling, no length",    "normal", { { "transfer", "no_length" }, { "trickle_bytes", 3 }, { "trickle_ms", 20 } }, true, "Purchase Complete!", 38.5 },
        { "chunked",                 "normal", { { "transfer", "chunked" } },            true, "Purchase Complete!", 38.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour ("clips/purchase", c.mode, c.settings));
        setUser (User::loggedIn);

        // The request counts as sent in every row, because even a dropped connection had delivered
        // it. An empty text becomes an empty list here, since a StringArray made from it would
        // hold one empty message.
        expectPurchase (Item::clip, 301, { c.owned, c.shown.isEmpty() ? juce::StringArray() : juce::StringArray (c.shown), true, c.balance });
    }
}

//==============================================================================
namespace
{
    /** Counts the ticks of a timer on the message thread: it ticks only while that thread is free. */
    struct TickCounter : private juce::Timer
    {
        TickCounter()                   { startTimer (5); }
        // A Timer must be stopped before the derived object goes, or a callback could arrive
        // during destruction.
        ~TickCounter() override         { stopTimer(); }
        void timerCallback() override   { ++ticks; }
        int ticks = 0;
    };

    // Translates the test's own enum into the adaptor's, so that a row can use the same Item for
    // startPurchase and for endpointOf.
    API_Adaptor::StoreItem storeItemOf (Item item)
    {
        return item == Item::clip ? API_Adaptor::StoreItem::clip
                                  : (item == Item::pack ? API_Adaptor::StoreItem::pack : API_Adaptor::StoreItem::preset);
    }
}

TEST_F (StorePurchases, AStartedPurchaseWaitsOffTheMessageThreadAndChecksTheAmountCharged)
{
    struct Case
    {
        const char* name;
        Item item;
        int id;
        double confirmed;       // the balance is 40 before: each fixture reply leaves what it says
        juce::String shown;
    };

    // The charge is the balance before less the balance after. The clip goes from 40 to 38.5,
    // which is the confirmed 1.5. The preset goes from 40 to about 27.51, a charge of 12.49
    // against the 2 confirmed, so the message names both amounts. The pack's confirmed price is
    // computed from the same float the adaptor stores, so that rounding does not look like a
    // difference.
    const Case cases[] =
    {
        { "clip, as confirmed",   Item::clip,   301, 1.5, "Purchase Complete!" },
        { "pack, as confirmed",   Item::pack,   41,  40.0 - (double) 28.51f, "Purchase Complete!" },
        { "preset, charged more", Item::preset, 702, 2.0,
          "Purchase Complete, but the store charged 12.49 credits where 2 credits was confirmed." },
        { "clip refused",         Item::clip,   902, 1.0, "Insufficient credit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        setUser (User::loggedIn);
        // Set after setUser, which fills the record. The charge is worked out from this value, so
        // it must be in place before the purchase starts.
        API_Adaptor::userData.setProperty ("balance", 40.0, nullptr);

        const auto [path, method, field] = endpointOf (c.item);
        ASSERT_TRUE (service->setBehaviour (path, "normal", { { "delay_ms", 600 } }));

        API_Adaptor adaptor;
        const MessagesShown messages;
        // Declared before the purchase handle and so destroyed after it. The callback writes here
        // by reference and must not outlive it.
        std::optional<API_Adaptor::PurchaseOutcome> outcome;
        TickCounter ticks;

        auto purchase = adaptor.startPurchase (storeItemOf (c.item), c.id, c.confirmed,
                                               [&] (const API_Adaptor::PurchaseOutcome& o) { outcome = o; });
        ASSERT_NE (purchase, nullptr);
        EXPECT_TRUE (purchase->isWaiting());

        // The message thread keeps answering while the store takes its time.
        ASSERT_TRUE (pumpUntil ([&] { return outcome.has_value(); }, 10000));
        // At 5 ms a tick, the 600 ms delay leaves room for about 120 ticks. Asking for 20
        // tolerates a busy machine, while a blocked message thread would give almost none.
        EXPECT_GE (ticks.ticks, 20);
        EXPECT_FALSE (purchase->isWaiting());
        EXPECT_EQ (messages.get(), juce::StringArray (c.shown));

        // The very request the synchronous purchase sends.
        const auto requests = service->getRequests();
        ASSERT_EQ (requests.size(), 1);
        const auto fields = "user_id=12&" + juce::String (field) + "=" + juce::String (c.id);
        EXPECT_EQ (requests[0]["method"].toString(), method);
        EXPECT_EQ (juce::String (method) == "GET" ? queryOf (requests[0]) : formOf (requests[0]), fields);

        // Matches both the plain message and the one about a different charge, since the item was
        // bought in either case.
        const bool bought = c.shown.startsWith ("Purchase Complete");
        EXPECT_EQ (outcome->owned, bought);

        if (bought)
        {
            // Read only for a completed purchase, as a refused one need not carry a charge or a
            // balance. For the clip this is 40 - 38.5 = 1.5.
            EXPECT_DOUBLE_EQ (*outcome->charged, 40.0 - *outcome->balance);
            EXPECT_EQ ((double) API_Adaptor::userData["balance"], *outcome->balance);
        }
        else
        {
            EXPECT_EQ ((double) API_Adaptor::userData["balance"], 40.0);
        }
    }
}

TEST_F (StorePurchases, AStartedPurchaseDroppedBeforeItsReplyChangesNothing)
{
    setUser (User::loggedIn);
    API_Adaptor::userData.setProperty ("balance", 40.0, nullptr);
    ASSERT_TRUE (service->setBehaviour ("presets/purchase/", "normal", { { "delay_ms", 300 } }));

    API_Adaptor adaptor;
    ChangeMessageCounter changes (adaptor);
    const MessagesShown messages;
    bool called = false;

    auto purchase = adaptor.startPurchase (API_Adaptor::StoreItem::preset, 702, 12.49, [&] (auto&) { called = true; });
    // Makes sure the request is at the service before the handle is dropped. Without it the
    // purchase might be abandoned before anything was sent, which would be another case.
    ASSERT_TRUE (service->waitForRequests (1, 5000, "presets/purchase/"));
    // Destroying the handle is how a caller abandons a purchase. The request itself has already
    // gone out.
    purchase.reset();

    // Whatever the store did, nothing of its reply reaches the product.
    pumpFor (600);
    EXPECT_FALSE (called);
    EXPECT_EQ (changes.messages, 0);
    EXPECT_TRUE (messages.get().isEmpty());
    EXPECT_EQ ((double) API_Adaptor::userData["balance"], 40.0);
    EXPECT_TRUE (adaptor.responses.isEmpty());

    // Nobody logged in: nothing is sent, the caller hears of it at once.
    setUser (User::noAddress);
    std::optional<API_Adaptor::PurchaseOutcome> outcome;
    // The null handle says that nothing was started. The callback has already run by the time the
    // call returns, so no loop is pumped before the outcome is read.
    EXPECT_EQ (adaptor.startPurchase (API_Adaptor::StoreItem::pack, 41, 3.0, [&] (auto& o) { outcome = o; }), nullptr);
    ASSERT_TRUE (outcome.has_value());
    EXPECT_FALSE (outcome->owned);
    // A single message in all, which also shows that the dropped purchase above put up none.
    EXPECT_EQ (messages.get(), juce::StringArray ("Not Logged In!"));
}

TEST_F (StorePurchases, AClipPurchaseFollowsARedirect)
{
    // Only the clip's GET: JUCE's libcurl stream sends the follow-up of a redirected form POST
    // only once the stream is abandoned, so the other purchases would end at their time-out.
    setUser (User::loggedIn);
    ASSERT_TRUE (service->setBehaviour ("clips/purchase", "redirect", { { "status", 302 }, { "location", "{base}_double/echo/" }, { "times", 1 } }));
    // The balance exists only in the reply of the redirect's target, so reading 7.25 proves that
    // the redirect was followed.
    ASSERT_TRUE (service->setBehaviour ("_double/echo/", "raw", { { "body", R"({"balance":7.25})" } }));

    API_Adaptor adaptor;
    EXPECT_TRUE (adaptor.purchaseClip (501));
    EXPECT_EQ ((double) storeAccount()["balance"], 7.25);

    const auto requests = service->getRequests();
    // The original request and its follow-up, in that order.
    ASSERT_EQ (requests.size(), 2);
    EXPECT_EQ (requests[1]["path"].toString(), "_double/echo/");
}

TEST_F (StorePurchases, AServiceThatDoesNotAnswerIsGivenUpAtTheTimeOut)
{
    setUser (User::loggedIn);
    // Three times the time-out, so the service is still holding the requests when the purchases
    // give up.
    ASSERT_TRUE (service->setBehaviour ("*", "normal", { { "delay_ms", API_Adaptor::purchaseTimeoutMs * 3 } }));
    const MessagesShown messages;

    // Made and destroyed on the message thread; each purchase runs on a thread of its own.
    API_Adaptor adaptors[3];
    const Item items[] { Item::clip, Item::pack, Item::preset };
    // Starts as true, so a false afterwards must have been written by the purchase. Each thread
    // writes its own element of a plain array, which needs no lock.
    bool owned[] { true, true, true };
    std::vector<std::function<void()>> purchases;

    for (int i = 0; i < 3; ++i)
        purchases.push_back ([&, i] { owned[i] = buy (adaptors[i], items[i], 301); });

    const auto elapsedMs = tw::test::timeEachTogether (purchases);

    // Every request was still waiting at the service when its purchase gave up.
    const auto requests = service->getRequests();
    ASSERT_EQ (requests.size(), 3);

    for (const auto& request : requests)
        EXPECT_TRUE (request["done_ms"].isVoid()) << request["path"].toString();

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (nameOf (items[i]));
        EXPECT_FALSE (owned[i]);
        // Allows 50 ms for the coarseness of timers. Giving up much earlier would mean the
        // purchase failed for some reason other than the time-out.
        EXPECT_GE (elapsedMs[(size_t) i], API_Adaptor::purchaseTimeoutMs - 50.0);
    }

    // Shown from other threads, so on the message thread later.
    EXPECT_TRUE (pumpUntil ([&] { return messages.get().size() == 3; }, 5000));
    // The three texts are the same, so the order in which the threads finished does not matter.
    EXPECT_EQ (messages.get(), juce::StringArray ({ "Purchase Failed!", "Purchase Failed!", "Purchase Failed!" }));
    EXPECT_FALSE (storeAccount().isValid());
}

//==============================================================================
class AssetPurchaseNotice : public tw::test::StoreRequestTest {};

// Unlike a purchase, the notice is not held back when nobody is logged in: it goes out with the
// user id -1. The item id is not checked either, so -1 is sent as it stands.
TEST_F (AssetPurchaseNotice, IsQueuedWithTheUserIdEvenWhenNobodyIsLoggedIn)
{
    const RequestCase cases[] = {
        { "logged in", User::loggedIn, [] (API_Adaptor& a) { a.reportAssetPurchased (301); },
          "presets/GS_asset_purchased/", "POST", "user_id=12&id=301" },
        { "nobody logged in: -1", User::noAddress, [] (API_Adaptor& a) { a.reportAssetPurchased (301); },
          "presets/GS_asset_purchased/", "POST", "user_id=-1&id=301" },
        { "any id goes", User::loggedIn, [] (API_Adaptor& a) { a.reportAssetPurchased (-1); },
          "presets/GS_asset_purchased/", "POST", "user_id=12&id=-1" },
    };

    expectRequests (cases);
}

TEST_F (AssetPurchaseNotice, ReturnsAtOnceAndSendsOneWhileTheSameIsQueued)
{
    setUser (User::loggedIn);
    API_Adaptor adaptor;
    const MessagesShown messages;

    // Hold the worker at the service, so the notices wait in the queue behind it.
    ASSERT_TRUE (service->setBehaviour ("_double/echo/", "normal", { { "delay_ms", 400 } }));
    adaptor.enqueueRequest (endpoint ("_double/echo/"), API_Adaptor::fetchRequest, {});
    // The worker must already be busy with this request. Otherwise it could take the first notice
    // from the queue, and the size checked below would depend on timing.
    ASSERT_TRUE (service->waitForRequests (1, 5000));

    adaptor.reportAssetPurchased (301);
    adaptor.reportAssetPurchased (301);
    adaptor.reportAssetPurchased (302);
    // Three notices leave two entries, because the second one for 301 equals the one still
    // waiting. The request held at the service has already left the queue and is not counted.
    EXPECT_EQ (adaptor.requestQueue.size(), 2);

    const auto requests = requestsSentBy (adaptor);
    // The echo request that held the worker comes first, so the notices are at 1 and 2, in the
    // order they were reported.
    ASSERT_EQ (requests.size(), 3);
    EXPECT_EQ (formOf (requests[1]), "user_id=12&id=301");
    EXPECT_EQ (formOf (requests[2]), "user_id=12&id=302");
    // The notice's reply goes into the cache, though nothing is shown to the user.
    EXPECT_EQ (adaptor.getCachedResponse (endpoint ("presets/GS_asset_purchased/")).response["status"], juce::var ("recorded"));
    EXPECT_TRUE (messages.get().isEmpty());
}

// The user id goes into requests: one the record holds that is no int (a reply's 1e300, a
// 64-bit number, text that is no number) is nobody's, never a wrapped or undefined number.
TEST_F (AssetPurchaseNotice, AnIdThatIsNoIntIsSentAsNobody)
{
    // A text or a double that is exactly 12 still counts as the id. The value 1 shifted left by 40
    // has only zeros in its low 32 bits, so plain narrowing would send user 0, and a lenient parse
    // of "12abc" would send 12. Both must become -1.
    const std::pair<juce::var, const char*> cases[] = {
        { "12", "user_id=12&id=301" },
        { 12.0, "user_id=12&id=301" },
        { 1.0e300, "user_id=-1&id=301" },
        { (juce::int64) 1 << 40, "user_id=-1&id=301" },
        { "12abc", "user_id=-1&id=301" },
    };

    for (const auto& [id, form] : cases)
    {
        SCOPED_TRACE (id.toString());
        setUser (User::loggedIn);
        // setUser fills in the record anew on each pass, then its id is replaced by the value
        // under test.
        API_Adaptor::userData.setProperty ("id", id, nullptr);
        API_Adaptor adaptor;
        adaptor.reportAssetPurchased (301);

        const auto requests = requestsSentBy (adaptor);
        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (formOf (requests[0]), form);
        // Clears the recorded request, so that the next pass again finds exactly one.
        ASSERT_TRUE (service->reset());
    }
}
