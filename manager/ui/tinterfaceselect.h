// The choice of how the manager reaches the unit: not at all, USB, IP with
// discovery on the local subnet, or IP to a host the operator names. The
// caller fills it with SetParameters, shows it modally and reads the choice
// back with GetParameters after OK; the dialog itself writes no global.
#pragma once

#include "tdialogservices.h"
#include "zstring.h"
#include "zutypes.h"

#include <QDialog>

class QButtonGroup;
class QLineEdit;
class QPushButton;

class TInterfaceSelect : public QDialog
{
    Q_OBJECT

public:
    // The radio items, in the order of the interface type numbers.
    static constexpr u8 kTypeDisconnected = 0;
    static constexpr u8 kTypeUsb = 1;
    static constexpr u8 kTypeIpDiscovery = 2;
    static constexpr u8 kTypeIpManual = 3;
    static constexpr int kTypeCount = 4;

    explicit TInterfaceSelect(QWidget* parent = nullptr);

    // An empty status keeps the text and colour shown before.
    void SetParameters(u8 type, const zString& host, u32 colour, const zString& status);
    // The host comes back trimmed of blanks and tabs, as it was resolved.
    void GetParameters(u8& type, zString& host) const;

    // The OK button and Enter: closes with OK once the choice is complete.
    void OKClick();

    TDialogServices services = TDialogServices::Defaults();

protected:
    void reject() override;

private:
    void InterfaceTypeRadioGroupClick();
    // Editable for a typed-in host only.
    void UpdateHostEdit();
    int ItemIndex() const;

    QLineEdit* statusLine_;
    QButtonGroup* typeGroup_;
    QLineEdit* hostAddressEdit_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
