/*
 * Serves real bridges of the duplicator's vendor and product through libftdi and libusb. Open
 * finds a device by index, serial, description or location and starts a reader thread that
 * bulk-reads into a ring, so Read and QueueStatus only touch the ring. Calls that talk to the chip
 * hold control_. Those that change read settings or flush stop the reader first and restart it
 * after, because the thread owns the context's read path while it runs.
 */
#include "ftusbdevice.h"

#include <cstring>
#include <ftdi.h>
#include <libusb.h>

namespace
{

// The reader stops reading when the ring is full, so at most this many received bytes wait for
// FT_Read.
constexpr uint32_t RING_SIZE = 1u << 20;
// How long one bulk read of the reader thread may take; bounds the wait of a
// close for the thread.
constexpr int READER_TMO = 100;

uint32_t typeOfChip(int chip)
{
    switch (chip) {
    // Maps libftdi's chip type of an opened device to the FT_DEVICE_ values.
    case TYPE_AM:
        return FT_DEVICE_AM;
    case TYPE_BM:
        return FT_DEVICE_BM;
    case TYPE_2232C:
        return FT_DEVICE_2232C;
    case TYPE_R:
        return FT_DEVICE_232R;
    case TYPE_2232H:
        return FT_DEVICE_2232H;
    case TYPE_4232H:
        return FT_DEVICE_4232H;
    case TYPE_232H:
        return FT_DEVICE_232H;
    case TYPE_230X:
        return FT_DEVICE_X_SERIES;
    default:
        return FT_DEVICE_UNKNOWN;
    }
}

// The chip from the device release number, without opening the device.
uint32_t typeOfRelease(uint16_t bcdDevice)
{
    // The chip is chosen by the release's high byte: bcdDevice 0x0600 gives FT_DEVICE_232R.
    switch (bcdDevice >> 8) {
    case 0x02:
        return FT_DEVICE_AM;
    case 0x04:
        return FT_DEVICE_BM;
    case 0x05:
        return FT_DEVICE_2232C;
    case 0x06:
        return FT_DEVICE_232R;
    case 0x07:
        return FT_DEVICE_2232H;
    case 0x08:
        return FT_DEVICE_4232H;
    case 0x09:
        return FT_DEVICE_232H;
    case 0x10:
        return FT_DEVICE_X_SERIES;
    default:
        return FT_DEVICE_UNKNOWN;
    }
}

// Bus number in the top byte, then the port path, four bits a level: the
// place of the device, stable while it stays plugged into the same port.
uint32_t locationOf(libusb_device* dev)
{
    uint8_t ports[7];
    // On error n is negative and only the bus is set.
    int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    uint32_t loc = static_cast<uint32_t>(libusb_get_bus_number(dev)) << 24;
    // Only six levels fit in 24 bits, and port numbers keep their low four bits: bus 1 with ports
    // 2 then 3 gives 0x01230000.
    for (int i = 0; i < n && i < 6; i++)
        loc |= static_cast<uint32_t>(ports[i] & 0x0F) << (20 - 4 * i);
    return loc;
}

FtUsbInfo infoOf(ftdi_context* ctx, libusb_device* dev)
{
    FtUsbInfo info{};
    libusb_device_descriptor desc{};
    // If the descriptor can't be read, id and type stay zero.
    if (libusb_get_device_descriptor(dev, &desc) == 0) {
        info.id = static_cast<uint32_t>(desc.idVendor) << 16 | desc.idProduct;
        info.type = typeOfRelease(desc.bcdDevice);
    }
    if (libusb_get_device_speed(dev) >= LIBUSB_SPEED_HIGH)
        info.flags |= FT_FLAGS_HISPEED;
    info.location = locationOf(dev);
    char serial[FT_SERIAL_SIZE] = {0};
    char description[FT_DESCRIPTION_SIZE] = {0};
    // Without access to the device the strings stay empty; it is still listed.
    if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, description, sizeof description, serial,
                             sizeof serial) == 0) {
        info.serial.assign(serial, strnlen(serial, sizeof serial));
        info.description.assign(description, strnlen(description, sizeof description));
    }
    return info;
}

bool matches(const FtUsbWanted& w, int index, const FtUsbInfo& info)
{
    // An index, when given, decides alone; an unknown open flag matches nothing.
    if (w.index >= 0)
        return w.index == index;
    switch (w.flags) {
    case FT_OPEN_BY_SERIAL_NUMBER:
        return info.serial == w.text;
    case FT_OPEN_BY_DESCRIPTION:
        return info.description == w.text;
    case FT_OPEN_BY_LOCATION:
        return info.location == w.location;
    default:
        return false;
    }
}

} // namespace

FtStatus FtUsbList(std::vector<FtUsbInfo>* list)
{
    list->clear();
    ftdi_context* ctx = ftdi_new();
    // A context that can't be made yields an empty list with FT_OK.
    if (!ctx)
        return FT_OK;
    ftdi_device_list* devices = nullptr;
    int n = ftdi_usb_find_all(ctx, &devices, FT_KDR_VENDOR, FT_KDR_PRODUCT);
    FtStatus s = n < 0 ? FT_IO_ERROR : FT_OK;
    for (ftdi_device_list* d = devices; d; d = d->next)
        list->push_back(infoOf(ctx, d->dev));
    ftdi_list_free(&devices);
    ftdi_free(ctx);
    return s;
}

