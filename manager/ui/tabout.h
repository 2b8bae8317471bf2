// The About box: the program's title, version and build date.
#pragma once

#include <QDialog>

class TAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TAbout(QWidget* parent = nullptr);

protected:
    void reject() override;
};
