#pragma once
// An object whose class carries no type information, as some that a library's own code hands to
// Qt (the web engine's render item among them): a dynamic_cast on it reads a null type record.

#include <QObject>

namespace vvx::app {

// Made and destroyed by code built without type information: the sanitizer build's check of
// member calls would find the object invalid anywhere else.
class UntypedObject {
  public:
    UntypedObject();
    ~UntypedObject();
    UntypedObject(const UntypedObject&) = delete;
    UntypedObject& operator=(const UntypedObject&) = delete;

    QObject* get() const { return object_; }

  private:
    QObject* object_;
};

} // namespace vvx::app
