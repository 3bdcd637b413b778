// A fresh folder under the system's temporary folder, removed with everything in it.
// Many test programs run at once: the name holds the process id and a counter,
// and the folder is created atomically, so no two tests ever share one.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

class TempFolder {
public:
    explicit TempFolder(const char *suffix = "")
    {
        static std::atomic<unsigned> counter{0};
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        for (;;) {
            std::string name = std::string(tmp) + "tov" + std::to_string(GetCurrentProcessId()) +
                               "_" + std::to_string(counter++) + suffix;
            if (CreateDirectoryA(name.c_str(), nullptr)) {
                FPath = name + "\\";
                break;
            }
        }
    }
    ~TempFolder() { Remove(FPath); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return FPath; }

    void MakeFile(const std::string &relative, const std::string &content = "") const
    {
        HANDLE h = CreateFileA((FPath + relative).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (!content.empty())
            WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
    }
    void MakeFolder(const std::string &relative) const
    {
        CreateDirectoryA((FPath + relative).c_str(), nullptr);
    }

private:
    static void Remove(const std::string &dir)
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string n = fd.cFileName;
                if (n == "." || n == "..")
                    continue;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(dir + n + "\\");
                else
                    DeleteFileA((dir + n).c_str());
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryA(dir.c_str());
    }
    std::string FPath;
};
