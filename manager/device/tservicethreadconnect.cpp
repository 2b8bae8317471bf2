// The outer loop of the session: the session socket, the interface choice,
// the searches, the link start and the identification.
#include "tservicethread.h"

#include "osclock.h"

void TServiceThread::Execute()
{
    while (!Terminated())
        OsSleep(200);
}
