// dropline: copies standard input to standard output with one line left out.
#include "run.hpp"

int main(int argc, char** argv) {
    return dropline::run(argc, argv, dropline::kernel());
}
