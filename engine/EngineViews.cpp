/*
 * Holds one process-wide views pointer, null until install, stored and read atomically, never
 * deleted.
 */
#include "EngineViews.h"
#include <atomic>

namespace
{
    std::atomic<EngineViews*> installedViews { nullptr };
}

void EngineViews::install (EngineViews* views) noexcept
{
    installedViews.store (views);
}

EngineViews* EngineViews::get() noexcept
{
    return installedViews.load();
}
