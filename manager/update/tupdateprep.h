// The dialog in which the operator picks the firmware image, checks it
// against the connected unit's hardware, and picks the interface for the
// update. It is made once and shown for every update; the caller prepares
// it with the unit's values, shows it modally and, on OK, reads the choices.
//
// The octet edits take digits only and are held to their ranges when left,
// and once more when Start is pressed (Enter can start without leaving an
// edit): a value that had to be corrected keeps the dialog open, so the
// operator sees what will be used. The password edit stays hidden, as it
// always has; its text is the unit's password, masked should it ever show.
#pragma once

#include "identification.h"
#include "imagecheck.h"
#include "zstring.h"
#include "zutypes.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the dialog asks of the world outside it; tests answer both.
struct TUpdatePrepServices {
    // A message box with an OK button; returns when the operator closed it.
    std::function<void(const zString& text)> showMessage;
    // The image the operator chose; empty when cancelled.
    std::function<QString(QWidget* owner, const QString& filter, const QString& defaultSuffix)>
        openFileName;

    static TUpdatePrepServices Defaults();
};

class TUpdatePrep : public QDialog
{
    Q_OBJECT

public:
    explicit TUpdatePrep(QWidget* parent = nullptr);

    // The unit's values, before each showing.
    void SetFirmwareVersion(u32 major, u32 minor);
    void SetIpAddress(u32 address);
    u32 GetIpAddress() const;
    void SetPassword(const zString& password);
    void GetPassword(zString& password) const;
    void SetExpectedHwVersion(const TDeviceHwVersion& version);

    // The profile's last image: read into the path field at start, and
    // whatever last passed the check when the profile is written.
    void SetFirmwareImage(const zString& path);
    const zString& FirmwareImage() const { return FirmwareImage_; }

    // The check of the image at path; its result in the result field,
    // Start enabled only when it passed.
    void CheckFirmwareImage(const zString& path);

    // The choices, after OK.
    zString ImagePath() const;
    u32 InterfaceIndex() const;
    u32 ComPortIndex() const;
    u32 SkipConnCheck() const;

    TUpdatePrepServices services = TUpdatePrepServices::Defaults();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormActivate();
    void Button1Click();
    void Button2Click();
    void Edit1Exit();
    void ComboBoxInterfaceChange(int index);
    // Leaving an octet edit; false when its value had to be corrected.
    bool IpNumExit1();
    bool IpNumExit(QLineEdit* edit);
    bool IpNumLastExit();
    // An empty octet, or one above max (then shown as tooBig, a format with
    // one %u, and set to max), fails.
    bool iOctetExit(QLineEdit* edit, u32 max, const char* tooBig);
    bool OctetExit(int index);
    void ShowResult(const TImageCheck& result);

    QLabel* versionLabel_;
    QLineEdit* editIp_[4];
    QLabel* label7_;
    QLineEdit* editPassword_;
    QCheckBox* checkBoxConnCheck_;
    QLineEdit* edit1_;
    QLineEdit* editImageVersion_;
    QComboBox* comboBoxInterface_;
    QComboBox* comboBoxComPort_;
    QPushButton* button1_;

    TDeviceHwVersion Expected_;
    zString FirmwareImage_;
};
