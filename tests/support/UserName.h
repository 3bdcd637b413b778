// A user name for the tests that compare it with a service's account.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace testsupport {

// The name this process's GetUserNameA gives while the object lives. Wine
// takes it from the variable WINEUSERNAME of the process.
class UserName {
public:
    explicit UserName(const std::string &name)
    {
        char old[256] = {};
        FHad = GetEnvironmentVariableA("WINEUSERNAME", old, sizeof old) > 0;
        FOld = old;
        SetEnvironmentVariableA("WINEUSERNAME", name.c_str());
        char now[256] = {};
        DWORD size = sizeof now;
        GetUserNameA(now, &size);
        EXPECT_EQ(std::string(now), name) << "the user name cannot be set for the test";
    }
    ~UserName() { SetEnvironmentVariableA("WINEUSERNAME", FHad ? FOld.c_str() : nullptr); }
    UserName(const UserName &) = delete;
    UserName &operator=(const UserName &) = delete;

private:
    bool FHad = false;
    std::string FOld;
};

}  // namespace testsupport
