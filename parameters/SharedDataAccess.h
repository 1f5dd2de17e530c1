#pragma once

#include <memory>

class MySharedData;

/**
    How the parameters reach the shared services object, which belongs to the framework above
    them: a parameter holds it for as long as it lives, and an automator reads the audio setup's
    sample rate and the shared transport's tempo and metre from it.

    The framework installs these functions (MySharedData::installParameterAccess, from the
    product's start-up and whenever it makes the object). Until then a parameter holds nothing
    and an automator runs at 44.1 kHz, 120 bpm in 4/4.
*/
struct SharedDataAccess
{
    std::shared_ptr<MySharedData> (*getInstance)() = nullptr;
    double (*getSampleRate) (const MySharedData&) = nullptr;
    double (*getBpm) (const MySharedData&) = nullptr;
    double (*getBeatsPerBar) (const MySharedData&) = nullptr;

    static void install (const SharedDataAccess& access);

    /** The installed functions; all nullptr when none are. */
    static const SharedDataAccess& get() noexcept;

    /** The shared services object, or nullptr when the framework has not installed its access. */
    static std::shared_ptr<MySharedData> getSharedData();

    static double sampleRateOf (const MySharedData* data) noexcept;
    static double bpmOf (const MySharedData* data) noexcept;
    static double beatsPerBarOf (const MySharedData* data) noexcept;
};
