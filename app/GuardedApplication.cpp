#include "app/GuardedApplication.h"

#include "platform/ErrorGuard.h"

#include <QStyleFactory>

#include <cstring>

namespace ketrel
{

namespace
{

bool g_styleAskedFor = false;

// Looked at before QApplication takes its own arguments out of argv.
int& noteStyleArgument(int& argc, char** argv)
{
    g_styleAskedFor = !qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE");
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-style") == 0 || std::strncmp(argv[i], "-style=", 7) == 0)
            g_styleAskedFor = true;
    return argc;
}

} // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(noteStyleArgument(argc, argv), argv)
{
    // The window's controls have fixed pixel sizes. The native Windows style's wider button margins
    // cut texts that fit in Fusion ("Снять управление"), so Fusion is the look on every system
    // unless the user asks for another.
    if (!g_styleAskedFor)
        setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace ketrel
