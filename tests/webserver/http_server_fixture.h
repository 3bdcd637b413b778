// A running Tfrmmain on an ephemeral port of 127.0.0.1, serving a temporary
// program folder (wwwroot, cgi) with the default tables.
#pragma once

#include "http/http_client_helpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/TvMath.h"
#include "webserver/fmmain.h"

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.File("wwwroot\\index.html", "<html>home</html>");
        tree.Dir("cgi");
        SetAppModuleFileNameOverride(tree.Path("TovWebServer.exe"));
        frm.reset(new Tfrmmain);
        frm->idhtpsrvr1.Bindings[0].IP = "127.0.0.1";
        // Port 0 lets the system choose a free port, which is read back once the server is active.
        frm->idhtpsrvr1.Bindings[0].Port = 0;
        frm->idhtpsrvr1.SetActive(true);
        port = frm->idhtpsrvr1.Bindings[0].Port;
    }
    void TearDown() override
    {
        frm.reset();
        SetAppModuleFileNameOverride("");
    }

    testhttp::Reply Get(const std::string &target, const std::string &headers = "")
    {
        return testhttp::Request(port, "GET", target, headers);
    }

    testhttp::TempTree tree{"http_srv"};
    std::unique_ptr<Tfrmmain> frm;
    int port = 0;
};
