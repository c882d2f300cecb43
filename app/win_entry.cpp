// The Windows GUI entry: the program's own main with the runtime's arguments.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return main(__argc, __argv);
}

#endif
