/*
 * Builds the loss message by joining two fixed labels with the count and the cause's name, so the
 * names returned here are part of the text readers see.
 */
#include "grpc_comm/loss_notice.hpp"

#include <string>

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
    case loss_cause::ring_full: return "ring_full";
    }
    // Only a value outside the enumerators gets here.
    return "unknown";
}

std::string loss_notice(std::uint64_t lost, loss_cause cause)
{
    return std::string(count_label) + std::to_string(lost) + std::string(cause_label) +
           std::string(loss_cause_name(cause));
}

} // namespace data_comm
