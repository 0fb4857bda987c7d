/*
 * Builds an array file from name-keyed arrays and string metadata, each moved into a shared
 * read-only map, and looks arrays up by name. A name that is absent throws EngineError "missing "
 * + name.
 */
#include "engine/ArrayFile.h"

namespace vvx::engine {

ArrayFile::ArrayFile(std::map<std::string, Tensor, std::less<>> arrays,
                     std::map<std::string, std::string, std::less<>> metadata)
    : arrays_(
          std::make_shared<const std::map<std::string, Tensor, std::less<>>>(std::move(arrays))),
      metadata_(std::make_shared<const std::map<std::string, std::string, std::less<>>>(
          std::move(metadata))) {}

const Tensor& ArrayFile::array(std::string_view name) const {
    const auto it = arrays_->find(name);
    // The maps use std::less<>, so a string_view is looked up directly and a string is built only
    // for the error.
    if (it == arrays_->end()) throw EngineError("missing " + std::string(name));
    return it->second;
}

bool ArrayFile::contains(std::string_view name) const {
    return arrays_->contains(name);
}

} // namespace vvx::engine
