// Writes messages to the Windows event log under one source name.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace svc {

class EventLogger {
public:
    explicit EventLogger(std::string Source);
    ~EventLogger();  // deregisters the source
    EventLogger(const EventLogger &) = delete;
    EventLogger &operator=(const EventLogger &) = delete;

    const std::string &Source() const { return FSource; }

    // Reports one message string (EVENTLOG_ERROR_TYPE, _WARNING_TYPE or
    // _INFORMATION_TYPE); the source is registered on first use. False when
    // the log cannot be reached.
    bool LogMessage(const std::string &Message, WORD EventType = EVENTLOG_ERROR_TYPE,
                    WORD Category = 0, DWORD ID = 0);

private:
    std::string FSource;
    HANDLE FHandle = nullptr;
    std::mutex FLock;
};

// The system's text for an error code, without the trailing line break and full stop.
std::string SysErrorMessage(DWORD ErrorCode);

}  // namespace svc
