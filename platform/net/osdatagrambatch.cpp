/*
 * Receives a burst of UDP datagrams with one non-blocking recvmmsg call. The constructor sets up
 * one flat buffer of slots times size bytes, plus one message header, iovec and sender address for
 * each slot. Receive rebuilds every header before the call, so lengths and senders read afterwards
 * belong to that batch.
 */
#include "osdatagrambatch.h"

#include "oserror.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

struct OsDatagramBatch::Headers {
    std::vector<mmsghdr> messages;
    std::vector<iovec> io;
    std::vector<sockaddr_in> from;
};

OsDatagramBatch::OsDatagramBatch(uint32_t slots, uint32_t size)
    : slots_(slots ? slots : 1), size_(size ? size : 1), data_(size_t(slots_) * size_),
      h_(std::make_unique<Headers>())
{
    h_->messages.resize(slots_);
    h_->io.resize(slots_);
    h_->from.resize(slots_);
}

OsDatagramBatch::~OsDatagramBatch() = default;

int32_t OsDatagramBatch::Receive(OsSocket s)
{
    // The kernel writes back msg_namelen and msg_len, so each header is reset on every call.
    for (uint32_t i = 0; i < slots_; ++i) {
        h_->io[i] = {&data_[size_t(i) * size_], size_};
        mmsghdr& m = h_->messages[i];
        std::memset(&m, 0, sizeof m);
        m.msg_hdr.msg_iov = &h_->io[i];
        m.msg_hdr.msg_iovlen = 1;
        m.msg_hdr.msg_name = &h_->from[i];
        m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    int n;
    do
        // MSG_TRUNC: each length is the datagram's whole length.
        n = recvmmsg(s, h_->messages.data(), slots_, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        OsSetLastErrno(errno, true);
        return -1;
    }
    return n;
}

uint32_t OsDatagramBatch::Length(uint32_t i) const
{
    return h_->messages[i].msg_len;
}

uint32_t OsDatagramBatch::FromIp(uint32_t i) const
{
    return h_->from[i].sin_addr.s_addr;
}

uint16_t OsDatagramBatch::FromPort(uint32_t i) const
{
    return h_->from[i].sin_port;
}
