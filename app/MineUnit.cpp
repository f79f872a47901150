/*
 * Builds the tester's fixed-size main window from hard-coded pixel positions and wires its widgets
 * and timers to handlers, many of them defined in the sources beside this one. The constructor
 * goes in a fixed order: toolbar and pages, signal connections, lamp listener, timers, then
 * FormCreate, which loads the parameter file into widgets that must exist by then. After that,
 * control comes from clicks, list choices, the scroll bar and four timers, of which only the
 * supervision timer is started here. Lamp changes may come from another thread, so they reach the
 * widgets through atomic flags or a queued call. Closing is held back while a request is in
 * flight, and the destructor detaches the listener and stops the timers before the members go.
 */
#include "app/MineUnit.h"

#include "app/AboutUnit.h"
#include "app/Fonts.h"
#include "app/Icons.h"
#include "app/MineWidgets.h"
#include "app/RowLinesDelegate.h"
#include "app/SerialSetupDialog.h"
#include "link/LinkTiming.h"
#include "livedata/LineChart.h"
#include "livedata/LiveDataTiming.h"
#include "platform/ErrorGuard.h"
#include "service/Actuators.h"
#include "service/Adjustment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <chrono>

namespace
{

using namespace std::chrono_literals;

constexpr int kClientWidth = 831;
constexpr int kClientHeight = 529;
// The 27 pixel buttons are centred in this height, one pixel free above and below. The pages get
// what remains of the window: 529 - 29 = 500 pixels, tab bar included.
constexpr int kToolBarHeight = 29;
constexpr int kToolButtonWidth = 34;
constexpr int kToolButtonHeight = 27;
constexpr int kLampSize = 26;
// Room for "1:02:05 · строк: 18625" in the window's font.
constexpr int kRecordLabelWidth = 170;

// Sets the pace of ConnTimerTimer and also of the receive lamp, which is redrawn only on these
// ticks.
constexpr std::chrono::milliseconds kConnInterval = 20ms;
constexpr std::chrono::milliseconds kOnlineInterval = ketrel::timing::kKeepAliveInterval;

const QColor kRed(255, 0, 0);
const QColor kPortOpenHue(0, 200, 0);
const QColor kBytesWaitingHue(255, 200, 0);

// Dynamic property on a lamp's label. setLamp writes it and lampLit reads it back, since the lit
// state cannot be told from the pixmap.
const char* const kLitProperty = "lit";
const QString kWriteHint = QStringLiteral("Записать в ЭБУ");
const QString kPortLampHint = QStringLiteral("Порт открыт");
const QString kReceiveLampHint = QStringLiteral("Приём данных");

// A page in the window's grey; the tab pane alone would show a lighter tone around the panels.
QWidget* page(const char* name)
{
    // Made without a parent: addTab hands the page to the tab widget, which owns it from then on.
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    w->setPalette(pal);
    return w;
}

// Returns the same pointer with its own type, so that creating, naming and placing fit in one
// expression. Coordinates count from the parent's top-left corner.
template <class W> W* place(W* widget, const char* name, int x, int y, int w, int h)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// Panels nest, and each position is relative to the panel around it. Moving an outer panel
// therefore moves its contents along without touching their numbers.
QFrame* panel(QWidget* parent, const char* name, int x, int y, int w, int h, bool lowered, bool white = false)
{
    auto* f = place(new QFrame(parent), name, x, y, w, h);
    f->setFrameStyle(QFrame::Panel | (lowered ? QFrame::Sunken : QFrame::Raised));
    f->setLineWidth(1);
    // Opaque like every panel, so that a grey panel on a white one stays grey.
    f->setAutoFillBackground(true);
    // Set either way: a palette not set explicitly would be inherited from a white parent.
    QPalette pal = f->palette();
    pal.setColor(QPalette::Window,
                 white ? QColor(Qt::white) : QApplication::palette().color(QPalette::Window));
    f->setPalette(pal);
    return f;
}

QPushButton* button(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& text)
{
    auto* b = place(new QPushButton(text, parent), name, x, y, w, h);
    b->setAutoDefault(false);
    return b;
}

// Labels take their size from their text, as they sit with only their top-left corner given.
QLabel* label(QWidget* parent, const char* name, int x, int y, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    l->adjustSize();
    return l;
}

// The flag joins two things: the field refuses typing and is painted in the button colour. Without
// it the field is editable and keeps its normal base colour.
QLineEdit* edit(QWidget* parent, const char* name, int x, int y, int w, int h, bool readOnlyGrey)
{
    auto* e = place(new QLineEdit(parent), name, x, y, w, h);
    if (readOnlyGrey) {
        e->setReadOnly(true);
        QPalette pal = e->palette();
        // A line edit fills its background with the Base role, so the grey is put there. It is
        // taken from the palette rather than fixed, so it goes with the current style.
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        e->setPalette(pal);
    }
    return e;
}

// The column is fixed: the fields beside these buttons start at 16 and are 401 wide, ending at
// 417, which leaves 7 pixels before 424. Callers pass the field's own y to line the two up.
QToolButton* speedButton(QWidget* parent, const char* name, int y)
{
    auto* b = place(new QToolButton(parent), name, 424, y, 23, 22);
    b->setIcon(ketrel::writeIcon());
    b->setIconSize(QSize(16, 16));
    b->setToolTip(kWriteHint);
    b->setAccessibleName(kWriteHint);
    return b;
}

QComboBox* comboBox(QWidget* parent, const char* name, int x, int y, int w, int h, const QStringList& items)
{
    auto* c = place(new QComboBox(parent), name, x, y, w, h);
    c->addItems(items);
    // An empty list gets -1, Qt's value for no selection; any other starts on its first item. Code
    // that turns the index into a request has to allow for -1.
    c->setCurrentIndex(items.isEmpty() ? -1 : 0);
    return c;
}

void setTextColour(QWidget* w, const QColor& colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    w->setPalette(pal);
}

void makeWhiteBase(QWidget* w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, Qt::white);
    w->setPalette(pal);
}

