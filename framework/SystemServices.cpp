/*
 * Keeps one process-wide, non-owning pointer in an atomic, so that threads can fetch it without a
 * lock.
 */
#include "SystemServices.h"
#include <atomic>

namespace
{
    std::atomic<SystemServices*> installedServices { nullptr };
}

void SystemServices::install (SystemServices* services) noexcept
{
    installedServices.store (services);
}

SystemServices* SystemServices::get() noexcept
{
    return installedServices.load();
}
