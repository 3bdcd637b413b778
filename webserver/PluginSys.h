// TPluginSys: self-registration of COM server libraries.
#pragma once
#include <string>

#include "ui/Classes.h"

class TPluginSys : public ui::TComponent {
public:
    explicit TPluginSys(ui::TComponent *owner) : ui::TComponent(owner) {}

    // Loads the library and calls DllRegisterServer (mode 0) or
    // DllUnregisterServer (mode 1). True only when that entry point returned 0.
    // A library that does not load is handed to "regsvr32" (hidden, not waited
    // for, the name in quotation marks). A library once loaded stays loaded.
    // Never throws: an exception in the entry point that the library does not
    // handle itself, a hardware fault included, gives False.
    static bool RegisterComServer(const std::string &FileName, int Mode);
};
