#pragma once

#include <cassert>
#include <memory>
#include <utility>
#include <vector>

namespace morvik {

// A growable list of model objects with a default object in slot 0 and the user's objects in
// slots 1..Count(). References between model objects are slot numbers; 0 means the default.
// Clearing frees the user's objects but keeps slot 0 for the life of the list.
template <class T> class ModelList {
public:
    explicit ModelList(std::unique_ptr<T> slot0) { items_.push_back(std::move(slot0)); }

    ModelList(const ModelList&) = delete;
    ModelList& operator=(const ModelList&) = delete;

    int Count() const { return static_cast<int>(items_.size()) - 1; }
    bool Valid(int slot) const { return slot >= 0 && slot <= Count(); }

    T& operator[](int slot) {
        assert(Valid(slot));
        return *items_[static_cast<std::size_t>(slot)];
    }
    const T& operator[](int slot) const {
        assert(Valid(slot));
        return *items_[static_cast<std::size_t>(slot)];
    }
    // Null for a slot outside 0..Count().
    T* At(int slot) { return Valid(slot) ? items_[static_cast<std::size_t>(slot)].get() : nullptr; }
    const T* At(int slot) const {
        return Valid(slot) ? items_[static_cast<std::size_t>(slot)].get() : nullptr;
    }
    // A reference that is out of range falls back to the default object.
    T& Resolve(int slot) { return Valid(slot) ? (*this)[slot] : (*this)[0]; }
    const T& Resolve(int slot) const { return Valid(slot) ? (*this)[slot] : (*this)[0]; }

    // Appends and returns the new slot number.
    int Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return Count();
    }
    void Insert(int slot, std::unique_ptr<T> item) {
        assert(slot >= 1 && slot <= Count() + 1);
        items_.insert(items_.begin() + slot, std::move(item));
    }
    // Removes a user slot; later slots move down by one.
    std::unique_ptr<T> Remove(int slot) {
        assert(slot >= 1 && slot <= Count());
        auto item = std::move(items_[static_cast<std::size_t>(slot)]);
        items_.erase(items_.begin() + slot);
        return item;
    }
    // Puts another object into a slot (a change of kind) and returns the old one.
    std::unique_ptr<T> Replace(int slot, std::unique_ptr<T> item) {
        assert(Valid(slot));
        std::swap(items_[static_cast<std::size_t>(slot)], item);
        return item;
    }
    void Swap(int a, int b) {
        assert(a >= 1 && b >= 1 && Valid(a) && Valid(b));
        std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
    }
    void Clear() {
        items_.resize(1);
        items_.shrink_to_fit();
    }

    // Iteration over the user's slots 1..Count().
    auto begin() { return items_.begin() + 1; }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin() + 1; }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<T>> items_;
};

} // namespace morvik
