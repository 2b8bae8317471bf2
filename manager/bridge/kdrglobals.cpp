/*
 * Defines the shared atomic words and keeps the host text and the logs path behind a mutex each,
 * so a reader always gets a whole copy.
 */
#include "kdrglobals.h"

#include "zucontext.h"

#include <mutex>

std::atomic<u32> AppClosing{0};
std::atomic<u32> InterfaceChanged{0};
std::atomic<u32> SaveNeeded{0};
std::atomic<u32> ConnectWaitStart{0};
std::atomic<u32> InterfaceType{kInterfaceOffline};

namespace
{
std::mutex logsPathMutex;
zString logsPath;
std::mutex hostMutex;
zString hostAddress;
} // namespace

zString GetHostAddress()
{
    std::lock_guard<std::mutex> lock(hostMutex);
    return hostAddress;
}

void SetHostAddress(const zString& host)
{
    std::lock_guard<std::mutex> lock(hostMutex);
    hostAddress = host;
}

void SetLogsPath(const zString& path)
{
    std::lock_guard<std::mutex> lock(logsPathMutex);
    logsPath = path;
}

zString LinkLogFolder()
{
    zString path;
    {
        std::lock_guard<std::mutex> lock(logsPathMutex);
        path = logsPath;
    }
    for (u32 i = 0; i < path.GetLen(); i++)
        if (path[i] == '\\')
            path[i] = '/';
    while (path.GetLen() && path[path.GetLen() - 1] == '/')
        path = path.Copy(0, path.GetLen() - 1);
    zString folder = zuContext ? zuContext->programDir : zString("./");
    return folder + path;
}
