// A test with the component listening on a free port of 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "http/HttpServer.h"

namespace testhttp {

class ServerTest : public ::testing::Test {
protected:
    void Start(http::CommandGetEvent handler)
    {
        server.Bindings[0] = {"127.0.0.1", 0};
        server.OnCommandGet = std::move(handler);
        server.SetActive(true);
        port = server.Bindings[0].Port;
    }
    http::Server server;
    int port = 0;
};

}  // namespace testhttp
