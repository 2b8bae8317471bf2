// What the wait-state settings do, for the operator.
#pragma once

#include <QDialog>

class TWaitStateMsg : public QDialog
{
    Q_OBJECT

public:
    explicit TWaitStateMsg(QWidget* parent = nullptr);

protected:
    void reject() override;
};
