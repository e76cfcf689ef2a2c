#include "ui/program.h"

// The command line is not read: a file name or anything else given there is ignored.
int main(int, char** argv)
{
    return RunHalotrim(argv[0]);
}
