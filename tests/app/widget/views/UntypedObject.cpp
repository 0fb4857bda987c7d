// Built without type information (see CMakeLists.txt): the class's virtual table holds no type
// record, like a library class that exports none.
#include "tests/app/widget/views/UntypedObject.h"

#include <QEvent>

namespace vvx::app {
namespace {

class Untyped final : public QObject {
  public:
    bool event(QEvent* event) override { return QObject::event(event); }
};

} // namespace

std::unique_ptr<QObject> makeUntypedObject() {
    return std::make_unique<Untyped>();
}

} // namespace vvx::app
