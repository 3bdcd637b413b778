// Which user counts as the account of the installed service: a service of
// this process's own name, its account changed through the control manager.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/TestPaths.h"
#include "support/UserName.h"
#include "webserver/TovNTService.h"

namespace {

using testsupport::UserName;

// A service named after this process, made for the test and deleted after
// it; ServiceName names it meanwhile, so tests beside it are not disturbed.
class OwnService : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSavedName = ServiceName;
        Name = "TovAcctTest" + std::to_string(GetCurrentProcessId());
        ServiceName = Name;
        Manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(Manager, nullptr);
        const std::string path = "\"" + FixtureExe("main_entry_gui") + "\"";
        Service = CreateServiceA(Manager, Name.c_str(), Name.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Service, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        if (Service) {
            DeleteService(Service);
            CloseServiceHandle(Service);
        }
        if (Manager)
            CloseServiceHandle(Manager);
        ServiceName = FSavedName;
    }

    // Sets the service's account; the read-back shows what was stored.
    void SetAccount(const std::string &account)
    {
        ASSERT_TRUE(ChangeServiceConfigA(Service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                         account.c_str(), "", nullptr))
            << account << ": " << GetLastError();
        DWORD needed = 0;
        QueryServiceConfigA(Service, nullptr, 0, &needed);
        std::string buffer(needed + 16, '\0');
        auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(&buffer[0]);
        ASSERT_TRUE(QueryServiceConfigA(Service, config, needed, &needed));
        ASSERT_EQ(std::string(config->lpServiceStartName ? config->lpServiceStartName : ""), account);
    }

    std::string Name;
    SC_HANDLE Manager = nullptr, Service = nullptr;

private:
    std::string FSavedName;
};

// An account written with a domain or "." in front never equals the plain
// user name, so such a start takes the window path; the plain name, in any
// case of letters, and LocalSystem for the user SYSTEM do match.
TEST_F(OwnService, AccountWithADomainOrDotPrefixNeverMatchesThePlainName)
{
    struct Case {
        const char *account, *user;
        const char *compared;  // what GetServiceAccount gives
        bool service;
    } cases[] = {
        {".\\tovuser", "tovuser", ".\\tovuser", false},
        {"TOVDOMAIN\\tovuser", "tovuser", "TOVDOMAIN\\tovuser", false},
        {"tovpc\\tovuser", "tovuser", "tovpc\\tovuser", false},
        {".\\tovuser", ".\\tovuser", ".\\tovuser", true},
        {"tovuser@tovdomain", "tovuser", "tovuser@tovdomain", false},
        {"tovuser", "tovuser", "tovuser", true},
        {"TovUser", "tovUSER", "TovUser", true},
        {"tovuser", "tovuser2", "tovuser", false},
        {"tovuser", "tovuse", "tovuser", false},
        {"LocalSystem", "SYSTEM", "SYSTEM", true},
        {"localsystem", "system", "SYSTEM", true},
        {".\\LocalSystem", "SYSTEM", ".\\LocalSystem", false},
        {"NT AUTHORITY\\SYSTEM", "SYSTEM", "NT AUTHORITY\\SYSTEM", false},
    };
    for (const Case &c : cases) {
        SetAccount(c.account);
        std::string compared;
        ASSERT_TRUE(GetServiceAccount(compared)) << c.account;
        EXPECT_EQ(compared, c.compared) << c.account;
        UserName user(c.user);
        EXPECT_EQ(IsServiceAccount(), c.service) << c.account << " as " << c.user;
    }
}

}  // namespace
