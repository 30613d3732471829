// A Windows test launcher: runs a program with native handles to one file (under one name or
// two) as standard input, output or both, opened with CreateFile as a Windows caller would, with
// a named pipe of messages as standard input, or with no standard output at all, and returns
// its exit status.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// All that the launcher's own standard input holds.
std::string read_standard_input() {
    std::string all;
    std::vector<char> block(1 << 16);
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), block.data(), static_cast<DWORD>(block.size()),
                    &got, nullptr) &&
           got > 0) {
        all.append(block.data(), got);
    }
    return all;
}

// The sizes of a list such as "1048577,0,5": each one message, 0 an empty one.
std::vector<std::size_t> message_sizes(const char* list) {
    std::vector<std::size_t> sizes;
    for (const char* at = list;; ++at) {
        char* end = nullptr;
        sizes.push_back(std::strtoull(at, &end, 10));
        if (end == at || (*end != ',' && *end != '\0')) {
            return {};
        }
        if (*end == '\0') {
            return sizes;
        }
        at = end;
    }
}

// A named pipe of messages: the server's end, to write, and the client's, inheritable and set
// to read whole messages, or INVALID_HANDLE_VALUE in both where one cannot be made.
struct MessagePipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
};

MessagePipe open_message_pipe() {
    const std::string name =
        "\\\\.\\pipe\\dropline-test-messages-" + std::to_string(GetCurrentProcessId());
    MessagePipe pipe;
    pipe.server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
    if (pipe.server == INVALID_HANDLE_VALUE) {
        return pipe;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    pipe.client = CreateFileA(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD read_mode = PIPE_READMODE_MESSAGE;
    if (pipe.client == INVALID_HANDLE_VALUE ||
        !SetNamedPipeHandleState(pipe.client, &read_mode, nullptr, nullptr)) {
        CloseHandle(pipe.server);
        if (pipe.client != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe.client);
        }
        return {};
    }
    return pipe;
}

// Writes `data` into the pipe as one message of each size, and what is left as one more; stops
// where the reader has gone away.
void write_messages(HANDLE server, const std::string& data, const std::vector<std::size_t>& sizes) {
    std::size_t at = 0;
    std::vector<std::size_t> messages = sizes;
    std::size_t listed = 0;
    for (const std::size_t size : sizes) {
        listed += size;
    }
    if (listed < data.size()) {
        messages.push_back(data.size() - listed);
    }
    for (const std::size_t size : messages) {
        const std::size_t count = std::min(size, data.size() - at);
        DWORD written = 0;
        if (!WriteFile(server, data.data() + at, static_cast<DWORD>(count), &written, nullptr) ||
            written != count) {
            return;
        }
        at += count;
    }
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
// handle_launcher messages SIZES PROGRAM ARGUMENT...: the input is the reading end of a named
// pipe in message mode, into which the launcher writes its own standard input as one message of
// each of the comma-separated SIZES (0: an empty message), and what is left as one more; the
// launcher's standard output is passed through.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool no_output = mode == "null-output" || mode == "invalid-output";
    const bool two_names = mode.rfind("names-", 0) == 0;
    const bool messages = mode == "messages";
    const int program = no_output ? 2 : two_names ? 4 : 3;
    const std::vector<std::size_t> sizes =
        messages ? message_sizes(argv[2]) : std::vector<std::size_t>{};
    if (argc <= program || (messages && sizes.empty())) {
        std::fputs(
            "usage: handle_launcher overwrite|append|output-overwrite|output-append|input "
            "FILE PROGRAM [ARGUMENT...]\n"
            "       handle_launcher names-overwrite|names-append INPUT OUTPUT PROGRAM "
            "[ARGUMENT...]\n"
            "       handle_launcher null-output|invalid-output PROGRAM [ARGUMENT...]\n"
            "       handle_launcher messages SIZE[,SIZE...] PROGRAM [ARGUMENT...]\n",
            stderr);
        return 120;
    }
    const std::string in_file = no_output || messages ? "" : windows_path(argv[2]);
    const std::string out_file = two_names ? windows_path(argv[3]) : in_file;
    const bool native_input = !no_output && mode.rfind("output-", 0) != 0;
    const bool native_output = !no_output && !messages && mode != "input";
    const DWORD output_access = mode.find("append") != std::string::npos
                                    ? FILE_APPEND_DATA | SYNCHRONIZE
                                    : GENERIC_WRITE | SYNCHRONIZE;
    const MessagePipe pipe = messages ? open_message_pipe() : MessagePipe{};
    if (messages && pipe.server == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "handle_launcher: cannot make a pipe of messages: error %lu\n",
                     GetLastError());
        return 121;
    }
    const HANDLE in = messages       ? pipe.client
                      : native_input ? open_inheritable(in_file, GENERIC_READ)
                                     : pass_through(STD_INPUT_HANDLE);
    const HANDLE out = no_output       ? (mode == "null-output" ? nullptr : INVALID_HANDLE_VALUE)
                       : native_output ? open_inheritable(out_file, output_access)
                                       : pass_through(STD_OUTPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || (!no_output && out == INVALID_HANDLE_VALUE)) {
        std::fprintf(stderr, "handle_launcher: cannot open %s\n",
                     (in == INVALID_HANDLE_VALUE ? in_file : out_file).c_str());
        return 121;
    }
    const std::string data = messages ? read_standard_input() : "";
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
    if (messages) {
        // The program holds the only reading end: once it has gone, a write fails.
        CloseHandle(pipe.client);
        write_messages(pipe.server, data, sizes);
        CloseHandle(pipe.server);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 123;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
