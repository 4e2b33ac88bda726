#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTextFormat>

class QTextCursor;
class QWidget;

// Shows the user guide over the parent's window, modal to that window, and completes when it is closed
// (its close buttons, Escape, a click beside it, or the window going away). A new guide starts at the top.
// With no parent there is no window to show it over, and the task completes at once.
QCoro::Task<void> showUserGuideDialog(QWidget *parent);

// Shows the about box like the guide and completes when it is closed.
QCoro::Task<void> showAboutDialog(QWidget *parent);

// One titled section of the user guide. The guide's sections share one document, so that a selection
// can run across several of them and be copied as one text.
class GuideSection
{
public:
    // Marks the blocks of the guide's document that are section headings.
    static constexpr int HeadingProperty = QTextFormat::UserProperty + 1;

    GuideSection(QString title, QString body, bool isLast);

    const QString &title() const { return m_title; }
    // May hold LF line breaks; each starts a new line.
    const QString &body() const { return m_body; }
    // The final section leaves no space below itself.
    bool isLast() const { return m_isLast; }

    // Appends the heading and, below it, the body at the cursor, which must be at the document's end.
    void build(QTextCursor &cursor) const;

private:
    QString m_title;
    QString m_body;
    bool m_isLast;
};

// The guide's sections, top to bottom.
QList<GuideSection> guideSections();

