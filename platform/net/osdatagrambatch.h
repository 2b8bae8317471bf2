// The datagrams waiting on one socket taken in one system call, without
// blocking: each crossing into the system costs more than the copy of a
// frame, so a thread that handles a burst pays for it once. A batch belongs
// to one thread.
#pragma once

#include "osnet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class OsDatagramBatch
{
public:
    // Up to slots datagrams, each kept to size bytes.
    OsDatagramBatch(uint32_t slots, uint32_t size);
    ~OsDatagramBatch();
    OsDatagramBatch(const OsDatagramBatch&) = delete;
    OsDatagramBatch& operator=(const OsDatagramBatch&) = delete;

    uint32_t Slots() const { return slots_; }
    uint32_t SlotSize() const { return size_; }

    // Takes up to Slots() waiting datagrams: their count, or -1 with the last
    // error set (OS_WSAEWOULDBLOCK when none is waiting).
    int32_t Receive(OsSocket s);
    const uint8_t* Datagram(uint32_t i) const { return &data_[size_t(i) * size_]; }
    // The datagram's whole length: more than SlotSize() means it was cut.
    uint32_t Length(uint32_t i) const;
    // The sender's address and port, in network order as stored.
    uint32_t FromIp(uint32_t i) const;
    uint16_t FromPort(uint32_t i) const;

private:
    struct Headers;

    const uint32_t slots_;
    const uint32_t size_;
    std::vector<uint8_t> data_;
    std::unique_ptr<Headers> h_;
};
