#include "app/GuardedApplication.h"
#include "app/MineUnit.h"
#include "app/ProgramPorts.h"
#include "app/RecordingViewer.h"
#include "platform/MessageBoxes.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{

const char* const kHelp =
    "usage: ketrel [--help | --version | --view FILE.csv] [Qt options, e.g. -style windowsvista]\n"
    "\n"
    "Opens the diagnostic tester's window. It reads the parameter file tarvo.dli and the\n"
    "trouble-code texts errors.txt from the folder it is started in; the menu entry starts it\n"
    "in the folder of the installed files. The port \"SIM\" is a simulated engine control unit.\n"
    "\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "  --view FILE.csv   shows a recording of live data (from the window or ketrel-cli live --csv)\n"
    "                    in the viewer alone, without the tester's window\n";

// --help and --version answer before any window system is asked for, so they work without one.
// A Windows GUI program has no console of its own: the text goes to the one it was started from.
int answerOption(const char* option)
{
#ifdef _WIN32
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        [[maybe_unused]] FILE* out = std::freopen("CONOUT$", "w", stdout);
    }
#endif
    if (std::strcmp(option, "--version") == 0)
        std::fputs("ketrel " KETREL_VERSION "\n", stdout);
    else
        std::fputs(kHelp, stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool view = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "--help") == 0)
            return answerOption(argv[i]);
        if (std::strcmp(argv[i], "--view") == 0) {
            if (i + 1 >= argc) {
                std::fputs("ketrel: --view needs the recording's file name\n", stderr);
                return 2;
            }
            view = true;
        }
    }

    ketrel::GuardedApplication app(argc, argv);
    ketrel::installMessageBoxErrorReporter();

    if (view) {
        // The file name from Qt's arguments: on Windows these are the wide command line, so that a
        // name outside the ANSI code page survives.
        const QStringList args = QCoreApplication::arguments();
        const QString path = args.value(args.indexOf(QStringLiteral("--view")) + 1);
        if (!ketrel::RecordingViewer::open(path))
            return 1;
        return app.exec();
    }

    TMineForm form(ketrel::makeProgramPort(), ketrel::programPortNames);
    form.setAdapterCheckPorts([](const ketrel::SerialSettings& settings) {
        auto port = ketrel::makeProgramPort();
        port->setSettings(settings);
        return port;
    });
    form.show();
    return app.exec();
}
