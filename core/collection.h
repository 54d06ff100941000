/*
 * Holds each item through a unique_ptr, so a reference returned by Add, Insert or Items stays
 * valid while later additions grow the vector, until that item is deleted or the collection
 * cleared. Copying builds new copies of every item; moving hands the pointers over. Range-for
 * yields the items themselves rather than the pointers.
 */
#pragma once
// Owned collection of items, the container every repeated group of the program uses.
// Add() constructs the item (its constructor is the item's initialisation, so nested collections
// exist at once) and returns it for filling.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vk {

template <class T>
class TCollection {
 public:
  TCollection() = default;
  TCollection(TCollection&&) noexcept = default;
  TCollection& operator=(TCollection&&) noexcept = default;
  // Delegates to the copy assignment, which replaces any current items with copies.
  TCollection(const TCollection& o) { *this = o; }
  TCollection& operator=(const TCollection& o) {
    // Without this check, self-assignment would clear its own items before copying them.
    if (this != &o) {
      items_.clear();
      items_.reserve(o.items_.size());
      for (const auto& it : o.items_) items_.push_back(std::make_unique<T>(*it));
    }
    return *this;
  }

  T& Add() {
    items_.push_back(std::make_unique<T>());
    return *items_.back();
  }
  // An index equal to Count appends; any larger index throws.
  T& Insert(std::size_t index) {
    if (index > items_.size()) throw std::out_of_range("Índice fora dos limites");
    auto it = items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::make_unique<T>());
    return **it;
  }
  std::size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  // `at` throws std::out_of_range for an index at or past Count.
  T& Items(std::size_t i) { return *items_.at(i); }
  const T& Items(std::size_t i) const { return *items_.at(i); }
  T& operator[](std::size_t i) { return Items(i); }
  const T& operator[](std::size_t i) const { return Items(i); }
  void Delete(std::size_t i) {
    if (i >= items_.size()) throw std::out_of_range("Índice fora dos limites");
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void Clear() { items_.clear(); }

  // Range-for over the items themselves.
  template <class It, class V>
  struct Iter {
    It it;
    // Dereferences twice, from iterator to unique_ptr to item, so a loop variable binds to T
    // directly.
    V& operator*() const { return **it; }
    Iter& operator++() { ++it; return *this; }
    bool operator!=(const Iter& o) const { return it != o.it; }
  };
  auto begin() { return Iter<typename std::vector<std::unique_ptr<T>>::iterator, T>{items_.begin()}; }
  auto end() { return Iter<typename std::vector<std::unique_ptr<T>>::iterator, T>{items_.end()}; }
  auto begin() const { return Iter<typename std::vector<std::unique_ptr<T>>::const_iterator, const T>{items_.begin()}; }
  auto end() const { return Iter<typename std::vector<std::unique_ptr<T>>::const_iterator, const T>{items_.end()}; }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace vk
