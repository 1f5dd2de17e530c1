#include <gtest/gtest.h>
#include <thread>
#include "framework/MySharedData.h"

TEST (MySharedData, OneInstanceWhileAnyHolderLives)
{
    auto first = MySharedData::getInstance();
    auto second = MySharedData::getInstance();
    EXPECT_EQ (first.get(), second.get());

    std::weak_ptr<MySharedData> watcher = first;
    first.reset();
    EXPECT_FALSE (watcher.expired()) << "the second holder keeps it alive";
    second.reset();
    EXPECT_TRUE (watcher.expired()) << "destroyed with the last holder";

    auto third = MySharedData::getInstance();
    EXPECT_EQ (third->audioSetup.sampleRate, 44100.0);
    EXPECT_EQ (third->audioSetup.bufferSize, 512);
}

TEST (MySharedData, ConcurrentRequestsShareOneObject)
{
    std::vector<std::shared_ptr<MySharedData>> got (8);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back ([&got, i] { got[i] = MySharedData::getInstance(); });

    for (auto& t : threads)
        t.join();

    for (auto& p : got)
        EXPECT_EQ (p.get(), got.front().get());
}
