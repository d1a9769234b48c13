#include "core/sidebyside.h"

#include <QtConcurrent/QtConcurrentMap>

#include <exception>
#include <vector>

namespace core {

void sideBySide(std::size_t count, const std::function<void(std::size_t)>& work) {
    struct Item {
        std::size_t index;
        std::exception_ptr failure;
    };
    std::vector<Item> items;
    items.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        items.push_back({k, nullptr});
    }
    auto run = [&work](Item& item) {
        try {
            work(item.index);
        } catch (...) {
            item.failure = std::current_exception();
        }
    };
    if (items.size() == 1) {
        run(items.front());
    } else {
        QtConcurrent::blockingMap(items, run);
    }
    for (const Item& item : items) {
        if (item.failure) {
            std::rethrow_exception(item.failure);
        }
    }
}

}  // namespace core
