/*
 * Gathers the lines of many log files into one freshly made file. generate_log_bundle has
 * create_new_bundle clear the path and open a new file, then append_alert_logs walks the directory
 * and passes each entry that is_bundled_log accepts to append_lines. Owner, group and mode are set
 * on the open descriptor before the first line is written, so no log text sits in the file under
 * other permissions.
 */
#include "log_bundle.hpp"

#include "engine_files.hpp"
#include "libs/paths.hpp"

#include <QDebug>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardex::desktop {

namespace {

constexpr mode_t bundle_mode = 0640;

gid_t bundle_group()
{
    // getgrnam_r keeps the entry's strings in this buffer; a group too large for it is an error
    // and yields group 0, as a missing group does.
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    if (::getgrnam_r("vardex", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return 0;
    return found->gr_gid;
}

bool is_bundled_log(const std::filesystem::directory_entry& entry, const std::string& extension)
{
    // The entry itself, not what a link names.
    std::error_code error;
    // is_regular_file follows a link, so the second test is what turns away a link to a regular
    // file.
    if (!entry.is_regular_file(error) || entry.is_symlink(error))
        return false;
    return entry.path().extension() == extension && entry.path().filename() != "alerts.log";
}

// Opened without following a link, in case the entry was swapped for one
// since the walk saw it; non-blocking so that a FIFO cannot stall the service.
void append_lines(const std::filesystem::path& file, std::ostream& out)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    // The filebuf takes over the descriptor and closes it when destroyed, so no close follows on
    // this path.
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in);
    std::istream in(&buffer);
    // A last line without a line feed gets one here, so the next file's first line cannot run on
    // from it.
    for (std::string line; std::getline(in, line);)
        out << line << '\n';
}

} // namespace

int create_new_bundle(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bundle_mode);
    if (fd < 0)
        return -1;
    // The umask may have cleared bits of the mode given to open: with 077 the file would be 0600
    // until fchmod makes it 0640.
    if (::fchown(fd, 0, bundle_group()) != 0 || ::fchmod(fd, bundle_mode) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

void append_alert_logs(const std::filesystem::path& directory, const std::string& extension, std::ostream& out)
{
    try {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
            if (is_bundled_log(entry, extension))
                append_lines(entry.path(), out);
        }
    } catch (const std::filesystem::filesystem_error& error) {
        qDebug().noquote() << QStringLiteral("Filesystem error: ") + QString::fromLocal8Bit(error.what());
    }
}

int generate_log_bundle()
{
    int fd = create_new_bundle(libs::root_path(alerts_bundle_path));
    if (fd < 0)
        return -1;
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out);
    std::ostream out(&buffer);
    append_alert_logs(libs::root_path(engine_alerts_directory), ".log", out);
    out.flush();
    return 0;
}

} // namespace vardex::desktop
