// Makes a temporary directory with a file in it, prints its path and waits to be killed: for the
// test that a process that ends without running a destructor still leaves no directory behind.
#include <unistd.h>

#include <iostream>
#include <string>

#include "process.hpp"

int main() {
    const dropline::testing::TempDir dir;
    const std::string file = dir.write("held", std::string(std::size_t{1} << 20, 'x'));
    std::cout << file << std::endl;
    for (;;) {
        pause();
    }
}
