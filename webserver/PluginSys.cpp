#include "webserver/PluginSys.h"

#include <windows.h>

#include <cstring>

#include "svc/Service.h"
#include "ui/Forms.h"

namespace {

struct TComMode {
    const char *EntryPoint;
    const char *Message;
    const char *Params;
};

const TComMode ComModes[2] = {
    {"DllRegisterServer", "     没有正确注册或没有找到动态库:", "/s "},
    {"DllUnregisterServer", "     没有正确删除注册或没有找到动态库:", "/u/s "},
};

// A service run has no user to answer a box: its message goes to the event log.
bool IsServiceRun()
{
    svc::ServiceApplication *app = svc::ServiceApplication::Instance();
    return app && !svc::FindCmdLineSwitch("INSTALL") && !svc::FindCmdLineSwitch("UNINSTALL");
}

// A hardware fault inside a library's entry point (a null write, say) is no
// C++ exception: catch (...) never sees it. The entry point is called from a
// frame with an exception handler of its own. An exception that no frame of
// the library handles ends there: execution goes on behind the call, where
// the frame brings back every register the caller relies on, and the call
// gives False. The library's frames are left as they are; none of its code
// runs after the fault.
using TEntryPoint = HRESULT(WINAPI *)();

extern "C" {
// Calls Entry; Returned is true only when Entry came back by itself.
HRESULT TovGuardedEntryCall(TEntryPoint Entry, bool *Returned);
EXCEPTION_DISPOSITION TovGuardedEntryHandler(PEXCEPTION_RECORD Record, void *Frame, PCONTEXT Context,
                                             PDISPATCHER_CONTEXT Dispatcher);
extern char TovGuardedEntryLanding[];
}

// Frame: 32 bytes for the callee, xmm6-xmm15 at 32, MXCSR at 192, the x87
// control word at 196, Returned at 200; the other kept registers are pushed.
asm(R"(
    .text
    .globl TovGuardedEntryCall
    .def TovGuardedEntryCall; .scl 2; .type 32; .endef
    .seh_proc TovGuardedEntryCall
TovGuardedEntryCall:
    push %rbp
    .seh_pushreg %rbp
    push %rbx
    .seh_pushreg %rbx
    push %rdi
    .seh_pushreg %rdi
    push %rsi
    .seh_pushreg %rsi
    push %r12
    .seh_pushreg %r12
    push %r13
    .seh_pushreg %r13
    push %r14
    .seh_pushreg %r14
    push %r15
    .seh_pushreg %r15
    sub $216, %rsp
    .seh_stackalloc 216
    movaps %xmm6, 32(%rsp)
    .seh_savexmm %xmm6, 32
    movaps %xmm7, 48(%rsp)
    .seh_savexmm %xmm7, 48
    movaps %xmm8, 64(%rsp)
    .seh_savexmm %xmm8, 64
    movaps %xmm9, 80(%rsp)
    .seh_savexmm %xmm9, 80
    movaps %xmm10, 96(%rsp)
    .seh_savexmm %xmm10, 96
    movaps %xmm11, 112(%rsp)
    .seh_savexmm %xmm11, 112
    movaps %xmm12, 128(%rsp)
    .seh_savexmm %xmm12, 128
    movaps %xmm13, 144(%rsp)
    .seh_savexmm %xmm13, 144
    movaps %xmm14, 160(%rsp)
    .seh_savexmm %xmm14, 160
    movaps %xmm15, 176(%rsp)
    .seh_savexmm %xmm15, 176
    .seh_endprologue
    .seh_handler TovGuardedEntryHandler, @except
    stmxcsr 192(%rsp)
    fnstcw 196(%rsp)
    mov %rdx, 200(%rsp)
    movb $0, (%rdx)
    call *%rcx
    mov 200(%rsp), %rdx
    movb $1, (%rdx)
    jmp 1f
    .globl TovGuardedEntryLanding
TovGuardedEntryLanding:
    ldmxcsr 192(%rsp)
    fninit
    fldcw 196(%rsp)
    cld
    mov $0x8000FFFF, %eax
1:
    movaps 32(%rsp), %xmm6
    movaps 48(%rsp), %xmm7
    movaps 64(%rsp), %xmm8
    movaps 80(%rsp), %xmm9
    movaps 96(%rsp), %xmm10
    movaps 112(%rsp), %xmm11
    movaps 128(%rsp), %xmm12
    movaps 144(%rsp), %xmm13
    movaps 160(%rsp), %xmm14
    movaps 176(%rsp), %xmm15
    add $216, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rsi
    pop %rdi
    pop %rbx
    pop %rbp
    ret
    .seh_endproc
)");

// Called for an exception that no frame inside the call has handled: it
// resumes at the landing with the stack of the guarding frame. Resuming
// there is fine also for an exception raised as not continuable, since the
// code that raised it never runs again.
EXCEPTION_DISPOSITION TovGuardedEntryHandler(PEXCEPTION_RECORD Record, void *Frame, PCONTEXT Context,
                                             PDISPATCHER_CONTEXT)
{
    if (Record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    Record->ExceptionFlags &= ~EXCEPTION_NONCONTINUABLE;
    Context->Rsp = reinterpret_cast<DWORD64>(Frame);
    Context->Rip = reinterpret_cast<DWORD64>(TovGuardedEntryLanding);
    return ExceptionContinueExecution;
}

// True only when the entry point returned S_OK; an exception in it gives false.
bool CallEntryPoint(TEntryPoint Entry)
{
    bool returned = false;
    HRESULT result = TovGuardedEntryCall(Entry, &returned);
    return returned && result == S_OK;
}

void ShowInformation(const std::string &Text)
{
    if (IsServiceRun()) {
        svc::ServiceApplication::Instance()->LogMessage(Text, EVENTLOG_WARNING_TYPE);
        return;
    }
    ui::Application->MessageBox(Text, ui::Application->Title, MB_OK | MB_ICONINFORMATION);
}

}  // namespace

bool TPluginSys::RegisterComServer(const std::string &FileName, int Mode)
{
    try {
        // The loader takes at most 1023 characters; a longer name is not
        // cut to another file's name but counts as a library that does not load.
        HMODULE lib = strlen(FileName.c_str()) <= 1023 ? LoadLibraryA(FileName.c_str()) : nullptr;
        if (Mode != 0 && Mode != 1) return false;
        const TComMode &m = ComModes[Mode];
        if (lib) {
            // The library stays loaded: its objects may be in use.
            auto entry = reinterpret_cast<TEntryPoint>(reinterpret_cast<void *>(GetProcAddress(lib, m.EntryPoint)));
            if (!entry) {
                ShowInformation(m.Message + FileName);
                return false;
            }
            return CallEntryPoint(entry);
        }
        // Quoted, so that a name with blanks stays one name for the tool.
        std::string params = std::string(m.Params) + "\"" + FileName + "\"";
        ShellExecuteA(nullptr, "open", "regsvr32", params.c_str(), nullptr, SW_HIDE);
        return false;
    } catch (...) {
        return false;
    }
}
