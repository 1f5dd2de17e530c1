/*
 * Shares one process-wide pointer between threads through an atomic.
 */
#include "TopBarViews.h"
#include <atomic>

namespace
{
    std::atomic<TopBarViews*> installedViews { nullptr };
}

// Replaces any earlier pointer without deleting it.
void TopBarViews::install (TopBarViews* views) noexcept     { installedViews = views; }
TopBarViews* TopBarViews::get() noexcept                     { return installedViews.load(); }
