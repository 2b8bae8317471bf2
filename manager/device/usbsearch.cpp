/*
 * Runs one USB search: lists the devices, probes each KDR candidate in turn through a Probe that
 * owns its channel, transport and XMI client, and adds every identified unit to the choice list
 * and to a UsbUnitTally. The tally's Decide then picks between no unit, taking one serial
 * directly, and handing the list to the operator. While a probe runs, the host holds its transport
 * and gets the interrogation text of each step.
 */
#include "usbsearch.h"

#include "osclock.h"
#include "osnet.h"
#include "tguicmdevent.h"
#include "ttransport.h"
#include "txmi.h"
#include "usbdevicelist.h"
#include "usbunittally.h"
#include "xmiheader.h"
#include "zformat.h"
#include "zusbf.h"

#include <memory>

namespace
{

// Adapter for TXmi's callback: user must be the TSearchHost registered with it in
// SetInterrogationCallback.
void Interrogation(i32 line, const zString& text, void* user)
{
    static_cast<TSearchHost*>(user)->ShowInterrogation(line, text);
}

// The reply data of the last request as text, to its first zero byte.
zString ReplyText(const TXmi& xmi)
{
    const u8* data = xmi.XmiReplyData();
    u32 n = 0;
    // Stops at the first zero byte or at the reply length, so a reply without a zero never reads
    // past its data.
    while (n < xmi.XmiReplyLength() && data[n] != 0)
        ++n;
    zData raw;
    raw.DExpand(n, 0);
    for (u32 i = 0; i < n; ++i)
        raw[i] = data[i];
    return zString(raw);
}

} // namespace

// One candidate's channel, link and XMI client, torn down in that order's
// reverse however the probe ends.
struct TUsbSearch::Probe {
    explicit Probe(TSearchHost& host) : host_(host) {}
    ~Probe()
    {
        xmi.reset();
        if (transport) {
            transport.reset();
            host_.SetProbeTransport(nullptr);
        }
        if (channel)
            channel->Close();
    }

    TSearchHost& host_;
    std::unique_ptr<zUsbF> channel;
    std::unique_ptr<TTransport> transport;
    std::unique_ptr<TXmi> xmi;
};

TUsbSearch::TUsbSearch(TSearchHost& host, const TUsbSearchConfig& config)
    : host_(host), config_(config), choice_(host.Ui())
{
}

void TUsbSearch::iErrorBox(const zString& text)
{
    host_.Poster().PostCmd(Gc_ErrorBox, text);
}

