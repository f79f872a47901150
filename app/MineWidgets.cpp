#include "app/MineWidgets.h"

#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOption>

#include <algorithm>

namespace ketrel
{

namespace
{

// The handles of the scroll bars in the window's grey: this much darker than the groove.
constexpr int kHandleDarker = 135;
constexpr int kGroupCaptionIndent = 8;
constexpr int kRowPadding = 2;

class HandleContrastStyle : public QProxyStyle
{
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ScrollBar || !(option->state & State_Enabled))
            return;
        // With nothing to scroll the handle fills the groove; a dark bar there would read as content.
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!bar || bar->minimum == bar->maximum)
            return;
        const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        if (handle.isEmpty())
            return;
        const bool held = (option->activeSubControls & SC_ScrollBarSlider) && (option->state & State_Sunken);
        const QColor groove = option->palette.color(QPalette::Window);
        painter->save();
        painter->setPen(option->palette.color(QPalette::Shadow));
        painter->setBrush(groove.darker(held ? kHandleDarker + 20 : kHandleDarker));
        painter->drawRect(handle.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

} // namespace

void GroupFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const int top = title().isEmpty() ? 0 : fm.height() / 2;
    const QRect r = rect().adjusted(0, top, -1, -1);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(r.adjusted(1, 1, 0, 0));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (!title().isEmpty()) {
        const QRect caption(kGroupCaptionIndent, 0, fm.horizontalAdvance(title()) + 4, fm.height());
        p.fillRect(caption, palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(caption, Qt::AlignCenter, title());
    }
}

QSize FittingRowsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), QFontMetrics(option.font).height() + kRowPadding));
    return size;
}

void contrastHandle(QScrollBar* bar)
{
    // Lives as long as the program: scroll bars ask their style for it up to their destruction.
    static QStyle* const style = new HandleContrastStyle;
    bar->setStyle(style);
}

} // namespace ketrel
