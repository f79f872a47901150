/*
 * Checks a scroll bar based slider: which ranges it refuses, how it clamps positions, and that its
 * change handler runs once for each real change of position, with the final range already in
 * place. A probe subclass records what the handler sees at every run. The table tests set up a
 * start state, clear that record, perform one operation and compare. The remaining tests show the
 * widget and work it by keys, clicks and a drag, so real input goes through the same rules.
 */
#include "service/Slider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <stdexcept>
#include <vector>

using ketrel::Slider;
using ketrel::SliderRangeError;

namespace
{

// What the change handler saw each time it ran: the range must already be the final one.
struct Seen {
    int position;
    int min;
    int max;
    // Compares the range as well as the position, so a handler run in the middle of a range
    // change, still seeing the old limits, makes a test fail.
    bool operator==(const Seen& o) const { return position == o.position && min == o.min && max == o.max; }
};

// The real widget; only the style option is opened up, to find where the arrows and pages are.
class ProbeSlider : public Slider
{
public:
    // The handler reads the slider's state at the moment it runs rather than afterwards. Set-up
    // calls are recorded too, which is why the tests clear the list before the step they examine.
    ProbeSlider()
    {
        setChangeHandler([this] { seen.push_back({position(), minimum(), maximum()}); });
    }

    // The style decides where the parts of a scroll bar lie, so the point to click is asked from
    // it. initStyleOption is protected in QScrollBar, which is why this sits in a subclass.
    QPoint centreOf(QStyle::SubControl control) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this).center();
    }

    // A style that leaves a part out gives an empty rectangle for it, and its centre would be no
    // meaningful place to click.
    bool hasControl(QStyle::SubControl control) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return !style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this).isEmpty();
    }

    // One entry for each run of the handler, in order.
    std::vector<Seen> seen;
};

// Lets a data row name the call to make, so one test body serves all the setters.
enum class Op { SetPosition, SetMinimum, SetMaximum, SetRange, SetParams, SetValue };

// b and c are unused where the operation takes fewer arguments.
void perform(Slider& s, Op op, int a, int b, int c)
{
    switch (op) {
    case Op::SetPosition:
        s.setPosition(a);
        break;
    case Op::SetMinimum:
        s.setMin(a);
        break;
    case Op::SetMaximum:
        s.setMax(a);
        break;
    case Op::SetRange:
        s.setLimits(a, b);
        break;
    // The position comes first, then minimum and maximum, unlike setLimits, which takes only the
    // two limits.
    case Op::SetParams:
        s.setParams(a, b, c);
        break;
    // Goes through the value setter known from Qt's sliders instead of the slider's own
    // setPosition, to show that both ways end up the same.
    case Op::SetValue:
        s.setValue(a);
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Op)

class SliderTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesRanges_data();
    void refusesRanges();
    void acceptedChanges_data();
    void acceptedChanges();
    void keys_data();
    void keys();
    void arrowAndPageClicks_data();
    void arrowAndPageClicks();
    void drag();
};

// The first three columns are the start state, which must itself be acceptable; a, b and c are the
// arguments of the operation under test.
void SliderTest::refusesRanges_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");

    QTest::newRow("max below min") << 30 << 10 << 50 << Op::SetMaximum << 5 << 0 << 0;
    // -1 is above the minimum -30 and is still refused: a maximum below zero is not accepted
    // whatever the minimum is. Zero is the lowest one allowed, as the "max zero" row among the
    // accepted changes shows.
    QTest::newRow("max below zero, above min") << -10 << -30 << 20 << Op::SetMaximum << -1 << 0 << 0;
    QTest::newRow("min above max") << 30 << 10 << 50 << Op::SetMinimum << 60 << 0 << 0;
    // The take-over sets the maximum first: a new range wholly below the previous one is refused.
    QTest::newRow("new range below the previous") << 150 << 100 << 200 << Op::SetMaximum << 50 << 0 << 0;
    QTest::newRow("range inverted") << 30 << 10 << 50 << Op::SetRange << 60 << 50 << 0;
    QTest::newRow("params inverted") << 30 << 10 << 50 << Op::SetParams << 55 << 60 << 50;
    // Position and limits agree with each other here; the negative maximum alone causes the
    // refusal.
    QTest::newRow("params max below zero") << 30 << 10 << 50 << Op::SetParams << -5 << -10 << -1;
}

void SliderTest::refusesRanges()
{
    QFETCH(int, position);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(Op, op);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);

    ProbeSlider s;
    s.setParams(position, min, max);
    s.seen.clear();

    // Needed because a call that throws nothing would otherwise pass: the state would look
    // unchanged for a harmless operation as well.
    bool refused = false;
    try {
        perform(s, op, a, b, c);
    } catch (const std::runtime_error& e) {
        refused = true;
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Scrollbar property out of range"));
        // The catch takes the base class, so callers that know only std::runtime_error are served;
        // the cast then confirms the exact type behind it.
        QVERIFY(dynamic_cast<const SliderRangeError*>(&e) != nullptr);
    }
    QVERIFY(refused);
    // A refusal is complete: limits and position are as before and the handler has not run, even
    // for the calls that set several values at once.
    QCOMPARE(s.minimum(), min);
    QCOMPARE(s.maximum(), max);
    QCOMPARE(s.position(), position);
    QVERIFY(s.seen.empty());
}

