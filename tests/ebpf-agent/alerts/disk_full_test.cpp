/*
 * Publishes failed file operations as events and checks which of them leave a "file system full"
 * alert in the agent's log. The device numbers come from file systems really mounted on the host:
 * device_of reads them with stat, and find_mount_point maps them back to the path the alert must
 * name. The fixture's clock is set before each failed write, so the ten-second limit is tested
 * without waiting.
 */
#include "ebpf-agent/alerts/disk_full.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace vardex::agent::test {

using alerts::find_mount_point;

namespace {

struct device {
    int major;
    int minor;
};

// Numbers of the file system that holds path, not of path itself; {-1, -1} when stat fails, which
// callers recognise by the negative major.
device device_of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {-1, -1};
    return {static_cast<int>(major(info.st_dev)), static_cast<int>(minor(info.st_dev))};
}

// A mounted file system other than `other` that find_mount_point can name; empty when there is none.
std::string another_mount_point(device other)
{
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream words(line);
        std::string source, mount_point;
        words >> source >> mount_point;
        const device d = device_of(mount_point);
        // Passes over mount points that cannot be examined and further mounts of the same file
        // system.
        if (d.major < 0 || (d.major == other.major && d.minor == other.minor))
            continue;
        // Returns the name find_mount_point gives, not the one just read: a file system mounted
        // twice may yield another path, and the alert is compared with this one.
        const std::string found = find_mount_point(d.major, d.minor);
        if (!found.empty())
            return found;
    }
    return {};
}

// The C library's own month names (the tests run in the C locale and in UTC).
std::string syslog_time(std::time_t time)
{
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    // %e pads the day with a blank, so the fifth of January starts "Jan  5".
    std::strftime(text, sizeof text, "%b %e %H:%M:%S", &utc);
    return text;
}

class disk_full_test : public render_fixture {
protected:
    // Publishes one write that failed with ENOSPC on device d at time now and returns its rendered
    // text. The error is stored negated in ret.
    std::string render_failed_write(device d, std::time_t now, std::uint32_t pid)
    {
        set_time(now);
        event_builder record(WRITEFILE, "writefile");
        record.pid(pid).file("/data/big.bin").with([&](ebpf_event& e) {
            e.ret = -ENOSPC;
            e.major = static_cast<std::uint32_t>(d.major);
            e.minor = static_cast<std::uint32_t>(d.minor);
        });
        return publish_one(record.event());
    }
};

TEST_F(disk_full_test, mount_point_is_found_by_device_numbers)
{
    const device work_device = device_of(work_.string());
    const std::string found = find_mount_point(work_device.major, work_device.minor);
    ASSERT_FALSE(found.empty());
    // Compares devices, not paths, because work_ usually lies somewhere below the mount point.
    const device found_device = device_of(found);
    EXPECT_EQ(found_device.major, work_device.major);
    EXPECT_EQ(found_device.minor, work_device.minor);

    // Numbers without a mounted file system must give an empty string.
    EXPECT_EQ(find_mount_point(4095, 1048575), "");
}

TEST_F(disk_full_test, one_alert_per_mount_point_in_any_ten_seconds)
{
    const device first = device_of(work_.string());
    const std::string first_mount = find_mount_point(first.major, first.minor);
    const std::string second_mount = another_mount_point(first);
    if (second_mount.empty())
        GTEST_SKIP() << "only one usable file system is mounted";
    const device second = device_of(second_mount);

    // The alert times live in process-wide state: each run starts a day after the last.
    static std::time_t run = 0;
    // The first run starts at fixed_time + 100000, a repeated one 86400 seconds later, well clear
    // of the earlier alerts.
    const std::time_t base = fixed_time + 100000 + 86400 * run++;
    const std::uint32_t pid = absent_pid();
    EXPECT_NE(render_failed_write(first, base, pid), "") << "the write is still rendered";
    render_failed_write(first, base + 5, absent_pid());
    // Alerts although only a second has passed since the last event, because each mount point has
    // its own limit.
    render_failed_write(second, base + 6, absent_pid());
    render_failed_write(first, base + 9, absent_pid());
    // Eleven seconds after the first alert, so it is due again. Had the suppressed writes at 5 or
    // 9 restarted the interval, this one would stay silent.
    render_failed_write(first, base + 11, absent_pid());

    const std::string first_alert = syslog_time(base) + " host1 vardex-ebpf: file system full, process id:" +
                                    std::to_string(pid) + " exe:bash uid:1000 gid:1001 sid:77 ppid:66 pcomm:sshd" +
                                    " filename:/data/big.bin mountpoint:" + first_mount + "\n";
    std::istringstream log(agent_log_text());
    std::vector<std::string> alerts;
    // getline drops the newline; putting it back lets the comparisons cover the end of the line.
    for (std::string line; std::getline(log, line);)
        alerts.push_back(line + "\n");
    // The alerts of seconds 0, 6 and 11; those of 5 and 9 are suppressed.
    ASSERT_EQ(alerts.size(), 3u) << agent_log_text();
    EXPECT_EQ(alerts[0], first_alert);
    EXPECT_TRUE(alerts[1].starts_with(syslog_time(base + 6) + " ")) << alerts[1];
    EXPECT_TRUE(alerts[1].ends_with(" mountpoint:" + second_mount + "\n")) << alerts[1];
    EXPECT_TRUE(alerts[2].starts_with(syslog_time(base + 11) + " ")) << alerts[2];
    EXPECT_TRUE(alerts[2].ends_with(" mountpoint:" + first_mount + "\n")) << alerts[2];
}

TEST_F(disk_full_test, no_alert_without_a_matching_mount_point_or_for_other_failures)
{
    // The right failure on a device that is not mounted, so there is no mount point to name.
    render_failed_write({4095, 1048575}, fixed_time + 200000, absent_pid());

    const device work_device = device_of(work_.string());
    // The right error on a real file system, but from operations other than a write.
    for (const std::int32_t type : {READFILE, CREATEFILE}) {
        event_builder record(type, "readfile");
        record.pid(absent_pid()).file("/x").with([&](ebpf_event& e) {
            e.ret = -ENOSPC;
            e.major = static_cast<std::uint32_t>(work_device.major);
            e.minor = static_cast<std::uint32_t>(work_device.minor);
        });
        publish_one(record.event());
    }
    event_builder other_error(WRITEFILE, "writefile");
    other_error.pid(absent_pid()).with([&](ebpf_event& e) {
        // A write on a real file system with another error, so that each event here breaks just
        // one condition.
        e.ret = -EIO;
        e.major = static_cast<std::uint32_t>(work_device.major);
        e.minor = static_cast<std::uint32_t>(work_device.minor);
    });
    publish_one(other_error.event());

    // Without an alert the log file is not even created, so one check covers all the events above.
    EXPECT_FALSE(std::filesystem::exists(root_ / "var/log/vardex/logs/vardex-ebpf.log"));
}

} // namespace
} // namespace vardex::agent::test
