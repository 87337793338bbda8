// quarantine.h - dead lock handles kept a while before they are freed, for both platforms.
//
// A fini from another thread may close a handle while a call on the object has just read it:
// that call must still find a handle there (a dead one), not freed memory. So a closed handle
// goes here, and only the oldest of the last kQuarantined is freed. The caller serialises the
// calls (each platform's lock of its handles).
#ifndef TUCMANAGER_PLATFORM_QUARANTINE_H
#define TUCMANAGER_PLATFORM_QUARANTINE_H

namespace tuc {
namespace platform {

// `Handle` has a `next` member of its own type, free for this list once the handle is dead.
template <class Handle>
class Quarantine {
public:
    static constexpr unsigned kQuarantined = 256;

    void Add(Handle* handle) {
        handle->next = nullptr;
        if (tail_)
            tail_->next = handle;
        else
            head_ = handle;
        tail_ = handle;
        if (++count_ <= kQuarantined) return;
        Handle* oldest = head_;
        head_ = oldest->next;
        --count_;
        delete oldest;
    }

private:
    Handle* head_ = nullptr;
    Handle* tail_ = nullptr;
    unsigned count_ = 0;
};

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_QUARANTINE_H
