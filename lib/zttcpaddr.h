// zTTcpAddr: a resolved host and port, filled by zResolveUrl.
#pragma once

#include "zstring.h"
#include "zutypes.h"

class zTTcpAddr
{
public:
    zTTcpAddr();
    ~zTTcpAddr();

    u32 ip;         // network byte order: the first octet in the lowest byte
    u16 port;       // network byte order
    u16 schemePort; // port of the URL's scheme prefix, network order; 0 without one
    zString host;   // the host part as written (name or dotted address)
    zString path;   // the text after the first '/' behind the host
};