FtStatus FtUsbDevice::Open(const FtUsbWanted& wanted, FtUsbDevice** device)
{
    ftdi_context* ctx = ftdi_new();
    if (!ctx)
        return FT_DEVICE_NOT_FOUND;
    ftdi_device_list* devices = nullptr;
    int n = ftdi_usb_find_all(ctx, &devices, FT_KDR_VENDOR, FT_KDR_PRODUCT);
    FtStatus s = n < 0 ? FT_IO_ERROR : FT_DEVICE_NOT_FOUND;
    FtUsbInfo info{};
    int index = 0;
    // The search ends at the first match, whether or not it opens. A matching device that fails to
    // open gives FT_DEVICE_NOT_OPENED, and later matches are not tried. index counts positions in
    // the same order FtUsbList reports.
    for (ftdi_device_list* d = devices; d && s == FT_DEVICE_NOT_FOUND; d = d->next, index++) {
        info = infoOf(ctx, d->dev);
        if (!matches(wanted, index, info))
            continue;
        if (ftdi_usb_open_dev(ctx, d->dev) < 0)
            s = FT_DEVICE_NOT_OPENED;
        else
            s = FT_OK;
    }
    ftdi_list_free(&devices);
    if (s != FT_OK) {
        ftdi_free(ctx);
        return s;
    }
    // Leaves bit-bang mode and flushes both directions before the reader starts, so no stale bytes
    // reach the ring.
    if (ftdi_set_bitmode(ctx, 0, BITMODE_RESET) < 0 || ftdi_tcioflush(ctx) < 0) {
        ftdi_usb_close(ctx);
        ftdi_free(ctx);
        return FT_IO_ERROR;
    }
    // The opened chip's type replaces the guess from the release number.
    info.type = typeOfChip(ctx->type);
    // Each ftdi_read_data in the reader returns within READER_TMO, so it can see stop_ that often.
    ctx->usb_read_timeout = READER_TMO;
    FtUsbDevice* dev = new FtUsbDevice(ctx, info);
    dev->iStartReader();
    *device = dev;
    return FT_OK;
}

FtUsbDevice::FtUsbDevice(ftdi_context* ctx, const FtUsbInfo& info)
    : ctx_(ctx), info_(info), ring_(RING_SIZE)
{
}

FtUsbDevice::~FtUsbDevice()
{
    // The reader is joined before the context is closed, so the thread never uses a closed
    // context.
    iStopReader();
    ftdi_usb_close(ctx_);
    // The last context's end also ends libusb's own event thread, so nothing
    // of ours runs once the library is unloaded.
    ftdi_free(ctx_);
}

// reader_ must not hold a running thread here; assigning over a joinable std::thread terminates
// the program.
void FtUsbDevice::iStartReader()
{
    stop_ = false;
    reader_ = std::thread([this] { iReaderLoop(); });
}

void FtUsbDevice::iStopReader()
{
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
}

void FtUsbDevice::iReaderLoop()
{
    uint8_t buf[4096];
    while (!stop_) {
        uint32_t room = ring_.Room();
        if (room == 0) {
            // Nobody reads: the chip's buffer fills and its flow control holds
            // the unit back.
            ring_.WaitRoom(READER_TMO);
            continue;
        }
        // Never asks for more than the ring can take, so Put always stores every byte read.
        int n = ftdi_read_data(ctx_, buf, static_cast<int>(room < sizeof buf ? room : sizeof buf));
        if (n > 0)
            ring_.Put(buf, static_cast<uint32_t>(n));
        else if (n < 0 && n != LIBUSB_ERROR_TIMEOUT && n != LIBUSB_ERROR_INTERRUPTED) {
            ring_.SetError();
            return;
        }
    }
}

FtStatus FtUsbDevice::Read(void* buffer, uint32_t count, uint32_t* returned)
{
    *returned = ring_.Take(static_cast<uint8_t*>(buffer), count, readTmo_);
    // Bytes received before an error are still delivered: with 10 queued and an error, a read of
    // 20 returns 10 with FT_OK, and the next returns 0 with FT_IO_ERROR.
    if (*returned < count && ring_.Error() && ring_.Count() == 0)
        return FT_IO_ERROR;
    return FT_OK;
}

FtStatus FtUsbDevice::Write(const void* buffer, uint32_t count, uint32_t* written)
{
    std::lock_guard<std::mutex> lock(control_);
    *written = 0;
    if (FtStatus s = iGone())
        return s;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    // Writes in the context's write chunk size, or 4096 bytes when that is 0.
    uint32_t chunk = ctx_->writebuffer_chunksize ? ctx_->writebuffer_chunksize : 4096;
    // libusb takes a time-out of 0 as no limit.
    unsigned timeout = writeTmo_ ? writeTmo_ : 1;
    while (*written < count) {
        uint32_t n = count - *written < chunk ? count - *written : chunk;
        int done = 0;
        int r = libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->in_ep),
                                     const_cast<uint8_t*>(p + *written), static_cast<int>(n), &done,
                                     timeout);
        *written += static_cast<uint32_t>(done);
        // A time-out counts the bytes the transfer did move and ends the write with FT_OK.
        if (r == LIBUSB_ERROR_TIMEOUT)
            break;
        if (r != 0)
            return FT_IO_ERROR;
    }
    return FT_OK;
}

