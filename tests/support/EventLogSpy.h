// Keeps a copy of every event-log record this process reports while it lives.
//
// Wine's event log keeps nothing (ReadEventLog ends at once with
// ERROR_HANDLE_EOF and the record count stays 0), so a record cannot be read
// back. The spy takes the program's own imports of RegisterEventSourceA and
// ReportEventA, notes source, type and strings of each record and passes
// every call on to the system unchanged.
#pragma once
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct EventRecord {
    std::string Source;
    WORD Type = 0;
    std::vector<std::string> Strings;
    bool Reported = false;  // what the system's ReportEventA answered
};

class EventLogSpy {
public:
    EventLogSpy()
    {
        std::lock_guard<std::mutex> hold(Lock());
        Current() = this;
        FPatched = Patch("RegisterEventSourceA", reinterpret_cast<void *>(MyRegister),
                         reinterpret_cast<void **>(&RealRegister())) &&
                   Patch("ReportEventA", reinterpret_cast<void *>(MyReport),
                         reinterpret_cast<void **>(&RealReport()));
    }
    ~EventLogSpy()
    {
        std::lock_guard<std::mutex> hold(Lock());
        Current() = nullptr;  // the patched imports now pass calls straight on
    }
    EventLogSpy(const EventLogSpy &) = delete;
    EventLogSpy &operator=(const EventLogSpy &) = delete;

    // Both imports were found and taken.
    bool Patched() const { return FPatched; }

    std::vector<EventRecord> Records()
    {
        std::lock_guard<std::mutex> hold(Lock());
        return FRecords;
    }

private:
    using RegisterFn = HANDLE(WINAPI *)(LPCSTR, LPCSTR);
    using ReportFn = BOOL(WINAPI *)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCSTR *, LPVOID);

    static std::mutex &Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static EventLogSpy *&Current()
    {
        static EventLogSpy *spy = nullptr;
        return spy;
    }
    static RegisterFn &RealRegister()
    {
        static RegisterFn fn = nullptr;
        return fn;
    }
    static ReportFn &RealReport()
    {
        static ReportFn fn = nullptr;
        return fn;
    }
    // Source names by handle. Wine gives every source the same handle, so the
    // latest registration names it.
    static std::map<HANDLE, std::string> &Sources()
    {
        static std::map<HANDLE, std::string> sources;
        return sources;
    }

    static HANDLE WINAPI MyRegister(LPCSTR Server, LPCSTR Source)
    {
        HANDLE h = RealRegister()(Server, Source);
        if (h) {
            std::lock_guard<std::mutex> hold(Lock());
            Sources()[h] = Source ? Source : "";
        }
        return h;
    }

    static BOOL WINAPI MyReport(HANDLE Log, WORD Type, WORD Category, DWORD Id, PSID Sid,
                                WORD Count, DWORD DataSize, LPCSTR *Strings, LPVOID Data)
    {
        BOOL ok = RealReport()(Log, Type, Category, Id, Sid, Count, DataSize, Strings, Data);
        std::lock_guard<std::mutex> hold(Lock());
        if (EventLogSpy *spy = Current()) {
            EventRecord r;
            auto it = Sources().find(Log);
            r.Source = it != Sources().end() ? it->second : "";
            r.Type = Type;
            for (WORD i = 0; Strings && i < Count; ++i)
                r.Strings.push_back(Strings[i] ? Strings[i] : "");
            r.Reported = ok != FALSE;
            spy->FRecords.push_back(r);
        }
        return ok;
    }

    // Points the program's import of Name from advapi32 at Hook; Real gets the
    // system's entry (kept from an earlier spy when the import is taken already).
    static bool Patch(const char *Name, void *Hook, void **Real)
    {
        auto *base = reinterpret_cast<BYTE *>(GetModuleHandleA(nullptr));
        auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
        auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (!dir.VirtualAddress)
            return false;
        for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
             imp->Name; ++imp) {
            if (lstrcmpiA(reinterpret_cast<char *>(base + imp->Name), "advapi32.dll") != 0)
                continue;
            auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(
                base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
            auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
                if (lstrcmpA(reinterpret_cast<char *>(byName->Name), Name) != 0)
                    continue;
                void *now = reinterpret_cast<void *>(slots->u1.Function);
                if (now != Hook)
                    *Real = now;
                DWORD old = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                    return false;
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(Hook);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                return *Real != nullptr;
            }
        }
        return false;
    }

    bool FPatched = false;
    std::vector<EventRecord> FRecords;
};
