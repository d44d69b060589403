// The free stretches between neighbouring entries, by first sector, each node also knowing the
// longest stretch below it: the first stretch that fits a block is found in logarithmic time,
// however many stretches the archive has (a folder of larger replacements leaves one behind each).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

namespace img::detail {

template <class NodeCItr, class NodeItr, class Cmp, class Alloc>
struct LongestBelow {
  using metadata_type = std::uint64_t;
  void operator()(NodeItr it, NodeCItr end) {
    std::uint64_t longest = (*it)->second;
    NodeItr l = it.get_l_child(), r = it.get_r_child();
    if (l != end) longest = std::max(longest, l.get_metadata());
    if (r != end) longest = std::max(longest, r.get_metadata());
    const_cast<metadata_type&>(it.get_metadata()) = longest;
  }
  virtual NodeCItr node_begin() const = 0;
  virtual NodeCItr node_end() const = 0;
  virtual ~LongestBelow() = default;

  // The first sector of the first stretch (lowest first sector) that starts at `from` or later
  // and holds at least `need` sectors; `none` when there is no such stretch.
  std::uint64_t FirstFitFrom(std::uint64_t from, std::uint64_t need, std::uint64_t none) const {
    return Search(node_begin(), from, need, none);
  }

 private:
  std::uint64_t Search(NodeCItr it, std::uint64_t from, std::uint64_t need, std::uint64_t none) const {
    if (it == node_end() || it.get_metadata() < need) return none;
    const std::uint64_t first = (*it)->first;
    if (first < from) return Search(it.get_r_child(), from, need, none);
    // Everything on the left starts before this one: the first fit there, if any, comes first.
    const std::uint64_t left = Search(it.get_l_child(), from, need, none);
    if (left != none) return left;
    if ((*it)->second >= need) return first;
    return Search(it.get_r_child(), from, need, none);
  }
};

class HoleIndex {
 public:
  using Tree = __gnu_pbds::tree<std::uint64_t, std::uint64_t, std::less<std::uint64_t>, __gnu_pbds::rb_tree_tag,
                                LongestBelow>;
  void Set(std::uint64_t first, std::uint64_t count) {
    tree_.erase(first);
    tree_.insert({first, count});
  }
  void Erase(std::uint64_t first) { tree_.erase(first); }
  void clear() { tree_.clear(); }
  Tree::const_iterator begin() const { return tree_.begin(); }
  Tree::const_iterator end() const { return tree_.end(); }

  // The first sector where `need` sectors fit in a stretch, none of them before sector `h`: what a
  // walk over the stretches in order would find first. `none` when no stretch has the room.
  std::uint64_t FirstFit(std::uint64_t h, std::uint64_t need, std::uint64_t none) const {
    // Of the stretches that start before h, only the last can reach past it.
    auto at = tree_.lower_bound(h);
    if (at != tree_.begin()) {
      auto before = at;
      --before;
      if (before->first + before->second >= h + need) return h;
    }
    return tree_.FirstFitFrom(h, need, none);
  }

 private:
  Tree tree_;
};

}  // namespace img::detail
