// Rendering cost per record kind on one core, the render stage as the ring threads run it,
// with the suppression windows nearly empty and full. Each timed batch renders records the
// window has not seen, so every record takes the full path: window look-up, remember, line.
#include "ebpf-agent/render/network_lines.hpp"
#include "ebpf-agent/render/render_line.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <ctime>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using vardex::agent::render::file_key;
using vardex::agent::render::process_key;
using vardex::agent::render::recent_file_table;
using vardex::agent::render::render_connect;
using vardex::agent::render::render_line;
using vardex::agent::render::shared_render_state;

constexpr int batch = 64;
// The highest count a window is filled to here. One more remember at this count restarts it.
constexpr std::int32_t window_end = 1023;
// Long shared prefix: the worst case for comparing keys one by one.
const std::string file_prefix = "/home/operator/projects/vardex/build/output/artifacts/generated/";

// Width is deduced from the array. At most Width - 1 bytes are copied over zeros, so the field
// stays NUL-terminated: 20 characters into a 16-byte field keep the first 15.
template <std::size_t Width>
void set_text(char (&field)[Width], const std::string& text)
{
    std::memset(field, 0, Width);
    std::memcpy(field, text.data(), std::min(text.size(), Width - 1));
}

// The fields the record kinds share. Callers add what their kind needs and may override these, as
// attribute_record does with uid and gid.
std::unique_ptr<ebpf_event> base_event(std::int32_t type, const char* name)
{
    auto event = std::make_unique<ebpf_event>();
    event->type = type;
    set_text(event->event_name, name);
    event->pid = event->tgid = event->pgid = static_cast<std::uint32_t>(::getpid());
    event->uid = 1000;
    event->gid = 1000;
    set_text(event->comm, "bench_render");
    set_text(event->pcomm, "bash");
    set_text(event->nodename, "bench-host");
    event->pns = event->root_pns = 4026531836u;
    return event;
}

// Restarts the window, then fills it with other keys until `fill` slots are in use.
template <class Table, class Filler>
void position_window(Table& table, std::int32_t fill, Filler filler)
{
    // Runs on through all three steps, so the filler gives a new key each time.
    int n = 0;
    while (table.count() < window_end)
        table.remember(filler(n++));
    // The window is at 1023 now; this one pushes it over and starts it afresh, dropping the
    // records of the previous batch.
    table.remember(filler(n++));
    while (table.count() < fill)
        table.remember(filler(n++));
}

