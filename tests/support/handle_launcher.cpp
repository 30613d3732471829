// A Windows test launcher: runs a program with native handles to one file as standard input,
// output or both, opened with CreateFile as a Windows caller would, and returns its exit status.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A path that starts with '/' is a Unix path under Wine, reached through drive Z:.
std::string windows_path(std::string path) {
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

HANDLE open_inheritable(const std::string& path, DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The launcher's own standard handle, for the program to inherit.
HANDLE pass_through(DWORD which) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &copy, 0,
                         TRUE, DUPLICATE_SAME_ACCESS)) {
        return INVALID_HANDLE_VALUE;
    }
    return copy;
}

}  // namespace

// handle_launcher MODE FILE PROGRAM ARGUMENT...: the input is a handle with read access at
// offset 0, and MODE "overwrite" gives the output a second one with write access at offset 0,
// "append" one that may only append. "output-overwrite" and "output-append" give only the
// output such a handle and pass the launcher's own standard input through; "input" gives only
// the input one and passes the launcher's own standard output through.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(
            "usage: handle_launcher overwrite|append|output-overwrite|output-append|input "
            "FILE PROGRAM [ARGUMENT...]\n",
            stderr);
        return 120;
    }
    const std::string mode = argv[1];
    const std::string file = windows_path(argv[2]);
    const bool native_input = mode.rfind("output-", 0) != 0;
    const bool native_output = mode != "input";
    const DWORD output_access = mode.find("append") != std::string::npos
                                    ? FILE_APPEND_DATA | SYNCHRONIZE
                                    : GENERIC_WRITE | SYNCHRONIZE;
    const HANDLE in =
        native_input ? open_inheritable(file, GENERIC_READ) : pass_through(STD_INPUT_HANDLE);
    const HANDLE out =
        native_output ? open_inheritable(file, output_access) : pass_through(STD_OUTPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "handle_launcher: cannot open %s\n", file.c_str());
        return 121;
    }
    std::string command;
    for (int i = 3; i < argc; ++i) {
        command += (i > 3 ? " \"" : "\"") + windows_path(argv[i]) + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "handle_launcher: cannot start %s\n", command.c_str());
        return 122;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 123;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
