// bench_support.cpp - the contenders, the private tree and the contended runs of the benchmarks.
#include "bench_support.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>
#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include "tucmanager.h"

namespace tuc_bench {
namespace {

// Runs the same draw on a shared counter through four interchangeable locking schemes, in this
// process or in children, and times or crash-tests them. The first BenchRoot call creates a
// directory tree and exports its path in the environment; OpenDrawer puts its files there, so
// processes that inherit the path meet on the same objects. For a child role the binary starts
// itself again with a flag, a role, a contender and pipe descriptors, and RunChildIfAsked
// dispatches on them in the new process. Pipes carry the timing: children report ready, wait at a
// gate, draw, then report done.
constexpr char kRootSetting[] = "TUC_BENCH_ROOT";  // tells a child which tree to use
constexpr char kChildFlag[] = "--bench-child";
// Larger than the 148 bytes of DrawRecord, so each of its fields lies inside the mapped part of
// the file.
constexpr std::size_t kStoreSize = 1172;

std::string gRoot;
// True in the process that ran mkdtemp. A forked copy inherits it until exec; the re-executed
// child starts again with false.
bool gRootOwner = false;

void RemoveRoot() {
    if (!gRootOwner || gRoot.empty()) return;
    // This mutex is outside the tree, so the walk below would miss it. The owner exported its own
    // pid as TUC_BENCH_OWNER, so the name built here matches the one BoostMutexName gives in the
    // children.
    boost::interprocess::named_recursive_mutex::remove(
        (std::string("tucbench") + std::to_string(getpid())).c_str());
    // FTW_DEPTH visits a directory's contents before the directory itself, which remove needs
    // because it deletes only empty ones. FTW_PHYS keeps the walk from following symbolic links
    // out of the tree. A non-zero return from the callback ends the walk, so one failed remove
    // leaves the rest in place.
    nftw(
        gRoot.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Boost's mutex lives in /dev/shm under a name; the tree's owner names it after itself.
std::string BoostMutexName() {
    const char* owner = std::getenv("TUC_BENCH_OWNER");
    return std::string("tucbench") + (owner ? owner : std::to_string(getpid()).c_str());
}

void SetupTree() {
    const char* inherited = std::getenv(kRootSetting);
    // A child takes over the existing tree without registering RemoveRoot, so its exit does not
    // delete files that other processes still use. An empty variable counts as unset.
    if (inherited && *inherited) {
        gRoot = inherited;
        return;
    }
    const char* base = std::getenv("TUCMANAGER_BENCH_DIR");
    if (!base || !*base) base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string pattern = std::string(base) + "/tucbench.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    gRoot = buffer.data();
    gRootOwner = true;
    for (const char* part : {"/system", "/objects", "/host"}) mkdir((gRoot + part).c_str(), 0700);
    // Children get these values by inheritance, so they must be set before the first Spawn;
    // OpenDrawer calls BenchRoot first so that they are also set before the library is
    // initialised. The final 1 replaces any values that came from the shell.
    setenv(kRootSetting, gRoot.c_str(), 1);
    setenv("TUC_BENCH_OWNER", std::to_string(getpid()).c_str(), 1);
    setenv("TUCMANAGER_SYSTEM_DIR", (gRoot + "/system").c_str(), 1);
    setenv("TUCMANAGER_OBJECT_DIR", (gRoot + "/objects").c_str(), 1);
    setenv("TUCMANAGER_HOST_DIR", (gRoot + "/host").c_str(), 1);
    // Exit handlers and static destructors run in reverse order of registration. gRoot was
    // constructed earlier, so its string is still alive when RemoveRoot reads it.
    std::atexit(RemoveRoot);
}

// ---- Floor: a raw robust recursive process-shared mutex -------------------------------------

pthread_mutex_t* MapFloorMutex(const std::string& path) {
    // O_EXCL makes creation the test for who initialises the mutex: one process succeeds and
    // becomes the creator, later ones fail here and open the existing file. Initialising twice
    // would wipe a mutex that may be held.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool creator = fd >= 0;
    if (!creator) fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // A new file has length 0, and touching a mapped page beyond the end of a file raises SIGBUS,
    // so the file must grow before the mutex is written.
    if (creator && ftruncate(fd, sizeof(pthread_mutex_t)) != 0) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (base == MAP_FAILED) return nullptr;
    pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(base);
    if (creator) {
        // The parent makes it before any child starts, so nobody sees it half-made.
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        // Robust means that when a holder dies, the next locker gets EOWNERDEAD instead of waiting
        // forever. The crash check depends on this for the floor contender.
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    return mutex;
}

class FloorDrawer : public Drawer {
public:
    FloorDrawer(pthread_mutex_t* mutex, DrawRecord* record) : mutex_(mutex), record_(record) {}
    void Draw(std::int32_t cost) override {
        Lock();
        DrawOn(record_, cost);
        pthread_mutex_unlock(mutex_);
    }
    bool Total(std::uint32_t* total) override {
        Lock();
        *total = static_cast<std::uint32_t>(record_->nTotalCost);
        pthread_mutex_unlock(mutex_);
        return true;
    }
    // Returns with the mutex held and one field stamped. The total is untouched, so a later draw
    // by another process starts from a correct sum and overwrites the stamp.
    void Hold() override {
        Lock();
        record_->tLastDecrease = Time32();
    }
    void LockUnlock() override {
        Lock();
        pthread_mutex_unlock(mutex_);
    }
    void DrawUnlocked(std::int32_t cost) override { DrawOn(record_, cost); }

private:
    void Lock() {
        // EOWNERDEAD still means that the lock was acquired. The mutex has to be marked consistent
        // before it is unlocked, or later lock attempts fail with ENOTRECOVERABLE. The record
        // needs no repair, because DrawOn recomputes the remaining value from the stored total.
        if (pthread_mutex_lock(mutex_) == EOWNERDEAD) pthread_mutex_consistent(mutex_);
    }
    pthread_mutex_t* mutex_;
    volatile DrawRecord* record_;
};

// ---- The library ----------------------------------------------------------------------------

class TucDrawer : public Drawer {
public:
    bool Open(std::string* error) {
        if (store_.init() != TUCRET_OK) {
            *error = "init failed";
            return false;
        }
        store_.Lock();
        int remain = 0;
        // The check and the set happen under one lock, so two processes opening together cannot
        // both find the center missing. A store that already has one keeps it, which lets children
        // open it in the middle of a run.
        if (store_.GetRemainValue(remain) == TUCRET_NO_CENTER) store_.SetCenterValue(2000000000, 1);
        store_.Unlock();
        return true;
    }
    ~TucDrawer() override { store_.fini(); }
    void Draw(std::int32_t cost) override {
        store_.Lock();
        store_.DecreaseValue(cost);
        store_.Unlock();
    }
    // The values are copied into locals under the lock and judged after it is released. A result
    // other than the two accepted ones gives false with a total of 0.
    bool Total(std::uint32_t* total) override {
        store_.Lock();
        int cost = 0, start = 0, last = 0;
        const int result = store_.GetCostValue(cost, start, last);
        store_.Unlock();
        // Before the first draw of a period the total is 0, and the getter says so this way.
        *total = result == TUCRET_OK ? static_cast<std::uint32_t>(cost) : 0;
        return result == TUCRET_OK || result == TUCRET_NOT_COUNTING;
    }
    void Hold() override { store_.Lock(); }
    void LockUnlock() override {
        store_.Lock();
        store_.Unlock();
    }
    void DrawUnlocked(std::int32_t cost) override { store_.DecreaseValue(cost); }

private:
    CTucManagerEx store_;
};

// ---- Boost.Interprocess ---------------------------------------------------------------------

class BoostDrawer : public Drawer {
public:
    BoostDrawer(std::unique_ptr<boost::interprocess::named_recursive_mutex> mutex,
                DrawRecord* record)
        : mutex_(std::move(mutex)), record_(record) {}
    void Draw(std::int32_t cost) override {
        mutex_->lock();
        DrawOn(record_, cost);
        mutex_->unlock();
    }
    bool Total(std::uint32_t* total) override {
        mutex_->lock();
        *total = static_cast<std::uint32_t>(record_->nTotalCost);
        mutex_->unlock();
        return true;
    }
    // Leaves the mutex locked on return; the total and the remaining value are not changed.
    void Hold() override {
        mutex_->lock();
        record_->tLastDecrease = Time32();
    }

private:
    std::unique_ptr<boost::interprocess::named_recursive_mutex> mutex_;
    volatile DrawRecord* record_;
};

// ---- SQLite ---------------------------------------------------------------------------------

class SqliteDrawer : public Drawer {
public:
    // Statements go before the connection, since sqlite3_close refuses to close one that still has
    // unfinalized statements. Null handles are harmless no-ops, so this also cleans up after an
    // Open that failed halfway.
    ~SqliteDrawer() override {
        sqlite3_finalize(update_);
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }
    bool Open(const std::string& path, std::string* error) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            *error = "sqlite3_open_v2 failed";
            return false;
        }
        // Set before the setup runs, because that also needs locks and may meet other processes.
        // SQLite then waits up to 60000 ms before it reports busy.
        sqlite3_busy_timeout(db_, 60000);
        // WAL with synchronous=NORMAL: a commit does not wait for the disk, as the record's
        // stores do not. The table is made once, by the parent.
        const char* setup =
            "PRAGMA journal_mode=WAL;"
            "PRAGMA synchronous=NORMAL;"
            "CREATE TABLE IF NOT EXISTS counter(id INTEGER PRIMARY KEY, center INTEGER,"
            " total INTEGER, remain INTEGER, last_decrease INTEGER, last_update INTEGER);"
            "INSERT OR IGNORE INTO counter VALUES(1, 2000000000, 0, 2000000000, 0, 0);";
        // Each opening repeats the setup, and it is harmless on an existing database: the table is
        // kept, and OR IGNORE leaves row 1 and its running total alone.
        if (!Exec(setup, error)) return false;
        // The right-hand sides see the row as it was before the update, so remain has to add ?2
        // again rather than use the new total. The mask wraps the sum at 32 bits like the unsigned
        // addition in DrawOn: a total of 4294967290 plus a cost of 10 is 4294967300, stored as 4,
        // and remain becomes 2000000000 - 4 = 1999999996.
        const char* update =
            "UPDATE counter SET last_decrease=?1, total=(total+?2)&4294967295,"
            " remain=center-((total+?2)&4294967295), last_update=?3 WHERE id=1";
        if (sqlite3_prepare_v2(db_, update, -1, &update_, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "SELECT total FROM counter WHERE id=1", -1, &select_,
                               nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }
    void Draw(std::int32_t cost) override {
        // A draw counts once its UPDATE is done; a busy answer is retried from the start.
        for (;;) {
            sqlite3_bind_int(update_, 1, Time32());
            sqlite3_bind_int(update_, 2, cost);
            sqlite3_bind_int(update_, 3, Time32());
            const int result = sqlite3_step(update_);
            // The reset ends the statement so that it can be bound and stepped again; the outcome
            // was saved first. With no explicit transaction open, a completed UPDATE has already
            // been committed.
            sqlite3_reset(update_);
            if (result == SQLITE_DONE) return;
            if (result != SQLITE_BUSY && result != SQLITE_LOCKED) {
                std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
                // Draw has no way to report failure, and skipping a draw would falsify both the
                // total and the timing, so the process ends and the parent sees a non-zero status.
                std::abort();
            }
        }
    }
    bool Total(std::uint32_t* total) override {
        const bool ok = sqlite3_step(select_) == SQLITE_ROW;
        // Read as 64 bits because the stored total can reach 4294967295, beyond a signed 32-bit
        // integer. It must be read before the reset, which discards the row and ends the read. On
        // failure *total is left unchanged.
        if (ok) *total = static_cast<std::uint32_t>(sqlite3_column_int64(select_, 0));
        sqlite3_reset(select_);
        return ok;
    }
    void Hold() override {
        std::string error;
        // IMMEDIATE takes the write lock at once instead of at the first write. There is no
        // COMMIT, so when the process is killed the update below is discarded and its cost of 1
        // does not count.
        Exec("BEGIN IMMEDIATE", &error);
        sqlite3_bind_int(update_, 1, Time32());
        sqlite3_bind_int(update_, 2, 1);
        sqlite3_bind_int(update_, 3, Time32());
        sqlite3_step(update_);
        sqlite3_reset(update_);
    }

private:
    bool Exec(const char* sql, std::string* error) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        *error = message ? message : "sqlite3_exec failed";
        // The message was allocated by SQLite and must go back through sqlite3_free, after its
        // text has been copied into error. Freeing null does nothing.
        sqlite3_free(message);
        return false;
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

// ---- Child roles ----------------------------------------------------------------------------

void WriteByte(int fd) {
    const char c = 1;
    while (write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

// contend <contender> <draws> <cost> <ready fd> <gate fd> <done fd>
int ContendChild(const std::vector<std::string>& args) {
    if (args.size() != 6) return 64;
    Contender contender;
    if (!ParseContender(args[0], &contender)) return 64;
    const long draws = std::atol(args[1].c_str());
    const std::int32_t cost = std::atoi(args[2].c_str());
    const int ready = std::atoi(args[3].c_str());
    const int gate = std::atoi(args[4].c_str());
    const int done = std::atoi(args[5].c_str());
    std::string error;
    // Opening happens before the ready byte, so its cost stays outside the measured time. Exit
    // code 64 stands for bad arguments and 2 for a failed opening.
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) {
        std::fprintf(stderr, "child: %s\n", error.c_str());
        return 2;
    }
    WriteByte(ready);
    // The gate opens when the parent closes its end: read sees the end of the pipe.
    for (;;) {
        char c;
        const ssize_t n = read(gate, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    for (long i = 0; i < draws; ++i) drawer->Draw(cost);
    // Sent before the drawer is destroyed, so closing the objects is not timed either.
    WriteByte(done);
    return 0;
}

// hold <contender> <ready fd>: takes the lock, says so, and waits to be killed.
int HoldChild(const std::vector<std::string>& args) {
    Contender contender;
    if (args.size() != 2 || !ParseContender(args[0], &contender)) return 64;
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) return 2;
    drawer->Hold();
    // Sent after Hold, so the parent does not kill this process before the attempt to take the
    // lock is over.
    WriteByte(std::atoi(args[1].c_str()));
    // pause returns after a handled signal, hence the loop. SIGKILL runs no destructors, so
    // nothing here releases the lock.
    for (;;) pause();
}

// drawonce <contender> <done fd>: one draw, then says so.
int DrawOnceChild(const std::vector<std::string>& args) {
    Contender contender;
    if (args.size() != 2 || !ParseContender(args[0], &contender)) return 64;
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) return 2;
    drawer->Draw(1);
    // Follows the completed draw, so a missing byte tells the parent that the draw is still
    // waiting or that the child ended early.
    WriteByte(std::atoi(args[1].c_str()));
    return 0;
}

pid_t Spawn(const std::vector<std::string>& words) {
    // The pointers refer to the strings in words, which outlive the exec. The array is built
    // before fork, leaving the child nothing to do but exec.
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // _exit skips the exit handlers. The forked copy still has gRootOwner set, so a plain exit
        // here would run RemoveRoot and delete the parent's tree.
        _exit(126);
    }
    return pid;
}

// Contended runs put each process on a CPU of its own, so that the figures measure the lock
// rather than where the scheduler happens to put the processes. -1 leaves it to the scheduler.
int CpuFor(int index) {
    const char* setting = std::getenv("TUC_BENCH_PIN");
    if (setting && std::strcmp(setting, "0") == 0) return -1;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    // The first CPU stays with the parent.
    if (static_cast<int>(cpus.size()) < index + 2) return -1;
    return cpus[static_cast<std::size_t>(index) + 1];
}

void PinTo(pid_t pid, int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Affinity survives exec, so it does not matter whether the child has already started its new
    // program. A failure is ignored and the child runs unpinned.
    sched_setaffinity(pid, sizeof set, &set);
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A signal maps to 128 plus its number, as in a shell: SIGKILL is 9 and gives 137. A failed
    // wait gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SelfPath() {
    char path[PATH_MAX] = {};
    // readlink adds no terminating NUL, so the string is built from the returned length. The
    // result is empty when the link cannot be read.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Counts bytes from any number of writers; for a count of 5, one read may bring 3 and the next 2.
// End of pipe before the count is reached gives false, but it appears only when no process holds a
// write end, so the parent must close its own copy first.
bool ReadBytes(int fd, int count) {
    char buffer[64];
    while (count > 0) {
        const ssize_t n = read(fd, buffer, count < 64 ? count : 64);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count -= static_cast<int>(n);
    }
    return true;
}

}  // namespace

const std::string& BenchRoot() {
    if (gRoot.empty()) SetupTree();
    return gRoot;
}

std::string BenchPath(const char* name) {
    return BenchRoot() + "/" + name;
}

std::int32_t Time32() {
    // The library's clock: the run-time's time, cut to 32 signed bits.
    const std::time_t now = std::time(nullptr);
    // A time outside 0 to 2147483647 becomes -1 rather than a wrapped value.
    if (now < 0 || now > static_cast<std::time_t>(INT32_MAX)) return -1;
    return static_cast<std::int32_t>(now);
}

DrawRecord* MapRecordFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    // The file grows when it is too short and is not cut or cleared, so a later opening finds the
    // record intact. New bytes read as zero.
    if (fstat(fd, &st) != 0 ||
        (st.st_size < static_cast<off_t>(kStoreSize) && ftruncate(fd, kStoreSize) != 0)) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, kStoreSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return base == MAP_FAILED ? nullptr : static_cast<DrawRecord*>(base);
}

// These names are printed and also passed to children, where ParseContender compares against them,
// so both directions share one table. A new contender needs a case here and in OpenDrawer, and a
// place in the lists of ParseContender and RunCrashCheck.
const char* ContenderName(Contender contender) {
    switch (contender) {
        case Contender::kFloor:
            return "floor";
        case Contender::kTuc:
            return "tucmanager";
        case Contender::kBoost:
            return "boost";
        case Contender::kSqlite:
            return "sqlite";
    }
    return "?";
}

bool ParseContender(const std::string& name, Contender* contender) {
    for (Contender c :
         {Contender::kFloor, Contender::kTuc, Contender::kBoost, Contender::kSqlite}) {
        if (name == ContenderName(c)) {
            *contender = c;
            return true;
        }
    }
    return false;
}

// The caller owns the returned object. A drawer whose Open fails is destroyed on the way out by
// its unique_ptr; release hands over a working one.
Drawer* OpenDrawer(Contender contender, std::string* error) {
    BenchRoot();
    switch (contender) {
        case Contender::kFloor: {
            pthread_mutex_t* mutex = MapFloorMutex(BenchPath("floor.mutex"));
            DrawRecord* record = MapRecordFile(BenchPath("floor.dat"));
            if (!mutex || !record) {
                *error = "floor: cannot map its files";
                return nullptr;
            }
            return new FloorDrawer(mutex, record);
        }
        case Contender::kTuc: {
            std::unique_ptr<TucDrawer> drawer(new TucDrawer);
            if (!drawer->Open(error)) return nullptr;
            return drawer.release();
        }
        case Contender::kBoost: {
            DrawRecord* record = MapRecordFile(BenchPath("boost.dat"));
            if (!record) {
                *error = "boost: cannot map its record";
                return nullptr;
            }
            // Boost reports a failed opening by throwing; it is turned into a null result here so
            // that the contenders fail alike.
            try {
                std::unique_ptr<boost::interprocess::named_recursive_mutex> mutex(
                    new boost::interprocess::named_recursive_mutex(
                        boost::interprocess::open_or_create, BoostMutexName().c_str()));
                return new BoostDrawer(std::move(mutex), record);
            } catch (const std::exception& e) {
                *error = std::string("boost: ") + e.what();
                return nullptr;
            }
        }
        case Contender::kSqlite: {
            std::unique_ptr<SqliteDrawer> drawer(new SqliteDrawer);
            if (!drawer->Open(BenchPath("counter.db"), error)) return nullptr;
            return drawer.release();
        }
    }
    return nullptr;
}

// Must run before the caller's own work, or a child would start the whole benchmark again. For
// "--bench-child hold floor 5" the role is hold and args holds "floor" and "5". An unknown role
// exits with 64.
bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    BenchRoot();
    const std::vector<std::string> args(argv + 3, argv + argc);
    if (std::strcmp(argv[2], "contend") == 0) {
        *exitCode = ContendChild(args);
    } else if (std::strcmp(argv[2], "hold") == 0) {
        *exitCode = HoldChild(args);
    } else if (std::strcmp(argv[2], "drawonce") == 0) {
        *exitCode = DrawOnceChild(args);
    } else {
        *exitCode = 64;
    }
    return true;
}

// Expects *error to be empty on entry, because later steps read emptiness as success so far. Open
// the contender in the parent beforehand: this function makes no shared objects itself, and the
// children would otherwise race to create them.
double RunContended(Contender contender, int processes, long draws, std::int32_t cost,
                    std::string* error) {
    int ready[2], gate[2], done[2];
    if (pipe(ready) != 0 || pipe(gate) != 0 || pipe(done) != 0) {
        *error = "pipe failed";
        return -1;
    }
    // Only the parent may hold the gate's write end, or the gate would never open.
    fcntl(gate[1], F_SETFD, FD_CLOEXEC);
    const std::string self = SelfPath();
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid =
            Spawn({self, kChildFlag, "contend", ContenderName(contender), std::to_string(draws),
                   std::to_string(cost), std::to_string(ready[1]), std::to_string(gate[0]),
                   std::to_string(done[1])});
        if (pid > 0) {
            PinTo(pid, CpuFor(i));
            children.push_back(pid);
        }
    }
    close(ready[1]);
    close(gate[0]);
    close(done[1]);
    double seconds = -1;
    if (static_cast<int>(children.size()) != processes) {
        *error = "fork failed";
    } else if (!ReadBytes(ready[0], processes)) {
        *error = "a child failed to open its objects";
    }
    // The clock starts before the gate opens, so no draw falls outside the measured time.
    const auto start = std::chrono::steady_clock::now();
    // Done on failure too: children waiting at the gate would otherwise never finish, and the Reap
    // loop below would hang.
    close(gate[1]);
    if (error->empty()) {
        if (ReadBytes(done[0], processes)) {
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } else {
            *error = "a child ended before its last draw";
        }
    }
    // Children are reaped even after an error, and the first error is kept. A non-zero exit voids
    // the measured time, although the done bytes may have arrived.
    for (pid_t pid : children) {
        const int code = Reap(pid);
        if (code != 0 && error->empty()) {
            *error = "a child exited with " + std::to_string(code);
            seconds = -1;
        }
    }
    close(ready[0]);
    close(done[0]);
    return seconds;
}

int RunCrashCheck(int boundMs) {
    const std::string self = SelfPath();
    int failures = 0;
    for (Contender c :
         {Contender::kFloor, Contender::kTuc, Contender::kBoost, Contender::kSqlite}) {
        std::string error;
        std::unique_ptr<Drawer> maker(OpenDrawer(c, &error));  // makes the shared objects
        if (!maker) {
            std::printf("%s: cannot open: %s\n", ContenderName(c), error.c_str());
            ++failures;
            continue;
        }
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) return 1;
        const pid_t holder =
            Spawn({self, kChildFlag, "hold", ContenderName(c), std::to_string(ready[1])});
        close(ready[1]);
        const bool held = ReadBytes(ready[0], 1);
        kill(holder, SIGKILL);
        // Waiting for the death to complete ensures that the holder is gone before the next
        // process tries the lock.
        Reap(holder);
        const pid_t drawer =
            Spawn({self, kChildFlag, "drawonce", ContenderName(c), std::to_string(done[1])});
        close(done[1]);
        struct pollfd p = {done[0], POLLIN, 0};
        // poll limits the wait, which covers starting the child and opening its objects as well as
        // the draw. If the child ends without writing, poll reports the hang-up and ReadBytes
        // gives false, so this does not count as a draw.
        const bool drew = held && poll(&p, 1, boundMs) == 1 && ReadBytes(done[0], 1);
        // A blocked child would not end by itself and Reap would wait for it forever. One that has
        // finished remains a zombie until it is reaped, so the signal does it no harm.
        kill(drawer, SIGKILL);
        Reap(drawer);
        close(ready[0]);
        close(done[0]);
        std::printf("%s: %s\n", ContenderName(c),
                    !held  ? "the holder could not take the lock"
                    : drew ? "recovered: the next draw went through"
                           : "blocked: the next draw did not go through");
        std::fflush(stdout);
    }
    // Counts contenders that could not be opened; a blocked draw is printed but not counted.
    return failures;
}

// execv does not search PATH, so program must be a path, such as one from BesideSelf. A program
// that cannot be executed yields 126.
int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t pid = Spawn(words);
    return pid > 0 ? Reap(pid) : -1;
}

std::string BesideSelf(const char* name) {
    const std::string self = SelfPath();
    const std::size_t slash = self.rfind('/');
    // From /opt/bench/run this gives /opt/bench/ plus the name. If the own path is unknown, it
    // falls back to the current directory.
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

}  // namespace tuc_bench
