#pragma once

#include <QStyledItemDelegate>

namespace ketrel
{

// Grid lines between rows only; QTableView draws both directions or none.
class RowLinesDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace ketrel
