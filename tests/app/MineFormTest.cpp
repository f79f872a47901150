/*
 * Drives a real TMineForm through Qt Test and checks what a user would meet: places, captions,
 * fonts, drawn pixels, lamps, dialogs and focus. Each test function, and each data row of one,
 * gets a fresh window that init() builds over a FakePort and cleanup() destroys. The window owns
 * the port; the test keeps a raw pointer to it, to push lamp changes in and to see which settings
 * come out. Some changes arrive late or from another thread, so checks on them run the event loop
 * while they wait. Many checks count pixels of a grabbed image, because a font or colour that is
 * set does not prove what is drawn.
 */
#include "app/AboutUnit.h"
#include "app/MineUnit.h"
#include "app/ProgramPorts.h"
#include "app/SerialSetupDialog.h"
#include "livedata/LineChart.h"
#include "tests/support/BoxCloser.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using ketrel::SerialSettings;

namespace
{

// A port that records what the window asks of it; the lamps are driven from the test.
class FakePort : public ketrel::SerialPort
{
public:
    // Only flips a flag and reports no lamp; a test that wants the open lamp lit calls lamp()
    // itself.
    void open() override { m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    // Returns no bytes whatever count is asked for, so nothing the window shows can come from
    // received data.
    ketrel::Bytes read(std::size_t) override { return {}; }
    // Reports the whole buffer as written, so a caller that compares counts sees no short write;
    // the bytes are dropped.
    std::size_t write(const ketrel::Bytes& data) override { return data.size(); }
    void purge() override {}
    void setBreak(bool) override {}
    void setDiscardNull(bool on) override { m_discardNull = on; }
    bool discardNull() const override { return m_discardNull; }
    void setSettings(const SerialSettings& s) override
    {
        // The copy lets a test read back what the dialog handed over, and the counter tells one
        // call from none or two. A test that seeds the settings itself has to put the counter back
        // to 0 afterwards.
        m_settings = s;
        ++settingsCalls;
    }
    SerialSettings settings() const override { return m_settings; }
    void setLampListener(LampListener listener) override
    {
        // Shares its mutex with lamp(), so the listener cannot be replaced while another thread is
        // inside it. An empty listener is accepted and makes lamp() do nothing.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = std::move(listener);
    }
    void lamp(ketrel::Lamp l, bool lit)
    {
        // The listener runs with the mutex held. It must therefore not call lamp() or
        // setLampListener() on this port from the same thread, since std::mutex cannot be locked
        // twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listener)
            m_listener(l, lit);
    }

    int settingsCalls = 0;

private:
    bool m_open = false;
    bool m_discardNull = false;
    SerialSettings m_settings;
    // Guards m_listener alone; the flags, the settings and the call counter are used without it,
    // so they belong to one thread.
    std::mutex m_mutex;
    LampListener m_listener;
};

// The text a user reads on a control, whatever its kind.
QString shownText(QWidget* w)
{
    // The first cast that fits decides. None of these classes derives from another one in the
    // list, so the order does not matter; QAbstractButton covers push, tool and radio buttons at
    // once.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    // Any other kind of widget, such as a table, reads as empty. The layout rows that leave out
    // their text expect just that.
    return QString();
}

// Installed on a widget's parent, it counts the events the child let through, because Qt offers an
// ignored mouse or wheel event to the parent next. It returns false from the filter, so watching
// changes nothing for the parent.
class CountMousePresses : public QObject
{
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // A double click comes as an event type of its own and not as another press, so it has to
        // be named here; the wheel is counted along with the presses.
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick ||
            e->type() == QEvent::Wheel)
            ++presses;
        return false;
    }
};

// The lit states a lamp was repainted with, in order.
class RepaintLog : public QObject
{
public:
    // Keeps a pointer to the lamp and a reference to the vector, so both must outlive the log; the
    // destructor still calls into the lamp.
    RepaintLog(QLabel* lamp, std::vector<bool>& shown) : m_lamp(lamp), m_shown(shown)
    {
        lamp->installEventFilter(this);
    }
    ~RepaintLog() override { m_lamp->removeEventFilter(this); }
    RepaintLog(const RepaintLog&) = delete;
    RepaintLog& operator=(const RepaintLog&) = delete;

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Takes a change of a dynamic property as the sign of a new lamp state. Qt sends this
        // event after the value is stored, so the state read here is the new one, and setting an
        // equal value again sends no event.
        if (event->type() == QEvent::DynamicPropertyChange)
            m_shown.push_back(TMineForm::lampLit(m_lamp));
        return false;
    }

private:
    QLabel* m_lamp;
    std::vector<bool>& m_shown;
};

} // namespace

// Qt Test runs the private slots as tests, apart from init() and cleanup() and the _data slots,
// which fill the table for the test of the same name. A failed QVERIFY or QCOMPARE returns only
// from the function it stands in: inside a helper or a lambda the test that called it goes on.
class MineFormTest : public QObject
{
    Q_OBJECT

private:
    // Not owned: it points at the port handed to the window and is good only while that window
    // lives. init() sets it anew for each run.
    FakePort* m_port = nullptr;
    std::unique_ptr<TMineForm> m_form;

