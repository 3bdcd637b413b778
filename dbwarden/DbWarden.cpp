// DbWarden: the database control plug-in.
#include <windows.h>
#include "core/TvMath.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    SetStampFormat(StampFormatDbWarden);
    return 0;
}
