// vardex-kmod-standin: plays the security kernel module for tests and demos by writing
// records into a file the agent maps in place of /dev/Vardex.

#include "libs/paths.hpp"
#include "tools/kmod_standin_device.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using vardex::tools::kmod_standin_device;

constexpr const char* usage =
    "usage: vardex-kmod-standin [--file PATH] COMMAND...\n"
    "  PATH defaults to /dev/Vardex under $VARDEX_ROOT. Commands run in order:\n"
    "  create               make (or reset) the file with an empty ring\n"
    "  append TOPIC TEXT    add a committed record\n"
    "  reserve TOPIC TEXT   add a record left busy\n"
    "  commit | discard     commit or discard the oldest busy record\n"
    "  wrap                 make the next record start 8 bytes before the ring's end\n"
    "                       (it fits once the agent has consumed the filler)\n"
    "  short TOPIC          add a record whose payload is the 4-byte topic only\n"
    "  bad-length WORD      add a bare length word (a corrupt producer)\n"
    "  status               print \"consumer:C producer:P\"\n";

// Accepts the text only if all of it is one number within low and high. Base 0 lets the prefix
// choose: "0x10" is 16 and "010" is 8, while "12x" is refused because end stops at the x.
std::int64_t parse_number(std::string_view text, std::int64_t low, std::int64_t high)
{
    // strtoll needs a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 0);
    if (copy.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw std::invalid_argument("not a valid number: " + copy);
    return value;
}

// Topics are 32-bit masks; both signed and unsigned spellings are accepted.
std::int32_t parse_topic(std::string_view text)
{
    // "0xffffffff" parses as 4294967295 and becomes -1, the same topic as the text "-1".
    return static_cast<std::int32_t>(parse_number(text, INT32_MIN, UINT32_MAX));
}

// Runs one command at a time against one file. The device is opened by the first command that
// needs it and then kept, with its lock, until a create or the end of the runner.
class command_runner {
public:
    explicit command_runner(std::string path) : path_(std::move(path)) {}

    // Runs the command at args[i]; returns the index after its arguments.
    std::size_t run(const std::vector<std::string_view>& args, std::size_t i)
    {
        const std::string_view command = args[i];
        // Checks before reading: with 3 arguments and a command at index 1, argument(2) would be
        // index 3 and throws.
        const auto argument = [&](std::size_t n) {
            if (i + n >= args.size())
                throw std::invalid_argument(std::string(command) + " needs more arguments");
            return args[i + n];
        };
        if (command == "create") {
            // Unmaps and unlocks before the file is cut to zero length, since the old mapping has
            // no pages behind it at that moment. The next command opens the file again.
            device_.reset();
            kmod_standin_device::create(path_);
            return i + 1;
        }
        if (command == "append" || command == "reserve") {
            const std::int32_t topic = parse_topic(argument(1));
            if (command == "append")
                device().append(topic, argument(2));
            else
                device().reserve(topic, argument(2));
            return i + 3;
        }
        if (command == "short") {
            const std::int32_t topic = parse_topic(argument(1));
            // The payload is the topic's own 4 bytes, without the text and NUL that append adds.
            device().append_payload(std::string_view(reinterpret_cast<const char*>(&topic), sizeof topic));
            return i + 2;
        }
        if (command == "bad-length") {
            // The full 32-bit range is allowed, so the flag bits can be set as well as the length.
            device().append_length_word(static_cast<std::uint32_t>(parse_number(argument(1), 0, UINT32_MAX)));
            return i + 2;
        }
        if (command == "commit")
            device().commit();
        else if (command == "discard")
            device().discard();
        else if (command == "wrap")
            device().wrap();
        else if (command == "status")
            std::printf("consumer:%llu producer:%llu\n", static_cast<unsigned long long>(device().consumer_position()),
                        static_cast<unsigned long long>(device().producer_position()));
        else
            throw std::invalid_argument("unknown command: " + std::string(command));
        return i + 1;
    }

private:
    // Opening late lets create come first when the file does not exist yet.
    kmod_standin_device& device()
    {
        if (!device_)
            device_.emplace(path_);
        return *device_;
    }

    std::string path_;
    std::optional<kmod_standin_device> device_;
};

} // namespace

int main(int argc, char** argv)
{
    // The views point into argv, which lives as long as the program.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string path;
    std::size_t i = 0;
    // The option is recognised only in first place; anywhere else it is taken as a command and
    // refused.
    if (args.size() >= 2 && args[0] == "--file") {
        path = args[1];
        i = 2;
    } else {
        path = vardex::libs::root_path("/dev/Vardex");
    }
    if (i == args.size()) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        command_runner runner(path);
        // For "append 1 hi commit", run returns 3 after the append and 4 after the commit, which
        // ends the loop. If a command throws, the ones before it keep their effect on the file.
        while (i < args.size())
            i = runner.run(args, i);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "vardex-kmod-standin: %s\n%s", e.what(), usage);
        return 2;
    } catch (const std::exception& e) {
        // Exit status 1 means that a command failed, such as on a full ring, while 2 means that
        // the command line was wrong.
        std::fprintf(stderr, "vardex-kmod-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
