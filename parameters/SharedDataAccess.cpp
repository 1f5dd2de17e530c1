/*
 * Holds one process-wide table of function pointers and answers the parameters' reads through it.
 * Readers load the table by an atomic pointer that starts at an all-null table, so the accessors
 * below work before install() and return their defaults. install() fills the second table and only
 * then points readers at it.
 */
#include "SharedDataAccess.h"
#include <atomic>
#include <mutex>

namespace
{
    const SharedDataAccess noAccess;
    SharedDataAccess installedAccess;
    std::atomic<const SharedDataAccess*> currentAccess { &noAccess };
}

void SharedDataAccess::install (const SharedDataAccess& access)
{
    // Once: the framework only ever brings the same functions, and a reader on another thread
    // sees either none or all of them.
    static std::once_flag once;
    std::call_once (once, [&access]
    {
        // Copy first, publish second: the atomic store makes the finished copy visible to a thread
        // that loads the pointer.
        installedAccess = access;
        currentAccess.store (&installedAccess);
    });
}

const SharedDataAccess& SharedDataAccess::get() noexcept
{
    return *currentAccess.load();
}

std::shared_ptr<MySharedData> SharedDataAccess::getSharedData()
{
    const auto& access = get();
    return access.getInstance != nullptr ? access.getInstance() : nullptr;
}

double SharedDataAccess::sampleRateOf (const MySharedData* data) noexcept
{
    const auto& access = get();
    return data != nullptr && access.getSampleRate != nullptr ? access.getSampleRate (*data) : 44100.0;
}

double SharedDataAccess::bpmOf (const MySharedData* data) noexcept
{
    const auto& access = get();
    return data != nullptr && access.getBpm != nullptr ? access.getBpm (*data) : 120.0;
}

double SharedDataAccess::beatsPerBarOf (const MySharedData* data) noexcept
{
    const auto& access = get();
    return data != nullptr && access.getBeatsPerBar != nullptr ? access.getBeatsPerBar (*data) : 4.0;
}
