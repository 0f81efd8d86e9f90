/*
 * Collects named migration sets in the order they are added; a repeated name, or versions that do
 * not strictly rise (1, 2, 2), throws before the list changes.
 */
#include <stdexcept>

#include "store/store.hpp"

namespace morvalen::store {

void Migrations::add(std::string set, std::vector<Migration> steps) {
    for (const auto& existing : sets_)
        if (existing.first == set)
            throw std::logic_error("migration set added twice: " + set);
    for (std::size_t i = 1; i < steps.size(); ++i)
        if (steps[i].version <= steps[i - 1].version)
            throw std::logic_error("migration versions of set " + set + " must increase");
    sets_.emplace_back(std::move(set), std::move(steps));
}

}  // namespace morvalen::store