void SliderTest::acceptedChanges_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("newPosition");
    QTest::addColumn<int>("newMin");
    QTest::addColumn<int>("newMax");

    QTest::newRow("position moved") << 30 << 0 << 100 << Op::SetPosition << 31 << 0 << 0 << 31 << 0 << 100;
    QTest::newRow("position unchanged")
        << 30 << 0 << 100 << Op::SetPosition << 30 << 0 << 0 << 30 << 0 << 100;
    QTest::newRow("position above max")
        << 30 << 0 << 100 << Op::SetPosition << 130 << 0 << 0 << 100 << 0 << 100;
    // 130 is clamped to 100, where the slider already stands, so this is no change and the handler
    // stays quiet.
    QTest::newRow("already at max") << 100 << 0 << 100 << Op::SetPosition << 130 << 0 << 0 << 100 << 0 << 100;
    QTest::newRow("position below min") << 30 << 0 << 100 << Op::SetPosition << -5 << 0 << 0 << 0 << 0 << 100;
    QTest::newRow("inherited setValue") << 30 << 0 << 100 << Op::SetValue << 130 << 0 << 0 << 100 << 0 << 100;
    QTest::newRow("single position") << 40 << 40 << 40 << Op::SetPosition << 41 << 0 << 0 << 40 << 40 << 40;
    // Lowering the maximum to 50 pulls the position down from 80, and the handler must see 50
    // together with the new range 0 to 50.
    QTest::newRow("max below position") << 80 << 0 << 100 << Op::SetMaximum << 50 << 0 << 0 << 50 << 0 << 50;
    QTest::newRow("max zero") << 0 << -20 << 20 << Op::SetMaximum << 0 << 0 << 0 << 0 << -20 << 0;
    QTest::newRow("min above position")
        << 10 << 0 << 100 << Op::SetMinimum << 40 << 0 << 0 << 40 << 40 << 100;
    // The minimum may go below zero, unlike the maximum. The position stays at 0, so the new range
    // alone does not run the handler.
    QTest::newRow("min negative") << 0 << 0 << 100 << Op::SetMinimum << -20 << 0 << 0 << 0 << -20 << 100;
    QTest::newRow("range to one position")
        << 0 << 0 << 255 << Op::SetRange << 40 << 40 << 0 << 40 << 40 << 40;
    QTest::newRow("range unchanged") << 30 << 0 << 100 << Op::SetRange << 0 << 100 << 0 << 30 << 0 << 100;
    // Clamped to 100 by the new range on the way, then set: reported once, at 150.
    QTest::newRow("params wholly above")
        << 10 << 0 << 100 << Op::SetParams << 150 << 100 << 200 << 150 << 100 << 200;
    // The new limits are applied before the position is clamped: 500 ends at the new maximum 255,
    // not at the old 100.
    QTest::newRow("params clamp") << 10 << 0 << 100 << Op::SetParams << 500 << 0 << 255 << 255 << 0 << 255;
    QTest::newRow("params unchanged") << 30 << 0 << 100 << Op::SetParams << 30 << 0 << 100 << 30 << 0 << 100;
}

void SliderTest::acceptedChanges()
{
    QFETCH(int, position);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(Op, op);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, newPosition);
    QFETCH(int, newMin);
    QFETCH(int, newMax);

    ProbeSlider s;
    s.setParams(position, min, max);
    s.seen.clear();

    perform(s, op, a, b, c);

    QCOMPARE(s.position(), newPosition);
    QCOMPARE(s.minimum(), newMin);
    QCOMPARE(s.maximum(), newMax);
    // Whether the handler ran depends on the position alone. A row that changes only the range
    // expects no run, a row that moves the position expects exactly one.
    if (newPosition == position) {
        QVERIFY(s.seen.empty());
    } else {
        QCOMPARE(s.seen.size(), std::size_t{1});
        QVERIFY(s.seen.front() == (Seen{newPosition, newMin, newMax}));
    }
}

void SliderTest::keys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");

    QTest::newRow("right") << 50 << int(Qt::Key_Right) << 51;
    QTest::newRow("left") << 50 << int(Qt::Key_Left) << 49;
    // Down and Up work like Right and Left: the value grows downwards.
    QTest::newRow("down") << 50 << int(Qt::Key_Down) << 51;
    QTest::newRow("up") << 50 << int(Qt::Key_Up) << 49;
    QTest::newRow("page down") << 50 << int(Qt::Key_PageDown) << 60;
    QTest::newRow("page up") << 50 << int(Qt::Key_PageUp) << 40;
    QTest::newRow("home") << 50 << int(Qt::Key_Home) << 0;
    QTest::newRow("end") << 50 << int(Qt::Key_End) << 100;
    // A key that cannot move the slider any further must not report a change.
    QTest::newRow("right at max") << 100 << int(Qt::Key_Right) << 100;
    QTest::newRow("home at min") << 0 << int(Qt::Key_Home) << 0;
}

