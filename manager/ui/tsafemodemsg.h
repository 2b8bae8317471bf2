// What the safe mode is, for the operator.
#pragma once

#include <QDialog>

class TSafeModeMsg : public QDialog
{
    Q_OBJECT

public:
    explicit TSafeModeMsg(QWidget* parent = nullptr);

protected:
    void reject() override;
};
