// holders.h - how many objects of this process hold one handle or view, for both platforms.
//
// Copies of a CTucManagerEx share the mutex handle and the view of the object they copy; the
// last of them to let go releases it. Only handles and views that are shared are listed, and
// only for their extra holders, so an object that is never copied costs nothing here.
#ifndef TUCMANAGER_PLATFORM_HOLDERS_H
#define TUCMANAGER_PLATFORM_HOLDERS_H

namespace tuc {
namespace platform {

// One more holder of `key`; false, changing nothing, when it cannot be recorded (no memory).
bool HolderAdd(const void* key);
// One holder fewer; true when the caller was the last and must release `key`.
bool HolderDrop(const void* key);

// The lock of the table among this process's threads, one per platform (POSIX: mutex.cpp;
// Windows: lock_threads.cpp).
void HoldersLock();
void HoldersUnlock();

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_HOLDERS_H
