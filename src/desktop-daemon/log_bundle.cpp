#include "log_bundle.hpp"

#include "engine_files.hpp"
#include "libs/paths.hpp"

#include <QDebug>

#include <ext/stdio_filebuf.h>

#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardex::desktop {

namespace {

// Non-blocking so that a FIFO planted at the path cannot stall the service.
constexpr int no_link_flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool is_regular(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool is_bundled_log(const std::filesystem::directory_entry& entry, const std::string& extension)
{
    std::error_code error;
    if (!entry.is_regular_file(error))
        return false;
    return entry.path().extension() == extension && entry.path().filename() != "alerts.log";
}

void append_lines(const std::filesystem::path& file, std::ostream& out)
{
    std::ifstream in(file);
    if (!in)
        return;
    for (std::string line; std::getline(in, line);)
        out << line << '\n';
}

} // namespace

bool create_empty_readable(const std::string& path)
{
    int fd = ::open(path.c_str(), no_link_flags | O_CREAT, 0666);
    if (fd < 0)
        return false;
    bool ok = is_regular(fd) && ::ftruncate(fd, 0) == 0 && ::fchmod(fd, 0666) == 0;
    ::close(fd);
    return ok;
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
    const std::string bundle = libs::root_path(alerts_bundle_path);
    if (!create_empty_readable(bundle))
        return -1;
    int fd = ::open(bundle.c_str(), no_link_flags | O_APPEND);
    if (fd < 0)
        return -1;
    if (!is_regular(fd)) {
        ::close(fd);
        return -1;
    }
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out | std::ios::app);
    std::ostream out(&buffer);
    append_alert_logs(libs::root_path(engine_alerts_directory), ".log", out);
    out.flush();
    return 0;
}

} // namespace vardex::desktop
