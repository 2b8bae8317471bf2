// The link between libVokFtdiSim.so and a simulated unit.
//
// The devices come from the environment:
//   KDR_FTDI_SIM_DEVICES  entries separated by ';', each
//                         serial|description|socket[|id[|location]]
//                         (id and location in hex; id defaults to the
//                         duplicator's bridge 0403C8D2, location to the
//                         entry's number from 1). A device is attached while
//                         its socket exists.
//   KDR_FTDI_SIM_LOG      when set, a file that receives one line per FT
//                         call ("FT_SetBaudRate 921600 = 0").
//
// Each open device is one connection to its Unix socket of type
// SOCK_SEQPACKET, which the unit listens on. Every record is one message: a
// type byte and its payload, numbers little-endian.
#pragma once

#include <cstdint>

enum : uint8_t {
    // Both ways: the bytes of the serial stream.
    FTSIM_DATA = 'D',
    // To the unit: the line settings as the host sets them.
    FTSIM_BAUD = 'B',  // u32 bits per second
    FTSIM_FLOW = 'F',  // u16 flow mode (FT_FLOW_...), u8 XON, u8 XOFF
    FTSIM_LINES = 'L', // u8 FTSIM_LINE_... bits now set
    // To the host.
    FTSIM_MODEM = 'M',  // u8 modem status (FT_MODEM_... bits)
    FTSIM_FAULT = 'S',  // u32 status every later call returns; 0 ends the fault
    FTSIM_UNPLUG = 'U', // the device is gone (so is a closed connection)
};

enum : uint8_t {
    FTSIM_LINE_DTR = 1,
    FTSIM_LINE_RTS = 2,
    FTSIM_LINE_BREAK = 4,
};

// Largest payload of one record.
constexpr uint32_t FTSIM_MAX_PAYLOAD = 4096;
