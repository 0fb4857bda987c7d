/*
 * Builds the application's alerts. makeAlert sets up a message box that deletes itself on close,
 * with a fixed frame, the application's icon, and title and text shown as plain text; it neither
 * adds buttons nor shows the box. showProblem and openLink add their buttons, then show the box
 * with open(), which returns at once, and raise and activate it so it comes to the front. openLink
 * shows its alert only when the opener refuses the address.
 */
#include "app/qtkit/Notices.h"

#include "app/qtkit/FixedWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

namespace vvx::app {

QMessageBox* makeAlert(const QString& title, const QString& text) {
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not "Veilvox", the task-bar entry's name: a task bar would list two alike.
    box->setWindowTitle(QStringLiteral("Veilvox Alert"));
    setFixedFrame(box);
    // The icon is whatever QApplication::setWindowIcon set, taken at 64 × 64.
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(text);
    // The text may carry words from outside (a server's error): never read as markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    return box;
}

QMessageBox* showProblem(const QString& title, const QString& text) {
    QMessageBox* box = makeAlert(title, text);
    box->setDefaultButton(box->addButton(QMessageBox::Ok));
    // open() returns at once, unlike exec(), so the caller keeps running while the alert stays up.
    box->open();
    box->raise();
    box->activateWindow();
    return box;
}

bool openLink(const QUrl& url, const UrlOpener& open) {
    if (open(url)) return true;
    QMessageBox* box =
        makeAlert(QStringLiteral("Veilvox couldn’t open a web browser"),
                  QStringLiteral("No browser took the address. Copy it and open it in a browser "
                                 "yourself:\n\n") +
                      url.toString());
    QPushButton* copy = box->addButton(QStringLiteral("Copy Address"), QMessageBox::ActionRole);
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // The address is copied into the lambda as a string, so the button still works after url is
    // gone. With the box as context, the connection ends when the box deletes itself.
    QObject::connect(copy, &QPushButton::clicked, box, [address = url.toString()] {
        QGuiApplication::clipboard()->setText(address);
    });
    box->open();
    box->raise();
    box->activateWindow();
    // False even though an alert is now up: the caller learns only that the browser refused the
    // address.
    return false;
}

} // namespace vvx::app
