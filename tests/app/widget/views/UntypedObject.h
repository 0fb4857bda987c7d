#pragma once
// An object whose class carries no type information, as some that a library's own code hands to
// Qt (the web engine's render item among them): a dynamic_cast on it reads a null type record.

#include <QObject>

#include <memory>

namespace vvx::app {

std::unique_ptr<QObject> makeUntypedObject();

} // namespace vvx::app
