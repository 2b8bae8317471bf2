/*
 * Turns host names, service names and dotted addresses into the numbers the network layer uses,
 * and error codes into readable texts. zWsaInit starts the network service once, under a mutex,
 * and each public function calls it first. zResolveUrl splits a URL into scheme, host, port and
 * path, and uses zServiceToPort for both the scheme and the port. A dotted host is parsed locally
 * by octet and dotted, and any other host goes to OsResolveHost. errText looks a code up in a
 * fixed table and falls back to a generic message.
 */
#include "znethelpers.h"

#include "oserror.h"
#include "osnet.h"
#include "zformat.h"
#include "ztext.h"
#include "zucontext.h"
#include "zuheap.h"
#include "zureport.h"

#include <mutex>

namespace
{

// Returned by zServiceToPort when no port can be found, which is outside the 16-bit port range.
constexpr u32 NO_PORT = 0xFFFFFFFFu;

// Serialises zWsaInit so the service is started once even when several threads call it at the same
// time.
std::mutex startMutex;

struct ErrText {
    u32 code;
    const char* text;
};

// Searched one entry at a time by errText, and the first matching code wins.
const ErrText errTexts[] = {
    {10004, "Interrupted function call."},
    {10009, "Errror #9: WSAEBADF."},
    {10013, "Permission denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Non-blocking socket will be blocked."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10059, "Errror #59: WSAETOOMANYREFS."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Errror #62: WSAELOOP."},
    {10063, "Errror #63: WSAENAMETOOLONG."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Errror #66: WSAENOTEMPTY."},
    {10067, "Too many processes."},
    {10068, "Errror #68: WSAEUSERS."},
    {10069, "Errror #69: WSAEDQUOT."},
    {10070, "Errror #70: WSAESTALE."},
    {10071, "Errror #71 WSAEREMOTE."},
    {10091, "Network subsystem is unavailable."},
    {10092, "WINSOCK.DLL version out of range."},
    {10093, "Successful WSAStartup not yet performed."},
    {10101, "Graceful shutdown in progress."},
    {11001, "Host not found."},
    {11002, "Non-authoritative host not found."},
    {11003, "This is a non-recoverable error."},
    {11004, "Valid name, no data record of requested type."},
    {ZU_REMOTE_TIMEOUT, "(ZUQ): Remote reply timeout."},
};

// A decimal number below 256, digits only.
bool octet(const zString& text, u32& value)
{
    u32 length = text.GetLen();
    // Accepts 1 to 3 digits, so "007" gives 7, while "256", "" and "1a" are refused.
    if (length == 0 || length > 3)
        return false;
    value = 0;
    for (u32 i = 0; i < length; ++i) {
        char c = text.GetPtr()[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<u32>(c - '0');
    }
    return value < 256;
}

// Four pieces of a dotted address into the stored form.
bool dotted(const zString* pieces, u32* ip)
{
    u32 value = 0;
    for (u32 i = 0; i < 4; ++i) {
        u32 byte;
        if (!octet(pieces[i], byte))
            return false;
        value |= byte << (8 * i);
    }
    *ip = value;
    return true;
}

zString errText(u32 code)
{
    // A code of 0 means the system's last error.
    if (code == 0)
        code = OsGetLastError();
    for (const ErrText& e : errTexts)
        if (e.code == code)
            return e.text;
    zString text;
    zSprintf(text, "Undefined error code %u.", code);
    return text;
}

} // namespace

void zWsaInit()
{
    std::lock_guard<std::mutex> lock(startMutex);
    // Later calls return here at once. The flag is set before OsNetStartup, and a failure there
    // ends in ZuFatal with the error text.
    if (zuContext->winsockStarted)
        return;
    zuContext->winsockStarted = 1;
    zuContext->wsaData = ZuNew(400);
    if (!OsNetStartup())
        ZuFatal("Error initializing WinSock service -- " + errText(0));
}

u32 zServiceToPort(const zString& name)
{
    zWsaInit();
    zString lower;
    zLower(lower, name);
    u16 port = 0;
    if (OsServicePort(lower.GetPtr(), "tcp", &port))
        return port;
    // Only a "no data" answer from the lookup allows the fallbacks; any other failure gives
    // NO_PORT straight away.
    if (OsGetLastError() != OS_WSANO_DATA)
        return NO_PORT;
    // The fallback values are byte-swapped with zSwap16, so 80 comes back as 0x5000.
    if (lower == "http")
        return zSwap16(80);
    u32 number = 0;
    if (!zStrToU32(name, number) || number > 0xFFFF)
        return NO_PORT;
    return zSwap16(static_cast<u16>(number));
}

zString zResolveUrl(zString url, u16 defaultPort, zTTcpAddr* address)
{
    zWsaInit();
    u32 at = url.Pos("://");
    if (at != 0xFFFFFFFFu) {
        zString scheme = url.Copy(0, at);
        url = url.Copy(at + 3, url.GetLen() - at - 3);
        u32 port = zServiceToPort(scheme);
        if (port == NO_PORT)
            return "Could not resolve resource prefix '" + scheme + "://' -- " + zWsaErrText(0);
        address->schemePort = static_cast<u16>(port);
    } else {
        address->schemePort = 0;
    }
    at = url.Pos("/");
    if (at != 0xFFFFFFFFu) {
        address->path = url.Copy(at + 1, url.GetLen() - at - 1);
        url = url.Copy(0, at);
    } else {
        address->path = "";
    }
    at = url.Pos(":");
    if (at != 0xFFFFFFFFu) {
        zString portText = url.Copy(at + 1, url.GetLen() - at - 1);
        url = url.Copy(0, at);
        u32 port = zServiceToPort(portText);
        if (port == NO_PORT)
            return "Could not resolve port name '" + portText + "' -- " + zWsaErrText(0);
        address->port = static_cast<u16>(port);
    } else {
        // Without an explicit port, the scheme's port is used if there was a scheme, and otherwise
        // the default port, byte-swapped.
        address->port = address->schemePort != 0 ? address->schemePort : zSwap16(defaultPort);
    }
    address->host = url;
    // A host of four valid dotted numbers is stored without a lookup. Anything else, such as a
    // name or a bad dotted form, goes to OsResolveHost.
    if (url.Pos(".") != 0xFFFFFFFFu) {
        zString pieces[4];
        if (zParse(url, '.', 4, &pieces[0], &pieces[1], &pieces[2], &pieces[3]) == 4 &&
            dotted(pieces, &address->ip))
            return zString();
    }
    u32 ip = 0;
    if (!OsResolveHost(url.GetPtr(), &ip))
        return "Could not resolve remote server name \"" + url + "\" -- " + zWsaErrText(0);
    address->ip = ip;
    return zString();
}

zString zIpToStr(u32 ip)
{
    zString text;
    zSprintf(text, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    return text;
}

zString zStrToIp(const zString& text, u32* ip, u32 quiet)
{
    // A fifth string takes whatever follows a fourth dot, so that extra
    // parts are counted.
    zString pieces[5];
    u32 found = zParse(text, '.', -5, &pieces[0], &pieces[1], &pieces[2], &pieces[3], &pieces[4]);
    // zParse counts no piece after a closing dot (and the blanks it skips);
    // that empty piece is a fifth one, so "1.2.3.4." is refused here as
    // zResolveUrl refuses it as a dotted address.
    const char* p = text.GetPtr();
    u32 end = text.GetLen();
    // Trailing blanks are skipped so that "1.2.3.4. " also counts as ending in a dot.
    while (end && p[end - 1] == ' ')
        --end;
    if (found == 4 && end && p[end - 1] == '.')
        found = 5;
    zString error;
    if (found != 4)
        zSprintf(error,
                 "Bad IP address \"%S\": 4 digits separated with'.' expected, %u. parts found",
                 text, found);
    else if (!dotted(pieces, ip))
        error = "IP address \"" + text + "\" contains bad numeric value(s)";
    // Any error goes to ZuFatal unless quiet is set; either way the caller gets the same text
    // back, and an empty text means success.
    if (error.GetLen() != 0 && !quiet)
        ZuFatal(error);
    return error;
}

zString zWsaErrText(u32 code)
{
    // Starts the service first, since errText may read the system's last error when the code is 0.
    zWsaInit();
    return errText(code);
}
