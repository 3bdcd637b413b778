/*
 * Holds the one current settings snapshot behind SettingsLock. Readers copy the shared pointer and
 * writers exchange it. A reader keeps its snapshot alive for as long as it holds the pointer, even
 * after a newer one is swapped in.
 */
#include "webserver/SettingsSnapshot.h"

std::mutex SettingsLock;

namespace {
PSettingsSnapshot &Current()
{
    // The defaults are built once, on the first call.
    static PSettingsSnapshot current =
        std::make_shared<const TSettingsSnapshot>(TSettingsSnapshot::Defaults());
    return current;
}
}  // namespace

TSettingsSnapshot TSettingsSnapshot::Defaults()
{
    TSettingsSnapshot s;
    s.VirtualPaths = {{"/", "wwwroot", ""}, {"cgi", "cgi", ""}};
    s.ScriptExts = {{".php", "ext/php5.3.28/php-cgi.exe"},
                    {".asp", "ext/asp/AHTML.exe"},
                    {".asa", "ext/asp/AHTML.exe"}};
    s.DefaultFiles = {"index.php", "index.asp", "index.html", "index.htm"};
    return s;
}

PSettingsSnapshot TakeSettingsSnapshot()
{
    PSettingsSnapshot &cur = Current();  // built before the lock is first taken
    std::lock_guard<std::mutex> lock(SettingsLock);
    // The copy raises the reference count under the lock, so a swap at the same moment cannot free
    // this snapshot.
    return cur;
}

void SwapSettingsSnapshot(PSettingsSnapshot snap)
{
    PSettingsSnapshot &cur = Current();
    PSettingsSnapshot old;
    {
        std::lock_guard<std::mutex> lock(SettingsLock);
        // The previous snapshot moves into old, so that if this was its last reference it is freed
        // only after the lock is released.
        old.swap(cur);
        cur = std::move(snap);
    }
    // old is released here, outside the lock
}
