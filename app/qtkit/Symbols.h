#pragma once
// The few symbols the settings draw, by the names the panes give them, drawn with QPainter in
// one colour into a square.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <string_view>

namespace vvx::settings {

// False, and nothing drawn, for a name it doesn't know.
bool paintSymbol(QPainter& painter, std::string_view name, const QRectF& square,
                 const QColor& colour);

} // namespace vvx::settings
