#pragma once
// The symbols of the stick's views (links, battery, phone, lock, brightness), drawn into the
// unit square the painter was scaled to.

#include <QColor>
#include <QPainter>
#include <string_view>

namespace vvx::settings {

// False, and nothing drawn, for a name it doesn't know.
bool paintStickSymbol(QPainter& painter, std::string_view name, const QColor& colour);

} // namespace vvx::settings
