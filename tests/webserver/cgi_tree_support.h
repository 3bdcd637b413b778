// The processes that a run of the cgi_tree fixture left: their ids come from
// the files it writes beside itself (NAME.child, NAME.grand).
#pragma once
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/TestText.h"
#include "tests/webserver/mainwindow_support.h"

namespace tree {

// Joins the client threads when a test leaves its scope, by an assertion too.
struct Joiner {
    std::vector<std::thread> &Threads;
    ~Joiner()
    {
        for (auto &t : Threads)
            if (t.joinable())
                t.join();
    }
};

// The id written to file; 0 when none came within ms.
inline DWORD IdFrom(const std::string &file, DWORD ms = 60000)
{
    DWORD id = 0;
    WaitFor(
        [&] {
            id = strtoul(mw::ReadFile(file).c_str(), nullptr, 10);
            return id != 0;
        },
        ms);
    return id;
}

// One process of a tree, ended by the test when it is done with it, so
// that a failing test leaves nothing running.
class Held {
public:
    Held(const std::string &name, DWORD pid)
        : Name(name),
          FHandle(pid ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION,
                                    FALSE, pid)
                      : nullptr)
    {
    }
    ~Held()
    {
        if (FHandle) {
            TerminateProcess(FHandle, 1);
            CloseHandle(FHandle);
        }
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    bool Opened() const { return FHandle != nullptr; }
    bool EndsWithin(DWORD ms) const { return FHandle && WaitForSingleObject(FHandle, ms) == WAIT_OBJECT_0; }
    DWORD ExitCode() const
    {
        DWORD code = 0;
        return FHandle && GetExitCodeProcess(FHandle, &code) ? code : 0;
    }

    std::string Name;

private:
    HANDLE FHandle;
};

// Adds the processes of the run NAME in folder (with its closing "\") to
// list: the child, and the grandchild when the run starts one.
inline void Collect(const std::string &folder, const std::string &name, bool grandchild,
                    std::vector<std::unique_ptr<Held>> &list)
{
    list.emplace_back(new Held(name + ".child", IdFrom(folder + name + ".child")));
    if (grandchild)
        list.emplace_back(new Held(name + ".grand", IdFrom(folder + name + ".grand")));
}

}  // namespace tree
