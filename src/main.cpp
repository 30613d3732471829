// dropline: copies standard input to standard output with one line left out.
#include "platform.hpp"

int main(int argc, char** argv) {
    return dropline::run_on_standard_streams(argc, argv);
}
