#include "barposition.h"
#include "qtestapp.h"

#include <QPaintEvent>
#include <QProgressBar>
#include <QWidget>

namespace
{

class PaintRecordingBar final : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;
    int paints = 0;
    int paintedValue = -1;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        paintedValue = value();
        QProgressBar::paintEvent(e);
    }
};

class BarPosition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window_.resize(320, 60);
        bar_ = new PaintRecordingBar(&window_);
        bar_->setGeometry(10, 10, 300, 24);
        window_.show();
        ASSERT_TRUE(Painted());
    }
    // Until the bar has painted since the last look.
    bool Painted()
    {
        const int before = seen_;
        const bool ok = ProcessUntil([&] { return bar_->paints > before; });
        seen_ = bar_->paints;
        return ok;
    }

    QWidget window_;
    PaintRecordingBar* bar_ = nullptr;
    int seen_ = 0;
};

TEST_F(BarPosition, TheValueAtOnceItsPaintWithTheWindowsNext)
{
    for (int v = 1; v <= 100; ++v) {
        SetBarPosition(*bar_, v);
        ASSERT_EQ(v, bar_->value());
    }
    EXPECT_EQ(seen_, bar_->paints); // none in the setter
    ASSERT_TRUE(Painted());
    EXPECT_EQ(100, bar_->paintedValue);
    EXPECT_LE(bar_->paints, seen_ + 1); // a hundred changes, one paint

    SetBarPosition(*bar_, 40);
    SetBarPosition(*bar_, 100); // back where it was painted last
    ASSERT_TRUE(Painted());
    EXPECT_EQ(100, bar_->paintedValue);
}

TEST_F(BarPosition, UpdatesTurnedOffElsewhereStayOff)
{
    // A parent's: the bar follows the parent again once it is turned on.
    window_.setUpdatesEnabled(false);
    SetBarPosition(*bar_, 7);
    EXPECT_EQ(7, bar_->value());
    EXPECT_FALSE(bar_->updatesEnabled());
    window_.setUpdatesEnabled(true);
    EXPECT_TRUE(bar_->updatesEnabled());
    ASSERT_TRUE(Painted());
    EXPECT_EQ(7, bar_->paintedValue);

    // The bar's own.
    bar_->setUpdatesEnabled(false);
    SetBarPosition(*bar_, 8);
    EXPECT_EQ(8, bar_->value());
    EXPECT_FALSE(bar_->updatesEnabled());
    window_.setUpdatesEnabled(false);
    window_.setUpdatesEnabled(true);
    EXPECT_FALSE(bar_->updatesEnabled());
}

} // namespace
