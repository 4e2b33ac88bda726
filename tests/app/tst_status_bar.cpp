/*
 * Feeds StatusSnapshot values to a StatusBar and reads back its labels, status text, dot colour
 * and progress bar. rebuild() takes over a whole snapshot, while refreshProgress() moves just the
 * progress and the text. The bar keeps its widgets between calls, so the tests send several
 * snapshots in a row to one bar to catch leftovers.
 */
#include "status_bar.h"
#include "theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace {

// Builds the record in memory, so nothing has to exist at the path.
OpenedFilePtr file(const QString &path, qint64 length)
{
    return std::make_shared<const OpenedFile>(OpenedFile{path, length, TextFileEncoding::utf8, 0});
}

// A shown file with as many metrics as asked for: the plain ones, or every one.
StatusSnapshot shownFile(bool everyMetric)
{
    StatusSnapshot state;
    state.status = QStringLiteral("Ready");
    state.displayFile = file(QStringLiteral("/d/a.log"), 2048);
    state.sourceFile = state.displayFile;
    state.window = FileWindow{QStringLiteral("x"), 0, 1, true, true, false};
    if (everyMetric) {
        state.notice = QStringLiteral("Changed on disk");
        state.following = Following::paused;
        // Shown as "1,234 lines"; a snapshot without a count shows "Analysis pending" in its
        // place.
        state.count = 1234;
        state.caret = CaretPosition{3, 4};
    }
    return state;
}

// The metric labels shown, without their symbols.
QStringList shownMetrics(const StatusBar &bar)
{
    QStringList texts;
    const auto *metrics = bar.findChild<QWidget *>(QStringLiteral("statusMetrics"));
    for (const QLabel *label : metrics->findChildren<QLabel *>()) {
        // The bar is never put on screen, so isVisible() would be false for each label;
        // isVisibleTo() asks whether it would show along with the bar.
        if (label->isVisibleTo(&bar) && metrics->isVisibleTo(&bar))
            texts.append(label->text().section(QStringLiteral("  "), 1));
    }
    return texts;
}

} // namespace

class TestStatusBar : public QObject
{
    Q_OBJECT

private slots:
    // The labels are kept and reused: fewer metrics hide the rest, and more
    // bring them back with their new texts.
    void showsTheMetricsOfEachSnapshot()
    {
        StatusBar bar;
        QCOMPARE(shownMetrics(bar), QStringList());
        const QStringList every{"Changed on disk", "Following paused", "2.00 KB", "UTF-8", "1,234 lines", "Ln 3, Col 4",
                                "100% loaded"};
        const QStringList plain{"2.00 KB", "UTF-8", "Analysis pending", "100% loaded"};
        bar.rebuild(shownFile(true));
        QCOMPARE(shownMetrics(bar), every);
        bar.rebuild(shownFile(false));
        QCOMPARE(shownMetrics(bar), plain);
        // An empty snapshot has no file, so the labels must all hide, not keep the last texts.
        bar.rebuild(StatusSnapshot{});
        QCOMPARE(shownMetrics(bar), QStringList());
        bar.rebuild(shownFile(true));
        QCOMPARE(shownMetrics(bar), every);
    }

    void dotAndTextFollowTheState()
    {
        StatusBar bar;
        StatusSnapshot state = shownFile(false);
        state.status = QStringLiteral("Could not read: gone");
        state.failed = true;
        bar.rebuild(state);
        QCOMPARE(bar.statusText(), state.status);
        QCOMPARE(bar.dotColor(), Theme::error);

        state.status = QStringLiteral("Searching\u2026");
        state.failed = false;
        state.busy = true;
        state.progress = 0.5;
        bar.rebuild(state);
        QCOMPARE(bar.statusText(), state.status);
        QCOMPARE(bar.dotColor(), Theme::busy);
        QVERIFY(bar.findChild<QProgressBar *>()->isVisibleTo(&bar));

        // Progress alone moves the bar and the text, not the metrics.
        StatusSnapshot counting = shownFile(true);
        // This snapshot has a count of 1234, yet the metrics below still say "Analysis pending"
        // from the last rebuild().
        counting.counting = true;
        counting.progress = 0.25;
        bar.refreshProgress(counting);
        // A quarter of the 2048 bytes is 512 B.
        QCOMPARE(bar.statusText(), QStringLiteral("Counting lines: 25.0%  \u2022  512 B / 2.00 KB"));
        QCOMPARE(shownMetrics(bar), (QStringList{"2.00 KB", "UTF-8", "Analysis pending", "100% loaded"}));
        // The bar works in thousandths, so 0.25 becomes 250.
        QCOMPARE(bar.findChild<QProgressBar *>()->value(), 250);
    }
};

QTEST_MAIN(TestStatusBar)
#include "tst_status_bar.moc"
