#pragma once

#include <memory>
#include "WebDouble.h"

class MySharedData;
class StyleSheet;

namespace tw::test
{
    /**
        For views that talk to the web service: the web-service double (as WebDoubleTest), fresh
        data folders for the download cache and the settings, the shared services object held for
        the length of the test, and the product's look as JUCE's default with its usual scheme.
    */
    class WebViewTest : public WebDoubleTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        /** The double's own address of path (a file it serves, or an endpoint). */
        juce::String addressOf (const juce::String& path) const;

        juce::File tempRoot;
        std::shared_ptr<MySharedData> shared;
        StyleSheet* look = nullptr;
    };

    /** WebViewTest with the web client reading the shared user record, as the processor links
        them in the product: what a view writes into the record goes out with its requests. */
    class SharedRecordViewTest : public WebViewTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;
    };
}
