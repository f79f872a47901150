/*
 * Paints a table cell as usual and then a line along its bottom edge.
 */
#include "app/RowLinesDelegate.h"

#include <QPainter>

namespace ketrel
{

void RowLinesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    // The cell comes first, or its background would cover the line.
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

} // namespace ketrel
