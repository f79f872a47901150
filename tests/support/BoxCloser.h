#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

namespace ketrel::test
{

// Closes every message box as a user would, with its OK button, while it lives; the texts are kept
// in the order the boxes came and also handed to `noted`, if given.
class BoxCloser
{
public:
    explicit BoxCloser(std::function<void(const QString&)> noted = {}) : m_noted(std::move(noted))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                texts << box->text();
                if (m_noted)
                    m_noted(box->text());
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
            }
        });
        m_timer.start(20);
    }

    QStringList texts;

private:
    std::function<void(const QString&)> m_noted;
    QTimer m_timer;
};

} // namespace ketrel::test
