/* The least that copying standard input to standard output costs on Windows: ReadFile and
 * WriteFile on the handles with a 1 MiB buffer, and no conversion of line ends. The peer of
 * dropline.exe in bench/windows.sh; cross-built with x86_64-w64-mingw32-gcc. */
#include <windows.h>

static char buffer[1 << 20];

int main(void) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, NULL)) {
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : 1;
        }
        if (got == 0) {
            return 0;
        }
        for (DWORD done = 0; done < got;) {
            DWORD wrote = 0;
            if (!WriteFile(out, buffer + done, got - done, &wrote, NULL)) {
                return 1;
            }
            done += wrote;
        }
    }
}
