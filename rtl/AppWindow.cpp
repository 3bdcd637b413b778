/*
 * Keeps the hook in an atomic, so any thread can read it without a lock.
 */
#include "rtl/AppWindow.h"

#include <atomic>

namespace {
std::atomic<TAppWindowHook> GAppWindowHook{nullptr};
}  // namespace

void SetAppWindowHook(TAppWindowHook hook)
{
    GAppWindowHook = hook;
}

HWND AppWindow()
{
    TAppWindowHook hook = GAppWindowHook;
    return hook ? hook() : nullptr;
}
