#pragma once
// Range lists: comma-separated "first>last" pairs of integers, such as "10>20,30>40".

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vvx::engine::model {

// Empty items are skipped; in each item only the parts between '>' that read as decimal
// integers (after trimming white space) count. None when an item leaves other than two
// integers, or its first exceeds its second. An empty text gives an empty list.
std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> rangeList(std::string_view text);

} // namespace vvx::engine::model
