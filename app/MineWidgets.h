#pragma once

#include <QGroupBox>
#include <QStyledItemDelegate>

class QScrollBar;

// Small parts of the main window drawn in the classic look where the style draws them otherwise.
namespace ketrel
{

// The classic group frame, etched along the box's own edges with the caption set into its top
// line; the style's frame sat lower than the box, its caption above the frame.
class GroupFrame : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Drop-down rows as high as their text at least: the editable lists' rows came out lower than
// the font, cutting the descenders off.
class FittingRowsDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A handle that stands out from the groove: the style draws both in nearly one grey.
void contrastHandle(QScrollBar* bar);

} // namespace ketrel
