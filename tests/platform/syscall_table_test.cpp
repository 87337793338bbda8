// syscall_table_test.cpp - the system-call table's interface: what a fault test relies on.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/syscalls.h"
#include "support/test_dirs.h"

#ifdef _WIN32
#include "platform/win32/syscalls.h"
#else
#include "platform/posix/syscalls.h"
#endif

namespace {

namespace syscall = tuc::platform::syscall;

// Never called: the tests below only put it in the table and take it out again.
void Unused() {}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const char* name = syscall::Next(nullptr); name; name = syscall::Next(name)) {
        names.push_back(name);
    }
    return names;
}

// Work that goes through much of the table: a mutex, the store files, a settings file.
void ExpectThePlatformWorks(const std::string& directory) {
    const std::string path = directory + "/table-check.dat";
    const std::string copy = directory + "/table-check-copy.dat";
    const char data[] = "0123456789";
    EXPECT_TRUE(tuc::platform::FileWriteWhole(path.c_str(), data, sizeof data));
    EXPECT_TRUE(tuc::platform::FileAppendZeros(path.c_str(), 5));
    EXPECT_TRUE(tuc::platform::FileCopy(path.c_str(), copy.c_str()));
    std::uint64_t length = 0;
    EXPECT_EQ(tuc::platform::FileLookup::kFound, tuc::platform::FileLength(copy.c_str(), &length));
    EXPECT_EQ(sizeof data + 5, length);
    const std::string ini = directory + "/table-check.ini";
    EXPECT_NE(0, tuc::platform::ProfileWriteString("s", "k", "v", ini.c_str()));
    char value[8] = {};
    EXPECT_EQ(1, tuc::platform::ProfileGetString("s", "k", "", value, sizeof value, ini.c_str()));
    tuc::platform::StoreLockHandle mutex =
        tuc::platform::StoreLockOpen("TableCheckMutex", tuc::platform::kSettingsDirectories);
    EXPECT_NE(nullptr, mutex);
    if (mutex) {
        tuc::platform::StoreLock(mutex);
        tuc::platform::StoreUnlock(mutex);
        tuc::platform::StoreLockClose(mutex);
    }
}

// Each typed call of the platform's list (sys::Pread, sys::CreateFileA...), called with zero
// arguments, and the entry it should reach: its name, and its place in the list.
struct TypedCall {
    const char* name;
    int index;
    syscall::Function recorder;  // notes `index` in gReached, calls nothing
    void (*call)();
};

int gReached = -1;

// A replacement of type F that notes `K` and returns a zero value; and F's call made with
// zero arguments through `typed`.
template <int K, typename F>
struct Reach;

#ifdef _WIN32
namespace sys = tuc::platform::win32::sys;
#define TUC_TEST_CALLING_CONVENTION WINAPI
#else
namespace sys = tuc::platform::posix::sys;
#define TUC_TEST_CALLING_CONVENTION
#endif

template <int K, typename R, typename... A>
struct Reach<K, R(TUC_TEST_CALLING_CONVENTION*)(A...)> {
    static R TUC_TEST_CALLING_CONVENTION Record(A...) {
        gReached = K;
        return R();
    }
    template <typename Typed>
    static void CallWithZeros(Typed typed) {
        typed(A()...);
    }
};

#ifdef _WIN32
#define TUC_TYPED_CALL(name)                                                                    \
    {#name, sys::k##name,                                                                       \
     reinterpret_cast<syscall::Function>(&Reach<sys::k##name, decltype(&::name)>::Record), [] { \
         Reach<sys::k##name, decltype(&::name)>::CallWithZeros(                                 \
             [](auto... arguments) { sys::name(arguments...); });                               \
     }},
const TypedCall kTypedCalls[] = {TUC_WIN32_SYSCALLS(TUC_TYPED_CALL)};
#else
#define TUC_TYPED_CALL(Name, call, Type)                                       \
    {#call, sys::k##Name,                                                      \
     reinterpret_cast<syscall::Function>(                                      \
         &Reach<sys::k##Name, tuc::platform::posix::Name##Call>::Record),      \
     [] {                                                                      \
         Reach<sys::k##Name, tuc::platform::posix::Name##Call>::CallWithZeros( \
             [](auto... arguments) { sys::Name(arguments...); });              \
     }},
const TypedCall kTypedCalls[] = {TUC_POSIX_SYSCALLS(TUC_TYPED_CALL)};
#endif
#undef TUC_TYPED_CALL

class PlatformSyscallTable : public tuc_test::IsolatedDirs {
protected:
    void TearDown() override {
        syscall::RestoreAll();
        IsolatedDirs::TearDown();
    }
};

TEST_F(PlatformSyscallTable, NextListsEachCallOnceAndEnds) {
    const std::vector<std::string> names = Names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
    for (const std::string& name : names) EXPECT_FALSE(name.empty());
    EXPECT_EQ(nullptr, syscall::Next(names.back().c_str()));
}

// What a fault test replaces by name is what the platform files call: each typed call goes
// through the entry of its own name, and the table lists exactly the typed calls, in order.
TEST_F(PlatformSyscallTable, EachTypedCallGoesThroughTheEntryOfItsName) {
    std::vector<std::string> typed;
    for (const TypedCall& c : kTypedCalls) {
        SCOPED_TRACE(c.name);
        typed.push_back(c.name);
        ASSERT_TRUE(syscall::Override(c.name, c.recorder));
        gReached = -1;
        c.call();
        EXPECT_EQ(c.index, gReached);
        syscall::RestoreAll();
    }
    EXPECT_EQ(Names(), typed);
}

TEST_F(PlatformSyscallTable, EveryCallCanBeReplacedAndRestored) {
    for (const std::string& name : Names()) {
        SCOPED_TRACE(name);
        const syscall::Function real = syscall::Real(name.c_str());
        ASSERT_NE(nullptr, real);
        EXPECT_NE(&Unused, real);
        EXPECT_TRUE(syscall::Override(name.c_str(), &Unused));
        // Real is the real call whatever replaces it, so a replacement can pass calls on.
        EXPECT_EQ(real, syscall::Real(name.c_str()));
        EXPECT_TRUE(syscall::Override(name.c_str(), nullptr));
        EXPECT_EQ(real, syscall::Real(name.c_str()));
    }
    ExpectThePlatformWorks(root_);
}

TEST_F(PlatformSyscallTable, RestoreAllPutsBackEveryCall) {
    for (const std::string& name : Names()) EXPECT_TRUE(syscall::Override(name.c_str(), &Unused));
    syscall::RestoreAll();
    ExpectThePlatformWorks(root_);
}

TEST_F(PlatformSyscallTable, UnknownNamesAreRefused) {
    const std::string first = syscall::Next(nullptr);
    std::string otherCase = first;
    for (char& c : otherCase) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    const std::string names[] = {"", "no_such_call", first + "x", first.substr(1)};
    for (const std::string& name : names) {
        SCOPED_TRACE("'" + name + "'");
        EXPECT_FALSE(syscall::Override(name.c_str(), &Unused));
        EXPECT_EQ(nullptr, syscall::Real(name.c_str()));
        EXPECT_EQ(nullptr, syscall::Next(name.c_str()));
    }
    if (otherCase != first) {
        EXPECT_FALSE(syscall::Override(otherCase.c_str(), &Unused));
    }
    EXPECT_FALSE(syscall::Override(nullptr, &Unused));
    EXPECT_EQ(nullptr, syscall::Real(nullptr));
    // A refused name changes nothing.
    ExpectThePlatformWorks(root_);
}

}  // namespace
