#pragma once
// Telling the user that something they asked for couldn't be done, and what they can do
// instead: a window of its own that doesn't block what runs, closed with its button.

#include <QDesktopServices>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>

namespace vvx::app {

// An alert as every alert of the application looks: the application's icon, the title in bold,
// the text below it. The caller adds buttons and shows it.
QMessageBox* makeAlert(const QString& title, const QString& text);

// Shows the problem with an OK button; the window deletes itself when closed.
QMessageBox* showProblem(const QString& title, const QString& text);

using UrlOpener = std::function<bool(const QUrl&)>;

// Opens the address in the browser. When that fails, says so and offers to copy the address.
// Returns whether the browser took it.
bool openLink(const QUrl& url, const UrlOpener& open = &QDesktopServices::openUrl);

} // namespace vvx::app