// CPU time of this thread: the machine is shared, and the figure wanted is the cost on one core.
double thread_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times the same records again and again. Each iteration first repositions the window outside the
// timed part; otherwise the second batch would find its records remembered. `table` has to be the
// window render_line consults for these records.
template <class Table, class Filler>
void run_batches(benchmark::State& state, Table& table, Filler filler,
                 const std::vector<std::unique_ptr<ebpf_event>>& records)
{
    const auto fill = static_cast<std::int32_t>(state.range(0));
    bool suppressed = false;
    for (auto _ : state) {
        position_window(table, fill, filler);
        // Read after the refill, so up to a thousand or so filler insertions are not charged to
        // the batch.
        const double start = thread_seconds();
        for (const auto& record : records) {
            auto line = render_line(*record, std::time(nullptr));
            // An empty text means the window held the record back. One such record spoils the
            // figure, since it skipped the work being measured, so the whole run is reported as an
            // error.
            suppressed |= line.text.empty();
            benchmark::DoNotOptimize(line);
        }
        // Counts only because the benchmarks using this are registered with UseManualTime.
        state.SetIterationTime(thread_seconds() - start);
    }
    if (suppressed)
        state.SkipWithError("a record was suppressed");
    state.SetItemsProcessed(state.iterations() * batch);
    // An inverted rate is time divided by count: 64 records in 32 microseconds show as 500 ns.
    state.counters["ns_per_record"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Records and fillers agree in event name, pid and the long path prefix, so keys differ only at
// the end of the file name.
void file_record(benchmark::State& state)
{
    std::vector<std::unique_ptr<ebpf_event>> records;
    for (int i = 0; i < batch; ++i) {
        auto event = base_event(WRITEFILE, "writefile");
        set_text(event->finfo.filename, file_prefix + "record-" + std::to_string(i) + ".o");
        records.push_back(std::move(event));
    }
    std::vector<std::string> names;
    // 1024 names for a window of 1023: the index wraps, but the keys put in after a restart are
    // consecutive and fewer than 1024, so none repeats within one window.
    for (int i = 0; i <= window_end; ++i)
        names.push_back(file_prefix + "filler-" + std::to_string(i) + ".o");
    auto filler = [&](int n) { return file_key{names[static_cast<std::size_t>(n) % names.size()], "writefile", records[0]->pid}; };
    // render_line takes no table, so the shared window is the one to position.
    run_batches(state, shared_render_state().recent_file, filler, records);
}

void process_record(benchmark::State& state)
{
    std::vector<std::unique_ptr<ebpf_event>> records;
    for (int i = 0; i < batch; ++i) {
        auto event = base_event(CREATPROCESS, "createprocess_exec");
        // The gid alone sets the records apart: 5000 to 5063 here, 100000 and up for the fillers,
        // so the two never meet.
        event->gid = 5000 + static_cast<std::uint32_t>(i);
        event->process_info.umask = 022;
        event->process_info.have_bprm = 1;
        set_text(event->process_info.bprm_file, "bench_render");
        records.push_back(std::move(event));
    }
    const std::uint32_t pid = records[0]->pid;
    auto filler = [pid](int n) {
        // Name, file, pid and uid 1000 repeat what the records carry, leaving the last number as
        // the only difference.
        return process_key{"createprocess_exec", "bench_render", pid, 1000, 100000 + static_cast<std::uint32_t>(n)};
    };
    run_batches(state, shared_render_state().recent_process, filler, records);
}

// Renders one record with nearly full argument and environment lists. No window is positioned, so
// the loop is timed by the library's own clock.
void exec_record(benchmark::State& state)
{
    auto event = base_event(EXECCMD, "execve_cmd");
    std::string argv = "/usr/bin/gcc -O2 -c";
    // The current length makes each argument different. One round adds 16 characters and a few
    // digits, less than the 40 kept free, so the list ends just under MAX_TEXT_SIZE.
    while (argv.size() < MAX_TEXT_SIZE - 40)
        argv += " -Iinclude/path/" + std::to_string(argv.size());
    std::string envp = "HOME=/home/operator PWD=/home/operator/src";
    while (envp.size() < MAX_TEXT_SIZE - 40)
        envp += " VAR" + std::to_string(envp.size()) + "=value";
    set_text(event->process_info.filename, "/usr/bin/gcc");
    set_text(event->process_info.argv, argv);
    set_text(event->process_info.envp, envp);
    for (auto _ : state)
        benchmark::DoNotOptimize(render_line(*event, std::time(nullptr)));
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_record"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void connect_record(benchmark::State& state)
{
    auto event = base_event(CONNECTNET, "connect_net");
    event->net_info.dst_ip = 0x0100007f;
    event->net_info.dst_port = 443;
    event->net_info.protocol = 6;
    // The renderer itself: the dispatcher would also announce each connection on standard output.
    for (auto _ : state)
        benchmark::DoNotOptimize(render_connect(*event, std::time(nullptr)));
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_record"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// An attribute tool's command and the change it makes, rendered as a pair: the command names the
// file, the change's line carries the value read back from it (`acl`: the ACL listing).
void attribute_record(benchmark::State& state, bool acl)
{
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char directory[] = "/tmp/vardex-render-bench-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string file = std::string(directory) + "/attributes";
    // The file has to exist before an attribute can be set on it.
    std::fclose(std::fopen(file.c_str(), "w"));
    // The kernel's form of u::rw-,u:nobody:r--,g::r--,m::r--,o::r-- (version; tag and permissions, id).
    static const std::uint32_t named_user_acl[] = {2,          0x00060001, 0xffffffff, 0x00040002, 65534, 0x00040004,
                                                   0xffffffff, 0x00040010, 0xffffffff, 0x00040020, 0xffffffff};
    // The ACL is 11 words, a version and five pairs; the plain value is 7 bytes without its NUL. A
    // file system may refuse either, so the result is kept and judged after the clean-up.
    const bool prepared =
        acl ? ::setxattr(file.c_str(), "system.posix_acl_access", named_user_acl, sizeof named_user_acl, 0) == 0
            : ::setxattr(file.c_str(), "user.bench", "level-2", 7, 0) == 0;
    auto command = base_event(EXECCMD, "execve_cmd");
    command->uid = command->gid = 0;
    set_text(command->process_info.filename, acl ? "/usr/bin/setfacl" : "/usr/bin/setfattr");
    set_text(command->process_info.argv, (acl ? "setfacl -m u:nobody:r " : "setfattr -n user.bench -v level-2 ") + file);
    // The change below names its file only as "attributes", while the command carries the full
    // path; PWD gives the directory that joins the two.
    set_text(command->process_info.envp, std::string("PWD=") + directory);
    auto change = base_event(SETFILEATTR, acl ? "setfileattr_acl" : "setfileattr_end");
    change->uid = change->gid = 0;
    set_text(change->status, "succeed");
    set_text(change->finfo.name, acl ? "system.posix_acl_access" : "user.bench");
    set_text(change->finfo.filename, "attributes");
    std::size_t length = 0;
    for (auto _ : state) {
        // The command goes first in each iteration, as it would on a real machine: the change's
        // record alone does not hold the directory.
        benchmark::DoNotOptimize(render_line(*command, std::time(nullptr)));
        length = render_line(*change, std::time(nullptr)).text.size();
    }
    // Cleaned up before the result is judged, so a skipped run leaves nothing behind. The file
    // goes first because rmdir takes only an empty directory.
    std::remove(file.c_str());
    ::rmdir(directory);
    // A length of 0 means the last change gave no line, so the time would not be that of a full
    // pair.
    if (!prepared || length == 0)
        state.SkipWithError("no extended attributes or ACLs here");
    state.SetItemsProcessed(state.iterations());
    // One iteration is two renders, so this is the cost of command and change together.
    state.counters["ns_per_pair"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The window look-up alone, for a key it does not hold.
void file_window_lookup(benchmark::State& state)
{
    // A table of its own, so the shared window and what other benchmarks left in it play no part.
    auto table = std::make_unique<recent_file_table>();
    std::vector<std::string> names;
    for (int i = 0; i <= window_end; ++i)
        names.push_back(file_prefix + "filler-" + std::to_string(i) + ".o");
    position_window(*table, static_cast<std::int32_t>(state.range(0)),
                    [&](int n) { return file_key{names[static_cast<std::size_t>(n) % names.size()], "writefile", 1}; });
    // Shares the whole prefix with the stored names and differs only after it, so a comparison has
    // to read past 60 characters to tell them apart.
    const std::string missing = file_prefix + "record-0.o";
    const file_key key{missing, "writefile", 1};
    for (auto _ : state)
        benchmark::DoNotOptimize(table->contains(key));
    state.SetItemsProcessed(state.iterations());
}

// Window fill before each batch: just restarted (1), and full (959, so the batch ends at 1023).
BENCHMARK(file_record)->ArgName("window")->Arg(1)->Arg(window_end - batch)->UseManualTime();
// The argument is the fill run_batches reads from range(0); 1023 - 64 leaves exactly enough room
// for one batch without a restart midway.
BENCHMARK(process_record)->ArgName("window")->Arg(1)->Arg(window_end - batch)->UseManualTime();
BENCHMARK(exec_record);
BENCHMARK(connect_record);
BENCHMARK_CAPTURE(attribute_record, xattr, false);
BENCHMARK_CAPTURE(attribute_record, acl, true);
// Nothing is inserted while timing, so here the window can be filled right up to 1023.
BENCHMARK(file_window_lookup)->ArgName("window")->Arg(1)->Arg(512)->Arg(window_end);

} // namespace

BENCHMARK_MAIN();
