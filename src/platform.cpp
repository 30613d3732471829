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
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) / page * page;
    if (end > start) {
        // Advice only: a refusal leaves the pages resident and changes nothing else.
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
}

}  // namespace dropline
