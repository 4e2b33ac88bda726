// moorglass-surface-bench: times the text surface on the offscreen platform,
// installing a display window and painting its first frame, and repainting
// after one scroll step, for the window shapes the viewer meets. Prints one
// JSON object with the median milliseconds of each case.

#include "bench_json.h"
#include "surface/text_surface.h"
#include "viewer_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Odd, so the median is a single middle run: index 15 of 31.
constexpr int runs = 31;
// Runs made before the measured ones and kept out of the medians.
constexpr int warmUps = 3;
// Counted in UTF-16 code units, 256 * 1024 of them.
constexpr qsizetype windowChars = 262'144;

// The same seed always gives the same text, here rows of equal length that look like log entries.
QString logLines(quint32 seed)
{
    QRandomGenerator random(seed);
    const QStringList words{QStringLiteral("request"), QStringLiteral("served"), QStringLiteral("cache"),
                            QStringLiteral("miss"), QStringLiteral("user=42"), QStringLiteral("GET"),
                            QStringLiteral("/api/v1/items"), QStringLiteral("latency_ms=17"), QStringLiteral("ok")};
    QString text;
    // 262,144 / 800 is 327, less one for the line break: 326 characters a row, and 261,600 code
    // units in all.
    const qsizetype lineLength = windowChars / 800 - 1;
    for (int line = 0; line < 800; ++line) {
        QString row = QStringLiteral("2026-12-15T08:%1:%2.%3Z INFO ")
                          .arg(line / 60 % 60, 2, 10, QLatin1Char('0'))
                          .arg(line % 60, 2, 10, QLatin1Char('0'))
                          .arg(random.bounded(1000), 3, 10, QLatin1Char('0'));
        // Filled past the wanted length and then cut, so rows match in length whatever words were
        // drawn.
        while (row.size() < lineLength)
            row += words[random.bounded(words.size())] + QLatin1Char(' ');
        row.truncate(lineLength);
        text += row + QLatin1Char('\n');
    }
    return text;
}

QString singleLine(quint32 seed)
{
    QRandomGenerator random(seed);
    // Left uninitialized because the loop sets every position. No line break is among them, so the
    // window is one line.
    QString text(windowChars, Qt::Uninitialized);
    for (qsizetype i = 0; i < windowChars; ++i)
        text[i] = QChar(char16_t(u'a' + random.bounded(26)));
    return text;
}

QString minifiedJson(quint32 seed)
{
    QRandomGenerator random(seed);
    QString text = QStringLiteral("[");
    // An entry takes at most 65 characters, so stopping 80 short of 8192 keeps the text within 8
    // KiB.
    while (text.size() < 8192 - 80) {
        text += QStringLiteral("{\"id\":%1,\"name\":\"item-%2\",\"tags\":[\"a\",\"b\"],\"price\":%3.%4},")
                    .arg(random.bounded(1'000'000))
                    .arg(random.bounded(10'000))
                    .arg(random.bounded(1000))
                    .arg(random.bounded(100), 2, 10, QLatin1Char('0'));
    }
    // Each entry ends in a comma; the last one has to go for the array to be valid JSON.
    text.chop(1);
    return text + QLatin1Char(']');
}

QString cjkLines(quint32 seed)
{
    QRandomGenerator random(seed);
    QString text;
    // 800 lines of 108 characters of three UTF-8 bytes: a window of about 256 KiB.
    for (int line = 0; line < 800; ++line) {
        // Gives U+4E00 to U+9DFF, which holds no surrogates, so each character is one code unit.
        // With its line break a line has 325 bytes, 260,000 for all 800.
        for (int i = 0; i < 108; ++i)
            text += QChar(char16_t(0x4E00 + random.bounded(0x5000)));
        text += QLatin1Char('\n');
    }
    return text;
}

// Sorts its own copy and takes the middle, so the list must not be empty; one slow run hardly
// moves it.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Each run installs a text and paints it, then scrolls one line and paints again, timing the two
// apart.
QString measureCase(ViewerArea &area, const QString &name, const std::function<QString(quint32)> &make)
{
    TextSurface *surface = area.surface();
    // Two windows of the same shape, installed in turn, so every run lays out a new text.
    const QString texts[] = {make(1), make(2)};
    QList<double> install;
    QList<double> scroll;
    // A scroll repaints the surface only: its region of the window, into a
    // frame that already exists, as the window's backing store would.
    const QRect surfaceArea(surface->viewport()->mapTo(&area, QPoint()), surface->viewport()->size());
    QImage frame(area.size(), QImage::Format_ARGB32_Premultiplied);
    double first = 0;
    for (int run = 0; run < warmUps + runs; ++run) {
        TextSurfaceContent content;
        content.text = texts[run % 2];
        // Start line and key change with every run, so no two installs carry the same content.
        content.startLine = 1 + 800 * run;
        content.key = QString::number(run);
        const double installed = milliseconds([&] {
            surface->setContent(content);
            // The run before has left the surface scrolled, so both positions go back to the start
            // for equal frames.
            surface->jumpTo(0);
            surface->jumpHorizontalTo(0);
            // Paints the whole area into a pixmap before it returns, which puts the first frame
            // inside the measured time.
            area.grab();
        });
        const double scrolled = milliseconds([&] {
            surface->jumpTo(surface->pixels() + surface->metrics().lineHeight);
            area.render(&frame, surfaceArea.topLeft(), QRegion(surfaceArea));
        });
        // The cold first install is reported by itself, since it falls among the warm-ups and
        // would otherwise be lost.
        if (run == 0)
            first = installed;
        // Of 34 runs, 0 to 2 are dropped and 3 to 33 enter the medians.
        if (run >= warmUps) {
            install.append(installed);
            scroll.append(scrolled);
        }
    }
    // The paint statistics are read after the loop and so describe the last scroll repaint, not an
    // install.
    return BenchJson()
        .add("case", name)
        .add("codeUnits", qint64(texts[0].size()))
        .add("firstInstallMs", first)
        .add("installAndFirstFrameMs", median(install))
        .add("scrollStepMs", median(scroll))
        .add("linesPaintedLastFrame", surface->lastPaintStats().lines)
        .add("codeUnitsPaintedLastFrame", surface->lastPaintStats().codeUnits)
        .toString();
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, which picks its platform when constructed; a value set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ViewerArea area;
    area.resize(1280, 760);
    // No event loop is started: grab() and render() paint directly when called.
    area.show();

    QStringList cases;
    cases.append(measureCase(area, QStringLiteral("800 lines, 256 KiB"), logLines));
    cases.append(measureCase(area, QStringLiteral("single line, 256 KiB"), singleLine));
    cases.append(measureCase(area, QStringLiteral("minified JSON line, 8 KiB"), minifiedJson));
    cases.append(measureCase(area, QStringLiteral("800 CJK lines"), cjkLines));
    const QString json = BenchJson()
                             .add("runs", runs)
                             .add("viewport", QStringLiteral("%1x%2").arg(area.surface()->viewport()->width())
                                                  .arg(area.surface()->viewport()->height()))
                             .addRaw("cases", QLatin1Char('[') + cases.join(QLatin1Char(',')) + QLatin1Char(']'))
                             .toString();
    std::fputs(json.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
