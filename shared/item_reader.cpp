#include "item_reader.h"

#include "platform/text/text.h"

namespace zv::shared {

std::optional<Bytes> ItemReader::bytes(std::string_view name) const {
    if (store_ != nullptr) return store_->read(name);
    if (lookup_) return lookup_(name);
    return std::nullopt;
}

std::optional<SecretBytes> ItemReader::secret(std::string_view name) const {
    if (store_ != nullptr) return store_->read_secret(name);
    if (!lookup_) return std::nullopt;
    auto plain = lookup_(name);
    if (!plain) return std::nullopt;
    SecretBytes out(plain->begin(), plain->end());
    crypto::wipe(plain->data(), plain->size());
    return out;
}

std::optional<std::string> ItemReader::text(std::string_view name) const {
    auto v = bytes(name);
    if (!v) return std::nullopt;
    std::string s(v->begin(), v->end());
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace zv::shared