bool TUsbSearch::iProbe(const zString& ftdiSerial, zString& line, u32& serialNo)
{
    Probe p(host_);
    p.channel = std::make_unique<zUsbF>();
    // Before the open: a device that fails is skipped, not fatal.
    p.channel->quiet = 1;
    if (!p.channel->Open(reinterpret_cast<uintptr_t>(ftdiSerial.GetPtr()), ZU_USBF_BY_SERIAL))
        return false;
    p.transport = std::make_unique<TTransport>(TRANSPORT_STREAM, p.channel.get(), 0,
                                               OS_INVALID_SOCKET, host_.Poster());
    // Given to the host before the status check, so the destructor's clearing also covers a
    // transport that fails to start.
    host_.SetProbeTransport(p.transport.get());
    if (p.transport->TTransportStatus() != 0)
        return false;
    p.xmi = std::make_unique<TXmi>(p.transport.get());
    p.xmi->SetInterrogationCallback(Interrogation, &host_);
    TXmi& xmi = *p.xmi;
    OsSleep(config_.settleMs);
    if (p.channel->GetErrorCode() != 0)
        return false;

    host_.OpenLogs();
    host_.ShowInterrogation(0, "USB");
    host_.ShowInterrogation(1, "Resetting External Manager Interface");
    const u32 version =
        xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET, nullptr, 0, 0);
    // A reset reply of 0 counts as no answer: the device is skipped without an error box.
    if (version == 0)
        return false;
    if (version != USB_XMI_VERSION) {
        iErrorBox("Device XMI version code mismatch " + zDecStr(version, 0) + "/" +
                  zDecStr(USB_XMI_VERSION, 0));
        return false;
    }

    host_.ShowInterrogation(2, "Interface Active");
    host_.ShowInterrogation(1, "Echo check");
    const u32 echo = xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, USB_ECHO_VALUE, Xfc_CtlReply,
                                     XMI_CTL_ECHO, nullptr, 0, 0);
    if (xmi.XmiFailed())
        return false; // silent: skipped like a unit that does not answer the reset
    if (echo != USB_ECHO_VALUE) {
        iErrorBox("Bad XMI ACP echo reply: expected " + zHexStr(USB_ECHO_VALUE) +
                  "h, encountered " + zHexStr(echo) + "h");
        return false;
    }

    host_.ShowInterrogation(1, "Requesting Hardware Info");
    xmi.XmiTransact(0, Xfc_Svc, XMI_SVC_HW_VERSION, 0, Xfc_SvcReply, XMI_SVC_HW_VERSION, nullptr, 0,
                    0);
    // The line is built from the reply data the hardware request left, up to its first zero byte,
    // followed by the device's own serial.
    line = UsbUnitLine(ReplyText(xmi), ftdiSerial);
    host_.ShowInterrogation(1, "Requesting S/N Info");
    serialNo =
        xmi.XmiTransact(0, Xfc_Svc, XMI_SVC_SERIAL, 0, Xfc_SvcReply, XMI_SVC_SERIAL, nullptr, 0, 0);
    // Listed only once it has told its serial number: a unit that falls
    // silent half-way is skipped, not offered.
    if (xmi.XmiFailed())
        return false;
    host_.ShowInterrogation(2, "Identification Completed");
    return true;
}

void TUsbSearch::Search(u32 lastUnitSerialNo, TSearchResult& result)
{
    choice_.Clear();
    // Emptied first, so every path that neither takes nor chooses a unit leaves the serial empty.
    result.unitSerial[0] = 0;
    UsbUnitTally tally(lastUnitSerialNo);

    zString* devices = nullptr;
    {
        // The lister lives only in this block and is closed before any candidate is opened.
        zUsbF lister;
        devices = lister.ListFtdiDevices();
        lister.Close();
    }
    std::vector<zString> skipped;
    const std::vector<UsbDeviceLine> units = UsbUnitsOfList(devices, &skipped);
    zFreeStrChain(&devices);
    // Only the last one stays in view; the status line shows one at a time.
    for (const zString& why : skipped)
        host_.Poster().PostCmd(Gc_OpStatus, "USB device skipped: " + why, 0);

    for (const UsbDeviceLine& unit : units) {
        zString line;
        u32 serialNo = 0;
        if (!iProbe(unit.serial, line, serialNo))
            continue;
        choice_.Add(line);
        // Example: lastUnitSerialNo 1234, unit A reports 55 and unit B reports 1234. After B the
        // walk stops, a third device is never probed, and Decide returns Take with B's serial,
        // although A is listed too.
        if (tally.Identified(unit.serial, serialNo))
            break; // the unit of the previous session is back
    }

    switch (tally.Decide()) {
    case UsbUnitTally::Outcome::None:
        OsSleep(config_.noUnitSleepMs);
        break;
    case UsbUnitTally::Outcome::Take:
        // Take covers both a single identified unit and the returning unit; Serial() is the last
        // one identified, which is that unit in either case.
        CopyUnitSerial(result.unitSerial, tally.Serial());
        break;
    case UsbUnitTally::Outcome::Choose:
        // USB searches never offer the all-detected mode.
        result.allDetectedOffered = 0;
        choice_.Choose(false, result);
        break;
    }
    host_.ShowInterrogation(-1, zString());
}
