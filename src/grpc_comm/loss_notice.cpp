#include "grpc_comm/loss_notice.hpp"

#include <charconv>

namespace data_comm {
namespace {

constexpr std::string_view count_label = "lines_lost:";
constexpr std::string_view cause_label = " cause:";

} // namespace

std::string_view loss_cause_name(loss_cause cause)
{
    switch (cause) {
    case loss_cause::queue_full: return "queue_full";
    case loss_cause::cut_off: return "cut_off";
    }
    return "unknown";
}

std::string loss_notice(std::uint64_t lost, loss_cause cause)
{
    return std::string(count_label) + std::to_string(lost) + std::string(cause_label) +
           std::string(loss_cause_name(cause));
}

std::optional<loss_report> parse_loss_notice(std::string_view line)
{
    if (!line.starts_with(count_label))
        return std::nullopt;
    line.remove_prefix(count_label.size());
    loss_report report{};
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), report.lost);
    if (error != std::errc() || end == line.data())
        return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    if (!line.starts_with(cause_label) || line.size() == cause_label.size())
        return std::nullopt;
    report.cause = line.substr(cause_label.size());
    if (report.cause.find(' ') != std::string_view::npos)
        return std::nullopt;
    return report;
}

} // namespace data_comm
