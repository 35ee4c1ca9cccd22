// Entry point of zobrel.exe.
#include "ui/ui.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    return ZobrelMain(instance, showCommand);
}