FtStatus FtUsbDevice::QueueStatus(uint32_t* rxQueue)
{
    *rxQueue = ring_.Count();
    // An error is reported only once the ring has been drained.
    if (*rxQueue == 0 && ring_.Error())
        return FT_IO_ERROR;
    return FT_OK;
}

FtStatus FtUsbDevice::ModemStatus(uint32_t* status)
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    unsigned short bits = 0;
    if (ftdi_poll_modem_status(ctx_, &bits) < 0)
        return FT_IO_ERROR;
    *status = bits;
    return FT_OK;
}

FtStatus FtUsbDevice::SetTimeouts(uint32_t readMs, uint32_t writeMs)
{
    std::lock_guard<std::mutex> lock(control_);
    readTmo_ = readMs;
    writeTmo_ = writeMs;
    return iGone();
}

FtStatus FtUsbDevice::SetUsbParameters(uint32_t inSize, uint32_t outSize)
{
    // Both sizes must lie from 64 to 65536 bytes.
    if (inSize < 64 || inSize > 65536 || outSize < 64 || outSize > 65536)
        return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    // The read buffer belongs to the reader thread while it runs.
    iStopReader();
    int r = ftdi_read_data_set_chunksize(ctx_, inSize);
    if (r == 0)
        r = ftdi_write_data_set_chunksize(ctx_, outSize);
    // The reader is started again even when the chunk sizes could not be set.
    iStartReader();
    return r == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtUsbDevice::SetDtr(bool on)
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    return ftdi_setdtr(ctx_, on ? 1 : 0) == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtUsbDevice::SetRts(bool on)
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    return ftdi_setrts(ctx_, on ? 1 : 0) == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtUsbDevice::SetBreak(bool on)
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    // The line is always set to 8 data bits, 1 stop bit and no parity, along with the break state.
    int r = ftdi_set_line_property2(ctx_, BITS_8, STOP_BIT_1, NONE, on ? BREAK_ON : BREAK_OFF);
    return r == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtUsbDevice::SetBaud(uint32_t baud)
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    // Rates from 1 to 12000000 are passed on; a result of -1 from libftdi is reported as an
    // invalid rate, and any other failure as FT_IO_ERROR.
    if (baud == 0 || baud > 12000000)
        return FT_INVALID_BAUD_RATE;
    int r = ftdi_set_baudrate(ctx_, static_cast<int>(baud));
    if (r == -1)
        return FT_INVALID_BAUD_RATE;
    return r == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtUsbDevice::SetFlow(uint16_t flow, uint8_t xon, uint8_t xoff)
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    int r;
    // Only the four single modes are accepted; combined flags are rejected. XON/XOFF uses the
    // given characters.
    if (flow == FT_FLOW_XON_XOFF)
        r = ftdi_setflowctrl_xonxoff(ctx_, xon, xoff);
    else if (flow == FT_FLOW_NONE || flow == FT_FLOW_RTS_CTS || flow == FT_FLOW_DTR_DSR)
        r = ftdi_setflowctrl(ctx_, flow);
    else
        return FT_INVALID_PARAMETER;
    return r == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtUsbDevice::Purge(uint32_t mask)
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    // Stopping the reader keeps bytes from reaching the ring between the chip flush and the ring
    // clear.
    iStopReader();
    int r = 0;
    // Both bits flush both ways in one call; a mask of 0 flushes nothing and still returns FT_OK.
    if ((mask & FT_PURGE_RX) && (mask & FT_PURGE_TX))
        r = ftdi_tcioflush(ctx_);
    else if (mask & FT_PURGE_RX)
        r = ftdi_tciflush(ctx_);
    else if (mask & FT_PURGE_TX)
        r = ftdi_tcoflush(ctx_);
    if (mask & FT_PURGE_RX)
        ring_.Clear();
    iStartReader();
    return r == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtUsbDevice::StopIn()
{
    std::lock_guard<std::mutex> lock(control_);
    // Stops the reader even when iGone reports a status, then returns that status.
    iStopReader();
    return iGone();
}

FtStatus FtUsbDevice::RestartIn()
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    // Starts a reader only when no thread is held; one that ended on an error is still joinable,
    // so none is started.
    if (!reader_.joinable())
        iStartReader();
    return FT_OK;
}

FtStatus FtUsbDevice::ResetPort()
{
    std::lock_guard<std::mutex> lock(control_);
    if (FtStatus s = iGone())
        return s;
    // The reader is restarted only if it was running before the reset.
    bool running = reader_.joinable();
    iStopReader();
    int r = ftdi_usb_reset(ctx_);
    if (running)
        iStartReader();
    return r == 0 ? FT_OK : FT_IO_ERROR;
}
