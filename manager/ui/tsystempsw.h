// The unit's system password: at most 79 characters of digits, capitals and
// "_". The edit masks what it shows; the password is never written to a log.
#pragma once

#include "zstring.h"

#include <QDialog>

class QLineEdit;

class TSystemPsw : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMaxLength = 79;

    explicit TSystemPsw(QWidget* parent = nullptr);

    // The password the unit reported (shown masked, not filtered).
    void SetPassword(const zString& password);
    zString Password() const;

protected:
    void reject() override;

private:
    QLineEdit* edit1_;
};

bool IsPasswordChar(QChar c);