// Hands the chart's series and axes back through the reference parameters, because drawGraph works
// on them directly and not through the chart. The chart starts at 186, where the row's left panel
// (x 1, width 185) ends, and its right edge, 822, stays inside the 823 pixel row.
ketrel::LineChart* chart(QWidget* parent, const char* name, ketrel::LineSeries*& series,
                         ketrel::ValueAxis*& left, ketrel::ValueAxis*& bottom)
{
    auto* c = place(new ketrel::LineChart(parent), name, 186, 1, 636, 155);
    c->setFont(ketrel::tahomaFont(11, false));
    series = c->series();
    left = c->leftAxis();
    bottom = c->bottomAxis();
    return c;
}

} // namespace

// Delegates with the real clocks. The other constructor takes the clocks from its caller, so the
// same window can run on a different time source.
TMineForm::TMineForm(std::unique_ptr<ketrel::SerialPort> port, PortNames portNames, QWidget* parent)
    : TMineForm(std::move(port), Clocks{ketrel::realClock(), ketrel::makeSteadyTimerClock},
                std::move(portNames), parent)
{
}

// Each of the four timers gets a clock of its own from a separate clocks.timer() call, while the
// link uses clocks.link.
TMineForm::TMineForm(std::unique_ptr<ketrel::SerialPort> port, const Clocks& clocks, PortNames portNames,
                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      KwpLink(std::move(port), clocks.link), ConnTimer(clocks.timer()), OnlineTimer(clocks.timer()),
      DsTimer(clocks.timer()), GTimer(clocks.timer()), m_portNames(std::move(portNames))
{
    ketrel::useWindowFontEverywhere();
    setObjectName(QStringLiteral("MineForm"));
    setWindowTitle(QStringLiteral("Ketrel (для 8-клапанного двигателя)"));
    // Set before any child exists, because labels fix their size from their text as they are
    // created and would be measured with another font otherwise.
    setFont(ketrel::windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    buildToolBar();
    PageControl1 = place(new QTabWidget(this), "PageControl1", 0, kToolBarHeight, kClientWidth,
                         kClientHeight - kToolBarHeight);
    TabSheet1 = page("TabSheet1");
    TabSheet2 = page("TabSheet2");
    TabSheet3 = page("TabSheet3");
    TabSheet4 = page("TabSheet4");
    // The pages join the tab widget before they are filled, so widgets created on them already sit
    // inside this window and inherit its font when they measure themselves.
    PageControl1->addTab(TabSheet1, QStringLiteral("Процедуры"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Параметры"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Графики переменных"));
    PageControl1->addTab(TabSheet4, QStringLiteral("Настройки"));
    buildProceduresPage();
    buildParametersPage();
    buildGraphsPage();
    buildSettingsPage();
    PageControl1->setCurrentIndex(0);

    // Needs every widget pointer the build methods assign. Coming after them also means that the
    // start values set there, such as the scroll bar's range, run no handler.
    connectHandlers();

    // The lamps follow the port from whichever thread changed it; widgets only on the UI thread. The
    // receive lamp flips several times an exchange: it is only noted here and shown at the next
    // supervision tick, so that its flips do not wake the UI thread.
    KwpLink::port().setLampListener([this](ketrel::Lamp lamp, bool lit) {
        if (lamp == ketrel::Lamp::BytesWaiting) {
            // Two flags work together: this one holds the present state, m_bytesSeen remembers
            // that the lamp was lit at all. If bytes arrive and are read within one 20 ms tick,
            // this flag is false again by the tick, but the other still makes the lamp light up.
            m_bytesWaiting.store(lit);
            if (lit)
                m_bytesSeen.store(true);
            return;
        }
        // The queued call runs in the event loop of the window's thread, with lamp and lit copied
        // into it. Having the window as its context, a call still waiting when the window is
        // destroyed is dropped by Qt.
        QMetaObject::invokeMethod(
            this, [this, lamp, lit] { setLamp(lamp, lit); }, Qt::QueuedConnection);
    });
    // The labels have no pixmap until setLamp runs, so both lamps are drawn once by hand, the port
    // lamp from the port's actual state.
    setLamp(ketrel::Lamp::PortOpen, portOpen());
    setLamp(ketrel::Lamp::BytesWaiting, false);

    // The supervision timer counts from here; its first tick may come before the window shows.
    setupTimers();

    // Runs after the pages are built because loadParameterFile fills the value table and the graph
    // selectors. It can throw, hence the guard around it.
    ketrel::runGuarded([this] { FormCreate(); });

    // Created once as a child of this window and shown again on each use, so it is deleted with
    // the window.
    m_about = new TAboutForm(this);

    // There may be no screen at all. The offset is half the client area, without the frame: for a
    // free area of 1920 by 1040 at the origin the window goes to 959 - 415 = 544 and 519 - 264 =
    // 255.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TMineForm::~TMineForm()
{
    // The port outlives this part of the object; no lamp change may reach it any more.
    KwpLink::port().setLampListener(nullptr);
    // The timer handlers capture this and use widgets and link, so all four are stopped while
    // those still exist.
    ConnTimer.setEnabled(false);
    OnlineTimer.setEnabled(false);
    DsTimer.setEnabled(false);
    GTimer.setEnabled(false);
}

// Items are added strictly from left to right, and their widths fill the window exactly: gaps 541,
// seven buttons 238 and two lamps 52 make 831. A change to one width has to be made up for in
// another, or the row no longer fits. The buttons inside the wide gap do not count, as they use
// that gap's own width.
void TMineForm::buildToolBar()
{
    ToolBar = place(new QWidget(this), "ToolBar", 0, 0, kClientWidth, kToolBarHeight);
    auto* row = new QHBoxLayout(ToolBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Gaps are numbered in the order they are made, so inserting one renames those after it.
    int gapNumber = 0;
    auto gap = [&](int width) {
        auto* spacer = new QWidget(ToolBar);
        spacer->setObjectName(QStringLiteral("ToolGap%1").arg(++gapNumber));
        spacer->setFixedSize(width, kToolBarHeight);
        row->addWidget(spacer);
        return spacer;
    };
    // The layout that receives the next button. The tool helper captures it by reference, so
    // assigning another layout redirects later calls.
    QBoxLayout* into = row;
    auto tool = [&](const char* name, const QIcon& icon, const QString& hint, const QString& caption) {
        // A layout's parentWidget is the widget it is installed on, so the button becomes a child
        // of the toolbar or of the gap, whichever is being filled.
        auto* b = new QToolButton(into->parentWidget());
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icon);
        b->setIconSize(QSize(20, 20));
        b->setText(caption);
        // With this style the caption set above is not drawn; what the user sees is the icon and
        // the hint.
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(kToolButtonWidth, kToolButtonHeight);
        if (!hint.isEmpty()) {
            b->setToolTip(hint);
            b->setAccessibleName(hint);
        }
        into->addWidget(b, 0, Qt::AlignVCenter);
        return b;
    };
    auto lamp = [&](const char* name, const QString& hint) {
        auto* l = new QLabel(ToolBar);
        l->setObjectName(QString::fromLatin1(name));
        l->setToolTip(hint);
        l->setAccessibleName(hint);
        l->setFixedSize(kLampSize, kLampSize);
        l->setAlignment(Qt::AlignCenter);
        row->addWidget(l, 0, Qt::AlignVCenter);
        return l;
    };

    gap(8);
    ToolButton1 = tool("ToolButton1", ketrel::settingsIcon(), QStringLiteral("Настройки СОМ порта"),
                       QStringLiteral("Установки"));
    gap(8);
    ToolButton2 = tool("ToolButton2", ketrel::connectIcon(), QStringLiteral("Установить связь с авто"),
                       QStringLiteral("Связь"));
    gap(8);
    ToolButton3 =
        tool("ToolButton3", ketrel::disconnectIcon(), QStringLiteral("Разорвать связь с авто"), QString());
    gap(36);
    ToolButton4 =
        tool("ToolButton4", ketrel::readAllIcon(), QStringLiteral("Открыть панель параметров"), QString());
    gap(8);
    ToolButton9 = tool("ToolButton9", ketrel::streamStartIcon(),
                       QStringLiteral("Открыть панель параметров, начать прием потока данных"), QString());
    ToolButton12 =
        tool("ToolButton12", ketrel::streamStopIcon(), QStringLiteral("Остановить поток данных"), QString());
    // The window is as wide as the toolbar's buttons and lamps, so the tools added later live at the
    // right end of this gap, which keeps its width: no button or lamp of the toolbar moves.
    QWidget* span = gap(473);
    auto* spanRow = new QHBoxLayout(span);
    spanRow->setContentsMargins(0, 0, 0, 0);
    spanRow->setSpacing(0);
    spanRow->addStretch(1);
    // From here buttons go into the gap. Two buttons and the label take 34 + 34 + 170 = 238 of its
    // 473 pixels, and the stretch before them takes the other 235, pushing them to the right.
    into = spanRow;
    RecordButton = tool("RecordButton", ketrel::recordIcon(), QStringLiteral("Записать в файл"), QString());
    // Qt toggles a checkable button before its clicked signal, so RecordButtonClick and
    // stopRecording set the checked state themselves to match whether a file is being written.
    RecordButton->setCheckable(true);
    // Stays disabled until followLinkForRecording, run on every supervision tick, finds the link
    // up.
    RecordButton->setEnabled(false);
    ViewButton = tool("ViewButton", ketrel::openRecordingIcon(), QStringLiteral("Открыть запись"), QString());
    // Connected here and not in connectHandlers; listing it there as well would run the handler
    // twice per click. The button needs no link and stays enabled.
    connect(ViewButton, &QToolButton::clicked, this,
            [this] { ketrel::runGuarded([this] { ViewButtonClick(); }); });
    // The label is always there, empty while nothing records, so that its text moves nothing.
    RecordLabel = new QLabel(span);
    RecordLabel->setObjectName(QStringLiteral("RecordLabel"));
    RecordLabel->setFixedSize(kRecordLabelWidth, kToolBarHeight);
    RecordLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    RecordLabel->setContentsMargins(6, 0, 0, 0);
    spanRow->addWidget(RecordLabel);
    // Back to the main row. Otherwise the next button would land inside the gap, and the row would
    // come out 34 pixels short.
    into = row;
    ToolButton14 = tool("ToolButton14", ketrel::aboutIcon(), QString(), QString());
    ToolButton14->setAccessibleName(QStringLiteral("About"));
    ComLed1 = lamp("ComLed1", kPortLampHint);
    ComLed2 = lamp("ComLed2", kReceiveLampHint);
    row->addStretch(1);
}

void TMineForm::buildProceduresPage()
{
    Panel1 = panel(TabSheet1, "Panel1", 0, 0, 361, 465, true);
    Button1 = button(Panel1, "Button1", 8, 8, 153, 25, QStringLiteral("Считать ошибки"));
    Button2 = button(Panel1, "Button2", 184, 8, 169, 25, QStringLiteral("Удалить ошибки"));
    Memo1 = place(new QPlainTextEdit(Panel1), "Memo1", 8, 40, 345, 417);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ketrel::contrastHandle(Memo1->verticalScrollBar());
    makeWhiteBase(Memo1);

    Panel3 = panel(TabSheet1, "Panel3", 368, 0, 457, 465, true);
    Label1 = label(Panel3, "Label1", 16, 24, QStringLiteral("Номер детали по каталогу автопроизводителя"));
    Edit1 = edit(Panel3, "Edit1", 16, 40, 433, 22, true);
    Label2 = label(Panel3, "Label2", 16, 64, QStringLiteral("Идентификационный номер автомобиля"));
    Edit2 = edit(Panel3, "Edit2", 16, 80, 401, 22, false);
    SpeedButton1 = speedButton(Panel3, "SpeedButton1", 80);
    Label3 = label(Panel3, "Label3", 16, 104, QStringLiteral("Контрольная сумма ПЗУ"));
    Edit3 = edit(Panel3, "Edit3", 16, 120, 177, 22, true);
    Label4 = label(Panel3, "Label4", 240, 104, QStringLiteral("Слово настройки протокола"));
    Edit4 = edit(Panel3, "Edit4", 240, 120, 185, 22, true);
    Button6 = button(Panel3, "Button6", 16, 152, 169, 25, QStringLiteral("Прочитать основные ID"));
    Button7 = button(Panel3, "Button7", 240, 152, 169, 25, QStringLiteral("Прочитать дополнит. ID"));

    // Holds references to the member pointers, not copies, so that the loop below can assign the
    // members themselves.
    struct Row {
        QLineEdit*& field;
        const char* fieldName;
        QToolButton*& writer;
        const char* writerName;
    };
    // Field and button numbers are offset by three: Edit5 goes with SpeedButton2, up to Edit11
    // with SpeedButton8. SpeedButton1 belongs to Edit2 and is made above.
    Row rows[] = {
        {Edit5, "Edit5", SpeedButton2, "SpeedButton2"},  {Edit6, "Edit6", SpeedButton3, "SpeedButton3"},
        {Edit7, "Edit7", SpeedButton4, "SpeedButton4"},  {Edit8, "Edit8", SpeedButton5, "SpeedButton5"},
        {Edit9, "Edit9", SpeedButton6, "SpeedButton6"},  {Edit10, "Edit10", SpeedButton7, "SpeedButton7"},
        {Edit11, "Edit11", SpeedButton8, "SpeedButton8"}};
    // Seven rows, 40 pixels apart: the last starts at 184 + 6 * 40 = 424 and ends at 446, inside
    // the 465 pixel panel.
    int y = 184;
    for (Row& r : rows) {
        r.field = edit(Panel3, r.fieldName, 16, y, 401, 22, false);
        r.writer = speedButton(Panel3, r.writerName, y);
        y += 40;
    }

    using F = ketrel::IdentificationField;
    // Copies the pointers, so it has to come after the loop that creates Edit5 to Edit11. The
    // enumerator's numeric value becomes the array index that identificationEdit uses.
    const std::pair<F, QLineEdit*> edits[] = {
        {F::PartNumber, Edit1}, {F::Vin, Edit2},       {F::RomChecksum, Edit3}, {F::ProtocolKey, Edit4},
        {F::Record90, Edit5},   {F::Record91, Edit6},  {F::Record92, Edit7},    {F::Record94, Edit8},
        {F::Record97, Edit9},   {F::Record98, Edit10}, {F::Record99, Edit11}};
    for (const auto& [field, e] : edits)
        m_identificationEdits[static_cast<std::size_t>(field)] = e;

    // A click must never leave a caret in these fields; keyboard users can still reach them.
    for (QLineEdit* e : {Edit1, Edit3, Edit4}) {
        // Takes clicks out of the ways to focus the field; the event filter handles the mouse
        // events themselves.
        e->setFocusPolicy(Qt::TabFocus);
        e->installEventFilter(this);
    }
}

void TMineForm::buildParametersPage()
{
    Panel2 = panel(TabSheet2, "Panel2", 0, 0, 297, 465, true);
    Button4 = button(Panel2, "Button4", 8, 16, 129, 25, QStringLiteral("Сброс адаптаций"));
    Button5 = button(Panel2, "Button5", 144, 16, 129, 25, QStringLiteral("Адаптпция ДПКВ"));
    Button3 = button(Panel2, "Button3", 8, 56, 129, 25, QStringLiteral("Общий сброс ЭБУ"));

    Panel4 = panel(Panel2, "Panel4", 8, 88, 281, 169, true, true);
    // Both actuator lists show the same texts, and their handlers pass only the row index on to
    // actuatorRequest. The order of the texts therefore decides which actuator is driven.
    const QStringList actuators = ketrel::actuatorItemTexts();
    Panel6 = panel(Panel4, "Panel6", 8, 8, 265, 73, true);
    ComboBox1 = comboBox(Panel6, "ComboBox1", 8, 10, 249, 22, actuators);
    ComboBox1->setMaxVisibleItems(12);
    Button8 = button(Panel6, "Button8", 8, 40, 49, 25, QStringLiteral("ВКЛ."));
    // The numbers do not follow the layout, and the two panels differ: here Button10 switches off
    // and Button9 releases, while below Button12 switches off and Button13 releases. Check both
    // when wiring handlers.
    Button10 = button(Panel6, "Button10", 62, 40, 51, 25, QStringLiteral("ВЫКЛ."));
    Button9 = button(Panel6, "Button9", 128, 40, 129, 25, QStringLiteral("Снять управление"));
    Panel7 = panel(Panel4, "Panel7", 8, 88, 265, 73, true);
    ComboBox3 = comboBox(Panel7, "ComboBox3", 8, 10, 249, 22, actuators);
    ComboBox3->setMaxVisibleItems(12);
    Button11 = button(Panel7, "Button11", 8, 40, 49, 25, QStringLiteral("ВКЛ."));
    Button12 = button(Panel7, "Button12", 62, 40, 51, 25, QStringLiteral("ВЫКЛ."));
    Button13 = button(Panel7, "Button13", 128, 40, 129, 25, QStringLiteral("Снять управление"));

    Panel5 = panel(Panel2, "Panel5", 8, 264, 281, 193, true, true);
    Label5 = label(Panel5, "Label5", 8, 8, QString());
    Label5->setFont(ketrel::courierNewFont(51, true));
    setTextColour(Label5, kRed);
    // Set by hand because the scroll bar's change handler, which writes this label later, is not
    // connected yet. The size is taken again since the label was created empty and in a smaller
    // font.
    Label5->setText(QStringLiteral("0"));
    Label5->adjustSize();
    ComboBox2 = comboBox(Panel5, "ComboBox2", 8, 68, 257, 22, ketrel::adjustItemTexts());
    ScrollBar1 = place(new ketrel::Slider(Panel5), "ScrollBar1", 8, 104, 257, 16);
    // Start values only: Button14Click replaces the limits with those of the chosen parameter
    // before it arms the control.
    ScrollBar1->setParams(0, 0, 255);
    ketrel::contrastHandle(ScrollBar1);
    Button14 = button(Panel5, "Button14", 8, 128, 257, 25, QStringLiteral("Перехватить управление"));
    Button15 = button(Panel5, "Button15", 8, 160, 257, 25, QStringLiteral("Вернуть управление"));

    // One blank row until loadParameterFile sets the count. The final columns take 425 + 63 = 488
    // of the 513 pixels, leaving 25 for the frame and the scroll bar that is always shown.
    ValueGrid = place(new QTableWidget(1, 2, TabSheet2), "ValueGrid", 304, 0, 513, 433);
    ValueGrid->horizontalHeader()->hide();
    ValueGrid->verticalHeader()->hide();
    // Qt's own minimum depends on font and style and may exceed the 18 pixels wanted for a row, so
    // it is lowered first. The column header is treated likewise before its narrow widths are set.
    ValueGrid->verticalHeader()->setMinimumSectionSize(1);
    ValueGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ValueGrid->verticalHeader()->setDefaultSectionSize(18);
    ValueGrid->horizontalHeader()->setMinimumSectionSize(1);
    // Narrow start widths; loadParameterFile sets the real ones as its last step.
    ValueGrid->setColumnWidth(0, 3);
    ValueGrid->setColumnWidth(1, 3);
    ValueGrid->setShowGrid(false);
    // A view does not take ownership of its delegate; the parent passed here is what deletes it.
    ValueGrid->setItemDelegate(new ketrel::RowLinesDelegate(ValueGrid));
    ValueGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ValueGrid->setSelectionMode(QAbstractItemView::NoSelection);
    ValueGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ketrel::contrastHandle(ValueGrid->verticalScrollBar());
    ValueGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ValueGrid->setWordWrap(false);
    makeWhiteBase(ValueGrid);

    RadioGroup = place(new ketrel::GroupFrame(TabSheet2), "RadioGroup", 312, 436, 505, 33);
    m_radioGroupButtons = new QButtonGroup(RadioGroup);
    const QString setNames[] = {QStringLiteral("Набор №1"), QStringLiteral("Набор №2"),
                                QStringLiteral("Оба набора")};
    // (505 - 16) / 3 = 163, so the buttons start at 8, 171 and 334, each 159 wide, and the last
    // ends at 493 inside the frame.
    const int columnWidth = (505 - 16) / 3;
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(setNames[i], RadioGroup);
        r->setObjectName(QStringLiteral("RadioGroupItem%1").arg(i));
        r->setGeometry(8 + i * columnWidth, 7, columnWidth - 4, 20);
        // The ids 0 to 2 are what RadioGroupItemIndex returns and recordChoice receives, so the
        // order of the names above must match its meaning.
        m_radioGroupButtons->addButton(r, i);
    }
    // The group is exclusive, so once one button is checked the user can only move the choice, not
    // clear it.
    m_radioGroupButtons->button(0)->setChecked(true);
}

void TMineForm::buildGraphsPage()
{
    // References to the member pointers again, so that one loop can create all three rows and
    // still fill the separately named members.
    struct Row {
        QFrame*& row;
        const char* rowName;
        QFrame*& left;
        const char* leftName;
        QComboBox*& selector;
        const char* selectorName;
        QPlainTextEdit*& memo;
        const char* memoName;
        QLabel*& value;
        const char* valueName;
        ketrel::LineChart*& chart;
        const char* chartName;
        ketrel::LineSeries*& series;
        ketrel::ValueAxis*& leftAxis;
        ketrel::ValueAxis*& bottomAxis;
    };
    // The row order is the graph number, 0 to 2. GTimerTimer, drawGraph and the ComboBox change
    // handlers rely on the same order, so a row must not be moved here alone.
    Row rows[] = {
        {Panel8, "Panel8", Panel9, "Panel9", ComboBox4, "ComboBox4", Memo2, "Memo2", Label7, "Label7", Chart1,
         "Chart1", Series1, Chart1LeftAxis, Chart1BottomAxis},
        {Panel10, "Panel10", Panel11, "Panel11", ComboBox5, "ComboBox5", Memo3, "Memo3", Label8, "Label8",
         Chart2, "Chart2", LineSeries1, Chart2LeftAxis, Chart2BottomAxis},
        {Panel12, "Panel12", Panel13, "Panel13", ComboBox6, "ComboBox6", Memo4, "Memo4", Label9, "Label9",
         Chart3, "Chart3", LineSeries2, Chart3LeftAxis, Chart3BottomAxis},
    };
    constexpr int kRowHeight = 157;
    int y = 0;
    for (Row& r : rows) {
        r.row = panel(TabSheet3, r.rowName, 0, y, 823, kRowHeight, false);
        r.left = panel(r.row, r.leftName, 1, 1, 185, kRowHeight - 2, false);
        // Editable so that "EMPTY" shows while no item is selected.
        r.selector = place(new QComboBox(r.left), r.selectorName, 8, 8, 169, 22);
        r.selector->setEditable(true);
        // Typed text must not become an item: GTimerTimer takes the row index plus one as the
        // parameter's entry number, and an extra row would have no entry behind it.
        r.selector->setInsertPolicy(QComboBox::NoInsert);
        r.selector->setEditText(QStringLiteral("EMPTY"));
        // Parented to the list view so that it is deleted with it, as the view does not own its
        // delegate.
        r.selector->view()->setItemDelegate(new ketrel::FittingRowsDelegate(r.selector->view()));
        r.memo = place(new QPlainTextEdit(r.left), r.memoName, 8, 32, 169, 41);
        r.memo->setFrameShape(QFrame::NoFrame);
        r.memo->setFont(ketrel::tahomaFont(11, false));
        r.memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        r.memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        makeWhiteBase(r.memo);
        r.value = place(new QLabel(r.left), r.valueName, 8, 80, 170, 64);
        r.value->setFont(ketrel::tahomaFont(53, true));
        setTextColour(r.value, kRed);
        // Also fills the row's series and axis members through the references.
        r.chart = chart(r.row, r.chartName, r.series, r.leftAxis, r.bottomAxis);
        // Lets eventFilter swallow mouse and wheel events before the chart sees them.
        r.chart->installEventFilter(this);
        y += kRowHeight;
    }
}

void TMineForm::buildSettingsPage()
{
    RadioGroup1 = place(new ketrel::GroupFrame(QStringLiteral("Выбор протокола"), TabSheet4), "RadioGroup1",
                        0, 0, 145, 73);
    m_radioGroup1Buttons = new QButtonGroup(RadioGroup1);
    // The position is the meaning: definesRecords compares the index with 0, "Obd full", and sends
    // record definitions for the other choice.
    const QString protocols[] = {QStringLiteral("Obd full"), QStringLiteral("Korea")};
    for (int i = 0; i < 2; ++i) {
        auto* r = new QRadioButton(protocols[i], RadioGroup1);
        r->setObjectName(QStringLiteral("RadioGroup1Item%1").arg(i));
        r->setGeometry(8, 22 + i * 22, 129, 20);
        m_radioGroup1Buttons->addButton(r, i);
    }
    // With this default a connect sends the record definitions through PutID1, unless the user
    // picks the first protocol beforehand.
    m_radioGroup1Buttons->button(1)->setChecked(true);
}

void TMineForm::connectHandlers()
{
    // Takes a member function pointer so that every button listed below runs its handler inside
    // runGuarded; the handlers need no guard of their own.
    auto onClick = [this](QAbstractButton* b, void (TMineForm::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { ketrel::runGuarded([this, handler] { (this->*handler)(); }); });
    };
    onClick(ToolButton1, &TMineForm::ToolButton1Click);
    onClick(ToolButton2, &TMineForm::ToolButton2Click);
    onClick(ToolButton3, &TMineForm::ToolButton3Click);
    onClick(ToolButton4, &TMineForm::ToolButton4Click);
    onClick(ToolButton9, &TMineForm::ToolButton9Click);
    onClick(ToolButton12, &TMineForm::ToolButton12Click);
    onClick(ToolButton14, &TMineForm::ToolButton14Click);
    onClick(RecordButton, &TMineForm::RecordButtonClick);
    onClick(Button1, &TMineForm::Button1Click);
    onClick(Button2, &TMineForm::Button2Click);
    onClick(Button3, &TMineForm::Button3Click);
    onClick(Button4, &TMineForm::Button4Click);
    onClick(Button5, &TMineForm::Button5Click);
    onClick(Button6, &TMineForm::Button6Click);
    onClick(Button7, &TMineForm::Button7Click);
    onClick(Button8, &TMineForm::Button8Click);
    onClick(Button9, &TMineForm::Button9Click);
    onClick(Button10, &TMineForm::Button10Click);
    onClick(Button11, &TMineForm::Button11Click);
    onClick(Button12, &TMineForm::Button12Click);
    onClick(Button13, &TMineForm::Button13Click);
    onClick(Button14, &TMineForm::Button14Click);
    onClick(Button15, &TMineForm::Button15Click);

    // The eight write buttons share one handler, which is given the button pressed to tell the
    // fields apart.
    for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton6,
                           SpeedButton7, SpeedButton8}) {
        connect(b, &QAbstractButton::clicked, this,
                [this, b] { ketrel::runGuarded([this, b] { SpeedButton1Click(b); }); });
    }

    // Only a choice by the user counts as a change, not a selection made by the program.
    auto onChoice = [this](QComboBox* box, void (TMineForm::*handler)()) {
        // Qt emits activated even when the user picks the item already selected. Choosing the same
        // graph parameter again therefore clears its curve, and choosing the same adjustment item
        // drops ControlHeld.
        connect(box, &QComboBox::activated, this,
                [this, handler] { ketrel::runGuarded([this, handler] { (this->*handler)(); }); });
    };
    onChoice(ComboBox2, &TMineForm::ComboBox2Change);
    onChoice(ComboBox4, &TMineForm::ComboBox4Change);
    onChoice(ComboBox5, &TMineForm::ComboBox5Change);
    onChoice(ComboBox6, &TMineForm::ComboBox6Change);

    // Every change of the position runs the handler, whether the user or the program moved it.
    ScrollBar1->setChangeHandler([this] { ketrel::runGuarded([this] { ScrollBar1Change(); }); });
}