    template <class T> T* control(const char* name)
    {
        T* w = m_form->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    // Runs the serial setup dialog and lets act() work on it while it is open.
    void runSetupDialog(const std::function<void(ketrel::SerialSetupDialog&)>& act)
    {
        bool seen = false;
        // The dialog is modal, so the click below does not return until it is closed. The work on
        // it has to come from a timer that fires inside the dialog's own event loop.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&] {
            // While no modal window is up, or a different one is in front, the cast gives null and
            // the next try follows 20 ms later.
            if (auto* d = qobject_cast<ketrel::SerialSetupDialog*>(QApplication::activeModalWidget())) {
                // Stopped before act() runs, because act() may process events, and another timeout
                // would then start it a second time on the same dialog.
                poll->stop();
                seen = true;
                act(*d);
                // A failed check inside act() must not leave the dialog blocking the test.
                if (d->isVisible())
                    d->reject();
            }
        });
        poll->start(20);
        m_form->ToolButton1->click();
        poll->deleteLater();
        // Without this check a dialog that never opened would skip everything in act() and the
        // test would still pass.
        QVERIFY(seen);
    }

    // The rows a text's ink covers when drawn in the font: the metrics of a bitmap strike can
    // claim less than its glyphs take.
    static int inkRows(const QFont& font, const QString& text)
    {
        const QFontMetrics metrics(font);
        // A font sized in points reports a pixel size of -1; the larger of the two values is then
        // the metrics' height.
        const int size = std::max(font.pixelSize(), metrics.height());
        // Three sizes high, so glyphs that overshoot their metrics still land inside. With a size
        // of 15 the image has 45 rows and the baseline lies at 15 plus the ascent.
        QImage image(metrics.horizontalAdvance(text) + 8, 3 * size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(4, size + metrics.ascent(), text);
        painter.end();
        int first = -1;
        int last = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // One dark pixel is enough to mark a row, so the scan leaves it at once. The first
                // marked row is kept, while the last one moves down with each find.
                if (qGray(image.pixel(x, y)) < 160) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
        // Gives the span from first to last row, blank rows between them included: ink in rows 18
        // to 27 gives 27 - 18 + 1 = 10. Text without any ink gives 0 and not 1.
        return first < 0 ? 0 : last - first + 1;
    }

    // Compares channel by channel and ignores alpha. With the default tolerance (255, 128, 128)
    // still matches (255, 152, 104), 24 away in two channels, but not (255, 153, 128).
    static bool near(QColor a, QColor b, int tolerance = 24)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    // Works with near()'s default tolerance, so lightly blended pixels count as the colour too;
    // that is why callers ask for a minimum number and not an exact one.
    static int pixelsNear(const QImage& image, QColor colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += near(image.pixelColor(x, y), colour);
        return n;
    }

    // The limit of 100 lets black labels count but leaves out the pink graph line, whose colour
    // (255, 128, 128) has a grey value of 171. Pure red, at 87, would count as dark.
    static int darkPixels(const QImage& image)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qGray(image.pixel(x, y)) < 100;
        return n;
    }

    // Smooth glyphs leave pixels between the ink and the background.
    static bool hasBlendedEdges(const QImage& image, QColor ink)
    {
        // The top left pixel is taken for the background, so the ink must not reach that corner.
        const QColor background = image.pixelColor(0, 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A blended pixel is far from both ends and still clearly red. Red half covering a
                // grey of (240, 240, 240) gives about (248, 120, 120): 120 away from the ink, 120
                // from the background, and red leads green by 128. The last condition is tied to
                // red, so other ink colours do not suit this helper.
                if (!near(c, ink, 40) && !near(c, background, 40) && c.red() > c.green() + 40)
                    return true;
            }
        }
        return false;
    }

    // grab() paints the widget with its children, so the result is what lies on top in the middle.
    // It tells the background only where no text or child covers that point.
    static QColor centreColour(QWidget* w)
    {
        const QImage image = w->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    // Dark pixels of a sample text drawn in the font.
    static int inkOf(const QFont& font)
    {
        const QString sample = QStringLiteral("Ketrel v1.0 0123456789");
        const QFontMetrics metrics(font);
        // Sized by the given font's own metrics with a margin of 4 pixels on each side, so the
        // wider bold text is not cut off and its ink is counted whole.
        QImage image(metrics.horizontalAdvance(sample) + 8, metrics.height() + 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(4, 4 + metrics.ascent(), sample);
        painter.end();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qGray(image.pixel(x, y)) < 160;
        // A bare count that depends on size and face; it means something only next to the count
        // for another weight of the same font.
        return ink;
    }

private slots:
    void init()
    {
        auto port = std::make_unique<FakePort>();
        // Taken before the port is moved into the window, as the move leaves the unique_ptr empty.
        m_port = port.get();
        // The build directory holds no parameter file: start-up says so in a box, which is closed
        // as a user would, and the window starts with its empty table.
        {
            // Has to exist before the window is built, since the constructor does not get past the
            // box until it is closed. The inner braces end the closer's life with the
            // construction, before the tests open dialogs of their own.
            ketrel::test::BoxCloser closer;
            m_form = std::make_unique<TMineForm>(std::move(port), ketrel::programPortNames);
        }
        m_form->show();
        // Focus and activation need a window that is really on the screen. When this fails, Qt
        // Test does not run the test function itself.
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // Runs after a failed test as well, so no old window is left to take the activation or the
    // focus from the next one.
    void cleanup() { m_form.reset(); }

    void window()
    {
        QCOMPARE(m_form->size(), QSize(831, 529));
        // Equal limits are what fixes the size: the user cannot drag the border.
        QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
        QVERIFY(!(m_form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(m_form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Ketrel (для 8-клапанного двигателя)"));
        // QFontInfo tells which font was really matched. QFont would return the requested name
        // even if that face were not installed.
        const QFontInfo font(m_form->font());
        QCOMPARE(font.family(), QStringLiteral("Tahoma"));
        QCOMPARE(font.pixelSize(), 12);
        QVERIFY(font.bold());
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        // A place with width -1 is a label placed by its corner and sized by its text.
        auto row = [](const char* name, const char* parent, QRect place, const QString& text = QString()) {
            // The control's name doubles as the row's tag, so a failure names the control it is
            // about.
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << place << text;
        };
        auto at = [](int x, int y) { return QRect(x, y, -1, -1); };
        // Places count from the parent's corner. The tool bar's 29 rows and the 500 of the pages
        // below add up to the window's height of 529.
        row("ToolBar", "MineForm", {0, 0, 831, 29});
        row("PageControl1", "MineForm", {0, 29, 831, 500});
        row("Panel1", "TabSheet1", {0, 0, 361, 465});
        row("Button1", "Panel1", {8, 8, 153, 25}, "Считать ошибки");
        row("Button2", "Panel1", {184, 8, 169, 25}, "Удалить ошибки");
        row("Memo1", "Panel1", {8, 40, 345, 417});
        // Ends at 368 + 457 = 825, the least page width that pages() asks for.
        row("Panel3", "TabSheet1", {368, 0, 457, 465});
        row("Label1", "Panel3", at(16, 24), "Номер детали по каталогу автопроизводителя");
        row("Edit1", "Panel3", {16, 40, 433, 22});
        row("Label2", "Panel3", at(16, 64), "Идентификационный номер автомобиля");
        row("Edit2", "Panel3", {16, 80, 401, 22});
        row("SpeedButton1", "Panel3", {424, 80, 23, 22});
        row("Label3", "Panel3", at(16, 104), "Контрольная сумма ПЗУ");
        row("Edit3", "Panel3", {16, 120, 177, 22});
        row("Label4", "Panel3", at(240, 104), "Слово настройки протокола");
        row("Edit4", "Panel3", {240, 120, 185, 22});
        row("Button6", "Panel3", {16, 152, 169, 25}, "Прочитать основные ID");
        row("Button7", "Panel3", {240, 152, 169, 25}, "Прочитать дополнит. ID");
        row("Edit5", "Panel3", {16, 184, 401, 22});
        row("SpeedButton2", "Panel3", {424, 184, 23, 22});
        row("Edit8", "Panel3", {16, 304, 401, 22});
        row("SpeedButton5", "Panel3", {424, 304, 23, 22});
        row("Edit11", "Panel3", {16, 424, 401, 22});
        row("SpeedButton8", "Panel3", {424, 424, 23, 22});
        row("Panel2", "TabSheet2", {0, 0, 297, 465});
        row("Button4", "Panel2", {8, 16, 129, 25}, "Сброс адаптаций");
        row("Button5", "Panel2", {144, 16, 129, 25}, "Адаптпция ДПКВ");
        row("Button3", "Panel2", {8, 56, 129, 25}, "Общий сброс ЭБУ");
        row("Panel4", "Panel2", {8, 88, 281, 169});
        row("Panel6", "Panel4", {8, 8, 265, 73});
        row("ComboBox1", "Panel6", {8, 10, 249, 22}, "Форсунка 1");
        row("Button8", "Panel6", {8, 40, 49, 25}, "ВКЛ.");
        row("Button10", "Panel6", {62, 40, 51, 25}, "ВЫКЛ.");
        row("Button9", "Panel6", {128, 40, 129, 25}, "Снять управление");
        row("Panel7", "Panel4", {8, 88, 265, 73});
        row("ComboBox3", "Panel7", {8, 10, 249, 22}, "Форсунка 1");
        row("Button11", "Panel7", {8, 40, 49, 25}, "ВКЛ.");
        row("Button12", "Panel7", {62, 40, 51, 25}, "ВЫКЛ.");
        row("Button13", "Panel7", {128, 40, 129, 25}, "Снять управление");
        row("Panel5", "Panel2", {8, 264, 281, 193});
        row("Label5", "Panel5", at(8, 8), "0");
        row("ComboBox2", "Panel5", {8, 68, 257, 22}, "Клап. рециркуляции выхлопа");
        row("ScrollBar1", "Panel5", {8, 104, 257, 16});
        row("Button14", "Panel5", {8, 128, 257, 25}, "Перехватить управление");
        row("Button15", "Panel5", {8, 160, 257, 25}, "Вернуть управление");
        row("ValueGrid", "TabSheet2", {304, 0, 513, 433});
        row("RadioGroup", "TabSheet2", {312, 436, 505, 33});
        // Three rows of 157 start at 0, 157 and 314 and end at 471, the least page height that
        // pages() asks for.
        row("Panel8", "TabSheet3", {0, 0, 823, 157});
        row("Panel10", "TabSheet3", {0, 157, 823, 157});
        row("Panel12", "TabSheet3", {0, 314, 823, 157});
        row("Panel9", "Panel8", {1, 1, 185, 155});
        row("ComboBox4", "Panel9", {8, 8, 169, 22}, "EMPTY");
        row("ComboBox6", "Panel13", {8, 8, 169, 22}, "EMPTY");
        row("Memo2", "Panel9", {8, 32, 169, 41});
        row("Memo4", "Panel13", {8, 32, 169, 41});
        row("Label7", "Panel9", {8, 80, 170, 64});
        row("Label9", "Panel13", {8, 80, 170, 64});
        // Starts where the panel to its left ends, 1 + 185 = 186, and ends at 186 + 636 = 822,
        // which leaves one pixel of the row's 823 for the border.
        row("Chart1", "Panel8", {186, 1, 636, 155});
        row("Chart2", "Panel10", {186, 1, 636, 155});
        row("Chart3", "Panel12", {186, 1, 636, 155});
        row("RadioGroup1", "TabSheet4", {0, 0, 145, 73}, "Выбор протокола");
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        // Searches the whole window by object name, so the names in the table have to be unique;
        // the first widget found is the one checked.
        auto* w = m_form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // The place is relative to the parent, so it proves nothing until the parent is the right
        // one.
        QCOMPARE(w->parentWidget()->objectName(), parent);
        if (place.width() < 0) {
            QCOMPARE(w->pos(), place.topLeft());
            // Sized by its text: the whole text is visible.
            QVERIFY(w->width() >= w->fontMetrics().horizontalAdvance(shownText(w)));
        } else {
            QCOMPARE(w->geometry(), place);
        }
        QCOMPARE(shownText(w), text);
    }

    // Tahoma's metrics decide whether a caption fits; a missing font shows up here first.
    void buttonCaptionsFit()
    {
        for (QPushButton* b : m_form->findChildren<QPushButton*>()) {
            // Only 4 pixels are demanded beyond the bare text: a button 49 wide takes a caption of
            // up to 45.
            const int needed = b->fontMetrics().horizontalAdvance(b->text());
            QVERIFY2(needed + 4 <= b->width(), qPrintable(b->objectName()));
        }
        // A radio button's size hint already includes the indicator and its gap, so it is compared
        // without an extra margin.
        for (QRadioButton* r : m_form->findChildren<QRadioButton*>())
            QVERIFY2(r->sizeHint().width() <= r->width(), qPrintable(r->objectName()));
        // Keeps 20 pixels for the arrow: in a box 249 wide a text must stay below 229. ComboBox3
        // needs no turn of its own, as other tests pin it to the same width and the same entries
        // as ComboBox1.
        for (QComboBox* c : {m_form->ComboBox1, m_form->ComboBox2}) {
            for (int i = 0; i < c->count(); ++i) {
                QVERIFY2(c->fontMetrics().horizontalAdvance(c->itemText(i)) < c->width() - 20,
                         qPrintable(c->itemText(i)));
            }
        }
    }

    void pages()
    {
        QTabWidget* tabs = m_form->PageControl1;
        // The order is part of the contract: other tests pick pages by index, 1 for the value
        // table and 2 for the graphs.
        const QStringList captions = {"Процедуры", "Параметры", "Графики переменных", "Настройки"};
        QCOMPARE(tabs->count(), captions.size());
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(tabs->tabText(i), captions[i]);
            // Indexes count from 0 and object names from 1, so index 2 must be TabSheet3.
            QCOMPARE(tabs->widget(i)->objectName(), QStringLiteral("TabSheet%1").arg(i + 1));
        }
        QCOMPARE(tabs->currentIndex(), 0);
        // The page holds the three graph rows and the panels of the other pages whole.
        QVERIFY(tabs->widget(0)->width() >= 825);
        QVERIFY(tabs->widget(0)->height() >= 471);
    }

    void toolBar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("x");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("caption");
        QTest::newRow("1") << "ToolButton1" << 8 << "Настройки СОМ порта"
                           << "Установки";
        QTest::newRow("2") << "ToolButton2" << 50 << "Установить связь с авто"
                           << "Связь";
        QTest::newRow("3") << "ToolButton3" << 92 << "Разорвать связь с авто"
                           << "";
        QTest::newRow("4") << "ToolButton4" << 162 << "Открыть панель параметров"
                           << "";
        QTest::newRow("9") << "ToolButton9" << 204 << "Открыть панель параметров, начать прием потока данных"
                           << "";
        QTest::newRow("12") << "ToolButton12" << 238 << "Остановить поток данных"
                            << "";
        QTest::newRow("14") << "ToolButton14" << 745 << ""
                            << "";
        // In the free room before the About button: nothing of the row above moves.
        QTest::newRow("view") << "ViewButton" << 541 << "Открыть запись"
                              << "";
    }

    void toolBar()
    {
        QFETCH(QString, name);
        QFETCH(int, x);
        QFETCH(QString, hint);
        QFETCH(QString, caption);
        auto* b = m_form->ToolBar->findChild<QToolButton*>(name);
        QVERIFY(b);
        // Mapped to the tool bar because x() counts from the direct parent, which need not be the
        // bar itself.
        QCOMPARE(b->mapTo(m_form->ToolBar, QPoint(0, 0)).x(), x);
        // At this width the buttons at 8 and 50 end at 42 and 84, which leaves gaps of 8 before
        // the next ones at 50 and 92.
        QCOMPARE(b->width(), 34);
        QVERIFY(b->y() >= 0 && b->y() + b->height() <= 29);
        QCOMPARE(b->toolTip(), hint);
        if (!hint.isEmpty())
            QCOMPARE(b->accessibleName(), hint);
        QCOMPARE(b->text(), caption);
        // With this style the captions just checked are not drawn; the hint and the icon are what
        // the user gets.
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QVERIFY(!b->icon().isNull());
    }

    void lampsFollowThePortFromAnyThread()
    {
        QLabel* led1 = m_form->ComLed1;
        QLabel* led2 = m_form->ComLed2;
        // The lamps share the end of the bar: they start no earlier than ToolButton14 ends, 745 +
        // 34 = 779, and stay within the window's 831.
        QVERIFY(led1->x() >= 779 && led2->x() > led1->x() && led2->x() + led2->width() <= 831);
        QVERIFY(!TMineForm::lampLit(led1));
        QVERIFY(!TMineForm::lampLit(led2));
        // Kept for the end of the test, where the lamp must return to this very picture and not
        // just to some other dark one.
        const QImage dark = led2->pixmap().toImage();

        std::thread serial([this] {
            m_port->lamp(ketrel::Lamp::PortOpen, true);
            m_port->lamp(ketrel::Lamp::BytesWaiting, true);
        });
        // The window's thread stands still here and handles no events, so the listener must return
        // without waiting for that thread. Joining first also makes sure no call into the port is
        // still running when the window goes.
        serial.join();
        // QTRY_VERIFY runs the event loop between its tries, which gives the window the chance to
        // take over a state reported on the other thread.
        QTRY_VERIFY(TMineForm::lampLit(led1) && TMineForm::lampLit(led2));
        QVERIFY(led2->pixmap().toImage() != dark);

        // Comes from the window's own thread this time; the same listener has to cope with both.
        m_port->lamp(ketrel::Lamp::BytesWaiting, false);
        QTRY_VERIFY(!TMineForm::lampLit(led2));
        QVERIFY(TMineForm::lampLit(led1));
        QCOMPARE(led2->pixmap().toImage(), dark);
    }

    // Bytes come and go many times an exchange; the receive lamp is repainted at most once a
    // supervision tick, yet a byte read at once still lights it for a tick.
    void receiveLampRepaintsAtMostOncePerTick()
    {
        QLabel* led2 = m_form->ComLed2;
        // The log must start from a dark lamp, or the first state it records might be a leftover
        // and not the answer to the burst.
        QTRY_VERIFY(!TMineForm::lampLit(led2));
        std::vector<bool> shown;
        RepaintLog log(led2, shown);
        QElapsedTimer span;
        span.start();
        std::thread serial([this] {
            // 10000 changes in one burst, with dark as the last. A window that repainted on each
            // of them would go far past the limit below.
            for (int i = 0; i < 5000; ++i) {
                m_port->lamp(ketrel::Lamp::BytesWaiting, true);
                m_port->lamp(ketrel::Lamp::BytesWaiting, false);
            }
        });
        serial.join();
        // Long enough for several ticks of 20 ms, so both the flash and the return to dark are in
        // the log before it is judged.
        QTest::qWait(100);
        // The span covers the burst and the wait. 130 ms give 130 / 20 + 1 = 7 ticks; the extra
        // one allows for the part of a tick that the division drops.
        const qint64 ticks = span.elapsed() / 20 + 1;
        QVERIFY2(static_cast<qint64>(shown.size()) <= ticks,
                 qPrintable(QStringLiteral("%1 repaints in %2 ticks").arg(shown.size()).arg(ticks)));
        // The lamp was already dark again when the next tick looked, yet the first state shown
        // must be lit: bytes that come and go between two ticks are not to be lost.
        QVERIFY(!shown.empty() && shown.front());
        QVERIFY(!TMineForm::lampLit(led2));

        m_port->lamp(ketrel::Lamp::BytesWaiting, true);
        // A fixed wait and not a retry: the lamp must still be lit after some five ticks, whereas
        // QTRY_VERIFY would be content with one short flash.
        QTest::qWait(100);
        QVERIFY2(TMineForm::lampLit(led2), "bytes still waiting keep it lit");
        m_port->lamp(ketrel::Lamp::BytesWaiting, false);
        QTRY_VERIFY(!TMineForm::lampLit(led2));
    }

    // The window's own pictures and hints where the layout left them open.
    void hintsOfIconButtonsAndLamps_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        // The eight buttons share one hint, so only their object names differ between the rows.
        for (int i = 1; i <= 8; ++i)
            QTest::newRow(qPrintable(QStringLiteral("SpeedButton%1").arg(i)))
                << QStringLiteral("SpeedButton%1").arg(i) << QStringLiteral("Записать в ЭБУ");
        QTest::newRow("ComLed1") << "ComLed1" << QStringLiteral("Порт открыт");
        QTest::newRow("ComLed2") << "ComLed2" << QStringLiteral("Приём данных");
    }
    void hintsOfIconButtonsAndLamps()
    {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        auto* w = m_form->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->toolTip(), hint);
        QCOMPARE(w->accessibleName(), hint);
        // The lamps are labels, so the cast gives null for them and the picture check is left out.
        if (auto* b = qobject_cast<QToolButton*>(w)) {
            const QImage picture = b->icon().pixmap(16, 16).toImage();
            int ink = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    ink += qAlpha(picture.pixel(x, y)) > 128;
            // An icon that is not null may still be blank. More than 40 pixels, of 256 in a 16 x
            // 16 picture, have to be over half opaque.
            QVERIFY2(ink > 40, qPrintable(QString::number(ink)));
        }
    }

    // Dark means grey for both lamps; lit shows each one's hue.
    void unlitLampsAreGrey()
    {
        // Reads the middle of the lamp, away from its edge. QColor made from a pixel value drops
        // the alpha, so only the three colour channels are judged.
        auto centre = [](const QLabel* lamp) {
            const QImage img = lamp->pixmap().toImage();
            return QColor(img.pixel(img.width() / 2, img.height() / 2));
        };
        for (QLabel* lamp : {m_form->ComLed1, m_form->ComLed2}) {
            const QColor c = centre(lamp);
            // Grey means nearly equal channels at any brightness: (120, 124, 118) passes, with
            // steps of 4 and 6 that are both below 8.
            QVERIFY2(std::abs(c.red() - c.green()) < 8 && std::abs(c.green() - c.blue()) < 8,
                     qPrintable(c.name()));
        }
        m_port->lamp(ketrel::Lamp::PortOpen, true);
        m_port->lamp(ketrel::Lamp::BytesWaiting, true);
        QTRY_VERIFY(TMineForm::lampLit(m_form->ComLed1) && TMineForm::lampLit(m_form->ComLed2));
        const QColor port = centre(m_form->ComLed1);
        const QColor receive = centre(m_form->ComLed2);
        // Green must lead on the port lamp, while red and green must both lead blue on the receive
        // lamp. Swapped hues fail: (255, 200, 0) lacks the lead of green over red, and (0, 200, 0)
        // lacks the red.
        QVERIFY2(port.green() > port.red() + 40 && port.green() > port.blue() + 40, qPrintable(port.name()));
        QVERIFY2(receive.red() > receive.blue() + 60 && receive.green() > receive.blue() + 40,
                 qPrintable(receive.name()));
    }

    void dropDownRowsFitTheFont_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* n : {"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4", "ComboBox5", "ComboBox6"})
            QTest::newRow(n) << n;
    }
    // Every row shows its whole text: as many rows of ink inside the row as the text has at all.
    void dropDownRowsFitTheFont()
    {
        QFETCH(QString, name);
        auto* box = m_form->findChild<QComboBox*>(name);
        QVERIFY(box);
        // Boxes without entries get three sample texts, short and long, so that there are rows to
        // measure.
        if (box->count() == 0)
            box->addItems(
                {QStringLiteral("UO2"), QStringLiteral("TINJ"), QStringLiteral("Рл. вентилятора низ.")});
        // Row 0 is made the current one and so takes the highlight. Only rows after it are
        // measured, at most 1 and 2, because the grey limit needs dark text on a light ground.
        box->setCurrentIndex(0);
        box->showPopup();
        QAbstractItemView* view = box->view();
        QTRY_VERIFY(view->isVisible());
        const QImage img = view->viewport()->grab().toImage();
        for (int row = 1; row < std::min(box->count(), 3); ++row) {
            const QRect cell = view->visualRect(view->model()->index(row, 0));
            QVERIFY(cell.height() >= QFontMetrics(view->font()).height());
            int inkRowsInCell = 0;
            // Clipped to the grabbed image, since a cell can reach past the visible part of the
            // list.
            for (int y = cell.top(); y <= std::min(cell.bottom(), img.height() - 1); ++y) {
                bool ink = false;
                // Three pixels on either side are left out so that a border is not taken for ink;
                // one dark pixel settles the row.
                for (int x = cell.left() + 3; x <= std::min(cell.right(), img.width() - 1) - 3 && !ink; ++x)
                    ink = qGray(img.pixel(x, y)) < 160;
                inkRowsInCell += ink;
            }
            // Both sides use the grey limit of 160, so they can be compared: a text with 10 rows
            // of ink that shows only 8 in its cell has been cut. The match relies on sample texts
            // without a wholly blank row inside, as inkRows() would count that row and the loop
            // above would not.
            QCOMPARE(inkRowsInCell, inkRows(view->font(), box->itemText(row)));
        }
        box->hidePopup();
    }

    // Boxes, dialogs and tooltips are windows of their own; they too show the window's face.
    void everyTextInTheWindowsFace()
    {
        const QString face = QFontInfo(m_form->font()).family();
        // Pinned by name first. Otherwise the comparisons below would also hold if everything had
        // fallen back to the same other face.
        QCOMPARE(face, QStringLiteral("Tahoma"));
        QCOMPARE(QFontInfo(QApplication::font()).family(), face);
        QCOMPARE(QFontInfo(QToolTip::font()).family(), face);
        // The box is never opened; the fonts of its child widgets can be read without that.
        QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("Невозможно найти файл настроек"),
                        QMessageBox::Ok);
        for (QWidget* w : box.findChildren<QWidget*>())
            QCOMPARE(QFontInfo(w->font()).family(), face);
        // The lambda leaves the dialog open, and runSetupDialog() rejects it afterwards.
        runSetupDialog([&](ketrel::SerialSetupDialog& d) {
            for (QWidget* w : d.findChildren<QWidget*>())
                QCOMPARE(QFontInfo(w->font()).family(), face);
        });
    }

    // No lighter tone of the tab pane between the panels; the group frames lie on their places.
    void pagesAndGroupFrames()
    {
        const QColor grey = QApplication::palette().color(QPalette::Window);
        // Each point lies clear of the controls: x 364 between Panel1, which ends at 361, and
        // Panel3, which starts at 368; x 300 between Panel2, ending at 297, and ValueGrid,
        // starting at 304; the last one well outside the 145 x 73 of RadioGroup1.
        const struct {
            QWidget* page;
            QPoint free;
        } spots[] = {{m_form->TabSheet1, {364, 200}},
                     {m_form->TabSheet2, {300, 452}},
                     {m_form->TabSheet4, {400, 300}}};
        for (const auto& s : spots) {
            m_form->PageControl1->setCurrentWidget(s.page);
            QCOMPARE(s.page->grab().toImage().pixelColor(s.free).rgb(), grey.rgb());
        }

        const QColor frame = m_form->palette().color(QPalette::Dark);
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
        // The group without a caption has its frame on the very edge. Row 4 must differ, which
        // tells a line from an area filled in the frame's colour.
        QImage img = m_form->RadioGroup->grab().toImage();
        QCOMPARE(img.pixelColor(img.width() / 2, 0).rgb(), frame.rgb());
        QCOMPARE(img.pixelColor(0, img.height() / 2).rgb(), frame.rgb());
        QVERIFY(img.pixelColor(img.width() / 2, 4).rgb() != frame.rgb());

        // The caption sits in the frame's top line.
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet4);
        img = m_form->RadioGroup1->grab().toImage();
        // The top line runs through the middle of the caption: a font height of 14 puts it at row
        // 7. It is read 8 pixels from the right edge, clear of the caption on the left.
        const int line = m_form->RadioGroup1->fontMetrics().height() / 2;
        QCOMPARE(img.pixelColor(img.width() - 8, line).rgb(), frame.rgb());
        QCOMPARE(img.pixelColor(0, line + 10).rgb(), frame.rgb());
        int captionInk = 0;
        for (int y = 0; y < 2 * line; ++y)
            for (int x = 8; x < 60; ++x)
                captionInk += qGray(img.pixel(x, y)) < 100;
        QVERIFY(captionInk > 20);
    }

    // The handle of the grid's scroll bar and of the slider: well darker than their grooves.
    void handlesStandOutFromTheGroove()
    {
        // 200 rows of 18 pixels make 3600, far more than the grid's height of 433, so the bar gets
        // a range and a handle shorter than its groove.
        m_form->ValueGrid->setRowCount(200);
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
        // Lets the table lay out its new rows; before that the bar may still have its old range
        // and no groove to measure.
        QTest::qWait(50);
        for (QScrollBar* bar :
             {m_form->ValueGrid->verticalScrollBar(), static_cast<QScrollBar*>(m_form->ScrollBar1)}) {
            QStyleOptionSlider opt;
            // Filled in by hand because the scroll bar's own initStyleOption() is protected. The
            // style works out the handle's place from these values, so each must match the real
            // bar.
            opt.initFrom(bar);
            opt.subControls = QStyle::SC_All;
            opt.orientation = bar->orientation();
            opt.minimum = bar->minimum();
            opt.maximum = bar->maximum();
            opt.sliderPosition = bar->sliderPosition();
            opt.sliderValue = bar->value();
            opt.pageStep = bar->pageStep();
            opt.singleStep = bar->singleStep();
            // Styles read the direction from this state flag as well as from the orientation
            // field.
            if (bar->orientation() == Qt::Horizontal)
                opt.state |= QStyle::State_Horizontal;
            const QRect handle =
                bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
            // The groove is sampled in the part after the handle. With the handle at its maximum
            // that part would be empty, which the next check would report.
            const QRect groove =
                bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddPage, bar);
            QVERIFY(!handle.isEmpty() && !groove.isEmpty());
            const QImage img = bar->grab().toImage();
            const int h = qGray(img.pixel(handle.center()));
            const int g = qGray(img.pixel(groove.center()));
            // A lower grey value is darker: handle 150 against groove 195 differs by 45 and
            // passes, 160 against 195 differs by 35 and fails.
            QVERIFY2(
                g - h >= 40,
                qPrintable(QStringLiteral("%1: handle %2, groove %3").arg(bar->objectName()).arg(h).arg(g)));
        }
    }

    // What the user finds at the start: nothing connected, connect offered once the supervision
    // has looked, both lamps dark, every field and the value table empty.
    void startsUnconnected()
    {
        // Comes first and waits, because the window settles this button only after a moment; the
        // checks that follow rely on that having happened.
        QTRY_VERIFY(!m_form->ToolButton3->isEnabled());
        QVERIFY(m_form->ToolButton2->isEnabled());
        QVERIFY(m_form->ToolButton9->isEnabled());
        QVERIFY(!m_form->ToolButton12->isEnabled());
        QVERIFY(!TMineForm::lampLit(m_form->ComLed1));
        QVERIFY(!TMineForm::lampLit(m_form->ComLed2));
        QVERIFY(!m_port->isOpen());
        // Building the window must not hand any settings to the port, which the setup dialog tests
        // rely on when they count calls from 0.
        QCOMPARE(m_port->settingsCalls, 0);
        QVERIFY(m_form->Memo1->toPlainText().isEmpty());
        for (QLineEdit* e : m_form->Panel3->findChildren<QLineEdit*>())
            QVERIFY2(e->text().isEmpty(), qPrintable(e->objectName()));
        for (int r = 0; r < m_form->ValueGrid->rowCount(); ++r) {
            for (int c = 0; c < m_form->ValueGrid->columnCount(); ++c) {
                // A cell that was never filled has no item, and item() then returns null; that
                // counts as empty.
                const QTableWidgetItem* item = m_form->ValueGrid->item(r, c);
                QVERIFY(!item || item->text().isEmpty());
            }
        }
        // Only the supervision runs: no request goes out, whatever the time.
        QVERIFY(!m_form->OnlineTimer.isEnabled() && !m_form->DsTimer.isEnabled() &&
                !m_form->GTimer.isEnabled());
    }

    void listsAndGroups()
    {
        QCOMPARE(m_form->ComboBox1->count(), 11);
        QCOMPARE(m_form->ComboBox1->itemText(10), QStringLiteral("Работа по ЛЗ(Е2)"));
        // itemText() gives an empty string past the end, so a ComboBox3 with fewer entries fails
        // here and not just one with other texts.
        for (int i = 0; i < 11; ++i)
            QCOMPARE(m_form->ComboBox3->itemText(i), m_form->ComboBox1->itemText(i));
        QCOMPARE(m_form->ComboBox3->currentIndex(), 0);
        QCOMPARE(m_form->ComboBox2->count(), 4);
        QCOMPARE(m_form->ComboBox2->itemText(3), QStringLiteral("Угол опережения зажигания"));
        for (QComboBox* c : {m_form->ComboBox4, m_form->ComboBox5, m_form->ComboBox6}) {
            QCOMPARE(c->count(), 0);
            // The word EMPTY is shown text and not an entry, so the index stays -1; code that uses
            // the index to look something up has to expect that.
            QCOMPARE(c->currentIndex(), -1);
            QCOMPARE(c->currentText(), QStringLiteral("EMPTY"));
        }
        QCOMPARE(m_form->RadioGroupItemIndex(), 0);
        // Index 1 is Korea, as the list of captions below shows, so the second protocol is the one
        // chosen at the start.
        QCOMPARE(m_form->RadioGroup1ItemIndex(), 1);
        QStringList sets;
        // findChildren() lists the buttons in the order they were added, so the comparison covers
        // the order as well as the captions.
        for (QRadioButton* r : m_form->RadioGroup->findChildren<QRadioButton*>())
            sets << r->text();
        QCOMPARE(sets, QStringList({"Набор №1", "Набор №2", "Оба набора"}));
        QStringList protocols;
        for (QRadioButton* r : m_form->RadioGroup1->findChildren<QRadioButton*>())
            protocols << r->text();
        QCOMPARE(protocols, QStringList({"Obd full", "Korea"}));
        // The three items sit side by side in one row.
        const auto items = m_form->RadioGroup->findChildren<QRadioButton*>();
        // Indexing up to 2 holds because the comparison of captions above ends the test unless
        // there are exactly three buttons.
        QCOMPARE(items[0]->y(), items[2]->y());
        QVERIFY(items[0]->x() < items[1]->x() && items[1]->x() < items[2]->x());

        QCOMPARE(m_form->ScrollBar1->minimum(), 0);
        QCOMPARE(m_form->ScrollBar1->maximum(), 255);
        QCOMPARE(m_form->ScrollBar1->orientation(), Qt::Horizontal);
    }

    // Colours as drawn on the screen, not as set.
    void fontsAndColours()
    {
        const QFontInfo label5(m_form->Label5->font());
        QCOMPARE(label5.family(), QStringLiteral("Liberation Mono"));
        QCOMPARE(label5.pixelSize(), 51);
        for (QLabel* l : {m_form->Label7, m_form->Label8, m_form->Label9}) {
            const QFontInfo f(l->font());
            QCOMPARE(f.family(), QStringLiteral("Tahoma"));
            QCOMPARE(f.pixelSize(), 53);
        }
        // This label starts without text and would have no red to count. It is resized to the
        // figures so that the grab shows them whole.
        m_form->Label7->setText(QStringLiteral("88"));
        m_form->Label7->adjustSize();
        // The large red figures, drawn smooth even though the small window font is not.
        for (QLabel* l : {m_form->Label5, m_form->Label7}) {
            const QImage image = l->grab().toImage();
            QVERIFY2(pixelsNear(image, QColor(255, 0, 0)) > 50, qPrintable(l->objectName()));
            QVERIFY2(hasBlendedEdges(image, QColor(255, 0, 0)), qPrintable(l->objectName()));
        }
        // The read-only identification fields show grey, the writable ones white.
        for (QLineEdit* grey : {m_form->Edit1, m_form->Edit3, m_form->Edit4}) {
            QVERIFY(grey->isReadOnly());
            // Only a difference from white is asked for, so the exact shade of grey may change.
            // The fields are still empty here, so no glyph can lie on the sampled point.
            QVERIFY(centreColour(grey) != QColor(Qt::white));
        }
        QVERIFY(!m_form->Edit2->isReadOnly());
        QCOMPARE(centreColour(m_form->Edit2), QColor(Qt::white));
        // At a height of 169 the sampled row is 84, in the gap between Panel6, which ends at row
        // 80, and Panel7, which starts at row 88.
        QCOMPARE(centreColour(m_form->Panel4), QColor(Qt::white));
        QVERIFY(m_form->Memo1->isReadOnly());
        // The memo is empty, so the bar must show even with nothing to scroll. isVisible() also
        // needs the first page to be in front, as it is at the start.
        QVERIFY(m_form->Memo1->verticalScrollBar()->isVisible());
        for (QPlainTextEdit* m : {m_form->Memo2, m_form->Memo3, m_form->Memo4}) {
            QCOMPARE(m->font().pixelSize(), 11);
            QCOMPARE(m->frameWidth(), 0);
        }
    }

    // The bold flag alone proves nothing: a font file may carry regular-weight glyphs under its bold
    // name, and then the text is drawn thin all the same.
    void boldFacesDrawHeavier_data()
    {
        QTest::addColumn<QString>("widget");
        for (const char* name : {"MineForm", "AboutForm", "TitleLabel", "Label7", "Label5"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void boldFacesDrawHeavier()
    {
        QFETCH(QString, widget);
        // findChild() searches only below the window, so the window itself has to be picked out by
        // name.
        const QWidget* w =
            widget == QStringLiteral("MineForm") ? m_form.get() : m_form->findChild<QWidget*>(widget);
        QVERIFY(w);
        const QFont font = w->font();
        QVERIFY(font.bold());
        // The same face and size with nothing but the weight changed, so a difference in ink comes
        // from the weight.
        QFont regular = font;
        regular.setBold(false);
        const int boldInk = inkOf(font);
        const int regularInk = inkOf(regular);
        // Asks for at least a quarter more ink without leaving whole numbers: 1000 dark pixels in
        // regular need 1250 in bold, as 1250 * 4 = 1000 * 5.
        QVERIFY2(boldInk * 4 >= regularInk * 5,
                 qPrintable(QStringLiteral("%1 vs %2").arg(boldInk).arg(regularInk)));
    }

    // Two columns of 18-pixel rows without headers, which the user can read but not edit.
    void valueGrid()
    {
        QTableWidget* g = m_form->ValueGrid;
        m_form->PageControl1->setCurrentIndex(1);
        QCOMPARE(g->columnCount(), 2);
        // The test makes the rows itself, so their height has to come from the table's default and
        // not from rows sized one by one.
        g->setRowCount(5);
        for (int r = 0; r < 5; ++r)
            QCOMPARE(g->rowHeight(r), 18);
        QVERIFY(!g->horizontalHeader()->isVisible());
        QVERIFY(!g->verticalHeader()->isVisible());
        // Five rows of 18 need only 90 of the 433 pixels, so the bar must be there even when there
        // is nothing to scroll.
        QVERIFY(g->verticalScrollBar()->isVisible());

        g->setItem(0, 1, new QTableWidgetItem(QStringLiteral("42")));
        const QRect cell = g->visualItemRect(g->item(0, 1));
        // On an editable cell the double click would open an editor, the 7 would go into it and
        // Return would store it.
        QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::keyClicks(g, QStringLiteral("7"));
        QTest::keyClick(g, Qt::Key_Return);
        QCOMPARE(g->item(0, 1)->text(), QStringLiteral("42"));
        // An open cell editor would be a line edit below the table, so finding none shows that
        // editing never began.
        QVERIFY(!g->findChild<QLineEdit*>());
    }

    // Each graph draws its line in pink inside the plot, labels its left axis and not its bottom one.
    void charts()
    {
        m_form->PageControl1->setCurrentIndex(2);
        for (ketrel::LineChart* chart : {m_form->Chart1, m_form->Chart2, m_form->Chart3}) {
            QCOMPARE(chart->series()->count(), 0);
            chart->leftAxis()->setRange(0, 100);
            // A zigzag between 20 and 80 over 26 points crosses the plot again and again but keeps
            // clear of its upper and lower edge.
            for (int x = 0; x <= 25; ++x)
                chart->series()->append(x, x % 2 ? 80 : 20);
            const QImage image = chart->grab().toImage();
            const QRect plot = chart->chartLayout().plot;
            // The plot takes the chart's full height of 155. right() names the last column inside,
            // so 635 is the edge of a chart 636 wide.
            QCOMPARE(plot.height(), 155);
            QCOMPARE(plot.right(), 635);

            QVERIFY(pixelsNear(image.copy(plot), QColor(255, 128, 128)) > 200);
            // The line must not run into the strip where the labels stand.
            QCOMPARE(pixelsNear(image.copy(QRect(0, 0, plot.left(), image.height())), QColor(255, 128, 128)),
                     0);
            // Labels only left of the plot.
            QVERIFY(darkPixels(image.copy(QRect(0, plot.top(), plot.left(), plot.height()))) > 20);
            // The height is clamped because a plot that reaches the lower edge leaves nothing
            // below it: with its last row at 154 the sum is 155 - 154 - 2 = -1.
            QCOMPARE(darkPixels(image.copy(QRect(plot.left(), plot.bottom() + 2, plot.width(),
                                                 std::max(0, image.height() - plot.bottom() - 2)))),
                     0);
            chart->series()->clear();
        }
    }

    void readOnlyFieldsGiveFocusAway_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Edit1") << "Edit1";
        QTest::newRow("Edit3") << "Edit3";
        QTest::newRow("Edit4") << "Edit4";
    }

    void readOnlyFieldsGiveFocusAway()
    {
        QFETCH(QString, name);
        auto* e = m_form->findChild<QLineEdit*>(name);
        // Gives the drag below something to select; an empty field could not show that selecting
        // is prevented.
        e->setText(QStringLiteral("0123456789"));
        m_form->activateWindow();
        // Widgets gain the focus only in an active window, so without this wait the focus checks
        // would fail for a reason of their own.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        // Starts from a field that does take the focus, so that its arrival on PageControl1 can be
        // put down to the click.
        m_form->Edit2->setFocus();
        QTRY_VERIFY(m_form->Edit2->hasFocus());

        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_VERIFY(m_form->PageControl1->hasFocus());
        QVERIFY(!e->hasFocus());
        QTest::mouseDClick(e, Qt::LeftButton, {}, QPoint(20, 10));
        // A drag across the text, from x 5 to x 100, is the other way to select; it must leave
        // neither a selection nor the focus.
        QTest::mousePress(e, Qt::LeftButton, {}, QPoint(5, 10));
        QTest::mouseMove(e, QPoint(100, 10));
        QTest::mouseRelease(e, Qt::LeftButton, {}, QPoint(100, 10));
        QVERIFY(!e->hasFocus());
        QVERIFY(!e->hasSelectedText());
        QCOMPARE(e->text(), QStringLiteral("0123456789"));
    }

    // A press the chart left unhandled would go on to the panel under it; none may get there.
    void chartsSwallowTheMouse()
    {
        m_form->PageControl1->setCurrentIndex(2);
        for (ketrel::LineChart* chart : {m_form->Chart1, m_form->Chart2, m_form->Chart3}) {
            // Sets a known range, so that a zoom or a shift caused by the mouse would show in the
            // limits checked at the end.
            chart->leftAxis()->setRange(0, 10);
            CountMousePresses counter;
            chart->parentWidget()->installEventFilter(&counter);
            // Tries a left drag, a right click, a double click and the wheel in turn. The counter
            // notices what gets through to the panel, and the axis checks notice what the chart
            // itself made of it.
            QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(100, 30));
            QTest::mouseMove(chart, QPoint(300, 120));
            QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(300, 120));
            QTest::mouseClick(chart, Qt::RightButton, {}, QPoint(200, 60));
            QTest::mouseDClick(chart, Qt::LeftButton, {}, QPoint(200, 60));
            // Built by hand and sent straight to the chart; an angle delta of 120 is one notch of
            // an ordinary wheel.
            QWheelEvent wheel(QPointF(200, 60), chart->mapToGlobal(QPointF(200, 60)), QPoint(),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(chart, &wheel);
            QCOMPARE(counter.presses, 0);
            QCOMPARE(chart->leftAxis()->min(), 0.0);
            QCOMPARE(chart->leftAxis()->max(), 10.0);
            QCOMPARE(chart->bottomAxis()->max(), 25.0);
            // Unhooked while the counter still exists, as it goes out of scope at the end of this
            // round.
            chart->parentWidget()->removeEventFilter(&counter);
        }
    }

    void aboutHidesWhenTheMainWindowIsActivated()
    {
        TAboutForm* about = m_form->AboutForm();
        QVERIFY(!about->isVisible());
        QCOMPARE(about->windowTitle(), QStringLiteral("About"));
        QCOMPARE(about->TitleLabel->text(), QStringLiteral("Ketrel v1.0"));
        QCOMPARE(about->TitleLabel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(about->TitleLabel->font().pixelSize(), 13);
        QVERIFY(about->TitleLabel->font().bold());

        // Done twice with the same pointer: the form is hidden and not destroyed, and it must open
        // again.
        for (int round = 0; round < 2; ++round) {
            m_form->ToolButton14->click();
            QVERIFY(about->isVisible());
            // The form has to be active first, or activating the main window afterwards would be
            // no change to react to.
            QVERIFY(QTest::qWaitForWindowActive(about));
            // Not modal: the main window still takes input.
            QVERIFY(!QApplication::activeModalWidget());
            // Lets the events of the opening run out, so that the hiding below answers
            // activateWindow().
            QTest::qWait(100);
            m_form->activateWindow();
            QTRY_VERIFY(!about->isVisible());
        }
    }

    void setupDialogShowsAndAppliesAllSix()
    {
        // Each of the six values differs from the one chosen later in the dialog, so a field that
        // was not passed on shows up at the end.
        SerialSettings current;
        current.port = "/dev/ttyUSB7";
        current.baudRate = 10400;
        current.dataBits = 7;
        current.parity = ketrel::Parity::Odd;
        current.stopBits = ketrel::StopBits::Two;
        current.flowControl = ketrel::FlowControl::Software;
        m_port->setSettings(current);
        // Seeding counted as one call. It is taken back here, so that the 1 expected at the end is
        // the dialog's own.
        m_port->settingsCalls = 0;
        m_port->open();

        runSetupDialog([&](ketrel::SerialSetupDialog& d) {
            QCOMPARE(d.portBox()->currentText(), QStringLiteral("/dev/ttyUSB7"));
            QVERIFY(d.portBox()->findText(QStringLiteral("SIM")) >= 0);
            QCOMPARE(d.baudBox()->currentText(), QStringLiteral("10400"));
            QCOMPARE(d.dataBitsBox()->currentText(), QStringLiteral("7"));
            // These boxes are checked by position: parity 1 is Odd and 4 is Space, stop bits 1 is
            // OneAndHalf and 2 is Two, flow control 1 is Hardware and 2 is Software. Reordering
            // the entries breaks this pairing.
            QCOMPARE(d.parityBox()->currentIndex(), 1);
            QCOMPARE(d.stopBitsBox()->currentIndex(), 2);
            QCOMPARE(d.flowBox()->currentIndex(), 2);
            QCOMPARE(d.settings(), current);

            // Typed in and not picked, because the port box also takes names that are not in its
            // list.
            d.portBox()->setEditText(QStringLiteral("COM3"));
            d.baudBox()->setCurrentText(QStringLiteral("9600"));
            d.dataBitsBox()->setCurrentText(QStringLiteral("8"));
            d.stopBitsBox()->setCurrentIndex(1);
            d.parityBox()->setCurrentIndex(4);
            d.flowBox()->setCurrentIndex(1);
            // Nothing reaches the port before OK.
            QCOMPARE(m_port->settingsCalls, 0);
            d.buttons()->button(QDialogButtonBox::Ok)->click();
        });
        // All six values must arrive in a single call, not in one call for each field.
        QCOMPARE(m_port->settingsCalls, 1);
        const SerialSettings s = m_port->settings();
        QCOMPARE(s.port, std::string("COM3"));
        QCOMPARE(s.baudRate, 9600);
        QCOMPARE(s.dataBits, 8);
        QCOMPARE(s.stopBits, ketrel::StopBits::OneAndHalf);
        QCOMPARE(s.parity, ketrel::Parity::Space);
        QCOMPARE(s.flowControl, ketrel::FlowControl::Hardware);
    }

    void setupDialogCancelChangesNothing()
    {
        const SerialSettings before = m_port->settings();
        runSetupDialog([&](ketrel::SerialSetupDialog& d) {
            d.portBox()->setEditText(QStringLiteral("SIM"));
            d.baudBox()->setCurrentIndex(0);
            d.parityBox()->setCurrentIndex(2);
            d.buttons()->button(QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(m_port->settingsCalls, 0);
        QCOMPARE(m_port->settings(), before);
        // No settings were ever handed to this port, so COM1 is the value a fresh SerialSettings
        // starts with.
        QCOMPARE(before.port, std::string("COM1"));
    }

    void setupDialogRefusesABlankPortName()
    {
        runSetupDialog([&](ketrel::SerialSetupDialog& d) {
            // Two spaces and not an empty text: a name made of blanks alone must count as no name.
            d.portBox()->setEditText(QStringLiteral("  "));
            QVERIFY(!d.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
            d.reject();
        });
        QCOMPARE(m_port->settingsCalls, 0);
    }
};

// Supplies main() with an application object for the widgets. The moc include after it is needed
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MineFormTest)
#include "MineFormTest.moc"
