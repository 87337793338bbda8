// metrics_command.cpp - tucctl metrics: the record in the Prometheus text exposition format,
// for a node exporter's textfile collector, printed or written into its directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tucmanager/tucmanager.h>

#include "commands.h"
#include "counter.h"
#include "status_view.h"
#include "text.h"

namespace tucctl {

namespace {

// The file the collector reads (it takes every *.prom in its directory), and the mode that
// lets it read the file whoever it runs as.
const char kTextfileName[] = "tucmanager.prom";
constexpr mode_t kTextfileMode = 0644;

struct Label {
    const char* name;
    std::string value;
};

// One metric family and its sample; a value the library does not report has no sample (a
// missing sample, not a made-up 0, says that there is none).
struct Family {
    const char* name;
    const char* help;
    bool reported;
    long long value;
    std::vector<Label> labels;
};

// A label value as the text format quotes it.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Text(const std::vector<Family>& families) {
    std::string out;
    for (const Family& f : families) {
        out += std::string("# HELP ") + f.name + " " + f.help + "\n";
        out += std::string("# TYPE ") + f.name + " gauge\n";
        if (!f.reported) continue;
        out += f.name;
        for (std::size_t k = 0; k < f.labels.size(); ++k) {
            out += (k == 0 ? "{" : ",") + std::string(f.labels[k].name) + "=" +
                   Quoted(f.labels[k].value);
        }
        if (!f.labels.empty()) out += "}";
        out += " " + std::to_string(f.value) + "\n";
    }
    return out;
}

// The same families as one JSON object: each with its samples (none, or one).
std::string JsonForm(const std::vector<Family>& families) {
    Json list = Json::array();
    for (const Family& f : families) {
        Json samples = Json::array();
        if (f.reported) {
            Json labels = Json::object();
            for (const Label& label : f.labels) labels[label.name] = TerminalToUtf8(label.value);
            samples.push_back(Json{{"labels", labels}, {"value", f.value}});
        }
        list.push_back(
            Json{{"name", f.name}, {"type", "gauge"}, {"help", f.help}, {"samples", samples}});
    }
    return JsonText(Json{{"families", list}});
}

int TextfileFailed(const std::string& dir, const std::string& step, int error) {
    std::fflush(stdout);
    std::fprintf(stderr, "tucctl: cannot write the metrics file %s/%s; why: %s %s: %s\n",
                 dir.c_str(), kTextfileName, step.c_str(), dir.c_str(), std::strerror(error));
    return kExitTextfile;
}

// The directory for --textfile, opened before anything is read, for the length of the command.
class TextfileDirectory {
public:
    ~TextfileDirectory() {
        if (fd_ >= 0) close(fd_);
    }
    // kExitOk, or the failure said and returned.
    int Open(const std::string& dir) {
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd_ >= 0 ? kExitOk : TextfileFailed(dir, "opening the directory", errno);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Writes `text` into tucmanager.prom in `dirFd` (`dir`) through a temporary beside it,
// flushed to the disk and renamed over the old file, so that the collector reads the old file
// or the new one whole, never part of one.
int WriteTextfile(int dirFd, const std::string& dir, const std::string& text) {
    auto failed = [&](const std::string& step, int error) {
        return TextfileFailed(dir, step, error);
    };
    // Not *.prom, so that the collector never takes the temporary for a metrics file.
    const std::string temporary =
        std::string(".") + kTextfileName + "." + std::to_string(getpid()) + ".tmp";
    int fd = openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kTextfileMode);
    if (fd < 0 && errno == EEXIST) {
        // One left by a killed run of this pid: it is ours to replace.
        unlinkat(dirFd, temporary.c_str(), 0);
        fd = openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kTextfileMode);
    }
    if (fd < 0) return failed("making a temporary file in", errno);
    std::string step;
    int error = 0;
    // The umask must not take the collector's read away.
    if (fchmod(fd, kTextfileMode) != 0) {
        step = "setting the mode of a temporary file in";
        error = errno;
    }
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            step = "writing a temporary file in";
            error = n < 0 ? errno : EIO;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (error == 0 && fsync(fd) != 0) {
        step = "flushing a temporary file in";
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        step = "closing a temporary file in";
        error = errno;
    }
    if (error == 0 && renameat(dirFd, temporary.c_str(), dirFd, kTextfileName) != 0) {
        step = std::string("renaming a temporary file to ") + kTextfileName + " in";
        error = errno;
    }
    if (error != 0) unlinkat(dirFd, temporary.c_str(), 0);
    return error == 0 ? kExitOk : failed(step, error);
}

}  // namespace

int RunMetrics(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl metrics [--textfile DIR]")) return kExitUsage;
    if (invocation.hasTextfile) {
        if (invocation.textfile.empty()) return Fail(kExitUsage, "--textfile needs a directory");
        if (invocation.json) {
            return Fail(kExitUsage,
                        "--textfile writes the text format the collector reads; "
                        "--json does not go with it");
        }
    }
    TextfileDirectory directory;
    if (invocation.hasTextfile) {
        if (int failed = directory.Open(invocation.textfile)) return failed;
    }
    // The host's critical value, where the command names a host directory.
    const char* hostDir = std::getenv(TUC_SETTING_HOST_DIR);
    int critical = 0;
    const bool withCritical = hostDir && *hostDir;
    if (withCritical) {
        if (int failed = ReadCriticalValue(&critical)) return failed;
    }
    Counter counter;
    if (int failed = counter.Open()) return failed;
    Snapshot s;
    if (int failed = ReadChecked(counter.get(), &s)) return failed;
    const bool granted = s.granted(), counting = s.counting();
    std::vector<Family> families = {
        {"tucmanager_count_state",
         "The record's counting state: 0 new, 1 counting, 2 reset; any other value is damaged.",
         true,
         s.state,
         {}},
        {"tucmanager_granted", "1 when a grant is recorded, else 0.", true, granted ? 1 : 0, {}},
        {"tucmanager_center_value",
         "The center value of the recorded grant.",
         granted,
         s.grant.value,
         {}},
        {"tucmanager_center_id", "The id of the recorded grant.", granted, s.grant.id, {}},
        {"tucmanager_center_set_seconds",
         "When the grant was recorded, in seconds since 1970.",
         granted,
         s.grant.set,
         {}},
        {"tucmanager_remaining_value",
         "The remaining value: the center value less the cost drawn.",
         s.remainResult == TUCRET_OK,
         s.remain,
         {}},
        {"tucmanager_total_cost",
         "The cost drawn in the open counting period.",
         counting,
         s.cost,
         {}},
        {"tucmanager_period_start_seconds",
         "When the open counting period started, in seconds since 1970.",
         counting,
         s.start,
         {}},
        {"tucmanager_last_draw_seconds",
         "When cost was last drawn in the open period, in seconds since 1970.",
         counting,
         s.last,
         {}},
    };
    if (withCritical) {
        families.push_back({"tucmanager_critical_value",
                            "The host settings' critical value: the remaining value at or below "
                            "which the host warns.",
                            true,
                            critical,
                            {}});
    }
    families.push_back(
        {"tucmanager_build_info",
         "Always 1: the version of tucctl and of the library it runs with.",
         true,
         1,
         {{"version", TUCMANAGER_VERSION_STRING}, {"library_version", tuc_version()}}});
    if (invocation.hasTextfile) {
        return WriteTextfile(directory.fd(), invocation.textfile, Text(families));
    }
    if (invocation.json) {
        PrintLine(JsonForm(families));
    } else {
        std::fputs(Text(families).c_str(), stdout);
    }
    return kExitOk;
}

}  // namespace tucctl
