// Probix: the engineering test program of the Corvane inkjet print system.
#include <cstdio>

int main(int, char**)
{
    std::puts("Probix");
    return 0;
}
