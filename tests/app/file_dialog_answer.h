#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

// Answers the next file dialog the window opens, as a user would: type the
// path into its name field and press Enter. The dialog may refuse while it
// still reads the folder, so the answer is repeated until it closes.
inline void answerNextFileDialog(const QString &path)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                name->setText(path);
                QTest::keyClick(name, Qt::Key_Return);
                if (!dialog->isVisible())
                    poll->deleteLater();
                return;
            }
        }
    });
    poll->start(10);
}
