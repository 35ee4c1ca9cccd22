// Posts key presses to the file list of the running Zobrel window, as a user
// would type them ("end" and "return" open the last row), then prints the
// window's place on the screen as WIDTHxHEIGHT+X+Y, for a cropped screenshot.
//   zobrel_post_keys KEY...     KEY: end, home, return, back
#include <windows.h>

#include <cstdio>
#include <cstring>

static UINT KeyCode(const char* name)
{
    if (std::strcmp(name, "end") == 0) return VK_END;
    if (std::strcmp(name, "home") == 0) return VK_HOME;
    if (std::strcmp(name, "return") == 0) return VK_RETURN;
    if (std::strcmp(name, "back") == 0) return VK_BACK;
    return 0;
}

int main(int argc, char** argv)
{
    HWND window = nullptr;
    for (int waited = 0; waited < 10000 && window == nullptr; waited += 100) {
        window = FindWindowA("zobrel_class", nullptr);
        if (window == nullptr) Sleep(100);
    }
    HWND list = window != nullptr ? FindWindowExA(window, nullptr, "SysListView32", nullptr) : nullptr;
    if (list == nullptr) {
        std::fprintf(stderr, "zobrel_post_keys: no Zobrel window\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        UINT key = KeyCode(argv[i]);
        if (key == 0) {
            std::fprintf(stderr, "zobrel_post_keys: unknown key %s\n", argv[i]);
            return 2;
        }
        // Through the window's own message loop, so its accelerators apply.
        PostMessageA(list, WM_KEYDOWN, key, 1);
        PostMessageA(list, WM_KEYUP, key, 0xC0000001);
        Sleep(300);
    }
    RECT place;
    GetWindowRect(window, &place);
    std::printf("%ldx%ld+%ld+%ld\n", place.right - place.left, place.bottom - place.top, place.left, place.top);
    return 0;
}
