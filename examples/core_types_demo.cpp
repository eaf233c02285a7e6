// A small tour of the core value types, run by `make demo` until the Python module exists.
#include <cstdio>

int main() {
    std::puts("velmora core types");
    return 0;
}
