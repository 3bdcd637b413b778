// The window that stands for the application: the owner of its dialogs and
// shell windows. The form layer sets the hook when it is linked in; code below
// the forms asks AppWindow without knowing them.
#pragma once

#include <windows.h>

using TAppWindowHook = HWND (*)();

// Sets the function that names the application's window (set before any
// thread but the first runs).
void SetAppWindowHook(TAppWindowHook hook);
// The window the hook names; nullptr without a hook.
HWND AppWindow();
