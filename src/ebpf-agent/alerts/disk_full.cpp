/*
 * Writes an alert to the agent log when an event reports a full file system, limited per mount
 * point. check_disk_full resolves the event's device numbers to a mount point, consults the time
 * of that mount point's last alert and, if enough time has passed, logs the line and records the
 * new time. The table of times is shared between calls and guarded by last_alert_lock.
 */
#include "ebpf-agent/alerts/disk_full.hpp"

#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/exe_text.hpp"
#include "ebpf-agent/text/log_time.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vardex::agent::alerts {

using text::append_decimal;
using text::exe_text;
using text::field_text;
using text::log_line_prefix;

namespace {

constexpr std::time_t alert_interval_seconds = 9;

// When each mount point last raised the alert; the checks run on their worker.
std::mutex last_alert_lock;
// Keyed by mount point path; entries are overwritten but not removed.
std::map<std::string, std::time_t> last_alerts;

std::string disk_full_alert(const ebpf_event& event, const std::string& mount_point, std::time_t now)
{
    std::string text = log_line_prefix(event, now);
    text += "file system full, process id:";
    append_decimal(text, event.pid);
    text += " exe:";
    text += exe_text(event);
    text += " uid:";
    append_decimal(text, event.uid);
    text += " gid:";
    append_decimal(text, event.gid);
    text += " sid:";
    append_decimal(text, event.sid);
    text += " ppid:";
    append_decimal(text, event.ppid);
    text += " pcomm:";
    text += field_text(event.pcomm);
    text += " filename:";
    text += field_text(event.finfo.filename);
    text += " mountpoint:";
    text += mount_point;
    text += '\n';
    return text;
}

} // namespace

// Compares the device of each mounted directory with the given numbers and returns the first match
// in the order of /proc/mounts, or an empty string. A device mounted in several places is
// therefore reported under its first listed one.
std::string find_mount_point(int major, int minor)
{
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream words(line);
        std::string device, mount_point, type, options, dump, pass;
        // Rows with fewer than six fields are skipped.
        if (!(words >> device >> mount_point >> type >> options >> dump >> pass))
            continue;
        struct stat info {};
        // Passes over mount points that cannot be examined or whose directory reports size 0.
        if (::stat(mount_point.c_str(), &info) != 0 || info.st_size == 0)
            continue;
        // Followed by a parenthesis, major and minor are the macros from sys/sysmacros.h; the bare
        // names are the parameters.
        if (static_cast<int>(major(info.st_dev)) == major && static_cast<int>(minor(info.st_dev)) == minor)
            return mount_point;
    }
    return {};
}

void check_disk_full(const ebpf_event& event, std::time_t now)
{
    const std::string mount_point =
        find_mount_point(static_cast<int>(event.major), static_cast<int>(event.minor));
    // Without a mount point there is no key to limit alerts by, so the event is dropped.
    if (mount_point.empty())
        return;
    // Held across the check, the write and the update, so two threads cannot both pass the check
    // for one mount point.
    std::lock_guard guard(last_alert_lock);
    const auto last = last_alerts.find(mount_point);
    // The limit is inclusive: after an alert at second 100, an event at 109 is dropped and one at
    // 110 is logged. Dropped events leave the stored time alone, so a steady stream still raises
    // alerts.
    if (last != last_alerts.end() && now - last->second <= alert_interval_seconds)
        return;
    append_agent_log(agent_log_path(), disk_full_alert(event, mount_point, now), now);
    // Recorded after the write, so an exception from logging does not start the quiet interval.
    last_alerts[mount_point] = now;
}

} // namespace vardex::agent::alerts
