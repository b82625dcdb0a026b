#include "Runtime/Core/Containers/HashSet.h"

#include <cstdlib>

namespace core
{
namespace hash_set_detail
{
alignas(64) const uint32_t kEmptyBucketBlock[1] = {kEmptyHash};

void FatalTableFull()
{
    FatalErrorString("hash_set: the table cannot grow beyond its largest size");
    std::abort();
}

void ReportTooManyElements(size_t n)
{
    AssertFormatMsg(false, "hash_set: %llu elements exceed the largest table", static_cast<unsigned long long>(n));
}
} // namespace hash_set_detail
} // namespace core
