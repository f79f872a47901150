#include "app/AboutUnit.h"

#include "app/Fonts.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace
{

// The window measures 227 x 278 with its frame; a typical title bar and border take 8 x 27 of that.
constexpr int kClientWidth = 219;
constexpr int kClientHeight = 251;

} // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    ketrel::ensureFonts();
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setFont(ketrel::tahomaFont(11, true));
    setFixedSize(kClientWidth, kClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 14, 12, 14);
    layout->setSpacing(6);

    TitleLabel = new QLabel(QStringLiteral("Ketrel v1.0"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    TitleLabel->setFont(ketrel::tahomaFont(13, true));
    QPalette pal = TitleLabel->palette();
    pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    TitleLabel->setPalette(pal);
    TitleLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(TitleLabel);

    const QString credits[] = {
        QStringLiteral("Диагностический тестер ЭБУ"),
        QStringLiteral("8-клапанного двигателя, Евро-3"),
        QStringLiteral("K-линия, протокол KWP2000"),
        QString(),
        QStringLiteral("Разработка:"),
        QStringLiteral("команда разработчиков Ketrel"),
        QString(),
        QStringLiteral("Благодарим механиков,"),
        QStringLiteral("испытавших программу"),
        QStringLiteral("на автомобилях."),
    };
    int n = 0;
    for (const QString& line : credits) {
        auto* l = new QLabel(line, this);
        l->setObjectName(QStringLiteral("CreditLine%1").arg(++n));
        l->setAlignment(Qt::AlignHCenter);
        layout->addWidget(l);
    }
    layout->addStretch(1);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TAboutForm::FormDeactivate()
{
    hide();
}

void TAboutForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // isActiveWindow() also asks the platform window, which on X may still hold the input focus
    // while the activation has already moved on; the application's view is the one that counts.
    if (event->type() == QEvent::ActivationChange && isVisible() && QApplication::activeWindow() != this)
        FormDeactivate();
}
