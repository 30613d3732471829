// dropline: copies standard input to standard output with one line left out.
#include "io/system_calls.hpp"
#include "program/run.hpp"

int main(int argc, char** argv) {
    return dropline::run(argc, argv, dropline::standard_system(), dropline::standard_memory());
}
