#include "account_id.h"

#include "core/common/bytes.h"

namespace zv::e2e {

Digest account_id(std::span<const std::uint8_t, kMldsaPublicLen> identity) noexcept {
    return labelled_hash(kAccountLabel, {ByteView(kAccountKeyPrefix), identity});
}

}  // namespace zv::e2e
