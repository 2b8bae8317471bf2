/*
 * Shows the unit's identification, serial number, password, link, IP and temperature reports in
 * the main window's status controls; ClearStatus puts them back to "N/A" or empty. The handlers
 * take the raw words as the unit sends them. ShowDeviceInfo decodes the identification block by
 * word index, and ShowIpSettings decodes the six IP words, with ShowLinkStatus also setting the
 * DHCP box and enabling or disabling the address edits. The free helpers format half degrees,
 * media codes and text packed four bytes to a word.
 */
#include "tunitinfohandlers.h"

#include "controlenable.h"
#include "qtext.h"
#include "tcontroltables.h"
#include "tguilogs.h"
#include "tmain.h"
#include "tsystempsw.h"
#include "zformat.h"
#include "ztext.h"
#include "ztimerec.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace
{

// Shown in a status field until the unit reports its value.
const char kNotAvailable[] = "N/A";

// Words of the identification block.
enum TIdWord : u32 {
    kIdFirmwareMinor = 1,
    kIdPorts = 2,
    kIdMediaType = 3,
    kIdCopyright = 6, // 80 bytes
    kIdBootText = 26, // 80 bytes
    kIdFirmwareMajor = 46,
    kIdCounter = 47,
    // Nine words, 48 to 56, so the block holds at least 57 words.
    kIdBuildTime = 48, // a zTimeRec, nine words
};
constexpr u32 kIdTextBytes = 80;

// The MTU shown: the unit's, which never changes.
const char kMtuText[] = "1514";

zTimeRec BuildTime(const u32* block)
{
    const u32* w = block + kIdBuildTime;
    return zTimeRec{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]};
}

void SetText(QLineEdit* edit, const zString& text)
{
    edit->setText(QText(text));
}

// The octets of an address word, the first octet in the lowest byte.
void ShowOctets(QLineEdit* const (&edits)[4], u32 address)
{
    // Example: 0x0100A8C0 shows as 192, 168, 0, 1.
    for (u32 i = 0; i < 4; ++i)
        edits[i]->setText(QString::number((address >> (8 * i)) & 0xFF));
}

} // namespace

zString HalfDegreesText(i32 halfDegrees)
{
    // Sign and magnitude: a shift would round -3 half degrees to -2.
    const u32 magnitude =
        halfDegrees < 0 ? 0u - static_cast<u32>(halfDegrees) : static_cast<u32>(halfDegrees);
    zString text;
    return zSprintf(text, "%s%u.%u", halfDegrees < 0 ? "-" : "", magnitude / 2,
                    magnitude % 2 ? 5u : 0u);
}

zString MediaTypeText(u32 mediaType)
{
    switch (mediaType) {
    case 1:
        return "Compact Flash/Micro Drive";
    case 2:
        return "SD";
    case 3:
        return "USB";
    default:
        // Any other code, 0 included, shows as "<Unknown>".
        return "<Unknown>";
    }
}

