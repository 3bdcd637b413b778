/*
 * Wraps one event-log source whose handle is opened by the first message and closed with the
 * object. SysErrorMessage turns a system error code into short text that can be passed to
 * LogMessage.
 */
#include "EventLogger.h"

namespace svc {

EventLogger::EventLogger(std::string Source) : FSource(std::move(Source)) {}

EventLogger::~EventLogger()
{
    if (FHandle)
        DeregisterEventSource(FHandle);
}

bool EventLogger::LogMessage(const std::string &Message, WORD EventType, WORD Category, DWORD ID)
{
    std::lock_guard<std::mutex> guard(FLock);
    // Registration runs under the lock, so concurrent first callers open the source only once. A
    // failed registration is tried again by the next message.
    if (!FHandle)
        FHandle = RegisterEventSourceA(nullptr, FSource.c_str());
    if (!FHandle)
        return false;
    const char *strings[1] = {Message.c_str()};
    return ReportEventA(FHandle, EventType, Category, ID, nullptr, 1, 0, strings, nullptr) != FALSE;
}

std::string SysErrorMessage(DWORD ErrorCode)
{
    char *buffer = nullptr;
    DWORD len = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                               nullptr, ErrorCode, 0, reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text;
    if (buffer) {
        text.assign(buffer, len);
        LocalFree(buffer);
    }
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    // Text that is empty after trimming, or that the system did not supply, becomes "System error
    // 5" for code 5.
    if (text.empty())
        text = "System error " + std::to_string(ErrorCode);
    return text;
}

}  // namespace svc
