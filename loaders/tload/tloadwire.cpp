/*
 * Builds and reads the bytes of the UDP load protocol. Requests are ASCII text with a trailing
 * zero byte. DATA headers and replies use big-endian 16-bit opcode and number words. Reply parsing
 * fills only the fields the received length covers.
 */
#include "tloadwire.h"

#include <cstring>

zData TloadRequest(u32 setup, const zString& password, const zString& name)
{
    zString request(setup ? kTloadSetupPrefix : kTloadLoadPrefix);
    request += ',';
    request += password;
    request += ',';
    request += name;
    zData datagram(request);
    datagram += static_cast<u8>(0);
    return datagram;
}

void TloadDataHeader(u8* header, u16 block)
{
    header[0] = 0;
    header[1] = static_cast<u8>(kTloadOpData);
    header[2] = static_cast<u8>(block >> 8);
    header[3] = static_cast<u8>(block);
}

void TloadParseReply(const u8* bytes, u32 length, TloadReply& reply)
{
    reply.length = length;
    // A one-byte reply gets opcode 0, which none of the protocol opcodes match.
    reply.opcode = length >= 2 ? static_cast<u16>((bytes[0] << 8) | bytes[1]) : 0;
    reply.number = length >= 4 ? static_cast<u16>((bytes[2] << 8) | bytes[3]) : 0;
    reply.text = length > 4 ? TloadCleanText(bytes + 4, length - 4) : zString();
}

zString TloadCleanText(const u8* bytes, u32 length)
{
    zString text;
    for (u32 i = 0; i < length && bytes[i] != 0; ++i)
        text += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
    return text;
}

zString TloadBaseName(const zString& path)
{
    u32 start = 0;
    // Only '/' separates: "a/b/fw.xmd" gives "fw.xmd", while a backslash path is kept whole.
    for (u32 i = 0; i < path.GetLen(); ++i)
        if (path.GetPtr()[i] == '/')
            start = i + 1;
    return path.Copy(start, path.GetLen() - start);
}
