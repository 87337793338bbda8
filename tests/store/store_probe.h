// store_probe.h - a CTucManagerEx that lets tests reach its protected members and record.
#ifndef TUCMANAGER_TESTS_STORE_PROBE_H
#define TUCMANAGER_TESTS_STORE_PROBE_H

#include "TucManagerEx.h"
#include "store/tuc_info.h"

// Adds no state or behaviour of its own: the using-declarations republish inherited protected
// members as public, and the accessors return the object's current pointers and handles, not
// copies of what they refer to.
class StoreProbe : public CTucManagerEx {
public:
    using CTucManagerEx::DecodeInt4;
    using CTucManagerEx::EncodeInt4;
    using CTucManagerEx::FileFini;
    using CTucManagerEx::FileInit;
    using CTucManagerEx::LoadParaminfo;
    using CTucManagerEx::LockFini;
    using CTucManagerEx::LockInit;
    using CTucManagerEx::UnLoadParaminfo;

    TUC_INFO* info() const { return m_pInfo; }
    void* view() const { return m_pView; }
    void* mutex() const { return m_hMutex; }
    // Judged by the mapping handle alone; it says nothing about the view or the mutex.
    bool initialised() const { return m_hMapping != nullptr; }
};

#endif  // TUCMANAGER_TESTS_STORE_PROBE_H
