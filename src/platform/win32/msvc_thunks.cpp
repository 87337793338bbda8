// msvc_thunks.cpp - the constructors as hosts built with Microsoft's compiler call them.
//
// Both compilers pass `this` in ECX to members on 32-bit Windows, and every other member
// already agrees; only a constructor differs: Microsoft's hands `this` back in EAX, g++'s
// returns nothing. Each thunk constructs in place and returns `this`. The DLL exports them under
// the decorated constructor names (see scripts/msvc-exports.sh); part of the DLL only.
#include <new>

#include "tucmanager/TucAccount.h"
#include "tucmanager/TucManagerEx.h"

extern "C" {

__attribute__((thiscall)) CTucManagerEx* tuc_msvc_construct_CTucManagerEx(CTucManagerEx* self) {
    return new (self) CTucManagerEx();
}

__attribute__((thiscall)) CTucAccount* tuc_msvc_construct_CTucAccount(CTucAccount* self) {
    return new (self) CTucAccount();
}

}  // extern "C"
