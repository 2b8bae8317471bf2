/*
 * Turns the lines of the USB device list into parsed records: ParseUsbDeviceLine splits one line
 * and judges it by its ids field, UsbUnitsOfList walks the linked chain and keeps only the units,
 * and UsbUnitLine builds the text a found unit is listed under.
 */
#include "usbdevicelist.h"

#include "zformat.h"
#include "ztext.h"

const char* const kKdrUsbIds = "VID_0403&PID_C8D2";

namespace
{

// One trailing, then one leading double quote removed.
zString Unquoted(const zString& text)
{
    zString s(text);
    // A lone double quote is removed by this first step, so the second step sees an empty text.
    if (s.GetLen() != 0 && s.GetPtr()[s.GetLen() - 1] == '"')
        s = s.Copy(0, s.GetLen() - 1);
    if (s.GetLen() != 0 && s.GetPtr()[0] == '"')
        s = s.Copy(1, s.GetLen() - 1);
    return s;
}

} // namespace

UsbDeviceLine ParseUsbDeviceLine(const zString& line)
{
    UsbDeviceLine d;
    zString serial;
    // A negative count trims the pieces; the last one takes the rest.
    u32 found = zParse(line, ':', -static_cast<i32>(USB_LIST_FIELDS), &d.flags, &d.type, &d.ids,
                       &d.location, &serial, &d.description);
    if (found != USB_LIST_FIELDS) {
        d.verdict = UsbLineVerdict::Malformed;
        d.reason = "Bad N of parameters: " + zDecStr(found, 0) +
                   "./6 + in the USB device ID string \"" + line + "\"";
        return d;
    }
    d.serial = Unquoted(serial);
    // The ids field must equal kKdrUsbIds exactly; any other line with six fields is Other.
    d.verdict = d.ids == kKdrUsbIds ? UsbLineVerdict::Unit : UsbLineVerdict::Other;
    return d;
}

zString UsbUnitLine(const zString& hardwareText, const zString& serial)
{
    return hardwareText + "  S/N:" + serial;
}

std::vector<UsbDeviceLine> UsbUnitsOfList(const zString* head, std::vector<zString>* skipped)
{
    std::vector<UsbDeviceLine> units;
    // Follows each string's link until nullptr, so a null head gives an empty result.
    for (const zString* line = head; line != nullptr; line = line->link) {
        UsbDeviceLine d = ParseUsbDeviceLine(*line);
        if (d.verdict == UsbLineVerdict::Unit)
            units.push_back(d);
        else if (d.verdict == UsbLineVerdict::Malformed && skipped)
            skipped->push_back(d.reason);
    }
    return units;
}