// Gives each timer its interval and handler but starts only the supervision. ConnTimerTimer
// switches the keep-alive with the link and the graph timer with the page, and ToolButton9Click
// starts the stream timer.
void TMineForm::setupTimers()
{
    auto setup = [](ketrel::AsyncTimer& timer, std::chrono::milliseconds interval,
                    std::function<void()> handler) {
        timer.setInterval(interval);
        timer.setOnTimer(std::move(handler));
    };
    // The receive lamp is refreshed nowhere else. While a connect keeps this timer stopped the
    // lamp holds its last look, and bytes seen meanwhile stay noted for the next tick.
    setup(ConnTimer, kConnInterval, [this] {
        showReceiveLamp();
        ConnTimerTimer();
    });
    setup(OnlineTimer, kOnlineInterval, [this] { OnlineTimerTimer(); });
    // Only the first interval: each tick with the stream on sets the next one from the records it
    // reads.
    setup(DsTimer, ketrel::kStreamFirstInterval, [this] { DsTimerTimer(); });
    setup(GTimer, ketrel::kGraphInterval, [this] { GTimerTimer(); });
    ConnTimer.setEnabled(true);
}

int TMineForm::RadioGroupItemIndex() const
{
    return m_radioGroupButtons->checkedId();
}

void TMineForm::setRadioGroupItemIndex(int index)
{
    // An index without a button yields null and leaves the selection as it was.
    if (QAbstractButton* b = m_radioGroupButtons->button(index))
        b->setChecked(true);
}

