// The Merkle root over the blocks of an archive.
#include <algorithm>

#include "archive.h"
#include "archive_constants.h"

namespace zv::archive {

Digest merkle_root(std::vector<Leaf> leaves) {
    std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
        return a.tag_be != b.tag_be ? a.tag_be < b.tag_be : a.seq < b.seq;
    });
    leaves.erase(std::unique(leaves.begin(), leaves.end(),
                             [](const Leaf& a, const Leaf& b) {
                                 return a.tag_be == b.tag_be && a.seq == b.seq;
                             }),
                 leaves.end());
    if (leaves.empty()) return Digest{};
    std::vector<Digest> level;
    level.reserve(leaves.size());
    for (const Leaf& l : leaves) level.push_back(labelled_hash(kMerkleLeafLabel, {l.digest}));
    while (level.size() > 1) {
        std::vector<Digest> next((level.size() + 1) / 2);
        for (std::size_t k = 0; k < next.size(); ++k) {
            const Digest& left = level[2 * k];
            const Digest& right = 2 * k + 1 < level.size() ? level[2 * k + 1] : left;
            next[k] = labelled_hash(kMerkleNodeLabel, {left, right});
        }
        level = std::move(next);
    }
    return level[0];
}

}  // namespace zv::archive
