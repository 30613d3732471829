// A Windows test launcher: runs a program with native handles to one file (under one name or
// two) as standard input, output or both, opened with CreateFile as a Windows caller would, or
// with no standard output at all, and returns its exit status.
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
// handle_launcher names-overwrite|names-append INPUT OUTPUT PROGRAM ARGUMENT...: as "overwrite"
// and "append", with the output opened by a name of its own (another name of the same file).
// handle_launcher null-output|invalid-output PROGRAM ARGUMENT...: the launcher's standard input
// passed through, and no standard output: a handle of NULL or INVALID_HANDLE_VALUE.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool no_output = mode == "null-output" || mode == "invalid-output";
    const bool two_names = mode.rfind("names-", 0) == 0;
    const int program = no_output ? 2 : two_names ? 4 : 3;
    if (argc <= program) {
        std::fputs(
            "usage: handle_launcher overwrite|append|output-overwrite|output-append|input "
            "FILE PROGRAM [ARGUMENT...]\n"
            "       handle_launcher names-overwrite|names-append INPUT OUTPUT PROGRAM "
            "[ARGUMENT...]\n"
            "       handle_launcher null-output|invalid-output PROGRAM [ARGUMENT...]\n",
            stderr);
        return 120;
    }
    const std::string in_file = no_output ? "" : windows_path(argv[2]);
    const std::string out_file = two_names ? windows_path(argv[3]) : in_file;
    const bool native_input = !no_output && mode.rfind("output-", 0) != 0;
    const bool native_output = !no_output && mode != "input";
    const DWORD output_access = mode.find("append") != std::string::npos
                                    ? FILE_APPEND_DATA | SYNCHRONIZE
                                    : GENERIC_WRITE | SYNCHRONIZE;
    const HANDLE in =
        native_input ? open_inheritable(in_file, GENERIC_READ) : pass_through(STD_INPUT_HANDLE);
    const HANDLE out = no_output       ? (mode == "null-output" ? nullptr : INVALID_HANDLE_VALUE)
                       : native_output ? open_inheritable(out_file, output_access)
                                       : pass_through(STD_OUTPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || (!no_output && out == INVALID_HANDLE_VALUE)) {
        std::fprintf(stderr, "handle_launcher: cannot open %s\n",
                     (in == INVALID_HANDLE_VALUE ? in_file : out_file).c_str());
        return 121;
    }
    std::string command;
    for (int i = program; i < argc; ++i) {
        command += (i > program ? " \"" : "\"") + windows_path(argv[i]) + "\"";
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