int TMineForm::RadioGroup1ItemIndex() const
{
    return m_radioGroup1Buttons->checkedId();
}

void TMineForm::setRadioGroup1ItemIndex(int index)
{
    if (QAbstractButton* b = m_radioGroup1Buttons->button(index))
        b->setChecked(true);
}

// A plain array lookup without a range check; the table is filled once in buildProceduresPage.
QLineEdit* TMineForm::identificationEdit(ketrel::IdentificationField field) const
{
    return m_identificationEdits[static_cast<std::size_t>(field)];
}

bool TMineForm::lampLit(const QLabel* lamp)
{
    // A property that was never set reads as false, so a lamp not drawn yet counts as dark.
    return lamp->property(kLitProperty).toBool();
}

// Must run on the window's thread, as it changes widgets. Pixmap and property are set together so
// that lampLit agrees with what is shown.
void TMineForm::setLamp(ketrel::Lamp lamp, bool lit)
{
    const bool portLamp = lamp == ketrel::Lamp::PortOpen;
    QLabel* label = portLamp ? ComLed1 : ComLed2;
    label->setPixmap(ketrel::lampPixmap(portLamp ? kPortOpenHue : kBytesWaitingHue, lit));
    label->setProperty(kLitProperty, lit);
}

// Lit when bytes waited unread at any time since the last tick, however briefly.
void TMineForm::showReceiveLamp()
{
    // The exchange reads and clears in one step, so a note made by the other thread in between is
    // not lost. It stands first because || would otherwise skip it and leave the note for later.
    // If bytes keep waiting, the second tick finds the note cleared but the level still true, and
    // the lamp stays lit.
    const bool lit = m_bytesSeen.exchange(false) || m_bytesWaiting.load();
    // Spares drawing a new pixmap every 20 ms when nothing changed.
    if (lit != lampLit(ComLed2))
        setLamp(ketrel::Lamp::BytesWaiting, lit);
}

