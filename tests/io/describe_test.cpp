// The platform's describe() on real descriptors, held against what fstat, lseek and fcntl say:
// the same-file rule compares the device and inode that it reports.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "io/system_calls.hpp"
#include "process.hpp"

namespace dropline {
namespace {

using testing::TempDir;

// Each kind of descriptor, described as fstat sees it; a regular file from inside it too.
TEST(Describe, NamesEachDescriptorAsFstatDoes) {
    TempDir dir;
    const std::string path = dir.write("f", "one\ntwo\n");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    int datagrams[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagrams), 0);
    const int at_offset = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(lseek(at_offset, 3, SEEK_SET), 3);
    const struct {
        const char* name;
        int fd;
        FileKind kind;
        bool append;
    } cases[] = {
        {"a file", open(path.c_str(), O_RDONLY), FileKind::regular, false},
        {"a file from inside it", at_offset, FileKind::regular, false},
        {"a file appended to", open(path.c_str(), O_WRONLY | O_APPEND), FileKind::regular, true},
        {"a directory", open(dir.path("").c_str(), O_RDONLY | O_DIRECTORY), FileKind::other, false},
        {"a pipe", pipe_ends[0], FileKind::pipe, false},
        {"a socket", sockets[0], FileKind::socket, false},
        {"a socket of records", datagrams[0], FileKind::record_socket, false},
        {"/dev/null", open("/dev/null", O_WRONLY), FileKind::character_device, false},
    };
    for (const auto& c : cases) {
        ASSERT_GE(c.fd, 0) << c.name;
        struct stat status {};
        ASSERT_EQ(fstat(c.fd, &status), 0) << c.name;
        const std::optional<FileInfo> info = standard_system().describe(c.fd);
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->kind, c.kind) << c.name;
        EXPECT_EQ(info->device, static_cast<std::uint64_t>(status.st_dev)) << c.name;
        EXPECT_EQ(info->inode, static_cast<std::uint64_t>(status.st_ino)) << c.name;
        EXPECT_EQ(info->lookup, Lookup::primary) << c.name;
        EXPECT_EQ(info->append, c.append) << c.name;
        if (c.kind == FileKind::regular) {
            EXPECT_EQ(info->size, status.st_size) << c.name;
            EXPECT_EQ(info->offset, lseek(c.fd, 0, SEEK_CUR)) << c.name;
        }
        close(c.fd);
    }
    close(pipe_ends[1]);
    close(sockets[1]);
    close(datagrams[1]);
}

// A descriptor that is not open is not described, and says why.
TEST(Describe, AClosedDescriptorIsNotDescribed) {
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    errno = 0;
    EXPECT_FALSE(standard_system().describe(fd).has_value());
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace dropline
