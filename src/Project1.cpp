/*
 * Hands the process arguments to runConsole and returns its exit code.
 */
#include "Startup.h"

int main(int argc, char** argv)
{
    return runConsole(argc, argv);
}
