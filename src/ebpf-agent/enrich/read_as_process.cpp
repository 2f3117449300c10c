#include "ebpf-agent/enrich/read_as_process.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vardex::agent::enrich {

namespace {

// Raw system calls: the glibc wrappers of setgroups (and of the set*id family) apply a change to
// every thread of the process, and only this thread may change.
bool set_capabilities(bool effective)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (auto& set : data)
        set.effective = effective ? set.permitted : 0;
    return ::syscall(SYS_capset, &header, data) == 0;
}

long current_fsuid() { return ::syscall(SYS_setfsuid, -1); }
long current_fsgid() { return ::syscall(SYS_setfsgid, -1); }

bool assume(const file_reader_identity& who)
{
    // Back to full rights first: the last read may have dropped what changing identity needs.
    if (!set_capabilities(true))
        return false;
    ::syscall(SYS_setfsuid, 0);
    ::syscall(SYS_setfsgid, who.gid);
    ::syscall(SYS_setfsuid, who.uid);
    if (current_fsuid() != static_cast<long>(who.uid) || current_fsgid() != static_cast<long>(who.gid))
        return false;
    return who.uid == 0 || set_capabilities(false);
}

class identity_thread {
public:
    identity_thread() : thread_([this] { run(); }) { thread_.detach(); }

    std::string read_as(const file_reader_identity& who, const std::function<std::string()>& read)
    {
        std::lock_guard one_at_a_time(call_lock_);
        std::unique_lock guard(lock_);
        job_ = {who, &read};
        result_.reset();
        changed_.notify_all();
        changed_.wait(guard, [this] { return result_.has_value(); });
        return std::move(*result_);
    }

private:
    struct job {
        file_reader_identity who;
        const std::function<std::string()>* read;
    };

    void run()
    {
        const bool no_groups = ::syscall(SYS_setgroups, 0, nullptr) == 0;
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return job_.has_value(); });
            const job current = *job_;
            job_.reset();
            guard.unlock();
            std::string text = no_groups && assume(current.who) ? (*current.read)() : std::string();
            guard.lock();
            result_ = std::move(text);
            changed_.notify_all();
        }
    }

    std::mutex call_lock_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<job> job_;
    std::optional<std::string> result_;
    std::thread thread_;
};

} // namespace

std::string read_as(const file_reader_identity& who, const std::function<std::string()>& read)
{
    // Lives until the process ends: its thread is detached and never joined.
    static identity_thread* const thread = new identity_thread;
    return thread->read_as(who, read);
}

} // namespace vardex::agent::enrich
