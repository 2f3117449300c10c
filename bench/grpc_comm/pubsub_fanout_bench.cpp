// Lines delivered per second per subscriber: the agent's publishing path into the fan-out,
// against one unary Publish per line into a service that writes every stream under one lock.
// The fan-out never waits for a subscriber, so a publisher faster than the readers makes them
// drop lines: lost_fraction says how many, and the rate counts only lines delivered.
#include "grpc_comm/pubsub_client.hpp"
#include "grpc_comm/pubsub_service.hpp"
#include "plain_pubsub_service.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The numeric values serve as benchmark arguments and as keys of delivered_per_subscriber. The two
// agent paths call the fan-out within the process; the other two publish through a channel on the
// socket.
enum class path { agent_fanout, socket_fanout, plain_baseline, agent_batched };
// Lines per hand-off on the batched path: about what one ring poll yields under a storm.
constexpr std::size_t batch_lines = 64;
constexpr int32_t topic = 1024;
constexpr std::size_t line_bytes = 600;

const char* path_name(path p)
{
    switch (p) {
    case path::agent_fanout: return "agent path into fan-out";
    case path::socket_fanout: return "unary Publish into fan-out";
    case path::plain_baseline: return "plain baseline";
    case path::agent_batched: return "in-process batches into fan-out";
    }
    return "";
}

// Lines shaped like the agent's: about twenty fields, the last one filling the line.
std::vector<vardex::libs::event_line> make_lines(std::size_t count)
{
    std::vector<vardex::libs::event_line> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        vardex::libs::event_line line;
        vardex::libs::line_builder fields(line);
        fields.field("status", "succeed");
        fields.field("timestamp", "20261215.13:01:02");
        fields.field("event_name", "execve_cmd");
        fields.field("seq", i);
        for (const char* label : {"pid", "tgid", "pgid", "uid", "gid", "sid", "ppid", "pns", "root_pns"})
            fields.field(label, 4026531836u);
        for (const char* label : {"exe", "comm", "pcomm", "nodename", "filename"})
            fields.field(label, "/usr/bin/something");
        fields.open("argv");
        fields.text().resize(std::max(fields.text().size(), line_bytes), static_cast<char>('a' + i % 26));
        fields.close();
        lines.push_back(std::move(line));
    }
    return lines;
}

// A server of either kind on a private socket.
class bench_server {
public:
    // The plain server runs on gRPC's own threads once built, while serve occupies a thread until
    // stop is called. wait_serving holds the constructor back so that clients do not connect too
    // early.
    explicit bench_server(path kind)
    {
        char pattern[] = "/tmp/vardex-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        socket_ = dir_ + "/vardex.sock";
        if (kind == path::plain_baseline) {
            grpc::ServerBuilder builder;
            builder.AddListeningPort("unix://" + socket_, grpc::InsecureServerCredentials());
            builder.RegisterService(&plain_);
            plain_server_ = builder.BuildAndStart();
        } else {
            thread_ = std::thread([this] { fanout_.serve(socket_); });
            fanout_.wait_serving(std::chrono::seconds(30));
        }
    }
    ~bench_server()
    {
        if (plain_server_) {
            // Must precede Shutdown, which waits for running calls to finish: the Subscribe
            // handlers sleep on a condition variable and return only after being woken.
            plain_.stop();
            plain_server_->Shutdown();
        } else {
            fanout_.stop();
            thread_.join();
        }
        std::filesystem::remove_all(dir_);
    }

    std::shared_ptr<grpc::Channel> new_connection() const
    {
        grpc::ChannelArguments args;
        // Without this, gRPC may let channels with the same target share one connection. With its
        // own pool each subscriber and the publisher get a separate one.
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        return grpc::CreateCustomChannel("unix://" + socket_, grpc::InsecureChannelCredentials(), args);
    }

    data_comm::PubSubServiceImpl& fanout() { return fanout_; }

private:
    std::string dir_;
    std::string socket_;
    data_comm::PubSubServiceImpl fanout_;
    plain_pubsub_service plain_;
    std::unique_ptr<grpc::Server> plain_server_;
    std::thread thread_;
};

// Reads as fast as it can and checks every line against what was published; lines the server
// dropped for it count as read once its notice says so.
class counting_subscriber {
public:
    // The stream is opened here, on the caller's thread, so it exists before the caller goes on to
    // publish. The reading thread keeps a reference to lines, which must therefore outlive this
    // object.
    counting_subscriber(const bench_server& server, const std::vector<vardex::libs::event_line>& lines)
    {
        client_.connect(server.new_connection());
        auto opened = client_.open_stream(topic);
        reader_ = std::move(opened.reader);
        thread_ = std::thread([this, &lines] { read_all(lines); });
    }
    // Returns once every published line has been read.
    void wait_done()
    {
        // BM_fanout calls this before the destructor does, so the second call finds the thread
        // already joined.
        if (thread_.joinable())
            thread_.join();
    }
    // Reading has to be over first, because finish_stream uses the same reader_ as the thread.
    ~counting_subscriber()
    {
        wait_done();
        std::string reply;
        client_.unsubscribe_quietly(reply);
        client_.cancel_stream();
        client_.finish_stream(*reader_);
    }
    bool intact() const { return intact_; }
    std::size_t lost() const { return lost_; }

private:
    void read_all(const std::vector<vardex::libs::event_line>& lines)
    {
        data_comm::Message message;
        // Index of the line expected next. It moves by one for a line and by the reported count
        // for a loss: at 100, a notice of 40 lost lines makes lines[140] the next one to compare.
        std::size_t next = 0;
        while (next < lines.size() && reader_->Read(&message)) {
            if (message.text() == "keepalive")
                continue;
            if (message.has_lost()) {
                next += message.lost().count();
                lost_ += message.lost().count();
                continue;
            }
            if (next >= lines.size() || message.text() != lines[next].text)
                intact_ = false;
            ++next;
        }
        // The stream ended early, or the loss notices added up to more lines than were published.
        if (next != lines.size())
            intact_ = false;
    }

