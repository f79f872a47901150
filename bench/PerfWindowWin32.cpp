// The window as the program builds it, on the Win32 port and COM1 (under Wine ketrel-ecu-sim's
// pseudo-terminal), through the phases of the Linux window benchmark. It measures nothing itself:
// it prints when each phase begins and ends, and scripts/perf-wine.sh counts the process's context
// switches, CPU and memory from outside between those lines.
//   ketrel_win32_perf_window phases [SECONDS]   the bare event loop, then the window's phases
//   ketrel_win32_perf_window soak [SECONDS]     streaming both records, SECONDS long (default 600)
// Each line: "<tick count in ms> phase <name> begin|end", the tick count as Wine's +timestamp
// debug channel prints it, so that its trace can be cut by the same phases.
#include "app/MineUnit.h"
#include "app/ProgramPorts.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace std::chrono_literals;

namespace
{

constexpr int kObdFull = 0;
constexpr int kFirstRecord = 0;
constexpr int kBothRecords = 2;
constexpr int kGraphsPage = 2;
constexpr auto kWarmUp = 3s;

void runEventLoop(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

void mark(const char* phase, const char* edge)
{
    std::printf("%lu phase %s %s\n", static_cast<unsigned long>(GetTickCount()), phase, edge);
    std::fflush(stdout);
}

void measured(const char* phase, std::chrono::milliseconds span)
{
    mark(phase, "begin");
    runEventLoop(span);
    mark(phase, "end");
}

// A box would stop the stream behind it; a link lost on a loaded machine is made again.
void keepLink(TMineForm& form, QTimer& timer, bool& restartStream)
{
    QObject::connect(&timer, &QTimer::timeout, [&form, &restartStream] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            std::printf("box closed: %s\n", qobject_cast<QMessageBox*>(box)
                                                ? qPrintable(qobject_cast<QMessageBox*>(box)->text())
                                                : "");
            box->close();
            return;
        }
        if (form.linkUp() || !form.requestIdle())
            return;
        std::printf("link lost, connecting again\n");
        form.ToolButton2->click();
        if (form.linkUp() && restartStream)
            form.ToolButton9->click();
    });
    timer.start(100);
}

int run(bool soak, std::chrono::seconds span)
{
    if (!soak) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [] {});
        timer.start(20);
        measured("bare-loop", std::min(span, std::chrono::seconds(10)));
    }

    TMineForm form(ketrel::makeProgramPort(), ketrel::programPortNames);
    form.show();
    runEventLoop(500ms);
    form.setRadioGroup1ItemIndex(kObdFull);
    form.ToolButton2->click();
    if (!form.linkUp()) {
        std::printf("no link on COM1\n");
        return 1;
    }
    QTimer keeper;
    bool restartStream = true;
    keepLink(form, keeper, restartStream);

    form.setRadioGroupItemIndex(kBothRecords);
    form.ToolButton9->click();
    runEventLoop(kWarmUp);
    if (soak) {
        measured("soak", span);
    } else {
        measured("stream-both", span);
        form.ToolButton12->click();
        runEventLoop(1s);
        form.setRadioGroupItemIndex(kFirstRecord);
        form.ToolButton9->click();
        runEventLoop(kWarmUp);
        measured("stream-one", span);
        restartStream = false;
        form.ToolButton12->click();
        runEventLoop(1s);
        measured("connected", span);
        form.PageControl1->setCurrentIndex(kGraphsPage);
        runEventLoop(kWarmUp);
        measured("graphs", span);
    }
    keeper.stop();
    form.ToolButton3->click();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : (mode == "soak" ? 600 : 30);
    if (mode == "phases" || mode == "soak")
        return run(mode == "soak", std::chrono::seconds(seconds));
    std::fprintf(stderr, "usage: %s phases [SECONDS] | soak [SECONDS]\n", argv[0]);
    return 2;
}