void SliderTest::keys()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);

    ProbeSlider s;
    s.setParams(start, 0, 100);
    // The page rows of the table rely on this step: 50 becomes 60 or 40.
    s.setPageStep(10);
    s.resize(257, 16);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    s.setFocus();
    // Cleared after the set-up, because moving the new slider to its start position may already
    // have run the handler.
    s.seen.clear();

    QTest::keyClick(&s, static_cast<Qt::Key>(key));

    QCOMPARE(s.position(), expected);
    if (expected == start)
        QVERIFY(s.seen.empty());
    else
        QVERIFY(s.seen == (std::vector<Seen>{{expected, 0, 100}}));
}

void SliderTest::arrowAndPageClicks_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("singleStep");

    // The sub-control is stored as an int and cast back in the test. The direction is 1 towards
    // the maximum and -1 towards the minimum.
    QTest::newRow("add line") << int(QStyle::SC_ScrollBarAddLine) << 1 << true;
    QTest::newRow("sub line") << int(QStyle::SC_ScrollBarSubLine) << -1 << true;
    QTest::newRow("add page") << int(QStyle::SC_ScrollBarAddPage) << 1 << false;
    QTest::newRow("sub page") << int(QStyle::SC_ScrollBarSubPage) << -1 << false;
}

void SliderTest::arrowAndPageClicks()
{
    QFETCH(int, control);
    QFETCH(int, direction);
    QFETCH(bool, singleStep);
    const auto sub = static_cast<QStyle::SubControl>(control);

    ProbeSlider s;
    s.setParams(50, 0, 100);
    s.setPageStep(10);
    s.resize(257, 16);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    if (!s.hasControl(sub))
        QSKIP("this style draws no such part");
    s.seen.clear();

    // Press and release at once: the scroll bar's auto-repeat never gets to fire.
    QTest::mouseClick(&s, Qt::LeftButton, {}, s.centreOf(sub));

    // One click gives one report, and the position reported is the one the slider ends on.
    QCOMPARE(s.seen.size(), std::size_t{1});
    QCOMPARE(s.seen.front().position, s.position());
    // An arrow moves by exactly one. For a page click only the direction is checked: from 50 to 40
    // with direction -1 the product is 10, which is positive.
    if (singleStep)
        QCOMPARE(s.position(), 50 + direction);
    else
        QVERIFY((s.position() - 50) * direction > 0);
}

void SliderTest::drag()
{
    ProbeSlider s;
    s.setParams(0, 0, 100);
    s.setPageStep(10);
    s.resize(257, 16);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));

    // Every valueChanged Qt emits, to compare with the handler's runs.
    std::vector<int> emitted;
    // Connected after the set-up, so the list starts with the drag itself.
    QObject::connect(&s, &QAbstractSlider::valueChanged, &s, [&emitted](int v) { emitted.push_back(v); });

    const QPoint handle = s.centreOf(QStyle::SC_ScrollBarSlider);
    QTest::mousePress(&s, Qt::LeftButton, {}, handle);
    // Moves with the left button held, as a drag sends them.
    const auto dragTo = [&s](QPoint at) {
        // A move event names no button as its cause but lists the left one as held; without that
        // the scroll bar would not take it as part of a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), s.mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&s, &move);
    };
    // Thirty moves of four pixels each, all to the right, so the position can only grow.
    for (int dx = 4; dx <= 120; dx += 4)
        dragTo(handle + QPoint(dx, 0));
    // Moves that land on the current position are no change.
    for (int i = 0; i < 3; ++i)
        dragTo(handle + QPoint(120, 0));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, handle + QPoint(120, 0));

    // Guards the comparisons below, which would also hold for a drag that moved nothing. Not each
    // of the thirty moves has to reach a new position, so ten are enough.
    QVERIFY2(s.seen.size() >= 10, "the drag moved the slider step by step");
    QCOMPARE(s.seen.back().position, s.position());
    std::vector<int> changes;
    int last = 0;
    // Qt may emit the same value more than once. Repeats in a row are dropped, so 1, 1, 2 becomes
    // 1, 2; starting from 0, the slider's start position, also drops an emission that reports no
    // move.
    for (int v : emitted) {
        if (v != last)
            changes.push_back(v);
        last = v;
    }
    // The handler must have run exactly once for each real change, in the same order and with the
    // same values.
    QCOMPARE(s.seen.size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        QCOMPARE(s.seen[i].position, changes[i]);
        if (i > 0)
            QVERIFY(s.seen[i].position > s.seen[i - 1].position);
    }
}

QTEST_MAIN(SliderTest)
#include "SliderTest.moc"
