#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

// The lock of a list that only the main thread touches.
struct NoLock {
    void lock() {}
    void unlock() {}
};

// Signals without owners: none of their listeners is tied to an object.
struct NoOwners {
    struct Owner {};
    static constexpr bool kTakesOwners = false;
    static uint64_t IdOf(const Owner&) { return 0; }
    static bool Alive(uint64_t) { return true; }
};

// A list of listeners, called in the order they were added. Every kind of listener list of the
// engine and the system is one of these: this ground-floor form serves the log, and
// engine/core/Signal.h adds the main thread's, whose listeners may be tied to objects.
//
// The list is copy-on-write: adding or removing builds a new list and swaps it in, while Invoke
// only takes a reference to the list as it stands, so Invoke allocates nothing and a listener may
// add or remove listeners, or destroy the signal itself, without disturbing the call under way.
// A listener removed during an Invoke still runs in it; one added runs from the next Invoke on.
//
// A listener may be tied to an owner (an engine object): once the owner is destroyed it is no
// longer called, and the next change of the list drops it. Owners are looked up in the object
// registry, which is the main thread's, so only a main-thread signal takes them.
//
// `Mutex` guards the swap of the list: `NoLock` for a signal of the main thread (`Signal`),
// `std::mutex` for one that other threads add to or invoke (`LockedSignal`). No lock is held
// while listeners run.
//
// A copy starts without listeners: they usually capture the original's owner.
template <class Mutex, class Owners, class... Args>
class BasicSignal {
public:
    using Listener = std::function<void(Args...)>;
    // Identifies one listener of this signal; 0 is never handed out.
    using ListenerId = uint64_t;

    BasicSignal() = default;
    BasicSignal(const BasicSignal&) {}
    BasicSignal& operator=(const BasicSignal& other) {
        if (this != &other) RemoveAllListeners();
        return *this;
    }

    // Returns the id that removes it; 0 (nothing added) for an empty listener.
    ListenerId AddListener(Listener listener) { return Add(0, std::move(listener)); }
    // A listener that is called only while `owner` lives.
    ListenerId AddListener(const typename Owners::Owner* owner, Listener listener)
        requires Owners::kTakesOwners
    {
        if (!owner) return 0;
        return Add(Owners::IdOf(*owner), std::move(listener));
    }
    // Unknown ids are ignored.
    void RemoveListener(ListenerId id) {
        Change([id](List& list) { std::erase_if(list, [id](const Entry& e) { return e.id == id; }); });
    }
    void RemoveAllListeners() {
        std::lock_guard lock(mutex_);
        list_.reset();
    }
    // The listeners that would be called now (those of a destroyed owner not counted).
    int listenerCount() const {
        const Snapshot snapshot = Current();
        if (!snapshot) return 0;
        int count = 0;
        for (const Entry& entry : *snapshot)
            if (Alive(entry)) ++count;
        return count;
    }
    bool empty() const { return listenerCount() == 0; }

    // Calls every listener on the calling thread; returns how many were called. A listener that
    // throws ends the Invoke: the exception goes to the caller.
    int Invoke(Args... args) const { return Call(Current(), args...); }

protected:
    struct Entry {
        ListenerId id;
        uint64_t owner;  // 0: not tied to an object
        // Shared, so that a change of the list copies no callable.
        std::shared_ptr<const Listener> listener;
    };
    using List = std::vector<Entry>;
    // The list as it stood at one moment; null for no listeners.
    using Snapshot = std::shared_ptr<const List>;

    Snapshot Current() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    // Touches nothing of the signal, so a listener may destroy it.
    static int Call(const Snapshot& snapshot, Args... args) {
        if (!snapshot) return 0;
        int called = 0;
        for (const Entry& entry : *snapshot) {
            if (!Alive(entry)) continue;
            (*entry.listener)(args...);
            ++called;
        }
        return called;
    }

private:
    static bool Alive(const Entry& entry) { return entry.owner == 0 || Owners::Alive(entry.owner); }

    ListenerId Add(uint64_t owner, Listener listener) {
        if (!listener) return 0;
        auto shared = std::make_shared<const Listener>(std::move(listener));
        ListenerId id = 0;
        Change([&](List& list) {
            id = nextId_++;
            list.push_back({id, owner, std::move(shared)});
        });
        return id;
    }

    // Builds the next list from the current one, without the listeners of destroyed owners.
    template <class Edit>
    void Change(Edit&& edit) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>();
        if (list_) {
            next->reserve(list_->size() + 1);
            for (const Entry& entry : *list_)
                if (Alive(entry)) next->push_back(entry);
        }
        edit(*next);
        if (next->empty())
            list_.reset();
        else
            list_ = std::move(next);
    }

    mutable Mutex mutex_;
    Snapshot list_;
    ListenerId nextId_ = 1;
};

// A listener list that any thread may change and invoke; listeners run on the invoking thread.
template <class... Args>
using LockedSignal = BasicSignal<std::mutex, NoOwners, Args...>;

} // namespace engine
