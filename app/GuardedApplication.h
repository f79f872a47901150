#pragma once

#include <QApplication>

namespace ketrel
{

// Backstop for handlers connected without the guard: nothing thrown may unwind through Qt's
// event loop, which is not exception-safe.
class GuardedApplication : public QApplication
{
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace ketrel
