// POSIX forms of the operations declared in platform.hpp.
#include "platform.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace dropline {

void release_pages(char* block, std::size_t size) noexcept {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) {
        return;
    }
    const auto page = static_cast<std::size_t>(page_size);
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(block) % page;
    const std::size_t skip = misalignment == 0 ? 0 : page - misalignment;
    if (size <= skip) {
        return;
    }
    const std::size_t length = (size - skip) / page * page;
    if (length > 0) {
        // Advice only: a refusal leaves the pages resident and changes nothing else.
        (void)madvise(block + skip, length, MADV_DONTNEED);
    }
}

}  // namespace dropline
