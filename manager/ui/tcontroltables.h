// The controls that code outside the main window's own rules reaches (the GUI
// command handlers and the slot indicators): filled once by
// TMain::BindControls from the widget tree, by each control's name, so the
// tables cannot drift from the form. Only the GUI thread uses them.
#pragma once

#include "zutypes.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;

struct TControlTables {
    // Row 0 is the master card, row n (1..60) port n.
    static constexpr u32 kPortRows = 61;

    QLineEdit* PortLed[kPortRows] = {};   // the indicator; disabled, its colour is the state
    QLineEdit* PortLabel[kPortRows] = {}; // the port number, "M" for the master row
    QLineEdit* PortText1[kPortRows] = {};
    QLineEdit* PortText2[kPortRows] = {};
    QLineEdit* PortText3[kPortRows] = {};

    QTabWidget* PageControl2 = nullptr;

    // Device information.
    QLineEdit* Edit64 = nullptr;             // firmware version
    QLineEdit* Edit65 = nullptr;             // number of ports
    QLineEdit* Edit66 = nullptr;             // flash media type
    QLineEdit* Edit68 = nullptr;             // copyright
    QLineEdit* Edit69 = nullptr;             // low level
    QLineEdit* Edit67 = nullptr;             // serial number
    QLineEdit* Edit130 = nullptr;            // duplication counter
    QLineEdit* DuplicationCounter = nullptr; // Edit130 again, for the temperature handler
    QLineEdit* EditTemperature = nullptr;

    // Ethernet.
    QLineEdit* Edit72 = nullptr;  // MAC address
    QLineEdit* Edit106 = nullptr; // duplex
    QLineEdit* Edit107 = nullptr; // speed
    QLineEdit* Edit108 = nullptr; // MTU

    // IP octet edits, first octet first.
    QLineEdit* IpAddress[4] = {};    // Edit73-Edit76
    QLineEdit* IpMask[4] = {};       // Edit77-Edit80
    QLineEdit* IpGateway[4] = {};    // Edit81-Edit84
    QCheckBox* CheckBox17 = nullptr; // use DHCP

    // Duplication settings.
    QComboBox* ComboBox3 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QLineEdit* Edit70 = nullptr;
    QLineEdit* Edit71 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QComboBox* ComboBox10 = nullptr;
    QComboBox* ComboBox9 = nullptr;
    QComboBox* ComboBox8 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QCheckBox* CheckBox16 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QComboBox* ComboBox2 = nullptr;

    // Custom size.
    QLineEdit* Edit327 = nullptr;
    QLineEdit* Edit328 = nullptr;
    QComboBox* ComboBox7 = nullptr;

    // Debug settings.
    QLineEdit* Edit131 = nullptr;
    QCheckBox* CheckBox12 = nullptr;
    QCheckBox* CheckBox13 = nullptr;
    QComboBox* ComboBox5 = nullptr;
    QComboBox* ComboBox6 = nullptr;
    QCheckBox* SafeModeCheckBox = nullptr;
    QLineEdit* Edit330 = nullptr;

    // Sound files.
    QLineEdit* Edit332 = nullptr; // done
    QLineEdit* Edit331 = nullptr; // fail

    // The master row's extra edit.
    QLineEdit* Edit329 = nullptr;
};
