// VokTLoad: puts one firmware image module into a device over UDP.
#include "tloadprogram.h"

int main()
{
    TloadProgram program;
    program.Main();
}
