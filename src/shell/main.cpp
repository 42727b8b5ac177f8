// Entry point of the control centre.

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::printf("HznCtrl %s\n", HZN_VERSION);
    return 0;
}
