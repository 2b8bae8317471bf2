// VokXLoad: puts one firmware image module into a device over a COM port, an
// FT USB device or a remote COM port, by the X-Modem load dialogue.
#include "xloadprogram.h"

int main()
{
    XloadProgram program;
    program.Main();
}
