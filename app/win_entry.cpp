// The Windows GUI entry: the program's own main with the runtime's arguments.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

int kestrunMain(int argc, char** argv);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return kestrunMain(__argc, __argv);
}

#endif