zString UnitBlockText(const u32* block, u32 first, u32 bytes)
{
    zString text;
    for (u32 i = 0; i < bytes; ++i) {
        // Bytes are taken lowest first within each word: byte i is bits 8*(i%4) of word first +
        // i/4, so the word 0x00004241 reads "AB".
        const char c = static_cast<char>((block[first + i / 4] >> (8 * (i % 4))) & 0xFF);
        // The text stops at the first zero byte; without one it runs to the full byte count.
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

void TUnitInfoHandlers::ClearStatus()
{
    const TControlTables& t = c_.main.Tables();
    for (QLineEdit* edit : {t.Edit72, t.Edit106, t.Edit107, t.Edit108})
        edit->setText(kNotAvailable);
    // The octet edits are emptied, not set to "N/A".
    for (QLineEdit* const(*octets)[4] : {&t.IpAddress, &t.IpMask, &t.IpGateway})
        for (QLineEdit* edit : *octets)
            edit->clear();
    for (QLineEdit* edit :
         {t.Edit64, t.Edit65, t.Edit66, t.Edit68, t.Edit69, t.Edit67, t.Edit130, t.EditTemperature})
        edit->setText(kNotAvailable);
}

void TUnitInfoHandlers::ShowDeviceInfo(const u32* block)
{
    const TControlTables& t = c_.main.Tables();
    const u32 major = block[kIdFirmwareMajor];
    const u32 minor = block[kIdFirmwareMinor];
    const zTimeRec built = BuildTime(block);
    zString date, time, text;
    zDateStr(date, built, 0, 0);
    zTimeStr(time, built, 0, 0);
    const zString media = MediaTypeText(block[kIdMediaType]);

    // Example: major 2 and minor 15 give "2.15   (<date> <time>)"; the minor is a plain number,
    // not zero-padded.
    SetText(t.Edit64, zSprintf(text, "%u.%u   (%s %s)", major, minor, date, time));
    SetText(t.Edit65, zSprintf(text, "%u", block[kIdPorts]));
    SetText(t.Edit66, media);
    SetText(t.Edit68, UnitBlockText(block, kIdCopyright, kIdTextBytes));
    SetText(t.Edit69, UnitBlockText(block, kIdBootText, kIdTextBytes));
    SetText(t.Edit130, zSprintf(text, "%u", block[kIdCounter]));

    c_.logs.WriteGlobalLog(
        0, zSprintf(text, "I Firmware Version  ..................... %u.%u", major, minor));
    c_.logs.WriteGlobalLog(
        0, zSprintf(text, "I Firmware Date/Time .................... %s/%s", date, time));
    c_.logs.WriteGlobalLog(
        0, zSprintf(text, "I Number of Ports   ..................... %u", block[kIdPorts]));
    c_.logs.WriteGlobalLog(0,
                           zSprintf(text, "I Flash Media Type  ..................... %s", media));
}

void TUnitInfoHandlers::ShowSerialNumber(const zString& text)
{
    SetText(c_.main.Tables().Edit67, text);
}

void TUnitInfoHandlers::ShowSystemPassword(const zString& text)
{
    // With no dialog the text is dropped, but the button is still enabled.
    if (c_.systemPsw)
        c_.systemPsw->SetPassword(text);
    c_.main.Form().ButtonSystemPassword->setEnabled(true);
}

void TUnitInfoHandlers::ShowLinkStatus(u32 status)
{
    const TControlTables& t = c_.main.Tables();
    if (status & kLinkUp) {
        // Duplex and speed are read only while the link is up; with the link down both show fixed
        // texts.
        t.Edit106->setText((status & kLinkFullDuplex) ? "Full" : "Half");
        const bool fast = (status & kLink100Mbit) != 0;
        t.Edit107->setText(
            QString::fromLatin1(fast ? "100MB/s " : "10MB/s ") +
            QString::fromLatin1((status & kLinkAutoNegotiation) ? "AutoNeg" : "Manual"));
        // 10 MB/s is marked red, and 100 MB/s keeps the button face.
        SetControlColour(t.Edit107, fast ? ButtonFaceColour() : QColor(255, 0, 0));
    } else {
        t.Edit107->setText("Interface Down");
        SetControlColour(t.Edit107, ButtonFaceColour());
        t.Edit106->setText(kNotAvailable);
    }

    const bool dhcp = (status & kLinkDhcp) != 0;
    t.CheckBox17->setChecked(dhcp);
    for (QLineEdit* const(*octets)[4] : {&t.IpAddress, &t.IpMask, &t.IpGateway})
        for (QLineEdit* edit : *octets) {
            // With DHCP the addresses come from the network, so the octet edits are disabled;
            // without it they are enabled for editing.
            if (dhcp)
                DisableEdit(edit);
            else
                EnableEdit(edit);
        }
}

void TUnitInfoHandlers::ShowIpSettings(const u32 (&args)[6])
{
    const TControlTables& t = c_.main.Tables();
    const u32 macLow = args[3], macHigh = args[4];
    // args: 0 the address, 1 the mask, 2 the gateway, 3 and 4 the MAC's low four and high two
    // bytes, 5 the link status; macLow 0x33221100 and macHigh 0x5544 give "00-11-22-33-44-55".
    zString text;
    // Wire order: the lowest byte first.
    SetText(t.Edit72,
            zSprintf(text, "%02X-%02X-%02X-%02X-%02X-%02X", macLow & 0xFF, (macLow >> 8) & 0xFF,
                     (macLow >> 16) & 0xFF, macLow >> 24, macHigh & 0xFF, (macHigh >> 8) & 0xFF));
    ShowLinkStatus(args[5]);
    t.Edit108->setText(kMtuText);
    ShowOctets(t.IpAddress, args[0]);
    ShowOctets(t.IpMask, args[1]);
    ShowOctets(t.IpGateway, args[2]);
    // Runs last, once the DHCP box and all octets hold the unit's values.
    c_.main.UpdateIpControls();
}

void TUnitInfoHandlers::ShowTemperatures(u32 first, u32 second, u32 counter)
{
    const TControlTables& t = c_.main.Tables();
    // The words are signed half degrees: 0xFFFFFFFD is -3 and shows as "-1.5 C".
    zString text;
    SetText(t.EditTemperature,
            zSprintf(text, "%s C, %s C", HalfDegreesText(static_cast<i32>(first)),
                     HalfDegreesText(static_cast<i32>(second))));
    SetText(t.DuplicationCounter, zSprintf(text, "%u", counter));
}
