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

UntypedObject::UntypedObject() : object_(new Untyped) {}

UntypedObject::~UntypedObject() {
    delete object_;
}

} // namespace vvx::app
