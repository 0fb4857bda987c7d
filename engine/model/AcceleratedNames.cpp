/*
 * Supplies the five accelerated-model feature names; a function-local static restores them from
 * their scrambled tags once, and every call returns that same object.
 */
#include "engine/model/AcceleratedModel.h"
#include "engine/model/Tags.h"

namespace vvx::engine::model {

const AcceleratedNames& AcceleratedNames::get() {
    static const AcceleratedNames names{Tags::unscramble("2270aa1b27b19e7c"),
                                        Tags::unscramble("3c65a3"), Tags::unscramble("276fa61b36"),
                                        Tags::unscramble("3661a616"),
                                        Tags::unscramble("2168ae0b36")};
    return names;
}

} // namespace vvx::engine::model
