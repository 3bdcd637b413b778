// Server control of the main window: the stop, which ends the CGI children
// still running after a grace time, the registry of those children, and the
// start-up CGI variables written before the server is activated.
#include "webserver/fmmain.h"

#include <windows.h>

#include <thread>

#include "core/TovPipe.h"
#include "core/TvMath.h"

void TCgiRunners::Add(TTovPipe *Runner, const std::string &CommandLine)
{
    std::lock_guard<std::mutex> lock(FLock);
    FRunning.push_back({Runner, CommandLine});
    if (FKilling)
        Runner->KillTree();
}

void TCgiRunners::Remove(TTovPipe *Runner, size_t OutputBytes)
{
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FRunning.begin(); it != FRunning.end(); ++it)
        if (it->Runner == Runner) {
            FDone.push_back(it->CommandLine + " | start error " +
                            IntToStr(Runner->StartError()) + ", exit code " +
                            IntToStr(Runner->ExitCode()) + ", " + IntToStr(OutputBytes) +
                            " bytes of output");
            if (FDone.size() > 8)
                FDone.pop_front();
            FRunning.erase(it);
            break;
        }
}

void TCgiRunners::KillAll()
{
    std::lock_guard<std::mutex> lock(FLock);
    FKilling = true;
    for (const TRun &run : FRunning)
        run.Runner->KillTree();
}

void TCgiRunners::EndKilling()
{
    std::lock_guard<std::mutex> lock(FLock);
    FKilling = false;
}

std::string TCgiRunners::Report()
{
    std::lock_guard<std::mutex> lock(FLock);
    std::string text;
    for (const std::string &line : FDone)
        text += line + "\n";
    for (const TRun &run : FRunning)
        text += run.CommandLine + " | still running\n";
    return text;
}

void Tfrmmain::StopServer()
{
    if (!idhtpsrvr1.Active())
        return;
    HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread grace([this, stopped] {
        if (WaitForSingleObject(stopped, CgiStopGrace) == WAIT_TIMEOUT)
            FCgiRunners.KillAll();
    });
    idhtpsrvr1.SetActive(false);
    SetEvent(stopped);
    grace.join();
    CloseHandle(stopped);
    FCgiRunners.EndKilling();
}

void Tfrmmain::WriteStartupCgiVariables()
{
    const http::Binding binding =
        idhtpsrvr1.Bindings.empty() ? http::Binding() : idhtpsrvr1.Bindings[0];
    SetEnvironmentVariableA("SERVER_PORT", IntToStr(binding.Port).c_str());
    SetEnvironmentVariableA("SERVER_ADDR", binding.IP.c_str());
    SetEnvironmentVariableA("DOCUMENT_ROOT", FDocRoot.c_str());
    SetEnvironmentVariableA("GATEWAY_INTERFACE", "CGI/1.1");
    SetEnvironmentVariableA("SERVER_PROTOCOL", "HTTP/1.1");
    SetEnvironmentVariableA("REDIRECT_STATUS", "200");
    SetEnvironmentVariableA("SERVER_SOFTWARE", "TovWebServer/1.3");
}