void TMineForm::closeEvent(QCloseEvent* event)
{
    // A close is no user input, so it can arrive while ZaprosECU waits for its worker. Taking the
    // link down then would find the request in flight, and the program could end with the worker
    // still on the port: the close waits until the request has ended.
    if (!requestIdle()) {
        event->ignore();
        // A second close while waiting must not start a second chain of retries. closeWhenIdle
        // looks again every 10 ms, then clears the flag and calls close(), which comes back here
        // with no request in flight.
        if (!m_closeDeferred) {
            m_closeDeferred = true;
            closeWhenIdle();
        }
        return;
    }
    // FormClose ends the recording, stops the supervision, takes the link down and releases the
    // port, in that order.
    ketrel::runGuarded([this] { FormClose(); });
    event->accept();
}

// Returning true swallows the event, so the watched widget does not see it. Events not caught
// here, such as painting and keys, go on to the base class.
bool TMineForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    const bool otherMouse =
        type == QEvent::MouseButtonRelease || type == QEvent::MouseMove || type == QEvent::ContextMenu;

    if (watched == Edit1 || watched == Edit3 || watched == Edit4) {
        if (press)
            ketrel::runGuarded([this, watched] { Edit1MouseDown(watched); });
        // Without the press a release or drag would only start a selection nobody can see.
        return press || otherMouse;
    }
    for (ketrel::LineChart* c : {Chart1, Chart2, Chart3}) {
        if (watched == c) {
            if (press)
                ketrel::runGuarded([this, c] { Chart1MouseDown(c); });
            // The wheel is swallowed for the charts as well, unlike for the fields above.
            return press || otherMouse || type == QEvent::Wheel;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The link state and ControlHeld are put in order first, because loading the file can throw and
// would skip anything after it.
void TMineForm::FormCreate()
{
    resetLinkState();
    ControlHeld = false;
    loadParameterFile();
}

void TMineForm::ToolButton1Click()
{
    // The dialog starts from the port's present settings. Without a port name source it gets an
    // empty list, since calling an empty std::function would throw.
    ketrel::SerialSetupDialog dialog(KwpLink::port().settings(),
                                     m_portNames ? m_portNames() : std::vector<std::string>{}, this);
    if (m_checkPorts)
        dialog.offerAdapterCheck(m_checkPorts, KwpLink::linkUp());
    // The port is given new settings only on acceptance; a cancelled dialog leaves it untouched.
    if (dialog.exec() == QDialog::Accepted)
        KwpLink::port().setSettings(dialog.settings());
}

void TMineForm::ToolButton14Click()
{
    m_about->show();
    // show() does nothing for a window already visible, so raising and activating bring it forward
    // when it is hidden behind others.
    m_about->raise();
    m_about->activateWindow();
}

void TMineForm::Edit1MouseDown(QObject*)
{
    // Moves the focus to the tab widget, so that a caret left in another field goes away too. It
    // makes no difference which field was clicked.
    PageControl1->setFocus(Qt::MouseFocusReason);
}

void TMineForm::Chart1MouseDown(QObject*) {}
