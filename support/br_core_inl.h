// Template members of the containers in br_core.h.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orv {

template <typename T>
template <typename Compare>
void Array<T>::SortPointers(T** p, int n, Compare cmp) {
  // Only the pointers are reordered, so elements keep their addresses; those that compare equal
  // keep their order.
  std::stable_sort(p, p + n, [&](T* a, T* b) { return cmp(*a, *b) < 0; });
}

template <typename K, typename V>
template <typename Compare>
void List<K, V>::Sort(Compare cmp) {
  std::vector<Entry*> entries;
  entries.reserve(count_);
  for (Entry* e = first_; e; e = e->next) entries.push_back(e);
  std::stable_sort(entries.begin(), entries.end(), [&](Entry* a, Entry* b) { return cmp(*a, *b) < 0; });
  // With both ends cleared, the loop appends the entries one by one and rewrites prev and next in
  // each, so no old link survives.
  first_ = last_ = nullptr;
  for (Entry* e : entries) {
    e->prev = last_;
    e->next = nullptr;
    if (last_) last_->next = e; else first_ = e;
    last_ = e;
  }
}

}  // namespace orv
