#include "kmod_test_support.hpp"

#include "ebpf-agent/kmod/kmod_record.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kmod_test {

temporary_root::temporary_root()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vardex-kmod-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("VARDEX_ROOT", path_.c_str(), 1);
}

temporary_root::~temporary_root()
{
    ::unsetenv("VARDEX_ROOT");
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

int run_standin(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = KMOD_STANDIN_PATH;
    argv.push_back(program.data());
    // argv needs writable strings; the copies must not be resized once their pointers are taken.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

publication_recorder::publication_recorder()
    : publisher_([this](std::int32_t topic, const std::string& text) {
          std::lock_guard guard(lock_);
          published_.emplace_back(topic, text);
      })
{
}

std::vector<publication> publication_recorder::take()
{
    std::lock_guard guard(lock_);
    return std::exchange(published_, {});
}

std::size_t publication_recorder::count() const
{
    std::lock_guard guard(lock_);
    return published_.size();
}

} // namespace kmod_test
