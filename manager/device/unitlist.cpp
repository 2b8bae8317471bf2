#include "unitlist.h"

#include "znethelpers.h"
#include "zureport.h"

#include <cstring>
#include <string_view>

const char* const kAllDetectedEntry = "<All detected>";

namespace
{

constexpr std::string_view kAt = " at ";
constexpr std::string_view kSerialMark = "S/N:";

std::string_view View(const zString& s)
{
    return std::string_view(s.GetPtr(), s.GetLen());
}

// Where the serial text of line starts (after its last "S/N:"), or npos.
size_t SerialStart(std::string_view line)
{
    size_t mark = line.rfind(kSerialMark);
    return mark == std::string_view::npos ? mark : mark + kSerialMark.size();
}

} // namespace

bool UnitLineAddress(const zString& line, zString& address)
{
    std::string_view v = View(line);
    size_t at = v.rfind(kAt);
    if (at == std::string_view::npos)
        return false;
    // An " at " before the serial belongs to the unit's name.
    size_t serial = SerialStart(v);
    if (serial != std::string_view::npos && at < serial)
        return false;
    size_t from = at + kAt.size();
    address = line.Copy(static_cast<u32>(from), static_cast<u32>(v.size() - from));
    return true;
}

bool UnitList::Add(const zString& line)
{
    zString address;
    if (UnitLineAddress(line, address)) {
        zString listed;
        for (const zString& l : lines_)
            if (UnitLineAddress(l, listed) && listed == address)
                return false;
    }
    lines_.push_back(line);
    return true;
}

bool UnitList::AddressOf(u32 index, u32& ip) const
{
    zString address;
    return index < lines_.size() && UnitLineAddress(lines_[index], address) &&
           UnitAddressToIp(address, ip).GetLen() == 0;
}

zString UnitAddressToIp(const zString& text, u32& ip)
{
    // The library's reading lets a fifth, empty piece after a closing dot
    // pass; an address here has exactly three dots and a digit at each end.
    std::string_view v = View(text);
    size_t dots = 0;
    for (char c : v)
        dots += c == '.';
    bool shaped = dots == 3 && !v.empty() && v.front() >= '0' && v.front() <= '9' &&
                  v.back() >= '0' && v.back() <= '9';
    if (!shaped)
        return "Bad IP address \"" + text + "\": four numbers separated with '.' expected";
    u32 value = 0;
    zString error = zStrToIp(text, &value, 1);
    if (error.GetLen() == 0)
        ip = value;
    return error;
}

void CopyUnitSerial(char (&field)[UNIT_SERIAL_SIZE], const zString& text)
{
    u32 n = text.GetLen() < UNIT_SERIAL_SIZE - 1 ? text.GetLen() : UNIT_SERIAL_SIZE - 1;
    std::memcpy(field, text.GetPtr(), n);
    field[n] = 0;
}

UnitChoice ApplyUnitChoice(const UnitList& list, bool ok, u32 index, bool allDetectedOffered,
                           bool allDetectedTicked)
{
    UnitChoice c;
    if (!ok || index >= list.Count())
        return c;
    const zString& line = list.At(index);
    std::string_view v = View(line);
    size_t start = SerialStart(v);
    if (start == std::string_view::npos)
        ZuFatal("S/N not found in string: \"" + line + "\"");
    size_t end = v.find("\r\n", start);
    if (end == std::string_view::npos)
        end = v.size();
    zString serialText = line.Copy(static_cast<u32>(start), static_cast<u32>(end - start));
    c.chosen = true;
    CopyUnitSerial(c.unitSerial, serialText);

    // From the whole line: a line break inside the unit's serial must not
    // hide the address that follows it.
    zString address;
    if (UnitLineAddress(line, address) && UnitAddressToIp(address, c.ip).GetLen() == 0)
        c.hasIp = true;

    if (allDetectedOffered && allDetectedTicked) {
        c.devSelItems.push_back(kAllDetectedEntry);
        for (const zString& l : list.Lines())
            c.devSelItems.push_back(l);
        c.devSelIndex = index + 1;
        c.allDetected = 1;
    } else {
        c.devSelItems.push_back(line);
        c.devSelIndex = 0;
        c.allDetected = 0;
    }
    return c;
}