    data_comm::PubSubClient client_;
    std::unique_ptr<data_comm::MessageReader> reader_;
    std::thread thread_;
    std::atomic<bool> intact_{true};
    std::atomic<std::size_t> lost_{0};
};

// User and system time of all threads in the process, so publisher, server and readers are counted
// together.
double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void publish(data_comm::PubSubClient& publisher, path kind, const std::vector<vardex::libs::event_line>& lines)
{
    if (kind != path::agent_batched) {
        for (const vardex::libs::event_line& line : lines)
            publisher.Publish(topic, line);
        return;
    }
    std::vector<std::pair<int32_t, vardex::libs::event_line>> batch;
    for (const vardex::libs::event_line& line : lines) {
        // Copies the line, since the subscribers still compare what they receive with the
        // original.
        batch.emplace_back(topic, line);
        if (batch.size() == batch_lines) {
            publisher.publish_batch(batch);
            batch.clear();
        }
    }
    // Hands over the rest: 100,000 lines make 1,562 full batches of 64, and the last 32 go out
    // here.
    publisher.publish_batch(batch);
}

// Filled by BM_fanout and read by main once the benchmarks have run, to compare two paths that
// were measured in separate runs.
std::map<std::pair<int, int>, double> delivered_per_subscriber; // (path, subscribers) -> lines/s

void BM_fanout(benchmark::State& state)
{
    const auto kind = static_cast<path>(state.range(0));
    const int subscribers = static_cast<int>(state.range(1));
    const bool in_process = kind == path::agent_fanout || kind == path::agent_batched;
    // The figures reported are per line or per second, so runs with different line counts can
    // still be compared.
    const std::vector<vardex::libs::event_line> lines = make_lines(in_process ? 100000 : 5000);
    for (auto _ : state) {
        bench_server server(kind);
        data_comm::PubSubClient publisher;
        if (in_process)
            publisher.connect_in_process(server.fanout());
        else
            publisher.connect(server.new_connection());
        {
            // Declared after the server and destroyed before it, because the subscribers'
            // destructors still unsubscribe over its socket.
            std::vector<std::unique_ptr<counting_subscriber>> readers;
            for (int i = 0; i < subscribers; ++i)
                readers.push_back(std::make_unique<counting_subscriber>(server, lines));
            // The clock starts after the subscribers have opened their streams, so connecting is
            // not part of the rate.
            const auto publishing = std::chrono::steady_clock::now();
            const double cpu_before = process_cpu_seconds();
            publish(publisher, kind, lines);
            bool intact = true;
            std::size_t lost = 0;
            for (auto& reader : readers) {
                reader->wait_done();
                intact = intact && reader->intact();
                lost += reader->lost();
            }
            // Taken after the last reader is done, so the slowest subscriber sets the time.
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - publishing;
            if (!intact)
                state.SkipWithError("a subscriber received different lines");
            // UseManualTime makes this the reported time, which leaves starting and stopping the
            // server out of it.
            state.SetIterationTime(elapsed.count());
            // Publisher, server and subscribers all run in this process.
            state.counters["cpu_us_per_line"] =
                (process_cpu_seconds() - cpu_before) * 1e6 / static_cast<double>(lines.size());
            // lost is the sum over the subscribers, so it is averaged first. With 100,000 lines,
            // 10 subscribers and 200,000 losses in total, each missed 20,000 on average: 80,000
            // delivered and a lost_fraction of 0.2. Over half a second that is 160,000 lines/s.
            const double delivered = static_cast<double>(lines.size()) - static_cast<double>(lost) / subscribers;
            state.counters["lost_fraction"] = static_cast<double>(lost) / subscribers / static_cast<double>(lines.size());
            const double rate = delivered / elapsed.count();
            state.counters["lines_per_s_per_subscriber"] = rate;
            delivered_per_subscriber[{static_cast<int>(kind), subscribers}] = rate;
        }
    }
    state.SetLabel(path_name(kind));
}

} // namespace

// Four paths with 1 and 10 subscribers give eight runs. Each is a single iteration that publishes
// the whole set of lines.
BENCHMARK(BM_fanout)
    ->ArgsProduct({{static_cast<int>(path::plain_baseline), static_cast<int>(path::socket_fanout),
                    static_cast<int>(path::agent_fanout), static_cast<int>(path::agent_batched)},
                   {1, 10}})
    ->ArgNames({"path", "subscribers"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Written out in place of BENCHMARK_MAIN so that the comparison can be printed after the runs.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int subscribers : {1, 10}) {
        const auto baseline = delivered_per_subscriber.find({static_cast<int>(path::plain_baseline), subscribers});
        const auto agent = delivered_per_subscriber.find({static_cast<int>(path::agent_fanout), subscribers});
        // A benchmark filter on the command line can leave either run out; the ratio is printed
        // only when both have a result.
        if (baseline != delivered_per_subscriber.end() && agent != delivered_per_subscriber.end())
            std::printf("%2d subscriber(s): agent path %.0f lines/s, baseline %.0f lines/s, ratio %.1f\n",
                        subscribers, agent->second, baseline->second, agent->second / baseline->second);
    }
    return 0;
}
